// The chrome bands behind the overlay controls: blurred, darkened strips along the top, the
// bottom and the trailing edge of the preview, and the stage insets the preview fits pictures in.
#pragma once

#include <optional>
#include <vector>

#include "platform/gfx/Image.h"

namespace tavelin {

struct Chrome {
  // Lengths in view points, measured from the view's edge inwards.
  struct Band {
    double solid = 0;  // full blur and full tint
    double ramp = 0;   // fade toward the picture's interior that follows the solid part
    double tint = 0.3; // darkening toward chromeBackground; above 1 acts as 1
    bool operator==(const Band&) const = default;
  };
  Band top, bottom, trailing;
  double radius = 24;  // blur radius, points
  double stageTop = 0, stageBottom = 0, stageTrailing = 0;  // stage insets, points
  double stageMinScale = 0;
  // Field by field; a NaN field is never equal.
  bool operator==(const Chrome&) const = default;
};

// The default chrome: every band 0 points long (it paints nothing), radius 24.
const Chrome& defaultChrome();
// The near-black the tint darkens toward, in the working space, opaque.
const gfx::Vec4& chromeBackground();

// A black-to-grey(g) smooth gradient from point0 to point1, cropped to rect; a flat grey when the
// gradient cannot be made.
gfx::Image chromeBandMask(double g, gfx::Point point0, gfx::Point point1, const gfx::Rect& rect);

// One band's geometry in pixels, as applyChrome lays it.
struct ChromeBandGeometry {
  enum class Edge { bottom, top, trailing };
  Edge edge;
  gfx::Rect band;          // B
  gfx::Point inner;        // P0: black end of the masks, the band's inner edge
  gfx::Point solidEnd;     // P1: where the full blur and tint begin
  bool ramped = true;      // false: the solid part covers the whole band, masks are flat
  gfx::Rect blurRead;      // what the blur reads of the picture: B grown by three radii
  double tint = 0;         // grey of the darkening mask (0: no darkening)
};
// The bands that paint, in painting order (bottom, top, trailing); none for the default chrome or
// s ≤ 0. canvas: the rectangle the bands are measured in.
std::vector<ChromeBandGeometry> chromeBands(const Chrome& chrome, const gfx::Rect& canvas, double s);

// The picture with the chrome's bands painted over it; same extent. canvas defaults to the
// picture's extent; s is pixels per view point.
gfx::Image applyChrome(const gfx::Image& picture, const Chrome& chrome, const std::optional<gfx::Rect>& canvas,
                       double s);

}  // namespace tavelin
