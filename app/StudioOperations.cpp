// The studio operations the shell calls; the stand-ins keep to what the views need of them.
#include "app/StudioOperations.h"

#include <algorithm>
#include <cmath>

namespace tavelin::app {

namespace {
constexpr double kMaxZoom = 8;
constexpr double kMaxStraighten = 45;
}  // namespace

void setZoom(Studio& studio, double zoom, bool) {
  if (!std::isfinite(zoom)) return;
  Framing f = studio.framing();
  f.zoom = std::clamp(zoom, 1.0, kMaxZoom);
  studio.setFraming(f);
}

void zoomBy(Studio& studio, double factor) { setZoom(studio, studio.framing().zoom * factor, true); }

void setStraighten(Studio& studio, double degrees, bool) {
  if (!std::isfinite(degrees)) return;
  Framing f = studio.framing();
  f.straighten = std::clamp(degrees, -kMaxStraighten, kMaxStraighten);
  studio.setFraming(f);
}

void rotateQuarter(Studio& studio, int step) {
  Framing f = studio.framing();
  f.quarter = ((f.reducedQuarter() + step) % 4 + 4) % 4;
  studio.setFraming(f);
}

void toggleFlipH(Studio& studio) {
  Framing f = studio.framing();
  f.flipH = !f.flipH;
  studio.setFraming(f);
}

void toggleFlipV(Studio& studio) {
  Framing f = studio.framing();
  f.flipV = !f.flipV;
  studio.setFraming(f);
}

void resetFraming(Studio& studio) { studio.setFraming(Framing::identity()); }

void pan(Studio&, double, double, double, double) {}

void aimFocusLayer(Studio& studio, double x, double y, double width, double height) {
  studio.aimFocusLayer(x, y, width, height);
}

void requestPanel(Studio& studio, std::optional<ParamGroup> group) {
  studio.setPanelRequest(PanelRequest{group, studio.panelRequest().n + 1});
}

void takePhoto(Studio& studio) { studio.takePhoto(); }

void toggleRecording(Studio& studio) { studio.toggleRecording(); }

void boot(Studio&) {}

void refreshCameraAuth(Studio&) {}

void activateCamera(Studio&) {}

void selectDevice(Studio&, const std::string&) {}

bool cameraDenied(const Studio& studio) {
  return studio.cameraAuth() == CameraAuth::denied || studio.cameraAuth() == CameraAuth::restricted;
}

}  // namespace tavelin::app
