// The camera extension's provider, its one device "Tavelin" and the device's two streams, over the
// virtual camera nodes of PipeWire; the device hands its stream starts and stops to the frame relay.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "extension/FrameRelay.h"
#include "extension/Placeholder.h"
#include "platform/media/PixelBufferPool.h"
#include "platform/vdev/ExtensionDevice.h"
#include "platform/vdev/LoopbackOutput.h"
#include "platform/vdev/SystemLog.h"

namespace tavelin {

// The extension's identifier (a build setting ending in ".CameraExtension").
const char* extensionIdentifier();
// The log channel, category "cam", built on first use.
const vdev::SystemLog& logger();

class DeviceSource;

// The source stream "Tavelin": every reader that starts or stops it reaches the relay.
class StreamSource {
 public:
  explicit StreamSource(DeviceSource& device) : device_(device) {}
  void startStream();
  void stopStream();

 private:
  DeviceSource& device_;  // not owned
};

// The sink stream "Tavelin.Sink": the feeder last authorised starts it for itself.
class SinkStream {
 public:
  explicit SinkStream(DeviceSource& device) : device_(device) {}
  bool authorizedToStartStream(uint32_t client);
  void startStream();
  void stopStream();
  std::optional<uint32_t> client() const { return client_; }

 private:
  DeviceSource& device_;  // not owned
  std::optional<uint32_t> client_;  // written and read on the PipeWire loop thread
};

struct DeviceOptions {
  // The second output (a v4l2loopback device); it counts as one reader for as long as it lives.
  std::unique_ptr<vdev::FrameOutput> loopback;
  PlaceholderFonts fonts;
  bool drawPlaceholder = true;
  // Runs on the loop thread when the daemon goes away.
  std::function<void(const std::string&)> lost;
};

class DeviceSource final : private RelayStreams {
 public:
  // Sets the device up and publishes its streams; nothing, with the fatal message, on failure.
  static std::unique_ptr<DeviceSource> create(std::string localizedName, DeviceOptions options,
                                              std::string& fatal);
  ~DeviceSource() override;
  DeviceSource(const DeviceSource&) = delete;
  DeviceSource& operator=(const DeviceSource&) = delete;

  const std::string& localizedName() const { return name_; }
  RelayScheduler& queue() { return *scheduler_; }
  FrameRelay& relay() { return *relay_; }
  vdev::ExtensionDevice& device() { return *device_; }
  const std::optional<PixelBuffer>& placeholder() const { return placeholder_; }
  // The relay's counts, read on the device queue.
  FrameRelay::Counts counts();

 private:
  friend class StreamSource;
  friend class SinkStream;
  explicit DeviceSource(std::string name) : name_(std::move(name)) {}
  void send(const SampleBuffer& buffer, uint64_t hostTimeNs) override;
  void consume(uint32_t client, Completion completion) override;
  void scheduledOutput(SampleBuffer consumed, uint64_t sequence, uint64_t hostTimeNs) override;

  std::string name_;
  std::unique_ptr<RelayScheduler> scheduler_;
  media::PixelBufferPool pool_;
  std::optional<PixelBuffer> placeholder_;
  std::shared_ptr<FrameRelay> relay_;
  std::unique_ptr<vdev::FrameOutput> loopback_;
  bool loopbackFailed_ = false;
  uint64_t sentSequence_ = 0;
  std::unique_ptr<vdev::ExtensionDevice> device_;  // set on the device queue, read there
  std::unique_ptr<StreamSource> source_;
  std::unique_ptr<SinkStream> sink_;
};

// The provider: the one device, and the daemon connection it is published on.
class ProviderSource {
 public:
  static std::unique_ptr<ProviderSource> create(DeviceOptions options, std::string& fatal);
  DeviceSource& deviceSource() { return *deviceSource_; }

 private:
  std::unique_ptr<DeviceSource> deviceSource_;
};

}  // namespace tavelin
