// The chrome bands: each band's geometry from its edge, and the masked blur and tint that paint it.
#include "render/Chrome.h"

#include <algorithm>
#include <cmath>

#include "platform/gfx/Filters.h"
#include "platform/gfx/SRGBTables.h"

namespace tavelin {

using gfx::Image;
using gfx::Point;
using gfx::Rect;
using Edge = ChromeBandGeometry::Edge;

namespace {

// The three bands in painting order: where each is measured from and in which direction.
struct EdgeRow {
  Edge edge;
  Chrome::Band Chrome::*band;
  bool across;  // measured along x (the trailing edge) rather than y
  int inward;   // +1: from the canvas's min edge, −1: from its max edge
};
constexpr EdgeRow kEdges[] = {
    {Edge::bottom, &Chrome::bottom, false, +1},
    {Edge::top, &Chrome::top, false, -1},
    {Edge::trailing, &Chrome::trailing, true, -1},
};

bool finite(const Chrome::Band& b) { return std::isfinite(b.solid) && std::isfinite(b.ramp) && std::isfinite(b.tint); }

}  // namespace

const Chrome& defaultChrome() {
  static const Chrome chrome{};
  return chrome;
}

const gfx::Vec4& chromeBackground() {
  static const gfx::Vec4 colour{gfx::srgbDecode(0.055f), gfx::srgbDecode(0.055f), gfx::srgbDecode(0.06f), 1};
  return colour;
}

Image chromeBandMask(double g, Point point0, Point point1, const Rect& rect) {
  const gfx::Vec4 grey{g, g, g, 1};
  // Coinciding points have no gradient at all: the band is solid throughout.
  std::optional<Image> mask;
  if (point0.x != point1.x || point0.y != point1.y) mask = gfx::smoothLinearGradient(point0, point1, {0, 0, 0, 1}, grey);
  return (mask ? *mask : Image::color(grey)).cropped(rect);
}

std::vector<ChromeBandGeometry> chromeBands(const Chrome& chrome, const Rect& canvas, double s) {
  std::vector<ChromeBandGeometry> out;
  if (chrome == defaultChrome() || !(s > 0) || !std::isfinite(s)) return out;
  const double r = chrome.radius * s;
  for (const EdgeRow& row : kEdges) {
    const Chrome::Band& b = chrome.*row.band;
    if (!finite(b) || b.solid + b.ramp < 1) continue;
    const double extent = row.across ? canvas.width : canvas.height;
    const double L = std::min((b.solid + b.ramp) * s, extent);
    if (!(L > 1)) continue;
    // A solid part longer than the canvas would put the solid end beyond the band's inner end and
    // turn the gradient round; it stops at the inner end and the band is solid throughout.
    const double S = std::min(b.solid * s, L);
    const double edge = row.across ? (row.inward > 0 ? canvas.minX() : canvas.maxX())
                                   : (row.inward > 0 ? canvas.minY() : canvas.maxY());
    const double inner = edge + row.inward * L, solidEnd = edge + row.inward * S;
    const double lo = std::min(edge, inner);
    ChromeBandGeometry g{row.edge, {}, {}, {}, S < L, {}, 0};
    if (row.across) {
      g.band = {lo, canvas.minY(), L, canvas.height};
      g.inner = {inner, 0};
      g.solidEnd = {g.ramped ? solidEnd : inner, 0};
    } else {
      g.band = {canvas.minX(), lo, canvas.width, L};
      g.inner = {0, inner};
      g.solidEnd = {0, g.ramped ? solidEnd : inner};
    }
    g.blurRead = g.band.insetBy(-3 * r, -3 * r);
    g.tint = b.tint > 0.001 ? std::min(1.0, b.tint) : 0;
    out.push_back(g);
  }
  return out;
}

Image applyChrome(const Image& picture, const Chrome& chrome, const std::optional<Rect>& canvas, double s) {
  if (chrome == defaultChrome() || !(s > 0)) return picture;
  const Rect R = canvas ? *canvas : picture.extent();
  const float r = float(chrome.radius * s);
  const Rect extent = picture.extent();
  Image current = picture;
  std::vector<Image> painted;  // the bands painted so far, each cropped to its part of the picture
  // Bands that read none of each other blur together, in shared passes.
  struct Waiting {
    const ChromeBandGeometry* g;
    Rect C;
    Image under;
  };
  std::vector<Waiting> waiting;
  auto paint = [&] {
    std::vector<gfx::RampBlur> blurs;
    for (const Waiting& w : waiting) {
      std::optional<gfx::RampTint> tint;
      if (w.g->tint > 0) tint = gfx::RampTint{chromeBackground(), w.g->tint};
      blurs.push_back({w.under.clampedToExtent(), gfx::RampMask{w.g->inner, w.g->solidEnd, w.g->band}, w.g->blurRead,
                       tint, w.C});
    }
    // The blur and the tint through the same ramp, in one go where the blur allows it.
    const auto blurred = gfx::maskedVariableBlurs(blurs, r);
    for (size_t k = 0; k < waiting.size(); ++k) {
      const Waiting& w = waiting[k];
      Image band = (blurred[k] ? *blurred[k] : w.under).cropped(w.C);
      if (!blurred[k] && w.g->tint > 0) {
        auto tinted = gfx::blendWithMask(Image::color(chromeBackground()).cropped(w.C), band,
                                         chromeBandMask(w.g->tint, w.g->inner, w.g->solidEnd, w.g->band));
        if (tinted) band = tinted->cropped(w.C);
      }
      current = band.composited(current).cropped(current.extent());
      painted.push_back(band);
    }
    waiting.clear();
  };
  const std::vector<ChromeBandGeometry> bands = chromeBands(chrome, R, s);
  for (const ChromeBandGeometry& g : bands) {
    const Rect C = g.band.intersection(current.extent());
    if (C.isEmpty()) continue;
    for (const Waiting& w : waiting)
      if (!w.C.intersection(g.blurRead).isEmpty()) {
        paint();
        break;
      }
    // The earlier bands over the picture once more, as a recipe of its own for just what this
    // band reads: the whole composite is then never held, only the bands and the picture.
    Image under = picture;
    for (const Image& p : painted)
      if (!p.extent().intersection(g.blurRead).isEmpty()) under = p.composited(under).cropped(extent);
    waiting.push_back({&g, C, under});
  }
  paint();
  return current;
}

}  // namespace tavelin
