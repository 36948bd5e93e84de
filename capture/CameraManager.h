// The live camera: discovery and ordering, configuration, frames and sound to the application
// model's handlers, and recovery after errors, interruptions and stalls.
#pragma once

#include <atomic>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "capture/CaptureScheduler.h"
#include "platform/devices/CameraBackend.h"
#include "platform/devices/Microphone.h"
#include "platform/gfx/Image.h"

namespace tavelin {

using CameraDevice = devices::CameraDevice;

class CameraManager {
 public:
  using Console = std::function<void(std::string_view)>;

  // Nothing given: the backend of this desktop, the PulseAudio microphone, the capture queue
  // "tavelin.capture" and standard output.
  explicit CameraManager(std::shared_ptr<devices::CameraBackend> backend = nullptr,
                         std::unique_ptr<devices::Microphone> microphone = nullptr,
                         std::unique_ptr<CaptureScheduler> scheduler = nullptr,
                         Console console = nullptr);
  ~CameraManager();
  CameraManager(const CameraManager&) = delete;
  CameraManager& operator=(const CameraManager&) = delete;

  // Set on the main thread before the first start, only read afterwards.
  std::function<void(gfx::Image, double)> onVideo;                // capture queue
  std::function<void(std::vector<double>)> onLenses;              // main queue
  std::function<void(const media::AudioBuffer&)> onAudio;       // capture queue
  std::function<void(std::string)> onDeviceLost;                  // main thread
  std::function<void(CameraDevice)> onDeviceConnected;            // main thread

  // How one start ended: the camera it opened, or why none was.
  struct StartResult {
    std::optional<CameraDevice> device;  // the camera running now; none when the start failed
    bool denied = false;                 // opening failed with a permission error
  };
  // Configures the requested camera (the first listed when none or unknown) on the capture queue;
  // `done`, when given, runs on the main thread with the outcome.
  void start(std::optional<std::string> uniqueID, std::function<void(StartResult)> done = nullptr);
  // Opens the microphone once; `done` runs on the capture queue when that has finished.
  void enableAudio(base::Task done = nullptr);
  // Whether the microphone is delivering; capture queue only (from `done`, say).
  bool audioOpen() const { return audioInput_; }
  // Usable cameras: the program's own virtual camera left out, real ones before virtual ones.
  std::vector<CameraDevice> discoverDevices();
  // Capture queue only; other threads use runningDeviceID.
  std::optional<std::string> currentDeviceID() const;
  // The same from any thread, without waiting for the capture queue (which may be busy opening
  // a camera): the input as the queue last left it.
  std::optional<std::string> runningDeviceID() const;

  static std::vector<CameraDevice> orderDevices(std::vector<CameraDevice> found);
  static bool isVirtualDevice(const CameraDevice& device);
  // "1×", "1,5×": a stop rounded to one decimal.
  static std::string lensLabel(double stop);

  devices::CameraBackend& backend() { return *backend_; }

 private:
  StartResult configureSession(std::optional<std::string> requested);
  void inputChanged();  // after every change of the input: what runningDeviceID reads
  void reportLenses();
  void addAudioInput();
  void handleFrame(const media::VideoFrame& frame);
  void startWatchdog();
  void watchdogTick();
  void restartAfter(double delay);
  void restartSession();
  bool stillListed();
  void dropInput();
  void inputUnusable(uint64_t generation, const std::string& message);
  void startRunning();
  void stopRunning();
  void clearPicture();
  devices::StreamEvents streamEvents(uint64_t generation);
  void sessionRuntimeError(uint64_t generation, int code, const std::string& message);
  void frameRefused(uint64_t generation, const std::string& why);
  void audioFailed(uint64_t session, const std::string& why);
  void sessionInterrupted(uint64_t generation, const std::string& reason);
  void interruptionEnded(uint64_t generation);
  void deviceDisconnected(const CameraDevice& device);
  void deviceConnected(const CameraDevice& device);
  void print(const std::string& line);

  std::shared_ptr<devices::CameraBackend> backend_;
  std::unique_ptr<devices::Microphone> microphone_;
  std::unique_ptr<CaptureScheduler> scheduler_;
  Console console_;
  std::shared_ptr<bool> alive_ = std::make_shared<bool>(true);  // main-queue work holds it weakly

  // Capture-queue state.
  std::unique_ptr<devices::CameraStream> videoInput_;
  std::optional<CameraDevice> inputDevice_;
  mutable std::mutex runningLock_;  // a leaf: guards the two below only
  std::optional<std::string> runningID_;
  // The camera whose input was let go because it vanished or broke, until the next start: its
  // disconnection is still the loss of the session's camera.
  std::optional<std::string> droppedID_;
  bool sessionRunning_ = false;
  bool audioInput_ = false;
  uint64_t audioSession_ = 0;  // which opening of the microphone a failure belongs to
  bool refusalSaid_ = false;   // the current input's first refused frame has had its line
  std::vector<double> lensStops_{1.0};
  double wideFactor_ = 1;
  bool wantRunning_ = false;
  bool interrupted_ = false;
  double lastFrame_ = 0;
  double configuredAt_ = 0;
  double lastRestart_ = 0;
  std::shared_ptr<void> watchdog_;
  // Which input a frame or an event came from: anything of an input that was replaced is dropped.
  std::atomic<uint64_t> generation_{0};
  std::atomic<bool> framePending_{false};  // a frame waits on the queue: later ones are late
  // Runtime errors since the last frame or configuration: repeated ones restart ever later.
  std::atomic<int> errorsInARow_{0};
};

}  // namespace tavelin
