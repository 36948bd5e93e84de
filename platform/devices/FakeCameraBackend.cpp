// The hand-driven camera backend of tests and of machines without cameras.
#include "platform/devices/FakeCameraBackend.h"

#include <algorithm>
#include <cstring>

namespace tavelin::devices {

// Plays the part of a camera in memory: opening a listed device stores its callbacks under its
// identifier, and the hand-driven methods look that entry up and call them on the caller's thread.
// A stream holds an identifier and a reference to the backend; its state lives in the backend's
// maps, so the backend must outlive it. One mutex guards the maps. Stream callbacks are copied
// under it and run after its release, so a handler may call back in. Hot-plug news goes through
// the watch, which has a lock of its own.
class FakeCameraBackend::Stream final : public CameraStream {
 public:
  Stream(FakeCameraBackend& owner, std::string id) : owner_(owner), id_(std::move(id)) {}
  ~Stream() override {
    std::lock_guard lock(owner_.mutex_);
    owner_.open_.erase(id_);
  }
  void start() override {
    std::function<void(int, std::string)> report;
    std::pair<int, std::string> failure;
    {
      std::lock_guard lock(owner_.mutex_);
      owner_.open_[id_].running = true;
      // Counted before the forced failure is looked up, so a start that fails counts too.
      ++owner_.starts_[id_];
      if (auto f = owner_.failStarts_.find(id_); f != owner_.failStarts_.end()) {
        failure = f->second;
        report = owner_.open_[id_].events.error;
      }
    }
    // Runs on the thread that called start(), before start() returns.
    if (report) report(failure.first, failure.second);
  }
  void stop() override {
    std::lock_guard lock(owner_.mutex_);
    owner_.open_[id_].running = false;
  }
  bool isRunning() const override {
    std::lock_guard lock(owner_.mutex_);
    // Looked up with find, since operator[] would create an entry and make the device seem open.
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
  // Counts attempts, so an open that fails below is counted as well.
  ++opens_[device.uniqueID];
  // A forced failure comes before the listing check, so it also applies to a device that is not
  // listed.
  if (auto f = failures_.find(device.uniqueID); f != failures_.end()) {
    error = f->second;
    return nullptr;
  }
  // The identifier alone decides; a name or model that differs from the listed one does not
  // matter.
  bool listed = std::any_of(devices_.begin(), devices_.end(),
                            [&](const CameraDevice& d) { return d.uniqueID == device.uniqueID; });
  if (!listed) {
    error = OpenError{-19, "la cámara no está", false};
    return nullptr;
  }
  open_[device.uniqueID] = Open{std::move(events), false};
  return std::make_unique<Stream>(*this, device.uniqueID);
}

void FakeCameraBackend::watch(DeviceEvents events) { watch_.set(std::move(events)); }

void FakeCameraBackend::setDevices(std::vector<CameraDevice> list) {
  std::lock_guard lock(mutex_);
  devices_ = std::move(list);
}

// Adds without looking for the same identifier: plugged twice, a device is listed twice, and one
// unplug takes out the first of the two. The lock ends before the notification, so the watcher can
// call devices() or open() from inside it.
void FakeCameraBackend::plug(const CameraDevice& device) {
  {
    std::lock_guard lock(mutex_);
    devices_.push_back(device);
  }
  watch_.connected(device);
}

// An unknown identifier changes nothing and notifies nobody. An open stream of the device stays
// open and gets no error from here.
void FakeCameraBackend::unplug(const std::string& uniqueID) {
  CameraDevice gone;
  {
    std::lock_guard lock(mutex_);
    auto it = std::find_if(devices_.begin(), devices_.end(),
                           [&](const CameraDevice& d) { return d.uniqueID == uniqueID; });
    if (it == devices_.end()) return;
    // Copied before the erase invalidates the iterator, so the watcher gets the whole record.
    gone = *it;
    devices_.erase(it);
  }
  watch_.disconnected(gone);
}

void FakeCameraBackend::failOpen(const std::string& uniqueID, OpenError error) {
  std::lock_guard lock(mutex_);
  failures_[uniqueID] = std::move(error);
}

void FakeCameraBackend::failEveryStart(const std::string& uniqueID, int code, std::string message) {
  std::lock_guard lock(mutex_);
  if (code == 0) failStarts_.erase(uniqueID);
  else failStarts_[uniqueID] = {code, std::move(message)};
}

void FakeCameraBackend::say(const std::string& line) { watch_.line(line); }

// True means the stream was running, even if it has no frame callback. A stream that is open but
// stopped gets no frame, while call() below reaches it all the same.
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

// Calls one of the open stream's events outside the lock; false when no stream is open.
template <typename Pick, typename... Args>
bool FakeCameraBackend::call(const std::string& uniqueID, Pick pick, Args&&... args) {
  // The type that `pick` returns, a std::function by value here: the copy stays callable if the
  // stream is closed once the lock is gone.
  decltype(pick(std::declval<StreamEvents&>())) sink;
  {
    std::lock_guard lock(mutex_);
    auto it = open_.find(uniqueID);
    if (it == open_.end()) return false;
    sink = pick(it->second.events);
  }
  if (sink) sink(std::forward<Args>(args)...);
  return true;
}

bool FakeCameraBackend::fail(const std::string& uniqueID, int code, std::string message) {
  return call(uniqueID, [](StreamEvents& e) { return e.error; }, code, std::move(message));
}

bool FakeCameraBackend::refuse(const std::string& uniqueID, std::string why) {
  return call(uniqueID, [](StreamEvents& e) { return e.refused; }, std::move(why));
}

bool FakeCameraBackend::reportUnusable(const std::string& uniqueID, std::string message) {
  return call(uniqueID, [](StreamEvents& e) { return e.unusable; }, std::move(message));
}

bool FakeCameraBackend::interrupt(const std::string& uniqueID, std::string reason) {
  return call(uniqueID, [](StreamEvents& e) { return e.interrupted; }, std::move(reason));
}

bool FakeCameraBackend::endInterruption(const std::string& uniqueID) {
  return call(uniqueID, [](StreamEvents& e) { return e.interruptionEnded; });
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

// Counts outlive the stream, as closing it erases just its entry in `open_`; an identifier never
// started gives 0.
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
  // A 4 by 2 frame takes 4 * 2 * 4 = 32 bytes, in rows of 16. Both sides must not be negative: the
  // cast to size_t would turn them into huge values.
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
  // The view is a bare pointer into the vector; this reference keeps the pixels alive with the
  // frame.
  f.keepAlive = pixels;
  return f;
}

}  // namespace tavelin::devices
