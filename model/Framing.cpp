// Framing geometry: aspects, crop and output sizes, the source-to-output transform, pan, and the
// framing's text form and summary.
#include "model/Framing.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <numbers>
#include <vector>

#include "model/Hash.h"
#include "platform/base/Text.h"

namespace tavelin {

namespace {

// Turns a framing into pixels and text. The aspect table feeds the crop size; the crop, the
// rotation and the zoom give a scale that keeps the view inside the source; scale, pan and flips
// then make one affine transform, which apply runs on the picture. panBy runs the same geometry
// backwards to turn a drag into pan values, so the two must change together. The rest reads a
// framing from text, writes its short summary and hashes it.
struct AspectInfo {
  FrameAspect aspect;
  std::string_view raw, label;
  double ratio;  // 0 for libre
};

// The row position must equal the enumerator's value, because info() indexes the table directly.
constexpr std::array<AspectInfo, 7> kAspects = {{
    {FrameAspect::libre, "libre", "libre", 0},
    {FrameAspect::w16h9, "16:9", "16:9", 16.0 / 9.0},
    {FrameAspect::w9h16, "9:16", "9:16", 9.0 / 16.0},
    {FrameAspect::w4h3, "4:3", "4:3", 4.0 / 3.0},
    {FrameAspect::square, "1:1", "1:1", 1},
    {FrameAspect::w4h5, "4:5", "4:5", 0.8},
    {FrameAspect::scope, "2,39:1", "2,39", 2.39},
}};

// Checked at compile time, so a misplaced row stops the build. It checks the rows that exist, so a
// new enumerator also needs its own row and a larger array size.
constexpr bool rowsInOrder() {
  for (size_t i = 0; i < kAspects.size(); ++i)
    if (static_cast<size_t>(kAspects[i].aspect) != i) return false;
  return true;
}
static_assert(rowsInOrder());

// Built once at compile time with static lifetime, which keeps the span handed out by
// allFrameAspects valid.
constexpr auto kAllAspects = [] {
  std::array<FrameAspect, kAspects.size()> out{};
  for (size_t i = 0; i < kAspects.size(); ++i) out[i] = kAspects[i].aspect;
  return out;
}();

const AspectInfo& info(FrameAspect a) { return kAspects[static_cast<size_t>(a)]; }

}  // namespace

std::span<const FrameAspect> allFrameAspects() { return kAllAspects; }
std::string_view rawValue(FrameAspect a) { return info(a).raw; }
std::string_view label(FrameAspect a) { return info(a).label; }

std::optional<double> ratio(FrameAspect a) {
  // The 0 stored for libre never leaves here, so cropSize cannot divide by it.
  if (a == FrameAspect::libre) return std::nullopt;
  return info(a).ratio;
}

std::optional<FrameAspect> frameAspectFromRaw(std::string_view raw) {
  for (const auto& row : kAspects)
    if (row.raw == raw) return row.aspect;
  return std::nullopt;
}

double evenSize(double x) {
  // A size that is not a finite number (a source without bounds) has no even part to take.
  if (!std::isfinite(x)) return 2;
  // 7.9 gives 6, and 1, 0 or a negative size gives 2.
  return std::max(2.0, 2 * std::floor(x / 2));
}

int Framing::reducedQuarter() const {
  // The remainder keeps the sign of quarter: -1 % 4 is -1, which becomes 3.
  const int64_t r = quarter % 4;
  return static_cast<int>(r < 0 ? r + 4 : r);
}

bool Framing::isIdentity() const {
  // The tolerances let tiny leftovers of a gesture count as no framing. letterbox is not tested
  // because it acts only with scope, which already fails the aspect test.
  return std::abs(zoom - 1) < 0.005 && std::abs(panX) < 0.001 && std::abs(panY) < 0.001 &&
         reducedQuarter() == 0 && std::abs(straighten) < 0.05 && !flipH && !flipV &&
         aspect == FrameAspect::libre;
}

FrameSize Framing::cropSize(double width, double height) const {
  double sw = width, sh = height;
  // An odd quarter turn swaps the sides before the ratio is applied. The straighten angle does not
  // affect the size.
  if (reducedQuarter() % 2 == 1) std::swap(sw, sh);
  const std::optional<double> r = ratio(aspect);
  if (!r) return {evenSize(sw), evenSize(sh)};
  // A source wider than the ratio keeps its height, otherwise its width: 1920×1080 gives 1080×1080
  // for 1:1 and 1920×802 for scope.
  if (sw / sh > *r) return {evenSize(*r * sh), evenSize(sh)};
  return {evenSize(sw), evenSize(sw / *r)};
}

FrameSize Framing::outputSize(double width, double height) const {
  const FrameSize crop = cropSize(width, height);
  if (aspect == FrameAspect::scope && letterbox) return {crop.width, evenSize(crop.width * 9 / 16)};
  return crop;
}

FramingGeometry Framing::geometry(const gfx::Rect& source, double effectiveZoom) const {
  // At least 1, so that an empty source does not lead to a division by zero.
  const double W = std::max(1.0, source.width);
  const double H = std::max(1.0, source.height);
  const FrameSize crop = cropSize(source.width, source.height);
  const double cw = crop.width, ch = crop.height;

  // Negated because the fields count clockwise, while a positive angle turns counterclockwise with
  // y up.
  const double theta = -(reducedQuarter() * 90 + straighten) * std::numbers::pi / 180;
  const double cosT = std::cos(theta), sinT = std::sin(theta);
  // Size of the box around the turned crop, measured along the source axes. For a quarter turn of
  // 1920×1080 the crop is 1080×1920 and the box is 1920×1080 again.
  const double needW = cw * std::abs(cosT) + ch * std::abs(sinT);
  const double needH = cw * std::abs(sinT) + ch * std::abs(cosT);
  // A zoom without bounds would turn the transform into infinities and NaN: it magnifies nothing.
  const double z = std::isfinite(effectiveZoom) ? std::max(1.0, effectiveZoom) : 1.0;
  // The larger quotient makes the source cover the box on both axes; zoom can only add to it.
  const double S = std::max(needW / W, needH / H) * z;

  // Half the slack between source and view. 1920×1080 at zoom 2 gives 960 - 480 = 480 across and
  // 270 up, and a pan of 1 uses all of it.
  const double tx = std::max(0.0, W / 2 - needW / (2 * S));
  const double ty = std::max(0.0, H / 2 - needH / (2 * S));
  const double px = std::clamp(panX, -1.0, 1.0);
  const double py = std::clamp(panY, -1.0, 1.0);
  const double cx = source.midX() + px * tx;
  const double cy = source.midY() + py * ty;

  // translate(-c), rotate(θ), scale(S), flip, translate(crop / 2), composed into one matrix.
  const double fx = flipH ? -1 : 1, fy = flipV ? -1 : 1;
  gfx::Affine t;
  t.a = fx * S * cosT;
  t.c = -fx * S * sinT;
  t.b = fy * S * sinT;
  t.d = fy * S * cosT;
  // Solved so that the view centre (cx, cy) lands on the centre of the crop.
  t.tx = cw / 2 - (t.a * cx + t.c * cy);
  t.ty = ch / 2 - (t.b * cx + t.d * cy);

  return {source, crop, S, theta, {tx, ty}, t};
}

bool hasPanTravel(double travel) { return travel > 0.5; }

void Framing::panBy(double dx, double dy, const FramingGeometry& g) {
  // Undoes the transform in reverse order: flip, scale, then rotation. The scale and angle come
  // from g but the flips from this framing, so g must have been computed from the same framing.
  const double vx = (flipH ? -dx : dx) / g.scale;
  const double vy = (flipV ? -dy : dy) / g.scale;
  const double cosT = std::cos(g.angle), sinT = std::sin(g.angle);
  // An axis with (almost) no travel is recentred rather than left where it was.
  panX = hasPanTravel(g.travel.x) ? std::clamp(panX - (cosT * vx + sinT * vy) / g.travel.x, -1.0, 1.0) : 0;
  panY = hasPanTravel(g.travel.y) ? std::clamp(panY - (cosT * vy - sinT * vx) / g.travel.y, -1.0, 1.0) : 0;
}

namespace {

// A picture whose extent has no usable size or no bounds is passed on as it is.
bool framable(const gfx::Rect& e) {
  return e.width > 0 && e.height > 0 && std::isfinite(e.width) && std::isfinite(e.height) &&
         std::isfinite(e.x) && std::isfinite(e.y) && !e.isInfinite();
}

}  // namespace

gfx::Image Framing::apply(const gfx::Image& picture, double effectiveZoom) const {
  const gfx::Rect e = picture.extent();
  if (!framable(e)) return picture;
  // The zoom is tested separately, since the caller's effective zoom may differ from the zoom
  // field. This return leaves an odd-sized picture at its odd size.
  if (isIdentity() && effectiveZoom <= 1.0001) return picture;
  const FramingGeometry g = geometry(e, effectiveZoom);
  return picture.clampedToExtent()
      .transformed(g.transform)
      .cropped({0, 0, g.outputSize.width, g.outputSize.height});
}

gfx::Image letterbox(const Framing& framing, const gfx::Image& picture) {
  const gfx::Rect e = picture.extent();
  if (framing.aspect != FrameAspect::scope || !framing.letterbox || !framable(e)) return picture;
  const double W = e.width;
  const double H = evenSize(W * 9 / 16);
  // A whole offset keeps the shift on full pixels: a 1920×802 picture in a 1080-high canvas gets
  // bands of (1080 - 802) / 2 = 139.
  const double r = std::round((H - e.height) / 2);  // halves away from zero
  const gfx::Rect canvas{0, 0, W, H};
  const gfx::Image black = gfx::Image::color({0, 0, 0, 1}).cropped(canvas);
  return picture.transformed(gfx::Affine::translation(-e.minX(), r - e.minY()))
      .composited(black)
      .cropped(canvas);
}

// ---- Text form ----

namespace {

// Splits at every separator, skipping empty pieces.
std::vector<std::string_view> pieces(std::string_view text, char sep) {
  // The pieces are views into text, which must outlive them.
  std::vector<std::string_view> out;
  size_t start = 0;
  while (start <= text.size()) {
    size_t end = text.find(sep, start);
    if (end == std::string_view::npos) end = text.size();
    if (end > start) out.push_back(text.substr(start, end - start));
    start = end + 1;
  }
  return out;
}

FrameAspect aspectNamed(std::string_view value) {
  std::string name = base::asciiLowercased(value);
  // Lets "2.39:1" match the raw value "2,39:1"; the short "2,39" is handled below.
  std::replace(name.begin(), name.end(), '.', ',');
  if (std::optional<FrameAspect> a = frameAspectFromRaw(name)) return *a;
  if (name == "2,39" || name == "scope" || name == "cinemascope") return FrameAspect::scope;
  return FrameAspect::libre;
}

void applyItem(Framing& f, std::string_view key, std::string_view value) {
  if (key == "zoom") {
    // Unreadable text falls back to 1. Range is not checked here, as geometry bounds the zoom it
    // is given.
    f.zoom = base::parseDecimal(value).value_or(1);
  } else if (key == "pan") {
    std::vector<double> numbers;
    for (std::string_view p : pieces(value, ':'))
      if (std::optional<double> d = base::parseDecimal(p)) numbers.push_back(*d);
    // Pieces that do not parse are dropped, so "0.2:x" leaves one number and the pan stays as it
    // was.
    if (numbers.size() == 2) {
      f.panX = numbers[0];
      f.panY = numbers[1];
    }
  } else if (key == "rot") {
    const std::optional<int64_t> n = base::parseInteger(value);
    // Reduced to 0…3 at once: -1 becomes 3 and 5 becomes 1.
    f.quarter = n ? ((*n % 4) + 4) % 4 : 0;
  } else if (key == "straighten") {
    f.straighten = std::clamp(base::parseDecimal(value).value_or(0), -45.0, 45.0);
  } else if (key == "flip") {
    f.flipH = value.find('h') != std::string_view::npos;
    f.flipV = value.find('v') != std::string_view::npos;
  } else if (key == "aspect") {
    f.aspect = aspectNamed(value);
  } else if (key == "letterbox") {
    f.letterbox = value == "1" || value == "yes";
  }
}

}  // namespace

Framing Framing::parse(std::string_view text) {
  Framing f = identity();
  // Items apply in order, so a later one overrides an earlier one with the same key, and unknown
  // keys have no effect.
  for (std::string_view item : pieces(text, ';')) {
    // Leading "=" signs are passed over; everything after the "=" that ends the key is the value.
    const size_t keyStart = item.find_first_not_of('=');
    if (keyStart == std::string_view::npos) continue;
    const size_t eq = item.find('=', keyStart);
    if (eq == std::string_view::npos || eq + 1 == item.size()) continue;
    applyItem(f, item.substr(keyStart, eq - keyStart), item.substr(eq + 1));
  }
  return f;
}

std::string signedDegreesText(double degrees) {
  if (std::isnan(degrees)) return "—°";
  const double n = std::round(degrees);  // halves away from zero
  // Also catches negative zero, so -0.4 prints without a sign.
  if (n == 0) return "0°";
  // Whole degrees are printed from the double itself, so no angle needs an integer conversion.
  const std::string magnitude = std::isinf(n) ? "∞" : base::formatFixed(std::abs(n), 0);
  return (n > 0 ? "+" : "\u2212") + magnitude + "°";
}

std::string zoomText(double zoom) {
  // Rounding comes before the whole-number test, so 1.96 prints as "2×" and 1.54 as "1,5×".
  const double z = std::round(zoom * 10) / 10;  // halves away from zero
  std::string text;
  if (!std::isfinite(z)) {
    text = "∞";
  } else if (z == std::trunc(z)) {
    text = base::formatFixed(z, 0);
  } else {
    text = base::formatFixed(z, 1);
    std::replace(text.begin(), text.end(), '.', ',');
  }
  return text + "×";
}

std::string Framing::summary() const {
  std::vector<std::string> parts;
  if (aspect != FrameAspect::libre) parts.emplace_back(label(aspect));
  if (const int q = reducedQuarter(); q != 0) parts.push_back(std::to_string(q * 90) + "°");
  // The threshold matches the rounding of the text, so a small angle is left out rather than shown
  // as "0°"; the zoom test below does the same for "1×".
  if (std::abs(straighten) >= 0.5) parts.push_back(signedDegreesText(straighten));
  if (std::abs(zoom - 1) >= 0.05) parts.push_back(zoomText(zoom));
  if (flipH) parts.emplace_back("↔");
  if (flipV) parts.emplace_back("↕");

  std::string out;
  // Only the first three parts are shown, so the order above is the order of priority and the
  // flips drop out first.
  for (size_t i = 0; i < parts.size() && i < 3; ++i) {
    if (i) out += " · ";
    out += parts[i];
  }
  return out;
}

}  // namespace tavelin

size_t std::hash<tavelin::Framing>::operator()(const tavelin::Framing& f) const noexcept {
  using tavelin::hashCombine;
  using tavelin::hashCombineNumber;
  size_t h = 0;
  hashCombineNumber(h, f.zoom);
  hashCombineNumber(h, f.panX);
  hashCombineNumber(h, f.panY);
  // Hashed unreduced, in line with operator==, for which quarter 0 and 4 differ. A field added to
  // the struct belongs here too.
  hashCombine(h, f.quarter);
  hashCombineNumber(h, f.straighten);
  hashCombine(h, f.flipH);
  hashCombine(h, f.flipV);
  hashCombine(h, tavelin::rawValue(f.aspect));
  hashCombine(h, f.letterbox);
  return h;
}
