// The pure parts of the camera backends and the microphone's failure path.
#include <linux/videodev2.h>
#include <poll.h>
#include <sys/mman.h>

#include <array>
#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <deque>
#include <functional>
#include <mutex>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "platform/devices/Microphone.h"
#include "platform/devices/PipeWireCameraBackend.h"
#include "platform/devices/V4L2CameraBackend.h"

using namespace tavelin::devices;
using tavelin::media::FrameFormat;

// Checks the backends' mapping functions on literal input, the microphone's open with no sound
// server, and whole V4L2 streams over a device kept in memory. For the streams, a test picks
// faults and hands a FakeV4L2 to openStream; the stream's calls land in ioctl, poll and mmap, and
// its frames and messages come back through the callbacks of logInto. The test waits with within,
// stops the stream and reads the log under its mutex. The release count is shared separately
// because the stream owns the fake.
TEST(V4L2CameraBackend, MapsFormatsAndChoosesTheOptionNearestTheHighPreset) {
  EXPECT_EQ(V4L2CameraBackend::frameFormatFor(V4L2_PIX_FMT_YUYV), FrameFormat::YUY2);
  EXPECT_EQ(V4L2CameraBackend::frameFormatFor(V4L2_PIX_FMT_MJPEG), FrameFormat::MJPEG);
  EXPECT_EQ(V4L2CameraBackend::frameFormatFor(V4L2_PIX_FMT_YUV420), FrameFormat::I420);
  EXPECT_FALSE(V4L2CameraBackend::frameFormatFor(V4L2_PIX_FMT_SGRBG8));  // left to libv4lconvert

  EXPECT_FALSE(V4L2CameraBackend::chooseFormat({}));
  // 1280×720 beats both the smaller 640×480 and the larger 1920×1080. Bayer stands before MJPEG at
  // that size, so taking the earlier of two equals would fail here.
  auto pick = V4L2CameraBackend::chooseFormat({{V4L2_PIX_FMT_YUYV, 640, 480},
                                               {V4L2_PIX_FMT_SGRBG8, 1280, 720},
                                               {V4L2_PIX_FMT_MJPEG, 1280, 720},
                                               {V4L2_PIX_FMT_MJPEG, 1920, 1080}});
  ASSERT_TRUE(pick);
  EXPECT_EQ(pick->fourcc, uint32_t(V4L2_PIX_FMT_MJPEG));  // same size: our own format wins
  EXPECT_EQ(pick->width, 1280);
  // A format that needs converting is still taken when nothing else is offered, but not its 0×0
  // entry.
  auto bayerOnly = V4L2CameraBackend::chooseFormat({{V4L2_PIX_FMT_SGRBG8, 640, 480}, {V4L2_PIX_FMT_SGRBG8, 0, 0}});
  ASSERT_TRUE(bayerOnly);
  EXPECT_EQ(bayerOnly->width, 640);
}

// The ID falls back from serial to path to device node; emptying the fields in turn walks down
// that chain. The name ends at the node too.
TEST(V4L2CameraBackend, NamesNodesAndKeepsOnlyCaptureNodes) {
  V4L2NodeInfo n{"/dev/video2", "HD Webcam", "usb-0000:00:14.0-1", V4L2_CAP_VIDEO_CAPTURE | V4L2_CAP_STREAMING,
                 "Acme_HD_Webcam_123", "pci-0000:00:14.0-usb-0:1:1.0", "Acme", "HD Webcam C1"};
  auto d = V4L2CameraBackend::cameraFromNode(n);
  EXPECT_EQ(d.uniqueID, "v4l2:Acme_HD_Webcam_123");
  EXPECT_EQ(d.localizedName, "HD Webcam");
  EXPECT_EQ(d.manufacturer, "Acme");
  EXPECT_EQ(d.modelID, "HD Webcam C1");
  n.idSerial.clear();
  EXPECT_EQ(V4L2CameraBackend::cameraFromNode(n).uniqueID, "v4l2:pci-0000:00:14.0-usb-0:1:1.0");
  n.idPath.clear();
  n.card.clear();
  n.model.clear();
  EXPECT_EQ(V4L2CameraBackend::cameraFromNode(n).uniqueID, "v4l2:/dev/video2");
  EXPECT_EQ(V4L2CameraBackend::cameraFromNode(n).localizedName, "/dev/video2");

  // Streaming is set in all three masks, so the other bit decides.
  EXPECT_TRUE(V4L2CameraBackend::isCaptureNode(V4L2_CAP_VIDEO_CAPTURE | V4L2_CAP_STREAMING));
  EXPECT_FALSE(V4L2CameraBackend::isCaptureNode(V4L2_CAP_META_CAPTURE | V4L2_CAP_STREAMING));
  EXPECT_FALSE(V4L2CameraBackend::isCaptureNode(V4L2_CAP_VIDEO_OUTPUT | V4L2_CAP_STREAMING));
}

TEST(PipeWireCameraBackend, CamerasAreVideoSourcesWithTheCameraRole) {
  EXPECT_TRUE(PipeWireCameraBackend::isCameraNode({{"media.class", "Video/Source"}, {"media.role", "Camera"}}));
  EXPECT_FALSE(PipeWireCameraBackend::isCameraNode({{"media.class", "Video/Source"}}));  // screen casts
  EXPECT_FALSE(PipeWireCameraBackend::isCameraNode({{"media.class", "Video/Source"}, {"media.role", "Screen"}}));
  EXPECT_FALSE(PipeWireCameraBackend::isCameraNode({{"media.class", "Audio/Source"}, {"media.role", "Camera"}}));

  // The description is preferred to the nick, while maker and model come from the second map.
  auto d = PipeWireCameraBackend::cameraFromProperties(
      {{"node.name", "v4l2_input.pci-1"}, {"node.nick", "Nick"}, {"node.description", "Integrated Camera"}},
      {{"device.vendor.name", "Acme"}, {"device.product.name", "IC 2"}});
  EXPECT_EQ(d.uniqueID, "v4l2_input.pci-1");
  EXPECT_EQ(d.localizedName, "Integrated Camera");
  EXPECT_EQ(d.manufacturer, "Acme");
  EXPECT_EQ(d.modelID, "IC 2");
  auto bare = PipeWireCameraBackend::cameraFromProperties({{"node.name", "cam"}}, {});
  EXPECT_EQ(bare.localizedName, "cam");
}

TEST(PulseMicrophone, WithoutASoundServerOpeningFailsCleanlyAndCanBeTriedAgain) {
  // Replaces any inherited address with a socket that does not exist, so a server running on the
  // machine cannot answer.
  setenv("PULSE_SERVER", "unix:/nonexistent/tavelin/native", 1);
  auto mic = makePulseMicrophone();
  // The same object is opened twice: a failed open must leave it able to try again.
  for (int attempt = 0; attempt < 2; ++attempt) {
    std::string error;
    EXPECT_FALSE(mic->open([](tavelin::media::AudioBuffer) {}, nullptr, error));
    EXPECT_FALSE(error.empty());
  }
  unsetenv("PULSE_SERVER");
}

namespace {

// A capture device in memory behind the V4L2 calls: YUYV frames of one colour at 64×48, with
// faults on request.
class FakeV4L2 final : public V4L2Io {
 public:
  // The tests fill this by position, so the order of the fields matters. Frames count from 0, and
  // -1 turns a fault off.
  struct Faults {
    uint32_t granted = 4;        // buffers REQBUFS grants
    int bogusIndexAt = -1;       // the DQBUF of this frame number hands back an index out of range
    int requeueFailsAt = -1;     // the QBUF after this frame number fails
    uint32_t ycbcrEnc = V4L2_YCBCR_ENC_DEFAULT;
  };
  struct Seen {
    std::mutex mutex;
    int releases = 0;  // REQBUFS of 0 buffers
  };
  FakeV4L2(Faults f, std::shared_ptr<Seen> seen) : faults_(f), seen_(std::move(seen)) {}

  int ioctl(unsigned long request, void* arg) override {
    std::lock_guard l(mutex_);
    switch (request) {
      case VIDIOC_ENUM_FMT: {
        auto* d = static_cast<v4l2_fmtdesc*>(arg);
        // One entry at index 0; EINVAL at the next index is how V4L2 ends an enumeration, sizes
        // included.
        if (d->index > 0) return fail(EINVAL);
        d->pixelformat = V4L2_PIX_FMT_YUYV;
        return 0;
      }
      case VIDIOC_ENUM_FRAMESIZES: {
        auto* s = static_cast<v4l2_frmsizeenum*>(arg);
        if (s->index > 0) return fail(EINVAL);
        s->type = V4L2_FRMSIZE_TYPE_DISCRETE;
        s->discrete = {64, 48};
        return 0;
      }
      case VIDIOC_S_FMT: {
        auto& pix = static_cast<v4l2_format*>(arg)->fmt.pix;
        // The driver has the last word on size: 64 YUYV pixels of 2 bytes make 128 a row, and 48
        // rows make 6144.
        pix.width = 64, pix.height = 48, pix.bytesperline = 128, pix.sizeimage = 128 * 48;
        pix.colorspace = V4L2_COLORSPACE_SRGB;
        pix.ycbcr_enc = faults_.ycbcrEnc;
        pix.quantization = V4L2_QUANTIZATION_DEFAULT;
        return 0;
      }
      case VIDIOC_REQBUFS: {
        auto* r = static_cast<v4l2_requestbuffers*>(arg);
        // A count of 0 gives the buffers back. memory_ is left alone, so pointers from mmap stay
        // readable while the fake lives.
        if (r->count == 0) {
          std::lock_guard s(seen_->mutex);
          ++seen_->releases;
          return 0;
        }
        r->count = std::min(r->count, faults_.granted);
        memory_.assign(r->count, std::vector<uint8_t>(128 * 48));
        return 0;
      }
      case VIDIOC_QUERYBUF: {
        auto* b = static_cast<v4l2_buffer*>(arg);
        b->length = 128 * 48;
        // The offset is a token that mmap takes back as an index, not a byte position.
        b->m.offset = b->index;
        return 0;
      }
      case VIDIOC_QBUF:
        // frames_ is still 0 when the buffers are first queued, so those pass. With a value of 5,
        // requeuing fails once frame 5, the sixth, is out and frames_ is 6.
        if (faults_.requeueFailsAt >= 0 && frames_ > faults_.requeueFailsAt) return fail(EIO);
        queued_.push_back(static_cast<v4l2_buffer*>(arg)->index);
        return 0;
      case VIDIOC_DQBUF: {
        if (queued_.empty()) return fail(EAGAIN);
        auto* b = static_cast<v4l2_buffer*>(arg);
        b->index = queued_.front();
        queued_.pop_front();
        fill(memory_[b->index]);
        b->bytesused = 128 * 48;
        // With a value of 3 the fourth DQBUF lies. The real index has already left queued_ and the
        // caller is not told it, so that buffer drops out of use.
        if (frames_++ == faults_.bogusIndexAt) b->index = 99;
        return 0;
      }
      case VIDIOC_STREAMON:
      case VIDIOC_STREAMOFF:
        return 0;
    }
    return fail(ENOTTY);
  }
  int poll(int, short& revents) override {
    // Sleeping before the lock keeps a polling loop from spinning without holding up the other
    // calls. An empty queue reads as a timeout.
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
    std::lock_guard l(mutex_);
    revents = queued_.empty() ? 0 : POLLIN;
    return queued_.empty() ? 0 : 1;
  }
  void* mmap(size_t, int64_t offset) override {
    std::lock_guard l(mutex_);
    // memory_ keeps ownership, which is why munmap has nothing to do.
    return size_t(offset) < memory_.size() ? memory_[size_t(offset)].data() : MAP_FAILED;
  }
  void munmap(void*, size_t) override {}
  int fd() const override { return -1; }

 private:
  int fail(int e) {
    errno = e;
    return -1;
  }
  // (0, 191, 0) in BT.709 at limited range, or in BT.601 when the driver says nothing.
  void fill(std::vector<uint8_t>& m) {
    const bool hd = faults_.ycbcrEnc == V4L2_YCBCR_ENC_709;
    // In BT.601, 112, 72, 58 gives green 1.164×96 + 0.392×56 + 0.813×70 ≈ 191, with red and blue
    // near 0. The BT.709 bytes read as BT.601 would give about 224, far outside the tolerance of
    // 4, so ignoring the driver's encoding shows.
    const uint8_t y = hd ? 133 : 112, u = hd ? 63 : 72, v = hd ? 52 : 58;
    for (size_t i = 0; i < m.size(); i += 4) m[i] = y, m[i + 1] = u, m[i + 2] = y, m[i + 3] = v;
  }
  Faults faults_;
  std::shared_ptr<Seen> seen_;
  std::mutex mutex_;
  std::vector<std::vector<uint8_t>> memory_;
  std::deque<uint32_t> queued_;
  int frames_ = 0;
};

struct StreamLog {
  std::mutex mutex;
  int frames = 0;
  std::array<int, 3> bgr{};
  std::vector<std::string> lines;  // errors and refusals
};

// The callbacks hold a reference to the log, so it must outlive the stream; the tests declare it
// first for that.
StreamEvents logInto(StreamLog& log) {
  StreamEvents e;
  e.frame = [&log](tavelin::media::VideoFrame f) {
    std::lock_guard l(log.mutex);
    ++log.frames;
    auto* p = static_cast<const uint8_t*>(f.view.data) + 24 * f.view.rowBytes + 32 * 4;
    log.bgr = {p[0], p[1], p[2]};
  };
  e.error = [&log](int code, std::string m) {
    std::lock_guard l(log.mutex);
    log.lines.push_back("error " + std::to_string(code) + " " + m);
  };
  e.refused = [&log](std::string why) {
    std::lock_guard l(log.mutex);
    log.lines.push_back("refused " + why);
  };
  e.unusable = [&log](std::string m) {
    std::lock_guard l(log.mutex);
    log.lines.push_back("unusable " + m);
  };
  return e;
}

// Checks once more after the deadline, so a condition met during the last sleep counts. The
// conditions lock the log themselves: do not call this holding its mutex.
bool within(double seconds, const std::function<bool()>& done) {
  const auto until = std::chrono::steady_clock::now() + std::chrono::duration<double>(seconds);
  while (!done() && std::chrono::steady_clock::now() < until) std::this_thread::sleep_for(std::chrono::milliseconds(5));
  return done();
}

}  // namespace

TEST(V4L2Stream, DecodesWithTheDriversColourEncodingAndSurvivesABogusBufferIndex) {
  for (uint32_t enc : {uint32_t(V4L2_YCBCR_ENC_DEFAULT), uint32_t(V4L2_YCBCR_ENC_709)}) {
    SCOPED_TRACE(enc);
    auto seen = std::make_shared<FakeV4L2::Seen>();
    StreamLog log;
    auto stream = V4L2CameraBackend::openStream(
        std::make_unique<FakeV4L2>(FakeV4L2::Faults{4, 3, -1, enc}, seen), "Falsa", logInto(log));
    stream->start();
    // Ten frames take the stream past the bogus fourth dequeue and show it going on.
    ASSERT_TRUE(within(20, [&] {
      std::lock_guard l(log.mutex);
      return log.frames >= 10;
    }));
    stream->stop();
    std::lock_guard l(log.mutex);
    EXPECT_NEAR(log.bgr[0], 0, 4);
    EXPECT_NEAR(log.bgr[1], 191, 4);
    EXPECT_NEAR(log.bgr[2], 0, 4);
    EXPECT_EQ(log.lines, (std::vector<std::string>{"refused la cámara devolvió un búfer que no existe"}));
  }
}

TEST(V4L2Stream, BuffersThatCannotBeHadOrGivenBackEndTheStreamWithAnErrorAndGoBack) {
  struct Case {
    FakeV4L2::Faults faults;
    std::string line;
  };
  // The codes are negated Linux errno values: ENOMEM is 12, EIO is 5. The first case fails on a
  // single granted buffer, the second while frames are already flowing.
  const Case cases[] = {
      {{1, -1, -1}, "error -12 la cámara no da búferes"},
      {{4, -1, 5}, "error -5 la cámara no acepta el búfer de vuelta: Input/output error"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.line);
    auto seen = std::make_shared<FakeV4L2::Seen>();
    StreamLog log;
    auto stream = V4L2CameraBackend::openStream(std::make_unique<FakeV4L2>(c.faults, seen), "Falsa", logInto(log));
    stream->start();
    ASSERT_TRUE(within(20, [&] {
      std::lock_guard l(log.mutex);
      return !log.lines.empty();
    }));
    stream->stop();
    {
      std::lock_guard l(log.mutex);
      EXPECT_EQ(log.lines, (std::vector<std::string>{c.line}));
    }
    std::lock_guard l(seen->mutex);
    // Exactly one: the failure and the stop after it must not both release.
    EXPECT_EQ(seen->releases, 1);  // whatever was granted went back
  }
}
