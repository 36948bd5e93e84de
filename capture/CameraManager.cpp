// The camera manager: one input at a time on the capture queue, its frames to onVideo, and the
// watchdog and delayed restarts that keep it flowing.
#include "capture/CameraManager.h"

#include <algorithm>
#include <array>
#include <charconv>
#include <cmath>

#include "model/Framing.h"
#include "platform/base/Runtime.h"

namespace tavelin {

namespace {

constexpr const char* kOwnCamera = "Tavelin";
// Substrings of name, model and maker that mark a virtual camera, tried in this order.
constexpr std::array<std::string_view, 3> kVirtualMarks = {"virtual", "obs", "camera extension"};

constexpr double kWatchdogInterval = 2.0;
constexpr double kStallSeconds = 3.0;
constexpr double kRestartSpacing = 6.0;
constexpr double kGapSeconds = 1.0;
constexpr double kErrorRestartDelay = 0.3;
constexpr double kLongestErrorRestartDelay = 5.0;  // repeated errors double the delay up to this
constexpr double kInterruptionRestartDelay = 0.2;

// printf's "%.Nf" in the C locale, whatever locale the process runs in.
std::string fixed(double v, int precision) {
  char buf[64];
  auto [end, ec] = std::to_chars(buf, buf + sizeof buf, v, std::chars_format::fixed, precision);
  return ec == std::errc() ? std::string(buf, end) : std::string("?");
}

std::string lower(std::string s) {
  for (auto& c : s)
    if (c >= 'A' && c <= 'Z') c = char(c - 'A' + 'a');
  return s;
}

}  // namespace

CameraManager::CameraManager(std::shared_ptr<devices::CameraBackend> backend,
                             std::unique_ptr<devices::Microphone> microphone,
                             std::unique_ptr<CaptureScheduler> scheduler, Console console)
    : backend_(backend ? std::move(backend) : devices::makeCameraBackend()),
      microphone_(microphone ? std::move(microphone) : devices::makePulseMicrophone()),
      scheduler_(scheduler ? std::move(scheduler) : makeCaptureScheduler()),
      console_(console ? std::move(console) : Console(&base::consoleLine)) {
  std::weak_ptr<bool> weak = alive_;
  backend_->watch({
      [this, weak](CameraDevice d) {
        scheduler_->toMain([this, weak, d] {
          if (!weak.expired()) deviceConnected(d);
        });
      },
      [this, weak](CameraDevice d) {
        scheduler_->toMain([this, weak, d] {
          if (!weak.expired()) deviceDisconnected(d);
        });
      },
      [this](std::string line) { print(line); },
  });
}

CameraManager::~CameraManager() {
  alive_.reset();
  backend_->watch({});  // waits for a hot-plug call already running, which uses the scheduler
  scheduler_->sync([this] {
    watchdog_.reset();
    ++generation_;
    videoInput_.reset();
    inputChanged();
  });
  microphone_.reset();
  scheduler_.reset();  // runs what is already due, while every member still stands
}

void CameraManager::print(const std::string& line) { console_(line); }

// ---- discovery

bool CameraManager::isVirtualDevice(const CameraDevice& device) {
  std::string all = lower(device.localizedName + " " + device.modelID + " " + device.manufacturer);
  for (auto mark : kVirtualMarks)
    if (all.find(mark) != std::string::npos) return true;
  return false;
}

std::vector<CameraDevice> CameraManager::orderDevices(std::vector<CameraDevice> found) {
  // Our own virtual camera must never be captured from.
  std::erase_if(found, [](const CameraDevice& d) {
    return d.localizedName == kOwnCamera || d.manufacturer == kOwnCamera || !d.hasVideo;
  });
  std::stable_sort(found.begin(), found.end(), [](const CameraDevice& a, const CameraDevice& b) {
    return !isVirtualDevice(a) && isVirtualDevice(b);
  });
  return found;
}

std::vector<CameraDevice> CameraManager::discoverDevices() {
  return orderDevices(backend_->devices());
}

std::optional<std::string> CameraManager::currentDeviceID() const {
  if (!videoInput_ || !inputDevice_) return std::nullopt;
  return inputDevice_->uniqueID;
}

std::optional<std::string> CameraManager::runningDeviceID() const {
  std::lock_guard guard(runningLock_);
  return runningID_;
}

void CameraManager::inputChanged() {
  std::optional<std::string> id = currentDeviceID();
  std::lock_guard guard(runningLock_);
  runningID_ = std::move(id);
}

std::string CameraManager::lensLabel(double stop) { return zoomText(stop); }

// ---- configuration

void CameraManager::start(std::optional<std::string> uniqueID, std::function<void(StartResult)> done) {
  scheduler_->async([this, id = std::move(uniqueID), done = std::move(done)] {
    StartResult result = configureSession(id);
    inputChanged();
    {
      std::lock_guard guard(runningLock_);
      droppedID_.reset();
    }
    if (!done) return;
    std::weak_ptr<bool> weak = alive_;
    scheduler_->toMain([weak, done, result = std::move(result)] {
      if (!weak.expired()) done(result);
    });
  });
}

void CameraManager::startRunning() {
  sessionRunning_ = true;
  if (videoInput_) videoInput_->start();
}

void CameraManager::stopRunning() {
  sessionRunning_ = false;
  if (videoInput_) videoInput_->stop();
}

void CameraManager::clearPicture() {
  // The picture of a camera we no longer have must not pass for live.
  if (onVideo) onVideo(gfx::Image(), 1.0);
}

devices::StreamEvents CameraManager::streamEvents(uint64_t generation) {
  devices::StreamEvents e;
  e.frame = [this, generation](media::VideoFrame f) {
    if (generation != generation_) return;
    if (framePending_.exchange(true)) return;  // late frames are discarded, never queued
    scheduler_->async([this, generation, f = std::move(f)] {
      framePending_ = false;
      if (generation == generation_) handleFrame(f);
    });
  };
  e.refused = [this, generation](std::string why) {
    scheduler_->async([this, generation, why] { frameRefused(generation, why); });
  };
  e.error = [this, generation](int code, std::string message) {
    sessionRuntimeError(generation, code, message);
  };
  e.unusable = [this, generation](std::string message) {
    scheduler_->async([this, generation, message] { inputUnusable(generation, message); });
  };
  e.interrupted = [this, generation](std::string reason) { sessionInterrupted(generation, reason); };
  e.interruptionEnded = [this, generation] { interruptionEnded(generation); };
  return e;
}

CameraManager::StartResult CameraManager::configureSession(std::optional<std::string> requested) {
  // Running means frames can come: a stream that broke (its daemon restarted) is opened anew.
  if (videoInput_ && requested && inputDevice_ && *requested == inputDevice_->uniqueID &&
      sessionRunning_ && videoInput_->isRunning())
    return {inputDevice_};
  const bool hadInput = videoInput_ != nullptr;
  if (videoInput_) {
    ++generation_;  // whatever the old input still sends is dropped
    videoInput_.reset();
    inputDevice_.reset();
  }
  auto list = discoverDevices();
  if (list.empty()) {
    if (hadInput) clearPicture();
    return {};
  }
  const CameraDevice* device = &list.front();
  if (requested)
    for (const auto& d : list)
      if (d.uniqueID == *requested) {
        device = &d;
        break;
      }
  devices::OpenError error;
  auto input = backend_->open(*device, streamEvents(generation_ + 1), error);
  if (!input) {
    print("tavelin: cámara · no se pudo abrir " + device->localizedName + " · " +
          (error.denied ? "acceso denegado" : error.message));
    if (hadInput) clearPicture();
    return {std::nullopt, error.denied};
  }
  ++generation_;
  videoInput_ = std::move(input);
  inputDevice_ = *device;
  refusalSaid_ = false;
  errorsInARow_ = 0;
  reportLenses();
  wantRunning_ = true;
  configuredAt_ = scheduler_->now();
  lastFrame_ = 0;
  startRunning();
  startWatchdog();
  return {inputDevice_};
}

void CameraManager::reportLenses() {
  wideFactor_ = 1;
  lensStops_ = {1.0};
  std::weak_ptr<bool> weak = alive_;
  scheduler_->toMain([this, weak, stops = lensStops_] {
    if (!weak.expired() && onLenses) onLenses(stops);
  });
  std::string list;
  for (double s : lensStops_) list += (list.empty() ? "\"" : ", \"") + lensLabel(s) + "\"";
  print("tavelin: objetivos [" + list + "]");
}

// ---- sound

void CameraManager::enableAudio(base::Task done) {
  scheduler_->async([this, done = std::move(done)] {
    addAudioInput();
    if (done) done();
  });
}

void CameraManager::addAudioInput() {
  if (audioInput_ || !microphone_) return;
  std::string error;
  const uint64_t session = ++audioSession_;
  bool opened = microphone_->open(
      [this](media::AudioBuffer b) {
        scheduler_->async([this, b = std::move(b)] {
          if (onAudio) onAudio(b);
        });
      },
      [this, session](std::string why) {
        scheduler_->async([this, session, why] { audioFailed(session, why); });
      },
      error);
  audioInput_ = opened;  // a microphone that cannot open is left alone, as the camera's is not
}

void CameraManager::audioFailed(uint64_t session, const std::string& why) {
  if (session != audioSession_ || !audioInput_) return;
  // Said once; the next enableAudio opens the microphone again.
  print("tavelin: micrófono · se perdió la entrada de sonido · " + why);
  microphone_->close();
  audioInput_ = false;
}

// ---- frames

void CameraManager::handleFrame(const media::VideoFrame& frame) {
  if (!frame.view.data || frame.view.width <= 0 || frame.view.height <= 0) return;
  double now = scheduler_->now();
  if (lastFrame_ == 0) {
    print("tavelin: primer fotograma de cámara en " + fixed((now - configuredAt_) * 1000, 0) + " ms");
  } else if (now - lastFrame_ > kGapSeconds) {
    print("tavelin: hueco de " + fixed(now - lastFrame_, 1) + " s sin fotogramas de cámara");
  }
  lastFrame_ = now;
  errorsInARow_ = 0;
  if (!onVideo) return;
  // Mirrored, as a selfie view shows it; the pixels themselves are not copied.
  const double w = frame.view.width;
  auto picture = gfx::Image::fromPixels(frame.view, frame.keepAlive)
                     .transformed(gfx::Affine{-1, 0, 0, 1, w, 0});
  onVideo(picture, 1.0);
}

// ---- recovery

void CameraManager::startWatchdog() {
  if (watchdog_) return;
  watchdog_ = scheduler_->repeating(kWatchdogInterval, kWatchdogInterval, [this] { watchdogTick(); });
}

void CameraManager::dropInput() {
  if (inputDevice_) {
    std::lock_guard guard(runningLock_);
    droppedID_ = inputDevice_->uniqueID;
  }
  ++generation_;
  videoInput_.reset();
  inputDevice_.reset();
  inputChanged();
  clearPicture();
}

void CameraManager::inputUnusable(uint64_t generation, const std::string& message) {
  if (generation != generation_ || !inputDevice_) return;
  // Restarting would fail the same way: one line, and the input is let go.
  print("tavelin: cámara · " + inputDevice_->localizedName + " · " + message);
  dropInput();
}

bool CameraManager::stillListed() {
  if (!inputDevice_) return false;
  for (const auto& d : backend_->devices())
    if (d.uniqueID == inputDevice_->uniqueID) return true;
  // Gone for good: let the input go, so that nothing restarts it again and again.
  print("tavelin: cámara · " + inputDevice_->localizedName + " ya no está · dejo de reiniciar la sesión");
  dropInput();
  return false;
}

void CameraManager::watchdogTick() {
  if (!wantRunning_ || interrupted_ || !videoInput_) return;
  double now = scheduler_->now();
  double since = now - std::max(lastFrame_, configuredAt_);
  if (since > kStallSeconds && now - lastRestart_ > kRestartSpacing) {
    if (!stillListed()) return;
    print("tavelin: sin fotogramas de cámara desde hace " + fixed(since, 1) + " s · reinicio la sesión");
    lastRestart_ = now;
    if (sessionRunning_) stopRunning();
    startRunning();
  }
}

void CameraManager::restartAfter(double delay) {
  scheduler_->asyncAfter(delay, [this] { restartSession(); });
}

void CameraManager::restartSession() {
  if (!wantRunning_ || interrupted_ || !videoInput_) return;
  if (!stillListed()) return;
  lastRestart_ = scheduler_->now();
  if (sessionRunning_) stopRunning();
  startRunning();
}

void CameraManager::sessionRuntimeError(uint64_t generation, int code, const std::string& message) {
  if (generation != generation_) return;  // an input already replaced
  // An error that comes back after every restart without a frame between is said twice in all,
  // the second time with the news that restarts now come ever later.
  const int n = ++errorsInARow_;
  const std::string error = "tavelin: sesión de cámara · error " + std::to_string(code) + " " + message;
  if (n == 1) print(error + " · reinicio");
  if (n == 2) print(error + " · se repite · reinicio cada vez más tarde, hasta cada " +
                    fixed(kLongestErrorRestartDelay, 0) + " s");
  restartAfter(std::min(kErrorRestartDelay * std::pow(2.0, std::min(n, 16) - 1), kLongestErrorRestartDelay));
}

void CameraManager::frameRefused(uint64_t generation, const std::string& why) {
  if (generation != generation_ || !inputDevice_ || refusalSaid_) return;
  refusalSaid_ = true;  // one line an input: the frames that follow are dropped quietly
  print("tavelin: cámara · " + inputDevice_->localizedName + " · " + why);
}

void CameraManager::sessionInterrupted(uint64_t generation, const std::string& reason) {
  if (generation != generation_) return;
  print("tavelin: sesión de cámara · interrumpida " + reason);
  scheduler_->async([this] { interrupted_ = true; });
}

void CameraManager::interruptionEnded(uint64_t generation) {
  if (generation != generation_) return;
  print("tavelin: sesión de cámara · interrupción terminada");
  // Both go to the one capture queue: the flag is cleared before the restart runs.
  scheduler_->async([this] { interrupted_ = false; });
  restartAfter(kInterruptionRestartDelay);
}

// ---- hot-plug (main thread)

void CameraManager::deviceDisconnected(const CameraDevice& device) {
  if (!device.hasVideo) return;
  print("tavelin: cámara desconectada · " + device.localizedName);
  // The queue may have let the input go before this news arrived: still the session's camera.
  bool ours = false;
  {
    std::lock_guard guard(runningLock_);
    ours = runningID_ == device.uniqueID || droppedID_ == device.uniqueID;
    if (droppedID_ == device.uniqueID) droppedID_.reset();
  }
  if (ours && onDeviceLost) onDeviceLost(device.uniqueID);
}

void CameraManager::deviceConnected(const CameraDevice& device) {
  if (!device.hasVideo) return;
  print("tavelin: cámara conectada · " + device.localizedName);
  if (onDeviceConnected) onDeviceConnected(device);
}

}  // namespace tavelin
