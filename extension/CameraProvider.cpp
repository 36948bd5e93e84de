// The provider, the device and its streams: set-up in the device's order, and the link events of
// the nodes turned into stream starts and stops on the device queue.
#include "extension/CameraProvider.h"

#include "platform/vdev/DeviceContract.h"

#ifndef TAVELIN_EXTENSION_ID
#define TAVELIN_EXTENSION_ID "io.tavelin.Tavelin.CameraExtension"
#endif

namespace tavelin {

namespace {
// The placeholder's pixels never change: outputs that hold them already need not copy them again.
constexpr uint64_t kPlaceholderContent = 0x706c616365686f6cull;
}  // namespace

const char* extensionIdentifier() { return TAVELIN_EXTENSION_ID; }

const vdev::SystemLog& logger() {
  static const vdev::SystemLog log(extensionIdentifier(), "cam");
  return log;
}

void StreamSource::startStream() {
  auto relay = device_.relay_;
  device_.scheduler_->async([relay] { relay->startSource(); });
}

void StreamSource::stopStream() {
  auto relay = device_.relay_;
  device_.scheduler_->async([relay] { relay->stopSource(); });
}

bool SinkStream::authorizedToStartStream(uint32_t client) {
  client_ = client;  // a later feeder replaces an earlier one
  return true;
}

void SinkStream::startStream() {
  auto relay = device_.relay_;
  const auto client = client_;
  device_.scheduler_->async([relay, client] { relay->startSink(client); });
}

void SinkStream::stopStream() {
  client_.reset();
  auto relay = device_.relay_;
  device_.scheduler_->async([relay] { relay->stopSink(); });
}

std::unique_ptr<DeviceSource> DeviceSource::create(std::string localizedName, DeviceOptions options,
                                                   std::string& fatal) {
  std::unique_ptr<DeviceSource> d(new DeviceSource(std::move(localizedName)));
  d->scheduler_ = makeDeviceScheduler();
  std::optional<SampleBuffer> placeholder;
  if (options.drawPlaceholder)
    d->placeholder_ = makePlaceholder(d->pool_, vdev::kWidth, vdev::kHeight, options.fonts);
  if (d->placeholder_) {
    SampleBuffer b;
    b.frame = vdev::FrameView{d->placeholder_->pixels.get(), d->placeholder_->stride, kPlaceholderContent};
    b.hold = d->placeholder_->pixels;
    placeholder = std::move(b);
  }
  d->relay_ = FrameRelay::create(*d->scheduler_, *d, logger(), std::move(placeholder));
  d->loopback_ = std::move(options.loopback);
  d->source_ = std::make_unique<StreamSource>(*d);
  d->sink_ = std::make_unique<SinkStream>(*d);

  DeviceSource* self = d.get();
  vdev::ExtensionDevice::Events events;
  events.readerStarted = [self](uint32_t) { self->source_->startStream(); };
  events.readerStopped = [self](uint32_t) { self->source_->stopStream(); };
  events.feederStarted = [self](uint32_t, uint32_t node) {
    if (self->sink_->authorizedToStartStream(node)) self->sink_->startStream();
  };
  events.feederStopped = [self](uint32_t, uint32_t node) {
    // An earlier feeder going away leaves the one that replaced it running.
    if (self->sink_->client() == node) self->sink_->stopStream();
  };
  events.lost = std::move(options.lost);
  vdev::ExtensionDevice::Failure failure;
  auto device = vdev::ExtensionDevice::publish(std::move(events), failure);
  if (!device) {
    fatal = std::string(failure.step == vdev::ExtensionDevice::Step::Device ? "tavelin: addDevice "
                                                                            : "tavelin: addStream ") +
            failure.message;
    d->scheduler_.reset();  // nothing may run on the queue once the device is gone
    return nullptr;
  }
  d->scheduler_->sync([&] { d->device_ = std::move(device); });
  if (d->loopback_) d->source_->startStream();  // the loopback device reads for as long as it lives
  return d;
}

DeviceSource::~DeviceSource() {
  std::unique_ptr<vdev::ExtensionDevice> device;
  if (scheduler_) scheduler_->sync([&] {
    relay_->close();
    device = std::move(device_);
  });
  // Requests still waiting end now; their hops onto the queue find the relay closed.
  device.reset();
  scheduler_.reset();
}

FrameRelay::Counts DeviceSource::counts() {
  FrameRelay::Counts c;
  scheduler_->sync([&] { c = relay_->counts(); });
  return c;
}

void DeviceSource::send(const SampleBuffer& buffer, uint64_t hostTimeNs) {
  if (device_) device_->source().send(buffer.frame, pipewire::FrameHeader{int64_t(hostTimeNs), ++sentSequence_});
  if (loopback_ && !loopback_->write(buffer.frame) && !loopbackFailed_) {
    loopbackFailed_ = true;  // said once: a device that stops taking frames would say it 30 times a second
    logger().error("loopback " + loopback_->name() + " does not take frames");
  }
}

void DeviceSource::consume(uint32_t, Completion completion) {
  if (!device_) {
    completion(std::nullopt, 0, {});
    return;
  }
  device_->sink().request([completion = std::move(completion)](vdev::SinkResult r) {
    if (!r.buffer) {
      completion(std::nullopt, 0, std::move(r.refusal));
      return;
    }
    SampleBuffer b;
    b.frame = vdev::FrameView{r.buffer->pixels, r.buffer->stride, 0};
    uint64_t sequence = 0;
    if (r.buffer->header) {
      sequence = r.buffer->header->sequence;
      b.presentationNs = r.buffer->header->ptsNs;
    }
    b.hold = std::move(r.buffer->hold);
    completion(std::move(b), sequence, {});
  });
}

void DeviceSource::scheduledOutput(SampleBuffer consumed, uint64_t, uint64_t) {
  consumed.hold.reset();  // the last hold: the buffer goes back to its feeder
}

std::unique_ptr<ProviderSource> ProviderSource::create(DeviceOptions options, std::string& fatal) {
  auto device = DeviceSource::create(vdev::kDeviceName, std::move(options), fatal);
  if (!device) return nullptr;
  std::unique_ptr<ProviderSource> p(new ProviderSource());
  p->deviceSource_ = std::move(device);
  return p;
}

}  // namespace tavelin
