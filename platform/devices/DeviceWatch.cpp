// Calls counted in and out, so that replacing the events can wait for the ones under way.
#include "platform/devices/DeviceWatch.h"

#include "platform/base/Runtime.h"

namespace tavelin::devices {

namespace {
thread_local int insideCall = 0;
}

template <typename F>
void DeviceWatch::call(F pick) {
  std::unique_lock lock(mutex_);
  auto target = pick(events_);  // a copy: `set` may replace the events meanwhile
  if (!target) return;
  ++running_;
  lock.unlock();
  ++insideCall;
  target();
  --insideCall;
  lock.lock();
  if (--running_ == 0) idle_.notify_all();
}

void DeviceWatch::set(DeviceEvents events) {
  DeviceEvents old;
  std::unique_lock lock(mutex_);
  old = std::move(events_);
  events_ = std::move(events);
  if (insideCall == 0) idle_.wait(lock, [&] { return running_ == 0; });
  lock.unlock();
  // `old` goes here, outside the lock: what it holds may call back in.
}

void DeviceWatch::connected(const CameraDevice& device) {
  call([&](const DeviceEvents& e) -> std::function<void()> {
    if (!e.connected) return nullptr;
    return [f = e.connected, device] { f(device); };
  });
}

void DeviceWatch::disconnected(const CameraDevice& device) {
  call([&](const DeviceEvents& e) -> std::function<void()> {
    if (!e.disconnected) return nullptr;
    return [f = e.disconnected, device] { f(device); };
  });
}

void DeviceWatch::line(const std::string& text) {
  bool taken = false;
  call([&](const DeviceEvents& e) -> std::function<void()> {
    if (!e.line) return nullptr;
    taken = true;
    return [f = e.line, text] { f(text); };
  });
  if (!taken) base::consoleLine(text);
}

}  // namespace tavelin::devices
