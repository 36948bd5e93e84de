// The V4L2 camera backend: udev discovery and hot-plug, mmap streaming, BGRA conversion.
#include "platform/devices/V4L2CameraBackend.h"

#include <fcntl.h>
#include <linux/videodev2.h>
#include <poll.h>
#include <sys/ioctl.h>
#include <sys/mman.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <mutex>

#include <libudev.h>
#include <libv4l2.h>
#include <libv4lconvert.h>

#include "platform/base/Runtime.h"
#include "platform/devices/DeviceWatch.h"
#include "platform/media/FrameConverter.h"

namespace tavelin::devices {

namespace {

using media::FrameFormat;

// Finds V4L2 cameras through udev, follows them as they come and go, and streams them through
// libv4l2. enumerateNodes and probe read the nodes, and cameraFromNode gives each a uniqueID by
// which open() finds the node again in a fresh scan. A started V4L2Stream has one thread, whose
// run() agrees on a format, maps buffers, converts what arrives and undoes it all on the way out;
// its events are called on that thread. Formats in the table below go straight to FrameConverter,
// others pass through libv4lconvert as BGR24 first. Watcher keeps a second thread for hot-plug
// events, ended through a pipe.
struct FourccFormat {
  uint32_t fourcc;
  FrameFormat format;
};
// Formats we convert ourselves, in order of preference.
constexpr FourccFormat kFourccs[] = {
    {V4L2_PIX_FMT_ABGR32, FrameFormat::BGRA}, {V4L2_PIX_FMT_XBGR32, FrameFormat::BGRx},
    {V4L2_PIX_FMT_YUYV, FrameFormat::YUY2},   {V4L2_PIX_FMT_NV12, FrameFormat::NV12},
    {V4L2_PIX_FMT_YUV420, FrameFormat::I420}, {V4L2_PIX_FMT_MJPEG, FrameFormat::MJPEG},
};

// Puts the whole buffer into the first plane, also for NV12 and I420, whose chroma follows the
// luma in the same V4L2 buffer.
media::RawFrame rawFrame(media::VideoFormat format, const uint8_t* data, size_t size, int stride) {
  media::RawFrame f;
  f.format = format;
  f.planes[0] = media::Plane{data, size, stride};
  return f;
}

// Repeats a call that a signal interrupted. Other failures come back as -1 with errno intact for
// the caller.
int xioctl(int fd, unsigned long request, void* arg) {
  int r;
  do {
    r = v4l2_ioctl(fd, request, arg);
  } while (r == -1 && errno == EINTR);
  return r;
}

// A missing property becomes an empty string, which is what the fallbacks in probe() and
// cameraFromNode() test for.
std::string prop(udev_device* d, const char* key) {
  const char* v = udev_device_get_property_value(d, key);
  return v ? v : "";
}

std::optional<V4L2NodeInfo> probe(udev_device* dev) {
  const char* node = udev_device_get_devnode(dev);
  if (!node) return std::nullopt;
  V4L2NodeInfo info;
  info.path = node;
  info.idSerial = prop(dev, "ID_SERIAL");
  info.idPath = prop(dev, "ID_PATH");
  info.vendor = prop(dev, "ID_VENDOR_FROM_DATABASE");
  if (info.vendor.empty()) info.vendor = prop(dev, "ID_VENDOR");
  info.model = prop(dev, "ID_MODEL_FROM_DATABASE");
  if (info.model.empty()) info.model = prop(dev, "ID_MODEL");
  int fd = ::open(node, O_RDWR | O_NONBLOCK | O_CLOEXEC);
  if (fd < 0) return info;  // listed; opening will say why it cannot be used
  v4l2_capability cap{};
  if (ioctl(fd, VIDIOC_QUERYCAP, &cap) == 0) {
    info.card = reinterpret_cast<const char*>(cap.card);
    info.busInfo = reinterpret_cast<const char*>(cap.bus_info);
    // `capabilities` covers the whole physical device, `device_caps` just this node. Without the
    // distinction a camera's metadata node would pass for a capture node.
    info.deviceCaps = (cap.capabilities & V4L2_CAP_DEVICE_CAPS) ? cap.device_caps : cap.capabilities;
  }
  ::close(fd);
  return info;
}

std::vector<V4L2NodeInfo> enumerateNodes() {
  std::vector<V4L2NodeInfo> out;
  udev* u = udev_new();
  if (!u) return out;
  udev_enumerate* e = udev_enumerate_new(u);
  udev_enumerate_add_match_subsystem(e, "video4linux");
  udev_enumerate_scan_devices(e);
  udev_list_entry* entry;
  udev_list_entry_foreach(entry, udev_enumerate_get_list_entry(e)) {
    udev_device* d = udev_device_new_from_syspath(u, udev_list_entry_get_name(entry));
    // The device may have gone between the scan and this lookup.
    if (!d) continue;
    if (auto info = probe(d)) out.push_back(*info);
    udev_device_unref(d);
  }
  udev_enumerate_unref(e);
  udev_unref(u);
  return out;
}

// The device of a stream through libv4l2.
class LibV4L2Io final : public V4L2Io {
 public:
  explicit LibV4L2Io(int fd) : fd_(fd) {}
  // The object owns the descriptor it was given, so the camera stays open as long as the stream
  // that holds it.
  ~LibV4L2Io() override { v4l2_close(fd_); }
  int ioctl(unsigned long request, void* arg) override { return xioctl(fd_, request, arg); }
  int poll(int timeoutMs, short& revents) override {
    pollfd p{fd_, POLLIN, 0};
    int r;
    do {
      r = ::poll(&p, 1, timeoutMs);
    } while (r < 0 && errno == EINTR);
    revents = p.revents;
    return r;
  }
  void* mmap(size_t length, int64_t offset) override {
    // Goes through libv4l2, which may be emulating the format and then hands out buffers of its
    // own; a plain mmap would bypass that. Failure is MAP_FAILED, not null.
    return v4l2_mmap(nullptr, length, PROT_READ | PROT_WRITE, MAP_SHARED, fd_, off_t(offset));
  }
  void munmap(void* p, size_t length) override { v4l2_munmap(p, length); }
  int fd() const override { return fd_; }

 private:
  int fd_;
};

// What S_FMT settled on, every number checked before anything is sized by it.
std::optional<media::VideoFormat> negotiated(const v4l2_format& fmt, FrameFormat ours) {
  const auto& pix = fmt.fmt.pix;
  // The sides are later multiplied into buffer sizes and bytesperline is cast to int as the
  // stride, so zero or oversized values stop here.
  if (pix.width == 0 || pix.height == 0 || pix.width > uint32_t(media::kMaxFrameSide) ||
      pix.height > uint32_t(media::kMaxFrameSide) || pix.bytesperline > uint32_t(INT32_MAX))
    return std::nullopt;
  media::VideoFormat f{ours, int(pix.width), int(pix.height)};
  // The driver's encoding, or the default of its colour space where it leaves it open.
  const uint32_t enc = pix.ycbcr_enc != V4L2_YCBCR_ENC_DEFAULT ? uint32_t(pix.ycbcr_enc)
                                                               : uint32_t(V4L2_MAP_YCBCR_ENC_DEFAULT(pix.colorspace));
  // Encodings not named here leave the matrix at the default of VideoFormat.
  if (enc == V4L2_YCBCR_ENC_709 || enc == V4L2_YCBCR_ENC_XV709) f.matrix = media::ColorMatrix::BT709;
  else if (enc == V4L2_YCBCR_ENC_BT2020 || enc == V4L2_YCBCR_ENC_BT2020_CONST_LUM) f.matrix = media::ColorMatrix::BT2020;
  else if (enc == V4L2_YCBCR_ENC_SMPTE240M) f.matrix = media::ColorMatrix::SMPTE240M;
  // Same fallback for the range. With V4L2_COLORSPACE_JPEG and both fields left at default, the
  // encoding maps to 601, so the matrix is untouched, and the quantization maps to full range.
  const uint32_t q = pix.quantization != V4L2_QUANTIZATION_DEFAULT
                         ? uint32_t(pix.quantization)
                         : uint32_t(V4L2_MAP_QUANTIZATION_DEFAULT(false, pix.colorspace, enc));
  if (q == V4L2_QUANTIZATION_FULL_RANGE) f.range = media::ColorRange::Full;
  return f;
}

// One camera's stream, which can be started and stopped repeatedly on the same open device. mutex_
// guards thread_ and stopping_; refused_ is touched only by the run thread.
class V4L2Stream final : public CameraStream {
 public:
  V4L2Stream(std::unique_ptr<V4L2Io> io, std::string name, StreamEvents events)
      : io_(std::move(io)), name_(std::move(name)), events_(std::move(events)) {}
  ~V4L2Stream() override { stop(); }

  void start() override {
    std::lock_guard lock(mutex_);
    // thread_ stays joinable after run() has returned on its own, so after an error stop() has to
    // come before the next start().
    if (thread_.joinable()) return;
    stopping_ = false;
    thread_ = std::thread([this] { run(); });
  }

  void stop() override {
    std::thread t;
    {
      std::lock_guard lock(mutex_);
      stopping_ = true;
      // The thread is moved out and joined without the lock, because run() takes mutex_ in
      // stopping() and would otherwise never finish. For the same reason stop() must not be called
      // from the stream's own events: a thread cannot join itself.
      t = std::move(thread_);
    }
    if (t.joinable()) t.join();  // the device stays open for a later start
  }

  bool isRunning() const override {
    std::lock_guard lock(mutex_);
    return thread_.joinable();
  }

 private:
  void fail(int code, const std::string& message) {
    if (events_.error) events_.error(code, message);
  }
  void unusable(const std::string& message) {
    if (events_.unusable) events_.unusable(message);
  }
  void refuse(const std::string& why) {
    if (refused_) return;  // one report a start; the manager says it
    refused_ = true;
    if (events_.refused) events_.refused(why);
  }
  bool stopping() {
    std::lock_guard lock(mutex_);
    return stopping_;
  }

  std::vector<V4L2FormatOption> options() {
    std::vector<V4L2FormatOption> out;
    v4l2_fmtdesc desc{};
    desc.type = V4L2_BUF_TYPE_VIDEO_CAPTURE;
    // The driver ends each list by refusing the index after its last entry.
    for (desc.index = 0; io_->ioctl(VIDIOC_ENUM_FMT, &desc) == 0; ++desc.index) {
      v4l2_frmsizeenum size{};
      size.pixel_format = desc.pixelformat;
      for (size.index = 0; io_->ioctl(VIDIOC_ENUM_FRAMESIZES, &size) == 0; ++size.index) {
        if (size.type == V4L2_FRMSIZE_TYPE_DISCRETE) {
          // Larger sizes are left out because negotiated() would turn them down after S_FMT.
          if (size.discrete.width <= uint32_t(media::kMaxFrameSide) && size.discrete.height <= uint32_t(media::kMaxFrameSide))
            out.push_back({desc.pixelformat, int(size.discrete.width), int(size.discrete.height)});
        } else {
          out.push_back({desc.pixelformat, int(std::min(1280u, size.stepwise.max_width)),
                         int(std::min(720u, size.stepwise.max_height))});
          break;
        }
      }
      if (size.index == 0) out.push_back({desc.pixelformat, 1280, 720});
    }
    return out;
  }

  // Hands the buffers back to the driver, whatever was granted.
  void releaseBuffers() {
    // The count stays 0, which is the V4L2 request to free the buffers.
    v4l2_requestbuffers release{};
    release.type = V4L2_BUF_TYPE_VIDEO_CAPTURE;
    release.memory = V4L2_MEMORY_MMAP;
    io_->ioctl(VIDIOC_REQBUFS, &release);
  }

  // Body of the stream thread. The format is settled before buffers are requested, since their
  // size depends on it. Returns before the mapping loop release what they hold themselves; from
  // there on failures fall through to the common teardown at the end.
  void run() {
    refused_ = false;
    auto choice = V4L2CameraBackend::chooseFormat(options());
    if (!choice) return unusable("ningún formato de la cámara se puede usar");
    v4l2_format fmt{};
    fmt.type = V4L2_BUF_TYPE_VIDEO_CAPTURE;
    fmt.fmt.pix.pixelformat = choice->fourcc;
    fmt.fmt.pix.width = uint32_t(choice->width);
    fmt.fmt.pix.height = uint32_t(choice->height);
    fmt.fmt.pix.field = V4L2_FIELD_ANY;
    if (io_->ioctl(VIDIOC_S_FMT, &fmt) < 0) return unusable("formato rechazado por la cámara");
    // S_FMT may substitute another format or size and writes it back into fmt, so everything from
    // here on reads fmt and not `choice`. A request for MJPEG answered with YUYV is handled as
    // YUYV.
    const auto ours = V4L2CameraBackend::frameFormatFor(fmt.fmt.pix.pixelformat);
    auto format = negotiated(fmt, ours.value_or(FrameFormat::BGR24));
    if (!format) return unusable("la cámara propone un tamaño imposible");
    v4lconvert_data* convert = nullptr;
    if (!ours) {
      // A V4L2Io may have no real descriptor and return a negative one; libv4lconvert cannot work
      // then, which leaves just the formats in kFourccs.
      convert = io_->fd() >= 0 ? v4lconvert_create(io_->fd()) : nullptr;
      if (!convert) return unusable("ningún formato de la cámara se puede usar");
    }
    const int w = format->width, h = format->height;

    v4l2_requestbuffers req{};
    req.count = 4;
    req.type = V4L2_BUF_TYPE_VIDEO_CAPTURE;
    req.memory = V4L2_MEMORY_MMAP;
    if (io_->ioctl(VIDIOC_REQBUFS, &req) < 0) {
      // Saved first, as v4lconvert_destroy may overwrite errno.
      const int e = errno;
      if (convert) v4lconvert_destroy(convert);
      return fail(-e, "la cámara no da búferes");
    }
    // The driver may grant fewer than the four requested. Two is the least that lets it fill one
    // buffer while another is being read here.
    if (req.count < 2) {
      releaseBuffers();  // what was granted goes back
      if (convert) v4lconvert_destroy(convert);
      return fail(-ENOMEM, "la cámara no da búferes");
    }
    struct Map {
      void* p;
      size_t len;
    };
    std::vector<Map> maps;
    bool queued = true;
    // A failed query or mapping leaves `maps` shorter than req.count, and a failed queueing clears
    // `queued`; either keeps the stream from starting below.
    for (uint32_t i = 0; i < req.count && queued; ++i) {
      v4l2_buffer b{};
      b.type = req.type;
      b.memory = V4L2_MEMORY_MMAP;
      b.index = i;
      if (io_->ioctl(VIDIOC_QUERYBUF, &b) < 0) break;
      void* p = io_->mmap(b.length, b.m.offset);
      if (p == MAP_FAILED) break;
      // Recorded before queueing, so the teardown unmaps this buffer even when QBUF fails.
      maps.push_back({p, b.length});
      queued = io_->ioctl(VIDIOC_QBUF, &b) == 0;
    }
    v4l2_buf_type type = V4L2_BUF_TYPE_VIDEO_CAPTURE;
    bool streaming = queued && maps.size() == req.count && io_->ioctl(VIDIOC_STREAMON, &type) == 0;
    if (!streaming) fail(-EIO, "la cámara no arranca");
    media::FrameConverter converter;
    std::vector<uint8_t> bgr;  // libv4lconvert's output, kept from frame to frame
    while (streaming && !stopping()) {
      short revents = 0;
      // The 200 ms limit is what lets the loop notice stop() when no frames arrive.
      const int r = io_->poll(200, revents);
      if (r < 0 || (revents & (POLLERR | POLLHUP))) {
        fail(-ENODEV, "la cámara se desconectó");
        break;
      }
      if (r == 0) continue;
      v4l2_buffer b{};
      b.type = V4L2_BUF_TYPE_VIDEO_CAPTURE;
      b.memory = V4L2_MEMORY_MMAP;
      if (io_->ioctl(VIDIOC_DQBUF, &b) < 0) {
        const int e = errno;
        // The device is opened non-blocking, so this only means that no filled buffer was ready.
        if (e == EAGAIN) continue;
        fail(-e, e == ENODEV ? "la cámara se desconectó" : std::strerror(e));
        break;
      }
      if (b.index >= maps.size()) {
        // Not a buffer of ours: nothing to read, and nothing to give back.
        refuse("la cámara devolvió un búfer que no existe");
        continue;
      }
      const auto* data = static_cast<const uint8_t*>(maps[b.index].p);
      // The driver's byte count is capped by the mapping: 5000 reported for a 4096-byte buffer
      // reads 4096.
      const size_t used = std::min<size_t>(b.bytesused, maps[b.index].len);
      std::string why;
      std::optional<media::VideoFrame> frame;
      if (ours) {
        frame = converter.convert(rawFrame(*format, data, used, int(fmt.fmt.pix.bytesperline)), why);
      } else {
        // Describes tightly packed BGR of the same size. For 1280×720 that is 3840 bytes a line
        // and 2764800 in all.
        v4l2_format dst = fmt;
        dst.fmt.pix.pixelformat = V4L2_PIX_FMT_BGR24;
        dst.fmt.pix.bytesperline = uint32_t(w) * 3;
        dst.fmt.pix.sizeimage = uint32_t(w) * uint32_t(h) * 3;
        bgr.resize(size_t(w) * size_t(h) * 3);
        // libv4lconvert takes its sizes as int, so anything larger counts as a failed conversion
        // without a call.
        const int n = used <= size_t(INT32_MAX) && bgr.size() <= size_t(INT32_MAX)
                          ? v4lconvert_convert(convert, &fmt, &dst, const_cast<uint8_t*>(data), int(used),
                                               bgr.data(), int(bgr.size()))
                          : -1;
        if (n > 0) frame = converter.convert(rawFrame({FrameFormat::BGR24, w, h}, bgr.data(), bgr.size(), w * 3), why);
        else why = v4lconvert_get_error_message(convert);
      }
      // The buffer goes back before the result is looked at and before the frame event runs.
      // Otherwise each refused frame would cost a buffer until the driver had none left, and a
      // slow receiver would hold one up.
      if (io_->ioctl(VIDIOC_QBUF, &b) < 0) {
        const int e = errno;
        fail(-e, std::string("la cámara no acepta el búfer de vuelta: ") + std::strerror(e));
        break;
      }
      // A frame that cannot be converted is skipped and the stream goes on; refuse() reports the
      // first one of each start.
      if (!frame) {
        refuse(why);
        continue;
      }
      // Stamped after conversion with the program's media clock; the driver's own timestamp in `b`
      // is not used.
      frame->time = base::mediaTime();
      if (events_.frame) events_.frame(std::move(*frame));
    }
    // The order matters: streaming stops before the memory is unmapped, and the mappings go before
    // the buffers are freed, because a driver may refuse to free buffers that are still mapped.
    if (streaming) io_->ioctl(VIDIOC_STREAMOFF, &type);
    for (auto& m : maps) io_->munmap(m.p, m.len);
    releaseBuffers();
    if (convert) v4lconvert_destroy(convert);
  }

  std::unique_ptr<V4L2Io> io_;
  std::string name_;
  StreamEvents events_;
  mutable std::mutex mutex_;
  bool stopping_ = false;
  std::thread thread_;
  bool refused_ = false;
};

}  // namespace

// Hot-plug reports. `known` keeps the camera of each capture node, because a removed node can no
// longer be probed for its identity. The thread works on this object through a plain pointer, so
// the destructor has to join it before any member goes.
struct V4L2CameraBackend::Watcher {
  std::mutex mutex;  // guards `known`
  DeviceWatch watch;
  std::vector<std::pair<std::string, CameraDevice>> known;  // devnode → camera
  std::thread thread;
  // -1 marks an end that was never opened; the destructor then neither writes nor closes it.
  int wake[2] = {-1, -1};

  ~Watcher() {
    if (wake[1] >= 0) {
      // One byte makes wake[0] readable and ends the endless poll in run(). The pipe is closed
      // only after the join, while nobody polls it any more.
      char c = 0;
      (void)!write(wake[1], &c, 1);
    }
    if (thread.joinable()) thread.join();
    for (int fd : wake)
      if (fd >= 0) ::close(fd);
  }

  void run() {
    udev* u = udev_new();
    // The "udev" source delivers events after the udev rules have run, so the ID_ properties that
    // probe() reads are already set.
    udev_monitor* mon = u ? udev_monitor_new_from_netlink(u, "udev") : nullptr;
    if (!mon) {
      if (u) udev_unref(u);
      return;  // no hot-plug here; the list still refreshes on every discovery
    }
    udev_monitor_filter_add_match_subsystem_devtype(mon, "video4linux", nullptr);
    udev_monitor_enable_receiving(mon);
    pollfd fds[2] = {{udev_monitor_get_fd(mon), POLLIN, 0}, {wake[0], POLLIN, 0}};
    while (poll(fds, 2, -1) >= 0 || errno == EINTR) {
      // Checked first, so shutdown does not wait for pending device events.
      if (fds[1].revents) break;
      if (!(fds[0].revents & POLLIN)) continue;
      udev_device* d = udev_monitor_receive_device(mon);
      if (!d) continue;
      std::string action = udev_device_get_action(d) ? udev_device_get_action(d) : "";
      const char* node = udev_device_get_devnode(d);
      CameraDevice cam;
      bool appeared = false, went = false;
      {
        std::lock_guard lock(mutex);
        if (action == "add" && node) {
          auto info = probe(d);
          // A camera often brings further nodes, for metadata for instance; these are neither
          // remembered nor reported.
          if (info && isCaptureNode(info->deviceCaps)) {
            cam = cameraFromNode(*info);
            known.emplace_back(node, cam);
            appeared = true;
          }
        } else if (action == "remove" && node) {
          // A node that never counted as a camera is not found here, and its removal stays
          // unreported.
          for (auto it = known.begin(); it != known.end(); ++it)
            if (it->first == node) {
              cam = it->second;
              known.erase(it);
              went = true;
              break;
            }
        }
      }
      udev_device_unref(d);
      // Called after the lock on `mutex` has been released, so receivers do not run under it.
      if (appeared) watch.connected(cam);
      if (went) watch.disconnected(cam);
    }
    udev_monitor_unref(mon);
    udev_unref(u);
  }
};

V4L2CameraBackend::V4L2CameraBackend() = default;
V4L2CameraBackend::~V4L2CameraBackend() = default;

std::optional<media::FrameFormat> V4L2CameraBackend::frameFormatFor(uint32_t fourcc) {
  for (const auto& f : kFourccs)
    if (f.fourcc == fourcc) return f.format;
  return std::nullopt;
}

// Both bits are needed, as run() works only with streamed buffers. Nodes that offer just the
// multi-planar capture capability do not count.
bool V4L2CameraBackend::isCaptureNode(uint32_t deviceCaps) {
  return (deviceCaps & V4L2_CAP_VIDEO_CAPTURE) && (deviceCaps & V4L2_CAP_STREAMING);
}

CameraDevice V4L2CameraBackend::cameraFromNode(const V4L2NodeInfo& node) {
  CameraDevice d;
  // Serial first: it follows the camera from port to port; the port path, then the node.
  d.uniqueID = !node.idSerial.empty() ? "v4l2:" + node.idSerial
               : !node.idPath.empty() ? "v4l2:" + node.idPath
                                      : "v4l2:" + node.path;
  // The path comes last and is set for every probed node, so the name does not end up empty.
  d.localizedName = !node.card.empty() ? node.card : !node.model.empty() ? node.model : node.path;
  d.modelID = node.model;
  d.manufacturer = node.vendor;
  d.hasVideo = isCaptureNode(node.deviceCaps);
  return d;
}

std::optional<V4L2FormatOption> V4L2CameraBackend::chooseFormat(
    const std::vector<V4L2FormatOption>& options) {
  // The position in kFourccs, lower being better: YUYV is 2, MJPEG 5, a format outside the table
  // 6. At equal distance YUYV therefore beats MJPEG.
  auto rank = [](uint32_t fourcc) {
    int i = 0;
    for (const auto& f : kFourccs) {
      if (f.fourcc == fourcc) return i;
      ++i;
    }
    return i;  // libv4lconvert's formats after ours
  };
  // Closest in pixel count to 1280×720, then the better format, then the earlier option.
  const V4L2FormatOption* best = nullptr;
  // The target is 921600 pixels. 640×480 is 614400 away and 1920×1080 is 1152000 away, so the
  // smaller one wins. The product is computed in long long, so large sides do not overflow.
  auto distance = [](const V4L2FormatOption& o) {
    return std::llabs(static_cast<long long>(o.width) * o.height - 1280LL * 720LL);
  };
  for (const auto& o : options) {
    if (o.width <= 0 || o.height <= 0) continue;
    if (!best || distance(o) < distance(*best) ||
        (distance(o) == distance(*best) && rank(o.fourcc) < rank(best->fourcc)))
      best = &o;
  }
  if (!best) return std::nullopt;
  return *best;
}

std::vector<CameraDevice> V4L2CameraBackend::devices() {
  std::vector<CameraDevice> out;
  std::vector<std::string> seen;
  // Every call scans afresh, so the list does not depend on the watcher.
  for (const auto& n : enumerateNodes()) {
    if (!isCaptureNode(n.deviceCaps)) continue;
    CameraDevice d = cameraFromNode(n);
    // One camera may have several capture nodes with one serial: list it once.
    if (std::find(seen.begin(), seen.end(), d.uniqueID) != seen.end()) continue;
    seen.push_back(d.uniqueID);
    out.push_back(d);
  }
  return out;
}

std::unique_ptr<CameraStream> V4L2CameraBackend::open(const CameraDevice& device,
                                                      StreamEvents events, OpenError& error) {
  // Looks the camera up by uniqueID again, because its node may have another number than when it
  // was listed.
  for (const auto& n : enumerateNodes()) {
    if (!isCaptureNode(n.deviceCaps) || cameraFromNode(n).uniqueID != device.uniqueID) continue;
    const int fd = v4l2_open(n.path.c_str(), O_RDWR | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0) {
      const int e = errno;
      // The code is the negated errno; the last field is true just for the two permission errors.
      error = OpenError{-e, std::strerror(e), e == EACCES || e == EPERM};
      return nullptr;
    }
    // The descriptor now belongs to the LibV4L2Io and is closed together with the stream. No
    // thread runs until start().
    return openStream(std::make_unique<LibV4L2Io>(fd), device.localizedName, std::move(events));
  }
  error = OpenError{-ENODEV, "la cámara ya no está", false};
  return nullptr;
}

// Takes any V4L2Io, so a stream can run on something other than a device opened through libv4l2.
std::unique_ptr<CameraStream> V4L2CameraBackend::openStream(std::unique_ptr<V4L2Io> io, std::string name,
                                                            StreamEvents events) {
  return std::make_unique<V4L2Stream>(std::move(io), std::move(name), std::move(events));
}

void V4L2CameraBackend::watch(DeviceEvents events) {
  if (!watcher_) {
    watcher_ = std::make_unique<Watcher>();
    // Cameras already present are recorded before the thread exists, so no lock is needed yet and
    // their later removal can be reported. They are not announced as connected.
    for (const auto& n : enumerateNodes())
      if (isCaptureNode(n.deviceCaps)) watcher_->known.emplace_back(n.path, cameraFromNode(n));
    // Without the pipe the thread could not be ended, so none is started and hot-plug events stay
    // away.
    if (pipe2(watcher_->wake, O_CLOEXEC) == 0)
      watcher_->thread = std::thread([w = watcher_.get()] { w->run(); });
  }
  // Later calls keep the running thread and only pass on the new events.
  watcher_->watch.set(std::move(events));
}

}  // namespace tavelin::devices
