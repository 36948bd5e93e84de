// The studio operations the shell's views call, in one place, each named as the studio names it.
// Operations the studio does not offer yet stand in here with the smallest behaviour the views
// need; each gives way to the studio's own as it lands.
#pragma once

#include <string>

#include "studio/Studio.h"

namespace tavelin::app {

// Framing.
void setZoom(Studio& studio, double zoom, bool hint);
void zoomBy(Studio& studio, double factor);  // setZoom with the current zoom × factor, hint on
void setStraighten(Studio& studio, double degrees, bool hint);
void rotateQuarter(Studio& studio, int step);
void toggleFlipH(Studio& studio);
void toggleFlipV(Studio& studio);
void resetFraming(Studio& studio);
// Pans by a drag of (dx, dy) view points over a view of width × height points.
void pan(Studio& studio, double dx, double dy, double width, double height);
// Aims the layer being aimed at (x, y) of a view of width × height points, y downwards.
void aimFocusLayer(Studio& studio, double x, double y, double width, double height);
// A new panel request for `group` (none keeps the panel's tab), its counter one higher.
void requestPanel(Studio& studio, std::optional<ParamGroup> group);

// Capture.
void takePhoto(Studio& studio);
void toggleRecording(Studio& studio);

// The camera.
void boot(Studio& studio);
void refreshCameraAuth(Studio& studio);
void activateCamera(Studio& studio);
void selectDevice(Studio& studio, const std::string& uniqueID);
// Access was denied or is restricted.
bool cameraDenied(const Studio& studio);

}  // namespace tavelin::app
