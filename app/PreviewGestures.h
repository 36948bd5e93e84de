// What pointer and trackpad input on the main preview asks of the framing: wheel steps, pinches
// and rotations turned into the studio's zoom, straighten and pan requests.
#pragma once

namespace tavelin::app {

// A notched mouse wheel's step counts as this many points of smooth scrolling.
inline constexpr double kNotchedWheelPoints = 8;
// Zoom per point of vertical scrolling with Ctrl held: e^(dy × this).
inline constexpr double kWheelZoomRate = 0.006;

struct WheelRequest {
  enum class Kind { zoom, pan } kind;
  double zoomFactor = 1;  // for zoom
  double dx = 0, dy = 0;  // for pan, points
};

// dx, dy: the scroll in points (precise, from a trackpad or smooth mouse) or in notches
// (a notched wheel); `zoom`: Ctrl was held.
WheelRequest wheelRequest(double dx, double dy, bool precise, bool zoom);

// A pinch of `magnification` (0.1: ten per cent larger) from `zoom`.
double magnifiedZoom(double zoom, double magnification);
// A rotation gesture of `degrees` clockwise from `straighten`: the picture is turned back, so
// turning the fingers counter-clockwise lowers the straighten angle.
double rotatedStraighten(double straighten, double clockwiseDegrees);

}  // namespace tavelin::app
