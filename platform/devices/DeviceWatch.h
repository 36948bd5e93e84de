// The hot-plug events and console lines a backend reports to, safe to swap while backend threads
// are calling them.
#pragma once

#include <condition_variable>
#include <mutex>
#include <string>

#include "platform/devices/CameraBackend.h"

namespace tavelin::devices {

class DeviceWatch {
 public:
  // From now on these events; waits until no call of the old ones is running (unless called from
  // inside one, which would wait for itself), so their owner may go away afterwards.
  void set(DeviceEvents events);
  void connected(const CameraDevice& device);
  void disconnected(const CameraDevice& device);
  void line(const std::string& text);

 private:
  template <typename F>
  void call(F pick);
  std::mutex mutex_;
  std::condition_variable idle_;
  DeviceEvents events_;
  int running_ = 0;
};

}  // namespace tavelin::devices
