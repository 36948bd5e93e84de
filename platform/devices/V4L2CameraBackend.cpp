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
#include "platform/media/FrameConverter.h"

namespace tavelin::devices {

namespace {

using media::FrameFormat;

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

media::RawFrame rawFrame(media::VideoFormat format, const uint8_t* data, size_t size, int stride) {
  media::RawFrame f;
  f.format = format;
  f.planes[0] = media::Plane{data, size, stride};
  return f;
}

int xioctl(int fd, unsigned long request, void* arg) {
  int r;
  do {
    r = v4l2_ioctl(fd, request, arg);
  } while (r == -1 && errno == EINTR);
  return r;
}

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
    if (!d) continue;
    if (auto info = probe(d)) out.push_back(*info);
    udev_device_unref(d);
  }
  udev_enumerate_unref(e);
  udev_unref(u);
  return out;
}

class V4L2Stream final : public CameraStream {
 public:
  V4L2Stream(std::string path, std::string name, StreamEvents events)
      : path_(std::move(path)), name_(std::move(name)), events_(std::move(events)) {}
  ~V4L2Stream() override { stop(); }

  bool openDevice(OpenError& error) {
    fd_ = v4l2_open(path_.c_str(), O_RDWR | O_NONBLOCK | O_CLOEXEC);
    if (fd_ < 0) {
      int e = errno;
      error = OpenError{-e, std::strerror(e), e == EACCES || e == EPERM};
      return false;
    }
    return true;
  }

  void start() override {
    std::lock_guard lock(mutex_);
    if (thread_.joinable()) return;
    stopping_ = false;
    thread_ = std::thread([this] { run(); });
  }

  void stop() override {
    std::thread t;
    {
      std::lock_guard lock(mutex_);
      stopping_ = true;
      t = std::move(thread_);
    }
    if (t.joinable()) t.join();  // the device stays open for a later start
  }

  bool isRunning() const override {
    std::lock_guard lock(mutex_);
    return thread_.joinable();
  }

  void closeDevice() {
    if (fd_ >= 0) v4l2_close(fd_);
    fd_ = -1;
  }

 private:
  void fail(int code, const std::string& message) {
    if (events_.error) events_.error(code, message);
  }
  void unusable(const std::string& message) {
    if (events_.unusable) events_.unusable(message);
  }

  std::vector<V4L2FormatOption> options() {
    std::vector<V4L2FormatOption> out;
    v4l2_fmtdesc desc{};
    desc.type = V4L2_BUF_TYPE_VIDEO_CAPTURE;
    for (desc.index = 0; xioctl(fd_, VIDIOC_ENUM_FMT, &desc) == 0; ++desc.index) {
      v4l2_frmsizeenum size{};
      size.pixel_format = desc.pixelformat;
      for (size.index = 0; xioctl(fd_, VIDIOC_ENUM_FRAMESIZES, &size) == 0; ++size.index) {
        if (size.type == V4L2_FRMSIZE_TYPE_DISCRETE) {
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

  void run() {
    auto choice = V4L2CameraBackend::chooseFormat(options());
    if (!choice) return unusable("ningún formato de la cámara se puede usar");
    v4l2_format fmt{};
    fmt.type = V4L2_BUF_TYPE_VIDEO_CAPTURE;
    fmt.fmt.pix.pixelformat = choice->fourcc;
    fmt.fmt.pix.width = uint32_t(choice->width);
    fmt.fmt.pix.height = uint32_t(choice->height);
    fmt.fmt.pix.field = V4L2_FIELD_ANY;
    if (xioctl(fd_, VIDIOC_S_FMT, &fmt) < 0) return unusable("formato rechazado por la cámara");
    const auto ours = V4L2CameraBackend::frameFormatFor(fmt.fmt.pix.pixelformat);
    v4lconvert_data* convert = ours ? nullptr : v4lconvert_create(fd_);
    if (!ours && !convert) return unusable("ningún formato de la cámara se puede usar");

    v4l2_requestbuffers req{};
    req.count = 4;
    req.type = V4L2_BUF_TYPE_VIDEO_CAPTURE;
    req.memory = V4L2_MEMORY_MMAP;
    if (xioctl(fd_, VIDIOC_REQBUFS, &req) < 0 || req.count < 2) {
      if (convert) v4lconvert_destroy(convert);
      return fail(-errno, "la cámara no da búferes");
    }
    struct Map {
      void* p;
      size_t len;
    };
    std::vector<Map> maps;
    for (uint32_t i = 0; i < req.count; ++i) {
      v4l2_buffer b{};
      b.type = req.type;
      b.memory = V4L2_MEMORY_MMAP;
      b.index = i;
      if (xioctl(fd_, VIDIOC_QUERYBUF, &b) < 0) break;
      void* p = v4l2_mmap(nullptr, b.length, PROT_READ | PROT_WRITE, MAP_SHARED, fd_, b.m.offset);
      if (p == MAP_FAILED) break;
      maps.push_back({p, b.length});
      xioctl(fd_, VIDIOC_QBUF, &b);
    }
    v4l2_buf_type type = V4L2_BUF_TYPE_VIDEO_CAPTURE;
    bool streaming = maps.size() == req.count && xioctl(fd_, VIDIOC_STREAMON, &type) == 0;
    if (!streaming) fail(-EIO, "la cámara no arranca");
    media::FrameConverter converter;
    std::vector<uint8_t> bgr;
    while (streaming) {
      {
        std::lock_guard lock(mutex_);
        if (stopping_) break;
      }
      pollfd p{fd_, POLLIN, 0};
      int r = poll(&p, 1, 200);
      if (r < 0 && errno == EINTR) continue;
      if (r < 0 || (p.revents & (POLLERR | POLLHUP))) {
        fail(-ENODEV, "la cámara se desconectó");
        break;
      }
      if (r == 0) continue;
      v4l2_buffer b{};
      b.type = V4L2_BUF_TYPE_VIDEO_CAPTURE;
      b.memory = V4L2_MEMORY_MMAP;
      if (xioctl(fd_, VIDIOC_DQBUF, &b) < 0) {
        if (errno == EAGAIN) continue;
        fail(-errno, errno == ENODEV ? "la cámara se desconectó" : std::strerror(errno));
        break;
      }
      const auto* data = static_cast<const uint8_t*>(maps[b.index].p);
      size_t used = std::min<size_t>(b.bytesused, maps[b.index].len);
      std::string why;
      std::optional<media::VideoFrame> frame;
      int w = int(fmt.fmt.pix.width), h = int(fmt.fmt.pix.height);
      if (ours) {
        frame = converter.convert(rawFrame({*ours, w, h}, data, used, int(fmt.fmt.pix.bytesperline)), why);
      } else {
        v4l2_format dst = fmt;
        dst.fmt.pix.pixelformat = V4L2_PIX_FMT_BGR24;
        dst.fmt.pix.bytesperline = uint32_t(w) * 3;
        dst.fmt.pix.sizeimage = uint32_t(w) * uint32_t(h) * 3;
        bgr.resize(size_t(w) * size_t(h) * 3);
        int n = v4lconvert_convert(convert, &fmt, &dst, const_cast<uint8_t*>(data), int(used),
                                   bgr.data(), int(bgr.size()));
        if (n > 0) {
          // BGR24 is BGRx without the padding byte: widen it row by row.
          std::vector<uint8_t> bgrx(size_t(w) * size_t(h) * 4);
          for (size_t i = 0, j = 0; i < bgr.size(); i += 3, j += 4) {
            bgrx[j] = bgr[i];
            bgrx[j + 1] = bgr[i + 1];
            bgrx[j + 2] = bgr[i + 2];
          }
          frame = converter.convert(rawFrame({FrameFormat::BGRx, w, h}, bgrx.data(), bgrx.size(), w * 4), why);
        } else {
          why = v4lconvert_get_error_message(convert);
        }
      }
      xioctl(fd_, VIDIOC_QBUF, &b);
      if (!frame) {
        if (++badFrames_ == 1) base::consoleLine("tavelin: cámara · " + name_ + " · " + why);
        continue;
      }
      frame->time = base::mediaTime();
      if (events_.frame) events_.frame(std::move(*frame));
    }
    if (streaming) xioctl(fd_, VIDIOC_STREAMOFF, &type);
    for (auto& m : maps) v4l2_munmap(m.p, m.len);
    v4l2_requestbuffers release{};
    release.type = V4L2_BUF_TYPE_VIDEO_CAPTURE;
    release.memory = V4L2_MEMORY_MMAP;
    xioctl(fd_, VIDIOC_REQBUFS, &release);
    if (convert) v4lconvert_destroy(convert);
  }

  std::string path_, name_;
  StreamEvents events_;
  int fd_ = -1;
  mutable std::mutex mutex_;
  bool stopping_ = false;
  std::thread thread_;
  int badFrames_ = 0;
};

class OwnedV4L2Stream final : public CameraStream {
 public:
  explicit OwnedV4L2Stream(std::unique_ptr<V4L2Stream> s) : s_(std::move(s)) {}
  ~OwnedV4L2Stream() override {
    s_->stop();
    s_->closeDevice();
  }
  void start() override { s_->start(); }
  void stop() override { s_->stop(); }
  bool isRunning() const override { return s_->isRunning(); }

 private:
  std::unique_ptr<V4L2Stream> s_;
};

}  // namespace

struct V4L2CameraBackend::Watcher {
  std::mutex mutex;
  DeviceEvents events;
  std::vector<std::pair<std::string, CameraDevice>> known;  // devnode → camera
  std::thread thread;
  int wake[2] = {-1, -1};

  ~Watcher() {
    if (wake[1] >= 0) {
      char c = 0;
      (void)!write(wake[1], &c, 1);
    }
    if (thread.joinable()) thread.join();
    for (int fd : wake)
      if (fd >= 0) ::close(fd);
  }

  void run() {
    udev* u = udev_new();
    udev_monitor* mon = u ? udev_monitor_new_from_netlink(u, "udev") : nullptr;
    if (!mon) {
      if (u) udev_unref(u);
      return;  // no hot-plug here; the list still refreshes on every discovery
    }
    udev_monitor_filter_add_match_subsystem_devtype(mon, "video4linux", nullptr);
    udev_monitor_enable_receiving(mon);
    pollfd fds[2] = {{udev_monitor_get_fd(mon), POLLIN, 0}, {wake[0], POLLIN, 0}};
    while (poll(fds, 2, -1) >= 0 || errno == EINTR) {
      if (fds[1].revents) break;
      if (!(fds[0].revents & POLLIN)) continue;
      udev_device* d = udev_monitor_receive_device(mon);
      if (!d) continue;
      std::string action = udev_device_get_action(d) ? udev_device_get_action(d) : "";
      const char* node = udev_device_get_devnode(d);
      std::function<void(CameraDevice)> notify;
      CameraDevice cam;
      {
        std::lock_guard lock(mutex);
        if (action == "add" && node) {
          auto info = probe(d);
          if (info && isCaptureNode(info->deviceCaps)) {
            cam = cameraFromNode(*info);
            known.emplace_back(node, cam);
            notify = events.connected;
          }
        } else if (action == "remove" && node) {
          for (auto it = known.begin(); it != known.end(); ++it)
            if (it->first == node) {
              cam = it->second;
              known.erase(it);
              notify = events.disconnected;
              break;
            }
        }
      }
      udev_device_unref(d);
      if (notify) notify(cam);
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

bool V4L2CameraBackend::isCaptureNode(uint32_t deviceCaps) {
  return (deviceCaps & V4L2_CAP_VIDEO_CAPTURE) && (deviceCaps & V4L2_CAP_STREAMING);
}

CameraDevice V4L2CameraBackend::cameraFromNode(const V4L2NodeInfo& node) {
  CameraDevice d;
  // Serial first: it follows the camera from port to port; the port path, then the node.
  d.uniqueID = !node.idSerial.empty() ? "v4l2:" + node.idSerial
               : !node.idPath.empty() ? "v4l2:" + node.idPath
                                      : "v4l2:" + node.path;
  d.localizedName = !node.card.empty() ? node.card : !node.model.empty() ? node.model : node.path;
  d.modelID = node.model;
  d.manufacturer = node.vendor;
  d.hasVideo = isCaptureNode(node.deviceCaps);
  return d;
}

std::optional<V4L2FormatOption> V4L2CameraBackend::chooseFormat(
    const std::vector<V4L2FormatOption>& options) {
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
  for (const auto& n : enumerateNodes()) {
    if (!isCaptureNode(n.deviceCaps) || cameraFromNode(n).uniqueID != device.uniqueID) continue;
    auto s = std::make_unique<V4L2Stream>(n.path, device.localizedName, std::move(events));
    if (!s->openDevice(error)) return nullptr;
    return std::make_unique<OwnedV4L2Stream>(std::move(s));
  }
  error = OpenError{-ENODEV, "la cámara ya no está", false};
  return nullptr;
}

void V4L2CameraBackend::watch(DeviceEvents events) {
  if (!watcher_) {
    watcher_ = std::make_unique<Watcher>();
    for (const auto& n : enumerateNodes())
      if (isCaptureNode(n.deviceCaps)) watcher_->known.emplace_back(n.path, cameraFromNode(n));
    if (pipe2(watcher_->wake, O_CLOEXEC) == 0)
      watcher_->thread = std::thread([w = watcher_.get()] { w->run(); });
  }
  std::lock_guard lock(watcher_->mutex);
  watcher_->events = std::move(events);
}

}  // namespace tavelin::devices
