// The camera side of the picture source: permission as this desktop tells it (a camera that opens
// is allowed, one refused with a permission error is denied), the first start, the choice of
// device, lens stops, and cameras unplugged and plugged in again.
#include "studio/Studio.h"

namespace tavelin {

namespace {

constexpr const char* kNoCamera = "no hay cámara";
// Where access is granted here: no prompt exists, so the studio says where to look.
constexpr const char* kGrantAccess =
    "tavelin: cámara · acceso denegado · concédelo en Configuración → Privacidad → Cámara del escritorio, "
    "o añade tu usuario al grupo «video»";
constexpr double kZoomSlack = 0.001;

}  // namespace

CameraAuth Studio::currentCameraAuth() const {
  if (cameraAuthHeld_) return CameraAuth::denied;  // the snapshot's scripted refusal outlasts every reading
  return openedAuth_ ? *openedAuth_ : systemCameraAuth_();
}

bool Studio::cameraDenied() const {
  return cameraAuth_ == CameraAuth::denied || cameraAuth_ == CameraAuth::restricted;
}

void Studio::boot() {
  if (booted_) return;
  booted_ = true;
  if (args_.has("-testSource") || args_.has("-testVideo")) return;
  if (args_.has("-snapshot") && !args_.has("-snapshotLive")) return;
  publish(cameraAuth_, currentCameraAuth(), &Studio::cameraAuthChanged);
  if (cameraAuth_ == CameraAuth::authorized || cameraAuth_ == CameraAuth::notDetermined) activateCamera();
}

void Studio::refreshCameraAuth() {
  // Only another opening can tell that a refusal was lifted meanwhile: it is asked quietly.
  if (openedAuth_ == CameraAuth::denied && !cameraActive_ && !activating_) {
    activating_ = true;
    main_->async([this, weak = life()] {
      if (!weak.expired()) runActivation();
    });
    return;
  }
  const CameraAuth now = currentCameraAuth();
  if (now == cameraAuth_) return;
  publish(cameraAuth_, now, &Studio::cameraAuthChanged);
  if (cameraAuth_ == CameraAuth::authorized && !cameraActive_) activateCamera();
}

void Studio::activateCamera() {
  if (cameraDenied()) {
    print(kGrantAccess);
    return;
  }
  if (cameraActive_) {
    setUseTestSource(false);  // the camera already runs: no restart
    return;
  }
  if (activating_) return;
  activating_ = true;
  main_->async([this, weak = life()] {
    if (!weak.expired()) runActivation();
  });
}

// Access is asked by opening the camera: its answer ends the activation.
void Studio::runActivation() {
  const bool saidNoCamera = noCamera_;
  publish(devices_, camera_->discoverDevices(), &Studio::devicesChanged);
  publish(noCamera_, devices_.empty(), &Studio::noCameraChanged);
  const std::optional<CameraDevice> device = pickDevice();
  if (!device) {
    showToast(kNoCamera);
    if (!saidNoCamera) sayNoCamera();
    setUseTestSource(true);
    activating_ = false;
    return;
  }
  camera_->start(device->uniqueID, [this, weak = life(), device = *device](CameraManager::StartResult result) {
    if (!weak.expired()) activationEnded(device, result);
  });
}

void Studio::activationEnded(const CameraDevice& device, const CameraManager::StartResult& result) {
  // Any answer but a permission error means access itself was not refused.
  openedAuth_ = result.denied ? CameraAuth::denied : CameraAuth::authorized;
  publish(cameraAuth_, *openedAuth_, &Studio::cameraAuthChanged);
  activating_ = false;
  if (!result.device) {
    // Refused, or the camera would not open (the camera said why): the test source stays.
    setUseTestSource(true);
    return;
  }
  publish(deviceID_, OptionalText(device.uniqueID), &Studio::deviceIDChanged);
  publish(cameraActive_, true, &Studio::cameraActiveChanged);
  setUseTestSource(false);
  print("tavelin: cámara en directo → " + result.device->localizedName);
}

void Studio::selectDevice(const CameraDevice& device) {
  publish(deviceID_, OptionalText(device.uniqueID), &Studio::deviceIDChanged);
  {
    const auto defaults = settings();
    defaults->setValue("cameraID", QString::fromStdString(device.uniqueID));
    defaults->sync();
  }
  startCamera(device);
  setUseTestSource(false);
  publish(cameraActive_, true, &Studio::cameraActiveChanged);
}

void Studio::startCamera(const CameraDevice& device) {
  camera_->start(device.uniqueID, [this, weak = life()](CameraManager::StartResult result) {
    if (weak.expired()) return;
    openedAuth_ = result.denied ? CameraAuth::denied : CameraAuth::authorized;
  });
}

std::optional<CameraDevice> Studio::pickDevice() const {
  if (deviceID_)
    for (const CameraDevice& d : devices_)
      if (d.uniqueID == *deviceID_) return d;
  // A camera of the machine itself or one plugged into it, before the virtual ones.
  for (const CameraDevice& d : devices_)
    if (!CameraManager::isVirtualDevice(d)) return d;
  if (devices_.empty()) return std::nullopt;
  return devices_.front();
}

// Once a time the cameras run out; the toast repeats at every try.
void Studio::sayNoCamera() { print(std::string("tavelin: ") + kNoCamera); }

void Studio::lensesChanged(const LensList& stops) {
  publish(lenses_, stops, &Studio::lensesChanged);
  if (framing_.zoom < minZoom() - kZoomSlack) changeFraming([z = minZoom()](Framing& f) { f.zoom = z; });
}

void Studio::deviceLost(const std::string& uniqueID) {
  DeviceList present = camera_->discoverDevices();
  std::erase_if(present, [&](const CameraDevice& d) { return d.uniqueID == uniqueID; });
  publish(devices_, std::move(present), &Studio::devicesChanged);
  if (!cameraActive_) return;
  const OptionalText chosen = deviceID_;
  deviceID_.reset();  // the pick passes over the saved choice; restored below either way
  const std::optional<CameraDevice> device = pickDevice();
  deviceID_ = chosen;
  if (device) {
    // The chosen camera's name is kept, so that its return is recognised.
    print("tavelin: cámara en directo → " + device->localizedName + " (la anterior se desconectó)");
    startCamera(*device);
    return;
  }
  const bool saidNoCamera = noCamera_;
  publish(noCamera_, true, &Studio::noCameraChanged);
  publish(cameraActive_, false, &Studio::cameraActiveChanged);
  setUseTestSource(true);
  showToast(kNoCamera);
  if (!saidNoCamera) sayNoCamera();
}

void Studio::deviceConnected(const CameraDevice& device) {
  publish(devices_, camera_->discoverDevices(), &Studio::devicesChanged);
  // Access not refused: no camera was there to ask it of, the first one plugged in asks it.
  if (!cameraDenied() && !cameraActive_ && noCamera_) {
    publish(noCamera_, false, &Studio::noCameraChanged);
    activateCamera();
    return;
  }
  if (cameraActive_ && deviceID_ == device.uniqueID) {
    // Read without waiting: the capture queue may be busy opening a camera right now.
    if (camera_->runningDeviceID() == device.uniqueID) return;
    print("tavelin: cámara en directo → " + device.localizedName + " (reconectada)");
    startCamera(device);
  }
}

void Studio::hookCameraEvents() {
  camera_->onLenses = [this, weak = life()](std::vector<double> stops) {
    main_->async([this, weak, stops = std::move(stops)] {
      if (!weak.expired()) lensesChanged(stops);
    });
  };
  camera_->onDeviceLost = [this, weak = life()](std::string id) {
    if (!weak.expired()) deviceLost(id);
  };
  camera_->onDeviceConnected = [this, weak = life()](CameraDevice device) {
    if (!weak.expired()) deviceConnected(device);
  };
}

}  // namespace tavelin
