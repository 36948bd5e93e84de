// v4l2loopback: found through sysfs, configured through the V4L2 output ioctls, fed by write().
#include "platform/vdev/LoopbackOutput.h"

#include <fcntl.h>
#include <linux/videodev2.h>
#include <sys/ioctl.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <fstream>

namespace tavelin::vdev {

namespace fs = std::filesystem;

namespace {

// Picks a v4l2loopback node by its sysfs name and feeds it packed BGRA frames, one write() per
// frame. The sysfs search only suggests a path; opening it asks the driver itself for role and
// label before the format is set, so a wrong node is refused there. A successful open passes the
// descriptor to the object, which closes it on destruction. Frames with rows already packed go out
// straight from the caller's memory, others through a reused member buffer.
std::string firstLine(const fs::path& p) {
  std::ifstream in(p);
  std::string line;
  std::getline(in, line);
  while (!line.empty() && (line.back() == '\n' || line.back() == '\r' || line.back() == ' ')) line.pop_back();
  return line;
}

// Reads errno, so it has to run right after the failed call; as an argument of fail() it is
// evaluated before the close there could change errno.
std::string why(const char* what) { return std::string(what) + ": " + std::strerror(errno); }

int ioctlRetry(int fd, unsigned long request, void* arg) {
  int r;
  do r = ioctl(fd, request, arg);
  while (r < 0 && errno == EINTR);
  return r;
}

// Memory order B, G, R, A; the older code with an undefined fourth byte where the first is refused.
constexpr uint32_t kPixelFormats[] = {V4L2_PIX_FMT_ABGR32, V4L2_PIX_FMT_BGR32};

}  // namespace

std::optional<fs::path> findLoopbackDevice(std::string_view cardLabel, const fs::path& sysRoot,
                                           const fs::path& devRoot) {
  std::error_code ec;
  if (!fs::is_directory(sysRoot / "module" / "v4l2loopback", ec)) return std::nullopt;
  std::vector<fs::path> nodes;
  // With the error code given, a directory that cannot be opened yields no entries, and the search
  // ends in nullopt.
  for (const auto& e : fs::directory_iterator(sysRoot / "class" / "video4linux", ec))
    nodes.push_back(e.path());
  // Paths compare as text, so video10 comes before video2; the order is stable, not numeric.
  std::sort(nodes.begin(), nodes.end());  // video0 before video1: the same choice every start
  for (const auto& n : nodes) {
    // A camera that happens to carry the label is no output device: open() refuses it.
    if (firstLine(n / "name") == cardLabel) return devRoot / n.filename();
  }
  return std::nullopt;
}

std::unique_ptr<V4L2LoopbackOutput> V4L2LoopbackOutput::open(const fs::path& device,
                                                             std::string_view cardLabel,
                                                             std::string& error) {
  // O_NONBLOCK makes a busy device fail the write instead of stalling the caller; O_CLOEXEC keeps
  // the descriptor out of programs started later.
  const int fd = ::open(device.c_str(), O_WRONLY | O_NONBLOCK | O_CLOEXEC);
  if (fd < 0) {
    error = why(device.c_str());
    return nullptr;
  }
  auto fail = [&](std::string message) {
    error = device.string() + ": " + message;
    ::close(fd);
    return nullptr;
  };
  v4l2_capability cap{};
  if (ioctlRetry(fd, VIDIOC_QUERYCAP, &cap) < 0) return fail(why("not a video device"));
  // `capabilities` describes the whole device, `device_caps` just the opened node, so the latter
  // counts where the driver fills it.
  const uint32_t caps = (cap.capabilities & V4L2_CAP_DEVICE_CAPS) ? cap.device_caps : cap.capabilities;
  if (!(caps & V4L2_CAP_VIDEO_OUTPUT)) return fail("not a video output device");
  const std::string card(reinterpret_cast<const char*>(cap.card),
                         strnlen(reinterpret_cast<const char*>(cap.card), sizeof cap.card));
  if (card != cardLabel) return fail("card \"" + card + "\" is not \"" + std::string(cardLabel) + "\"");

  bool set = false;
  for (uint32_t code : kPixelFormats) {
    v4l2_format f{};
    f.type = V4L2_BUF_TYPE_VIDEO_OUTPUT;
    f.fmt.pix.width = kWidth;
    f.fmt.pix.height = kHeight;
    f.fmt.pix.pixelformat = code;
    f.fmt.pix.field = V4L2_FIELD_NONE;
    f.fmt.pix.bytesperline = kStride;
    f.fmt.pix.sizeimage = uint32_t(kFrameBytes);
    f.fmt.pix.colorspace = V4L2_COLORSPACE_SRGB;
    // S_FMT may succeed after changing the values to what the driver prefers, so the returned
    // fields are compared too.
    if (ioctlRetry(fd, VIDIOC_S_FMT, &f) == 0 && f.fmt.pix.pixelformat == code &&
        f.fmt.pix.width == uint32_t(kWidth) && f.fmt.pix.height == uint32_t(kHeight) &&
        f.fmt.pix.bytesperline == uint32_t(kStride)) {
      set = true;
      break;
    }
  }
  if (!set) return fail("the device does not take BGRA 1280x720");
  v4l2_streamparm parm{};
  parm.type = V4L2_BUF_TYPE_VIDEO_OUTPUT;
  parm.parm.output.timeperframe = v4l2_fract{1, uint32_t(kFrameRate)};
  ioctlRetry(fd, VIDIOC_S_PARM, &parm);  // a rate it keeps its own is no reason to stop
  return std::unique_ptr<V4L2LoopbackOutput>(new V4L2LoopbackOutput(fd, device));
}

V4L2LoopbackOutput::~V4L2LoopbackOutput() { ::close(fd_); }

bool V4L2LoopbackOutput::write(const FrameView& frame) {
  if (!frame.pixels) return false;
  const uint8_t* bytes = frame.pixels;
  if (frame.stride != kStride) {
    packed_.resize(kFrameBytes);
    copyFrame(frame, packed_.data());
    bytes = packed_.data();
  }
  ssize_t n;
  do n = ::write(fd_, bytes, kFrameBytes);
  while (n < 0 && errno == EINTR);
  // A partial write counts as failure, and the rest of that frame is not sent later.
  return n == ssize_t(kFrameBytes);
}

}  // namespace tavelin::vdev
