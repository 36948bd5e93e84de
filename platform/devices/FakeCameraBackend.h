// A camera backend driven by hand: devices, frames, errors and interruptions on request.
#pragma once

#include <map>
#include <mutex>
#include <set>

#include "platform/devices/CameraBackend.h"
#include "platform/devices/DeviceWatch.h"

namespace tavelin::devices {

class FakeCameraBackend final : public CameraBackend {
 public:
  std::string name() const override { return "fake"; }
  std::vector<CameraDevice> devices() override;
  std::unique_ptr<CameraStream> open(const CameraDevice& device, StreamEvents events,
                                     OpenError& error) override;
  void watch(DeviceEvents events) override;

  // Changing the list; plug and unplug also notify the watcher (on the calling thread).
  void setDevices(std::vector<CameraDevice> list);
  void plug(const CameraDevice& device);
  void unplug(const std::string& uniqueID);
  // Opening this identifier fails with `error` from now on.
  void failOpen(const std::string& uniqueID, OpenError error);
  // Every start of this identifier's stream reports the error `code` right away from now on, as a
  // camera that stays listed but is gone from under its node does; code 0 ends that.
  void failEveryStart(const std::string& uniqueID, int code, std::string message);
  // A console line of the backend itself.
  void say(const std::string& line);

  // What the open stream of a device sees and does; false when none is open for it.
  bool deliver(const std::string& uniqueID, media::VideoFrame frame);
  bool fail(const std::string& uniqueID, int code, std::string message);
  bool refuse(const std::string& uniqueID, std::string why);
  bool reportUnusable(const std::string& uniqueID, std::string message);
  bool interrupt(const std::string& uniqueID, std::string reason);
  bool endInterruption(const std::string& uniqueID);
  bool isOpen(const std::string& uniqueID) const;
  bool isRunning(const std::string& uniqueID) const;
  int starts(const std::string& uniqueID) const;  // start() calls over the backend's life
  int opens(const std::string& uniqueID) const;

  // A BGRA frame of one colour.
  static media::VideoFrame solidFrame(int width, int height, uint8_t b, uint8_t g, uint8_t r);

 private:
  class Stream;
  friend class Stream;
  template <typename Pick, typename... Args>
  bool call(const std::string& uniqueID, Pick pick, Args&&... args);
  struct Open {
    StreamEvents events;
    bool running = false;
  };
  mutable std::mutex mutex_;
  std::vector<CameraDevice> devices_;
  std::map<std::string, OpenError> failures_;
  std::map<std::string, Open> open_;
  std::map<std::string, int> starts_, opens_;
  std::map<std::string, std::pair<int, std::string>> failStarts_;
  DeviceWatch watch_;
};

}  // namespace tavelin::devices
