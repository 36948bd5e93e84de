// Cameras through V4L2 directly, for desktops without a PipeWire session; udev for hot-plug.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "platform/devices/CameraBackend.h"
#include "platform/media/RawFrame.h"

namespace tavelin::devices {

// What a capture device offers: one pixel format at one frame size.
struct V4L2FormatOption {
  uint32_t fourcc = 0;
  int width = 0;
  int height = 0;
};

// What udev and VIDIOC_QUERYCAP say about a device node.
struct V4L2NodeInfo {
  std::string path;       // /dev/videoN
  std::string card;       // the driver's name for the camera
  std::string busInfo;
  uint32_t deviceCaps = 0;
  std::string idSerial;   // udev ID_SERIAL, stable across ports
  std::string idPath;     // udev ID_PATH, stable per port
  std::string vendor;     // udev ID_VENDOR_FROM_DATABASE or ID_VENDOR
  std::string model;      // udev ID_MODEL_FROM_DATABASE or ID_MODEL
};

// The calls a V4L2 stream makes on its device: through libv4l2 for a real one; tests stand in a
// device of their own.
class V4L2Io {
 public:
  virtual ~V4L2Io() = default;  // closes the device
  virtual int ioctl(unsigned long request, void* arg) = 0;  // -1 with errno set on failure
  // > 0 readable, 0 nothing within the time, < 0 failed (errno set).
  virtual int poll(int timeoutMs, short& revents) = 0;
  virtual void* mmap(size_t length, int64_t offset) = 0;  // MAP_FAILED on failure
  virtual void munmap(void* p, size_t length) = 0;
  virtual int fd() const = 0;  // for libv4lconvert; -1 when there is none
};

class V4L2CameraBackend final : public CameraBackend {
 public:
  V4L2CameraBackend();
  ~V4L2CameraBackend() override;

  std::string name() const override { return "v4l2"; }
  std::vector<CameraDevice> devices() override;
  std::unique_ptr<CameraStream> open(const CameraDevice& device, StreamEvents events,
                                     OpenError& error) override;
  void watch(DeviceEvents events) override;

  // Our converter's format for a V4L2 pixel format; nothing when libv4lconvert must step in.
  static std::optional<media::FrameFormat> frameFormatFor(uint32_t fourcc);
  // A node that captures video (metadata-only and output nodes are not cameras).
  static bool isCaptureNode(uint32_t deviceCaps);
  static CameraDevice cameraFromNode(const V4L2NodeInfo& node);
  // The option closest to 1280×720 among the formats we convert ourselves, else any option
  // (converted by libv4lconvert); nothing for an empty list.
  static std::optional<V4L2FormatOption> chooseFormat(const std::vector<V4L2FormatOption>& options);
  // A stream on a device already open: what open() makes of a device node.
  static std::unique_ptr<CameraStream> openStream(std::unique_ptr<V4L2Io> io, std::string name,
                                                  StreamEvents events);

 private:
  struct Watcher;
  std::unique_ptr<Watcher> watcher_;
};

}  // namespace tavelin::devices
