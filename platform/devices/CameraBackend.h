// The interface every camera backend implements: listing, hot-plug and opening streams.
#pragma once

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "platform/devices/CameraDevice.h"
#include "platform/media/VideoFrame.h"

namespace tavelin::devices {

// Why opening a camera failed. `denied` marks a permission error (camera access refused).
struct OpenError {
  int code = 0;
  std::string message;
  bool denied = false;
};

// What a running stream reports; every callback may run on a backend thread.
struct StreamEvents {
  std::function<void(media::VideoFrame)> frame;
  // A frame disagreed with its format or its buffer and was dropped; why, in a few words.
  std::function<void(std::string why)> refused;
  // The stream broke (device gone mid-frame, negotiation failed, the session refused it).
  std::function<void(int code, std::string message)> error;
  // The camera cannot be used at all (none of its formats, or the session refused the stream):
  // starting it again would fail the same way.
  std::function<void(std::string message)> unusable;
  std::function<void(std::string reason)> interrupted;
  std::function<void()> interruptionEnded;
};

class CameraStream {
 public:
  virtual ~CameraStream() = default;
  // Start and stop the flow of frames; a stopped or broken stream can start again (the restart
  // path).
  virtual void start() = 0;
  virtual void stop() = 0;
  // Started, and not broken since.
  virtual bool isRunning() const = 0;
};

struct DeviceEvents {
  std::function<void(CameraDevice)> connected;
  std::function<void(CameraDevice)> disconnected;
  // Console lines of the backend itself (its session lost or found again); standard output when
  // nobody takes them.
  std::function<void(std::string line)> line;
};

class CameraBackend {
 public:
  virtual ~CameraBackend() = default;
  virtual std::string name() const = 0;
  // The cameras in the backend's own discovery order; callable from any thread.
  virtual std::vector<CameraDevice> devices() = 0;
  // Opens `device` without starting it. On failure returns nothing and fills `error`.
  virtual std::unique_ptr<CameraStream> open(const CameraDevice& device, StreamEvents events,
                                             OpenError& error) = 0;
  // Hot-plug notifications and lines from now on (devices present before the call are not
  // reported). Returns once no call of the events it replaces is still running, unless made from
  // inside one.
  virtual void watch(DeviceEvents events) = 0;
};

// PipeWire when a session answers, else V4L2.
std::unique_ptr<CameraBackend> makeCameraBackend();

}  // namespace tavelin::devices
