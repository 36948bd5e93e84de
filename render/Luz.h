// Relighting: the luz layer's renderer (a key, a fill and a rim light over the depth field's packed
// depth and mask), its light vectors, and the key light's angles as a point on the light disc.
#pragma once

#include <array>
#include <optional>
#include <string_view>
#include <utility>

#include "model/FXSpec.h"
#include "platform/gfx/Kernel.h"

namespace tavelin {

struct LightDirection {
  double x = 0, y = 0;  // across the picture: x right, y up
  double z = 1;         // toward the camera
};

// The light of prefix p ("k", "f", "r") from p.az and p.el (degrees) of `params`, its (x, y) turned
// by −roll degrees: azimuth 0 and elevation 0 light from the camera, azimuth 90 from the right,
// positive elevation from above, azimuth 180 from behind.
LightDirection lightDirection(const FXValues& params, std::string_view prefix, double rollDegrees);

// The light's two kernel vectors: direction (x, y, z, p.soft) and colour (p.r, p.g, p.b times
// p.int, 1).
std::pair<gfx::Vec4, gfx::Vec4> lightVectors(std::string_view prefix, const FXValues& params, double rollDegrees);

// What one render derives from the layer's parameters and the picture's extent.
struct LuzPlan {
  bool renders = false;  // false: the picture passes through (2 pixels or less on a side)
  double w = 0, h = 0, m = 0;  // the size rounded to whole pixels, and its shorter side
  // Where the depth field measures the face: normalised to the picture, origin at the bottom left.
  std::optional<gfx::Rect> faceHint;
  // rl_light's vector arguments 4 … 13: (W, H, m, relief), (cx, cy, radius, focus),
  // (amb, fondo, sombra, penumbra), (0.25, brillo, shadow px, normales), then direction and colour
  // of the key, the fill and the rim.
  std::array<gfx::Vec4, 10> vectors{};
  double margin = 0;  // the depth pictures' region of interest beyond the requested rectangle
};
// `noFace`: the launch flag "-luzNoFace" (no face hint; the light still follows the face).
LuzPlan planLuz(const gfx::Rect& extent, const FXValues& params, bool noFace);

// The picture relit by the layer's rig; the input unchanged when it is 2 pixels or less on a side,
// the kernel is missing, or the depth field has nothing packed for this picture's aspect.
// Covers (e.minX, e.minY, W, H), W and H the input's size rounded.
gfx::Image renderLuz(const gfx::Image& picture, const FXValues& params);

// The key light's angles (degrees) as a point on a disc of radius 2, y down: lights on the
// camera's side inside the unit disc, lights behind in the ring out to radius 2.
gfx::Point lightDiscPoint(double azimuth, double elevation);
// The angles (degrees: azimuth, elevation) of a point of that disc.
std::pair<double, double> lightAngles(double x, double y);

// The rectangle input `index` needs for `rect`: the picture's own rectangle, the depth pictures'
// grown by `margin`.
gfx::Rect expandedROI(int index, const gfx::Rect& rect, double margin);

}  // namespace tavelin
