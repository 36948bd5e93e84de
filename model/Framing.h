// Framing: how the source picture is cut, turned and mirrored into the output picture.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "platform/gfx/Geometry.h"
#include "platform/gfx/Image.h"

namespace tavelin {

// The output shapes, in menu order.
enum class FrameAspect : uint8_t { libre, w16h9, w9h16, w4h3, square, w4h5, scope };

std::span<const FrameAspect> allFrameAspects();
std::string_view rawValue(FrameAspect a);  // "libre", "16:9", ..., "2,39:1"
std::string_view label(FrameAspect a);     // "libre", "16:9", ..., "2,39"
// Output width over output height; nothing for `libre`, which keeps the source shape.
std::optional<double> ratio(FrameAspect a);
// Exact raw values only; nothing for any other text.
std::optional<FrameAspect> frameAspectFromRaw(std::string_view raw);

struct FrameSize {
  double width = 0, height = 0;  // whole, even and at least 2 wherever a framing computes one
  bool operator==(const FrameSize&) const = default;
};

struct FramingGeometry {
  gfx::Rect source;
  FrameSize outputSize;
  double scale = 1;
  double angle = 0;             // radians, negative for clockwise turns
  gfx::Point travel;            // source units the view centre may move from the source centre
  gfx::Affine transform;        // source coordinates to output coordinates (0, 0)…outputSize
};

struct Framing {
  double zoom = 1;
  double panX = 0;
  double panY = 0;
  int64_t quarter = 0;     // clockwise quarter turns; read modulo 4 wherever it is used
  double straighten = 0;   // degrees, clockwise
  bool flipH = false;
  bool flipV = false;
  FrameAspect aspect = FrameAspect::libre;
  bool letterbox = false;  // only for `scope`: a 16:9 frame with black bands

  static Framing identity() { return {}; }
  bool isIdentity() const;
  // `quarter` reduced into 0…3.
  int reducedQuarter() const;

  FrameSize cropSize(double width, double height) const;
  FrameSize outputSize(double width, double height) const;
  FramingGeometry geometry(const gfx::Rect& source, double effectiveZoom) const;
  gfx::Image apply(const gfx::Image& picture, double effectiveZoom) const;
  // Moves the pan so the picture follows a drag of (dx, dy) output units (x right, y up).
  void panBy(double dx, double dy, const FramingGeometry& g);

  // The text form of the "-framing" launch argument; never fails.
  static Framing parse(std::string_view text);
  // The short line of the framing chip; empty when nothing is framed.
  std::string summary() const;

  bool operator==(const Framing&) const = default;
};

// The letterbox canvas of a scope framing with `letterbox` on: the picture centred in a 16:9
// frame over black; any other framing returns the picture unchanged. (A free function, since the
// framing's flag already holds the name.)
gfx::Image letterbox(const Framing& framing, const gfx::Image& picture);

// An angle in whole degrees with an explicit sign: "+3°", "0°", "−12°" (U+2212).
std::string signedDegreesText(double degrees);
// A zoom factor to one decimal with a decimal comma: "3×", "1,5×".
std::string zoomText(double zoom);
// Whether an axis with this pan travel (source units) can move at all; one that cannot is kept
// centred, by a pan and by a zoom alike.
bool hasPanTravel(double travel);

// The even size of a framing: the largest even whole number not above x, at least 2.
double evenSize(double x);

}  // namespace tavelin

template <>
struct std::hash<tavelin::Framing> {
  size_t operator()(const tavelin::Framing& f) const noexcept;
};
