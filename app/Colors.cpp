// The shared colours.
#include "app/Colors.h"

namespace tavelin::app {

// Gives the shared colours as fixed RGBA fractions: two translucent whites and an opaque red.
QColor hairlineColor() { return QColor::fromRgbF(1, 1, 1, 0.14f); }
QColor dimTextColor() { return QColor::fromRgbF(1, 1, 1, 0.5f); }
QColor accentRed() { return QColor::fromRgbF(1, 0.27f, 0.23f, 1); }

}  // namespace tavelin::app
