// The second output for applications that read only V4L2: a v4l2loopback device whose card label
// is "Tavelin", written one whole frame at a time.
#pragma once

#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/vdev/FrameView.h"

namespace tavelin::vdev {

// Somewhere frames are written besides the source node.
class FrameOutput {
 public:
  virtual ~FrameOutput() = default;
  // Writes one frame; false when the device did not take it.
  virtual bool write(const FrameView& frame) = 0;
  virtual std::string name() const = 0;
};

// The device node of the loopback device labelled `cardLabel`, when the v4l2loopback module is
// loaded and has one: sysfs under `sysRoot` says both, the node lies under `devRoot`.
std::optional<std::filesystem::path> findLoopbackDevice(std::string_view cardLabel,
                                                        const std::filesystem::path& sysRoot = "/sys",
                                                        const std::filesystem::path& devRoot = "/dev");

class V4L2LoopbackOutput final : public FrameOutput {
 public:
  // Opens `device` for output and sets BGRA 1280×720 at 30 a second; nothing, with `error`, when it
  // is no video output device labelled `cardLabel` or refuses the format.
  static std::unique_ptr<V4L2LoopbackOutput> open(const std::filesystem::path& device,
                                                  std::string_view cardLabel, std::string& error);
  ~V4L2LoopbackOutput() override;
  bool write(const FrameView& frame) override;
  std::string name() const override { return path_.string(); }

 private:
  V4L2LoopbackOutput(int fd, std::filesystem::path path) : fd_(fd), path_(std::move(path)) {}
  int fd_;
  std::filesystem::path path_;
  std::vector<uint8_t> packed_;  // for frames whose rows are not packed
};

}  // namespace tavelin::vdev
