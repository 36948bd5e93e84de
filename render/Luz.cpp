// The luz layer: the face hint for the depth field, the packed depth scaled to the picture, and
// one rl_light pass with the three-light rig.
#include "render/Luz.h"

#include <algorithm>
#include <cmath>
#include <numbers>
#include <string>
#include <vector>

#include "capture/DepthField.h"
#include "model/FXTables.h"
#include "platform/base/Runtime.h"
#include "platform/gfx/KernelLibrary.h"
#include "render/kernels/KernelList.h"
#include "render/kernels/LightMath.h"

namespace tavelin {

using gfx::Affine;
using gfx::Arg;
using gfx::Image;
using gfx::Rect;
using gfx::Vec4;

namespace {

constexpr double kDegrees = std::numbers::pi / 180;

const gfx::GeneralKernel* rlLightKernel() {
  static const gfx::GeneralKernel* const kernel = gfx::kernel(kernels::rl_light);
  return kernel;
}

bool luzNoFace() {
  static const bool on = base::hasLaunchArgument("-luzNoFace");
  return on;
}

std::string key(std::string_view prefix, const char* suffix) { return std::string(prefix) + suffix; }

// A face key of the layer, when it holds one.
std::optional<double> faceValue(const FXValues& p, const char* k) {
  auto it = p.find(k);
  if (it == p.end()) return std::nullopt;
  return it->second;
}

// The wide depth around point (x, y) of the packed pictures (y up): the mean of the 5 × 5
// pixels there, read straight from the packed pixels; NaN when there are none.
double wideAt(const DepthField::Packed& packed, double x, double y) {
  const int w = int(packed.width), h = int(packed.height);
  if (!packed.widePixels || !std::isfinite(x) || !std::isfinite(y) || w <= 0 || h <= 0 ||
      packed.widePixels->size() < size_t(w) * size_t(h) * 4)
    return std::nan("");
  const int cx = std::clamp(int(std::floor(x)), 0, w - 1), row = std::clamp(h - 1 - int(std::floor(y)), 0, h - 1);
  double sum = 0;
  int n = 0;
  for (int r = std::max(0, row - 2); r <= std::min(h - 1, row + 2); ++r)
    for (int c = std::max(0, cx - 2); c <= std::min(w - 1, cx + 2); ++c, ++n)
      sum += (*packed.widePixels)[(size_t(r) * size_t(w) + size_t(c)) * 4];
  return n ? sum / n : std::nan("");
}

// What the kernel reads beside its arguments, and the height field it points into.
struct LightData {
  kernels::light::PackedScale scale;
  std::vector<float> surface, caster;
  std::shared_ptr<const std::vector<float>> geoPixels, widePixels;  // behind scale.geo, scale.wide
};

// The cells' heights over the whole picture, once a render, straight from the packed pixels (the
// kernel would sample them clamped just the same), rows spread over the engine's workers.
void fillHeightField(LightData& data, const LuzPlan& plan, const DepthField::Packed& packed) {
  namespace light = kernels::light;
  const int pw = int(packed.width), ph = int(packed.height);
  const size_t count = size_t(pw) * size_t(ph) * 4;
  if (!packed.geoPixels || !packed.widePixels || packed.geoPixels->size() < count ||
      packed.widePixels->size() < count)
    return;
  double args[40];
  for (size_t k = 0; k < plan.vectors.size(); ++k) {
    const Vec4& v = plan.vectors[k];
    args[4 * k] = v.x, args[4 * k + 1] = v.y, args[4 * k + 2] = v.z, args[4 * k + 3] = v.w;
  }
  const light::Rig g = light::readRig(args, data.scale);
  const int cell = light::cellSize(g.m);
  const light::Reach reach = light::reachOf(g, light::Shadow(g, cell), cell);
  // Row 0 of the packed pixels is the top; a sampler's rows go up.
  auto sampler = [&](const std::vector<float>& px) {
    return gfx::Sampler{px.data() + size_t(ph - 1) * size_t(pw) * 4, 0, 0, pw, ph, -ptrdiff_t(pw) * 4};
  };
  const gfx::Sampler geo = sampler(*packed.geoPixels), wide = sampler(*packed.widePixels);
  data.scale.geo = geo;
  data.scale.wide = wide;
  data.geoPixels = packed.geoPixels;
  data.widePixels = packed.widePixels;
  // Every cell a tile of the picture reads, and one more on each side.
  light::HeightField& f = data.scale.heights;
  f.i0 = -2 - reach.left;
  f.j0 = -2 - reach.down;
  f.w = (int(plan.w) + cell) / cell + reach.right + 3 - f.i0;
  f.h = (int(plan.h) + cell) / cell + reach.up + 3 - f.j0;
  data.surface.resize(size_t(f.w) * size_t(f.h));
  data.caster.resize(data.surface.size());
  const float sx = light::finiteOr(data.scale.sx, 1), sy = light::finiteOr(data.scale.sy, 1);
  constexpr int kRows = 8;
  gfx::Device::shared().parallelFor((f.h + kRows - 1) / kRows, [&](int band) {
    const int r0 = band * kRows, rows = std::min(kRows, f.h - r0);
    const size_t at = size_t(r0) * size_t(f.w);
    light::fillHeights(g, geo, wide, cell, sx, sy, f.i0, f.j0 + r0, f.w, rows, data.surface.data() + at,
                       data.caster.data() + at);
  });
  f.surface = data.surface.data();
  f.caster = data.caster.data();
}

}  // namespace

LightDirection lightDirection(const FXValues& P, std::string_view prefix, double roll) {
  const double az = luzParam(key(prefix, ".az"), P) * kDegrees, el = luzParam(key(prefix, ".el"), P) * kDegrees;
  const double A = std::sin(az) * std::cos(el), B = std::sin(el), C = std::cos(az) * std::cos(el);
  const double r = roll * kDegrees;
  return {A * std::cos(r) + B * std::sin(r), B * std::cos(r) - A * std::sin(r), C};
}

std::pair<Vec4, Vec4> lightVectors(std::string_view prefix, const FXValues& P, double roll) {
  const LightDirection d = lightDirection(P, prefix, roll);
  const double i = luzParam(key(prefix, ".int"), P);
  return {Vec4{d.x, d.y, d.z, luzParam(key(prefix, ".soft"), P)},
          Vec4{luzParam(key(prefix, ".r"), P) * i, luzParam(key(prefix, ".g"), P) * i,
               luzParam(key(prefix, ".b"), P) * i, 1}};
}

Rect expandedROI(int index, const Rect& rect, double margin) {
  return index == 0 ? rect : rect.insetBy(-margin, -margin);
}

LuzPlan planLuz(const Rect& e, const FXValues& params, bool noFace) {
  LuzPlan plan;
  if (!(e.width > 2) || !(e.height > 2) || !std::isfinite(e.width) || !std::isfinite(e.height) || e.isInfinite())
    return plan;
  plan.renders = true;
  // The layer's values over the defaults.
  FXValues P = luzDefaults();
  for (const auto& [k, v] : params) P[k] = v;
  const double W = std::round(e.width), H = std::round(e.height), m = std::min(W, H);
  plan.w = W;
  plan.h = H;
  plan.m = m;

  const double fw = faceValue(P, "fw").value_or(0), fx = faceValue(P, "fx").value_or(0.5),
               fy = faceValue(P, "fy").value_or(0.42);
  const std::optional<double> fh = faceValue(P, "fh");
  // The face values run from the top; the centre is in pixels from the bottom.
  const double cx = (0.5 + (fx - 0.5) * fw) * W;
  const double cy = (1 - (0.42 + (fy - 0.42) * fw)) * H;
  if (fw > 0.3 && !noFace && fh && *fh > 0.02) {
    // A 518:392 rectangle around the face, as the depth field's grid is shaped.
    const double ch = std::min(*fh * m * 1.6, H), cw = ch * 518 / 392;
    plan.faceHint = Rect{(cx - cw / 2) / W, (cy - ch / 2) / H, cw / W, ch / H};
  }

  const double roll = faceValue(P, "froll").value_or(0) * fw;
  const double radius = (fh ? std::max(*fh, 0.12) : 0.3) * m * 2.4;
  const auto [keyDir, keyColour] = lightVectors("k", P, roll);
  const auto [fillDir, fillColour] = lightVectors("f", P, roll);
  const auto [rimDir, rimColour] = lightVectors("r", P, roll);
  const double shadowLen = 0.07 * m * (luzParam("sombra", P) + 0.4);
  const double relief = luzParam("relieve", P) * m * 1.6;
  const double focus = std::max(0.4, fw) * luzParam("foco", P);
  plan.vectors = {
      Vec4{W, H, m, relief},
      Vec4{cx, cy, radius, focus},
      Vec4{luzParam("amb", P), luzParam("fondo", P), luzParam("sombra", P), luzParam("suave", P) * 6 + 0.5},
      Vec4{0.25, luzParam("brillo", P), shadowLen, luzParam("normales", P)},
      keyDir,
      keyColour,
      fillDir,
      fillColour,
      rimDir,
      rimColour,
  };
  plan.margin = 0.03 * m + shadowLen + 4;
  return plan;
}

Image renderLuz(const Image& picture, const FXValues& params) {
  const Rect e = picture.extent();
  const LuzPlan plan = planLuz(e, params, luzNoFace());
  if (!plan.renders || !rlLightKernel()) return picture;
  const Rect frame{0, 0, plan.w, plan.h};
  const Image src = picture.transformed(Affine::translation(-e.minX(), -e.minY())).cropped(frame);

  // Every render names the face (or none) for the depth field's next pass.
  DepthField& depth = DepthField::current();
  depth.setFaceHint(plan.faceHint);
  const std::optional<DepthField::Packed> packed = depth.packedFor(src);
  if (!packed || !(packed->width > 0) || !(packed->height > 0)) return picture;

  // The packed pictures go to the kernel as they are, clamped, with the scale Tp from the picture
  // to them: the kernel samples them where it needs them, so that they are never re-rendered at
  // the picture's size (a transform feeding a general kernel would be, every frame).
  auto data = std::make_shared<LightData>();
  kernels::light::PackedScale* scale = &data->scale;
  scale->sx = packed->width / plan.w;
  scale->sy = packed->height / plan.h;
  scale->faceWide = wideAt(*packed, plan.vectors[1].x * scale->sx, plan.vectors[1].y * scale->sy);
  fillHeightField(*data, plan, *packed);
  std::vector<Arg> args{src.clampedToExtent(), packed->geo.clampedToExtent(), packed->wide.clampedToExtent()};
  for (const Vec4& v : plan.vectors) args.emplace_back(v);
  const double margin = plan.margin, sx = scale->sx, sy = scale->sy;
  // With the packed pixels in hand the kernel reads them there: the engine copies none of them.
  const bool direct = scale->geo.data && scale->wide.data;
  const gfx::RoiRule roi = [margin, sx, sy, direct](int index, const Rect& r) {
    const Rect grown = expandedROI(index, r, margin);
    if (index == 0) return grown;
    if (direct) return Rect{0, 0, 1, 1};
    // In the packed pictures' pixels, with the neighbours that bilinear sampling reads.
    return Rect{grown.x * sx, grown.y * sy, grown.width * sx, grown.height * sy}.insetBy(-2, -2);
  };
  const std::optional<Image> lit =
      gfx::apply(*rlLightKernel(), frame, roi, args, std::shared_ptr<const kernels::light::PackedScale>(data, scale));
  const Image result = lit ? *lit : src;
  return result.clampedToExtent().cropped(frame).transformed(Affine::translation(e.minX(), e.minY()));
}

gfx::Point lightDiscPoint(double az, double el) {
  const double a = az * kDegrees, e = el * kDegrees;
  const double A = std::sin(a) * std::cos(e), S = std::sin(e), Z = std::cos(a) * std::cos(e);
  const double rho = std::hypot(A, S);
  if (Z >= 0) return {A, -S};
  if (rho < 0.000001) return {0, -2};
  const double k = (2 - std::sqrt(std::max(1 - Z * Z, 0.0))) / rho;
  return {A * k, -S * k};
}

std::pair<double, double> lightAngles(double x, double y) {
  const double c = std::hypot(x, y);
  double vx = x, vy = -y, z;
  if (c <= 1) {
    z = std::sqrt(std::max(1 - c * c, 0.0));
  } else {
    const double t = c <= 2 ? 2 - c : 0;
    z = -std::sqrt(std::max(1 - t * t, 0.0));
    vx *= t / c;
    vy *= t / c;
  }
  const double n = 1 / std::sqrt(vx * vx + vy * vy + z * z);
  return {std::atan2(n * vx, n * z) / kDegrees, std::asin(std::clamp(n * vy, -1.0, 1.0)) / kDegrees};
}

}  // namespace tavelin
