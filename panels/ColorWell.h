// The colour well's arithmetic: a picked colour as the three sRGB numbers the layers store.
#pragma once

#include <QColor>

#include <array>

namespace tavelin::panels {

// Red, green and blue, each 0…1, of the colour in sRGB; the opacity is dropped, and a colour
// that cannot be expressed (an invalid one) is black.
std::array<double, 3> rgbComponents(const QColor& color);

// The sRGB colour, opacity 1, of three stored components (each held to 0…1 for the swatch).
QColor colorOf(double r, double g, double b);

}  // namespace tavelin::panels
