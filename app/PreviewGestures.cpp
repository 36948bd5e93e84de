// Wheel, pinch and rotation requests of the main preview.
#include "app/PreviewGestures.h"

#include <cmath>

namespace tavelin::app {

WheelRequest wheelRequest(double dx, double dy, bool precise, bool zoom) {
  if (!precise) {
    dx *= kNotchedWheelPoints;
    dy *= kNotchedWheelPoints;
  }
  // The exponential lets steps compose: the same scroll up and back down multiplies out to 1. One
  // notch of dy gives e^(8 × 0.006), about 1.049; dx plays no part in a zoom.
  if (zoom) return {WheelRequest::Kind::zoom, std::exp(dy * kWheelZoomRate)};
  return {WheelRequest::Kind::pan, 1, dx, dy};
}

double magnifiedZoom(double zoom, double magnification) { return zoom * (1 + magnification); }

double rotatedStraighten(double straighten, double clockwiseDegrees) { return straighten + clockwiseDegrees; }

}  // namespace tavelin::app
