// The hand-driven camera backend of tests and of machines without cameras.
#include "platform/devices/FakeCameraBackend.h"

#include <algorithm>
#include <cstring>

namespace tavelin::devices {

class FakeCameraBackend::Stream final : public CameraStream {
 public:
  Stream(FakeCameraBackend& owner, std::string id) : owner_(owner), id_(std::move(id)) {}
  ~Stream() override {
    std::lock_guard lock(owner_.mutex_);
    owner_.open_.erase(id_);
  }
  void start() override {
    std::lock_guard lock(owner_.mutex_);
    owner_.open_[id_].running = true;
    ++owner_.starts_[id_];
  }
  void stop() override {
    std::lock_guard lock(owner_.mutex_);
    owner_.open_[id_].running = false;
  }
  bool isRunning() const override {
    std::lock_guard lock(owner_.mutex_);
    auto it = owner_.open_.find(id_);
    return it != owner_.open_.end() && it->second.running;
  }

 private:
  FakeCameraBackend& owner_;
  std::string id_;
};

std::vector<CameraDevice> FakeCameraBackend::devices() {
  std::lock_guard lock(mutex_);
  return devices_;
}

std::unique_ptr<CameraStream> FakeCameraBackend::open(const CameraDevice& device,
                                                      StreamEvents events, OpenError& error) {
  std::lock_guard lock(mutex_);
  ++opens_[device.uniqueID];
  if (auto f = failures_.find(device.uniqueID); f != failures_.end()) {
    error = f->second;
    return nullptr;
  }
  bool listed = std::any_of(devices_.begin(), devices_.end(),
                            [&](const CameraDevice& d) { return d.uniqueID == device.uniqueID; });
  if (!listed) {
    error = OpenError{-19, "la cámara no está", false};
    return nullptr;
  }
  open_[device.uniqueID] = Open{std::move(events), false};
  return std::make_unique<Stream>(*this, device.uniqueID);
}

void FakeCameraBackend::watch(DeviceEvents events) {
  std::lock_guard lock(mutex_);
  watcher_ = std::move(events);
}

void FakeCameraBackend::setDevices(std::vector<CameraDevice> list) {
  std::lock_guard lock(mutex_);
  devices_ = std::move(list);
}

void FakeCameraBackend::plug(const CameraDevice& device) {
  std::function<void(CameraDevice)> notify;
  {
    std::lock_guard lock(mutex_);
    devices_.push_back(device);
    notify = watcher_.connected;
  }
  if (notify) notify(device);
}

void FakeCameraBackend::unplug(const std::string& uniqueID) {
  std::function<void(CameraDevice)> notify;
  CameraDevice gone;
  {
    std::lock_guard lock(mutex_);
    auto it = std::find_if(devices_.begin(), devices_.end(),
                           [&](const CameraDevice& d) { return d.uniqueID == uniqueID; });
    if (it == devices_.end()) return;
    gone = *it;
    devices_.erase(it);
    notify = watcher_.disconnected;
  }
  if (notify) notify(gone);
}

void FakeCameraBackend::failOpen(const std::string& uniqueID, OpenError error) {
  std::lock_guard lock(mutex_);
  failures_[uniqueID] = std::move(error);
}

bool FakeCameraBackend::deliver(const std::string& uniqueID, media::VideoFrame frame) {
  std::function<void(media::VideoFrame)> sink;
  {
    std::lock_guard lock(mutex_);
    auto it = open_.find(uniqueID);
    if (it == open_.end() || !it->second.running) return false;
    sink = it->second.events.frame;
  }
  if (sink) sink(std::move(frame));
  return true;
}

bool FakeCameraBackend::fail(const std::string& uniqueID, int code, std::string message) {
  std::function<void(int, std::string)> sink;
  {
    std::lock_guard lock(mutex_);
    auto it = open_.find(uniqueID);
    if (it == open_.end()) return false;
    sink = it->second.events.error;
  }
  if (sink) sink(code, std::move(message));
  return true;
}

bool FakeCameraBackend::reportUnusable(const std::string& uniqueID, std::string message) {
  std::function<void(std::string)> sink;
  {
    std::lock_guard lock(mutex_);
    auto it = open_.find(uniqueID);
    if (it == open_.end()) return false;
    sink = it->second.events.unusable;
  }
  if (sink) sink(std::move(message));
  return true;
}

bool FakeCameraBackend::interrupt(const std::string& uniqueID, std::string reason) {
  std::function<void(std::string)> sink;
  {
    std::lock_guard lock(mutex_);
    auto it = open_.find(uniqueID);
    if (it == open_.end()) return false;
    sink = it->second.events.interrupted;
  }
  if (sink) sink(std::move(reason));
  return true;
}

bool FakeCameraBackend::endInterruption(const std::string& uniqueID) {
  std::function<void()> sink;
  {
    std::lock_guard lock(mutex_);
    auto it = open_.find(uniqueID);
    if (it == open_.end()) return false;
    sink = it->second.events.interruptionEnded;
  }
  if (sink) sink();
  return true;
}

bool FakeCameraBackend::isOpen(const std::string& uniqueID) const {
  std::lock_guard lock(mutex_);
  return open_.count(uniqueID) > 0;
}

bool FakeCameraBackend::isRunning(const std::string& uniqueID) const {
  std::lock_guard lock(mutex_);
  auto it = open_.find(uniqueID);
  return it != open_.end() && it->second.running;
}

int FakeCameraBackend::starts(const std::string& uniqueID) const {
  std::lock_guard lock(mutex_);
  auto it = starts_.find(uniqueID);
  return it == starts_.end() ? 0 : it->second;
}

int FakeCameraBackend::opens(const std::string& uniqueID) const {
  std::lock_guard lock(mutex_);
  auto it = opens_.find(uniqueID);
  return it == opens_.end() ? 0 : it->second;
}

media::VideoFrame FakeCameraBackend::solidFrame(int width, int height, uint8_t b, uint8_t g, uint8_t r) {
  auto pixels = std::make_shared<std::vector<uint8_t>>(size_t(width) * size_t(height) * 4);
  for (size_t i = 0; i < pixels->size(); i += 4) {
    (*pixels)[i] = b;
    (*pixels)[i + 1] = g;
    (*pixels)[i + 2] = r;
    (*pixels)[i + 3] = 255;
  }
  media::VideoFrame f;
  f.view = gfx::BitmapView{pixels->data(), width, height, ptrdiff_t(width) * 4,
                           gfx::PixelFormat::BGRA8, true};
  f.keepAlive = pixels;
  return f;
}

}  // namespace tavelin::devices
