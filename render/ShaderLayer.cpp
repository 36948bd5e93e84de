// The shader layer: the working space, the table of the ten kinds with their kernels and
// region-of-interest rules, the cell downscale, colour vectors and the noise texture.
#include "render/ShaderLayer.h"

#include <algorithm>
#include <cmath>

#include "model/FXCatalogue.h"
#include "platform/base/Resources.h"
#include "platform/gfx/Filters.h"
#include "platform/gfx/KernelLibrary.h"
#include "render/ShaderLayerKinds.h"
#include "render/kernels/KernelList.h"

namespace tavelin {

using gfx::Image;
using gfx::Rect;
using gfx::Vec4;

namespace {

constexpr double kLongSide = 1920;
const Rect kNoiseRect{-2, -2, 132, 132};

struct ShaderKind {
  LayerKind kind;
  gfx::GeneralKernelName kernel;
  ShaderRoi rule;
  shaderkinds::Builder build;
  int tileRows = 0;  // taller tiles asked of the engine (0: its choice)
};

// The print's dots span up to about 17 rows at its usual sizes: in tiles of 36 rows each is made
// about 1.5 times rather than 2.4, and a 1080-row frame still splits into 30 tiles.
constexpr int kPrintTileRows = 36;

constexpr ShaderKind kShaderKinds[] = {
    {LayerKind::papel, kernels::ps_paper, ShaderRoi::noise, shaderkinds::paper},
    {LayerKind::cristal, kernels::ps_fluted, ShaderRoi::whole, shaderkinds::fluted},
    {LayerKind::agua, kernels::ps_water, ShaderRoi::whole, shaderkinds::water},
    {LayerKind::tramado, kernels::ps_dither, ShaderRoi::whole, shaderkinds::dither},
    {LayerKind::semitono, kernels::ps_halftone, ShaderRoi::whole, shaderkinds::halftone},
    {LayerKind::cmyk, kernels::ps_cmyk, ShaderRoi::noise, shaderkinds::cmyk, kPrintTileRows},
    {LayerKind::lente, kernels::ps_lens, ShaderRoi::whole, shaderkinds::lens},
    {LayerKind::ascii, kernels::rt_ascii, ShaderRoi::cellsAndAtlas, shaderkinds::ascii},
    {LayerKind::crt, kernels::rt_crt, ShaderRoi::whole, shaderkinds::crt},
    {LayerKind::pixel, kernels::rt_pixel, ShaderRoi::cells, shaderkinds::pixel},
};

const ShaderKind* shaderKind(LayerKind kind) {
  for (const ShaderKind& k : kShaderKinds)
    if (k.kind == kind) return &k;
  return nullptr;
}

// Stored looks may hold anything: a value that is not finite reads as the kind's default (or 0),
// and every value stays within a bound where products of two remain finite.
constexpr double kBound = 1e9;
double finiteOr(double v, double fallback) { return std::isfinite(v) ? std::clamp(v, -kBound, kBound) : fallback; }

FXValues finiteParams(LayerKind kind, const FXValues& params) {
  const FXSpec* spec = fxSpec(kind);
  FXValues out = params;
  for (auto& [key, value] : out) {
    if (!std::isfinite(value)) {
      double fallback = spec ? fxValue(key, {}, spec->defaults) : 0;
      value = std::isfinite(fallback) ? fallback : 0;
    }
    value = std::clamp(value, -kBound, kBound);
  }
  return out;
}

gfx::RoiRule roiRule(ShaderRoi rule, const Rect& rect, const Rect& cells, const Rect& atlas) {
  switch (rule) {
    case ShaderRoi::whole:
      return gfx::roiFixed(rect);
    case ShaderRoi::noise:
      return [rect](int index, const Rect&) { return index == 0 ? rect : kNoiseRect; };
    case ShaderRoi::cellsAndAtlas: {
      const Rect grown = cells.insetBy(-1, -1);
      return [grown, atlas](int index, const Rect&) { return index == 0 ? grown : atlas; };
    }
    case ShaderRoi::cells:
      return gfx::roiFixed(cells.insetBy(-1, -1));
  }
  return gfx::roiFixed(rect);
}

}  // namespace

double shaderkinds::Inputs::P(std::string_view key) const {
  auto it = params.find(key);
  return it == params.end() ? 0 : it->second;
}

Vec4 shaderkinds::Inputs::color(std::string_view key) const { return colorVector(key, params); }

std::optional<ShaderWorkspace> shaderWorkspace(const Rect& e, std::optional<double> unit) {
  if (e.isEmpty() || e.isInfinite() || !(e.width > 1) || !(e.height > 1)) return std::nullopt;
  ShaderWorkspace ws;
  ws.s = std::min(1.0, kLongSide / std::max(e.width, e.height));
  // Whole pixels, halves away from zero.
  ws.w = std::round(e.width * ws.s);
  ws.h = std::round(e.height * ws.s);
  ws.u = unit && std::isfinite(*unit) && *unit > 0 ? *unit : std::min(ws.w, ws.h) * 2 / 1000;
  return ws;
}

Image applyShaderLayer(LayerKind kind, const Image& picture, const FXValues& params, std::optional<double> unit,
                       double t) {
  const Rect e = picture.extent();
  const FXSpec* spec = fxSpec(kind);
  const auto ws = shaderWorkspace(e, unit);
  if (!spec || !ws) return picture;

  FXValues merged = spec->defaults;
  for (const auto& [key, value] : params) merged.insert_or_assign(key, value);

  const Rect work{0, 0, ws->w, ws->h};
  Image scaled = picture.transformed(gfx::Affine::translation(-e.minX(), -e.minY()))
                     .transformed(gfx::Affine::scale(ws->s, ws->s))
                     .cropped(work);
  auto encoded = gfx::linearToSRGBToneCurve(scaled);
  Image input = (encoded ? *encoded : scaled).cropped(work);

  auto drawn = renderShaderEffect(kind, input, merged, work, t, ws->u);
  if (!drawn) return picture;

  // Every shader body writes opaque pixels over the whole working rectangle, so the drawing is
  // already flat: no composite over black, which would cost one more pass over every pixel.
  Image flat = drawn->cropped(work);
  auto linear = gfx::sRGBToneCurveToLinear(flat);
  Image back = (linear ? *linear : flat).cropped(work);
  return back.transformed(gfx::Affine::scale(1 / ws->s, 1 / ws->s))
      .transformed(gfx::Affine::translation(e.minX(), e.minY()))
      .cropped(e);
}

std::optional<ShaderCall> shaderCall(LayerKind kind, const Image& picture, const FXValues& params, const Rect& rect,
                                     double t, double u) {
  const ShaderKind* sk = shaderKind(kind);
  if (!sk) return std::nullopt;
  const FXValues finite = finiteParams(kind, params);
  shaderkinds::Inputs in{picture, finite, rect, finiteOr(t, 0), finiteOr(u, 0), std::min(rect.width, rect.height) / 1000};
  shaderkinds::Built built = sk->build(in);
  return ShaderCall{sk->kernel, std::move(built.args), sk->rule, rect,
                    roiRule(sk->rule, rect, built.cells, built.atlas), sk->tileRows};
}

std::optional<Image> renderShaderEffect(LayerKind kind, const Image& picture, const FXValues& params,
                                        const Rect& rect, double t, double u) {
  auto call = shaderCall(kind, picture, params, rect, t, u);
  if (!call) return std::nullopt;
  const gfx::GeneralKernel* kernel = gfx::kernel(call->kernel);
  if (!kernel) return std::nullopt;
  gfx::GeneralKernel tiled = *kernel;
  tiled.tileRows = call->tileRows;
  return gfx::apply(tiled, call->extent, call->roi, call->args);
}

Image downsampleToCells(const Image& picture, double cellWidth, double cellHeight) {
  const Rect e = picture.extent();
  // The cells that fit; a cell larger than the picture still leaves one cell of its average.
  const double nx = std::max(1.0, std::floor(e.width / cellWidth)), ny = std::max(1.0, std::floor(e.height / cellHeight));
  const double sy = std::max(1 / cellHeight, 1 / e.height), sx = std::max(1 / cellWidth, 1 / e.width);
  auto scaled = gfx::lanczosScaleTransform(picture.clampedToExtent().cropped(e), float(sy), float(sx / sy));
  if (!scaled) return picture.cropped({0, 0, std::max(1.0, std::floor(e.width)), std::max(1.0, std::floor(e.height))});
  return scaled->cropped({0, 0, nx, ny});
}

Vec4 colorVector(std::string_view key, const FXValues& params) {
  auto component = [&](const char* suffix, double missing) {
    std::string k(key);
    k += suffix;
    auto it = params.find(k);
    return it == params.end() ? missing : it->second;
  };
  return {component(".r", 0), component(".g", 0), component(".b", 0), component(".a", 1)};
}

Image loadPaperNoise(const std::optional<std::filesystem::path>& file) {
  if (file) {
    if (auto img = Image::fromFile(*file, gfx::ColorTag::raw); img && !img->isEmpty()) return img->clampedToExtent();
  }
  return Image::color({0.5, 0.5, 0.5, 1}).cropped({0, 0, 128, 128});
}

const Image& paperNoiseTexture() {
  static const std::optional<std::filesystem::path> paperNoiseURL = base::resourcePath("paper-noise.png");
  static const Image texture = loadPaperNoise(paperNoiseURL);
  return texture;
}

}  // namespace tavelin
