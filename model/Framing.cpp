// Framing geometry: aspects, crop and output sizes, the source-to-output transform, pan, and the
// framing's text form and summary.
#include "model/Framing.h"

#include <algorithm>
#include <array>
#include <charconv>
#include <cmath>
#include <numbers>

#include "model/Hash.h"

namespace tavelin {

namespace {

struct AspectInfo {
  FrameAspect aspect;
  std::string_view raw, label;
  double ratio;  // 0 for libre
};

constexpr std::array<AspectInfo, 7> kAspects = {{
    {FrameAspect::libre, "libre", "libre", 0},
    {FrameAspect::w16h9, "16:9", "16:9", 16.0 / 9.0},
    {FrameAspect::w9h16, "9:16", "9:16", 9.0 / 16.0},
    {FrameAspect::w4h3, "4:3", "4:3", 4.0 / 3.0},
    {FrameAspect::square, "1:1", "1:1", 1},
    {FrameAspect::w4h5, "4:5", "4:5", 0.8},
    {FrameAspect::scope, "2,39:1", "2,39", 2.39},
}};

constexpr bool rowsInOrder() {
  for (size_t i = 0; i < kAspects.size(); ++i)
    if (static_cast<size_t>(kAspects[i].aspect) != i) return false;
  return true;
}
static_assert(rowsInOrder());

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
  return std::max(2.0, 2 * std::floor(x / 2));
}

int Framing::reducedQuarter() const {
  const int64_t r = quarter % 4;
  return static_cast<int>(r < 0 ? r + 4 : r);
}

bool Framing::isIdentity() const {
  return std::abs(zoom - 1) < 0.005 && std::abs(panX) < 0.001 && std::abs(panY) < 0.001 &&
         reducedQuarter() == 0 && std::abs(straighten) < 0.05 && !flipH && !flipV &&
         aspect == FrameAspect::libre;
}

FrameSize Framing::cropSize(double width, double height) const {
  double sw = width, sh = height;
  if (reducedQuarter() % 2 == 1) std::swap(sw, sh);
  const std::optional<double> r = ratio(aspect);
  if (!r) return {evenSize(sw), evenSize(sh)};
  if (sw / sh > *r) return {evenSize(*r * sh), evenSize(sh)};
  return {evenSize(sw), evenSize(sw / *r)};
}

FrameSize Framing::outputSize(double width, double height) const {
  const FrameSize crop = cropSize(width, height);
  if (aspect == FrameAspect::scope && letterbox) return {crop.width, evenSize(crop.width * 9 / 16)};
  return crop;
}

}  // namespace tavelin

size_t std::hash<tavelin::Framing>::operator()(const tavelin::Framing& f) const noexcept {
  using tavelin::hashCombine;
  using tavelin::hashCombineNumber;
  size_t h = 0;
  hashCombineNumber(h, f.zoom);
  hashCombineNumber(h, f.panX);
  hashCombineNumber(h, f.panY);
  hashCombine(h, f.quarter);
  hashCombineNumber(h, f.straighten);
  hashCombine(h, f.flipH);
  hashCombine(h, f.flipV);
  hashCombine(h, tavelin::rawValue(f.aspect));
  hashCombine(h, f.letterbox);
  return h;
}
