// The engine's own built-in filters: dissolve, blur, colour cube, sRGB curves, scaling, average.
#include "platform/gfx/Filters.h"

#include <array>

#include "platform/gfx/ColorCube.h"
#include "platform/gfx/Kernel.h"
#include "platform/gfx/detail/Nodes.h"
#include "platform/gfx/SRGBTables.h"

namespace tavelin::gfx {

namespace {

// Filters that read their whole input hold it in memory at once: 2^26 pixels (1 GiB of floats).
constexpr double kMaxWholeInput = double(1 << 26);

void dissolveBody(const ColorSpan& s) {
  const float t = float(s.args[0]), u = 1.0f - t;
  const float* a = s.in[0];
  const float* b = s.in[1];
  for (int i = 0; i < s.n * 4; ++i) s.out[i] = a[i] * u + b[i] * t;
}

template <bool kEncode>
void curveBody(const ColorSpan& s) {
  const SRGBTables& t = SRGBTables::get();
  const float* p = s.in[0];
  float* o = s.out;
  for (int i = 0; i < s.n; ++i, p += 4, o += 4) {
    float a = p[3];
    if (a == 1) {  // opaque: nothing to unpremultiply
      for (int c = 0; c < 3; ++c) o[c] = kEncode ? t.encodeFast(p[c]) : t.decodeFast(p[c]);
    } else {
      float inv = a != 0 ? 1.0f / a : 0.0f;
      for (int c = 0; c < 3; ++c) o[c] = (kEncode ? t.encodeFast(p[c] * inv) : t.decodeFast(p[c] * inv)) * a;
    }
    o[3] = a;
  }
}

std::optional<Image> applyColor(const char* name, ColorKernelBody body, const char* sig, const Rect& extent,
                                std::initializer_list<Arg> args, std::shared_ptr<const void> user = {}) {
  ColorKernel k{name, body, sig};
  return apply(k, extent, std::span<const Arg>(args.begin(), args.size()), std::move(user));
}

}  // namespace

std::optional<Image> dissolveTransition(const Image& input, const Image& target, float time) {
  if (!std::isfinite(time)) return std::nullopt;
  float t = std::clamp(time, 0.0f, 1.0f);
  if (t == 0) return input;
  if (t == 1) return target;
  Rect e = input.extent().unionWith(target.extent());
  if (e.isEmpty()) return Image();
  return applyColor("dissolve", dissolveBody, "iif", e, {input, target, double(t)});
}

Image Image::gaussianBlurred(double sigma) const {
  if (!(sigma > 0) || !std::isfinite(sigma) || isEmpty()) return *this;
  if (node_->uniform()) return *this;
  return Image(detail::makeBlur(node_, std::min(sigma, 1e6)));
}

std::optional<Image> gaussianBlur(const Image& input, float radius) {
  if (!std::isfinite(radius) || radius < 0 || input.isEmpty()) return std::nullopt;
  return input.gaussianBlurred(radius);
}

std::optional<Image> colorCubeWithColorSpace(const Image& input, int size,
                                             std::shared_ptr<const std::vector<float>> data) {
  if (size < 2 || size > 256 || !data || data->size() != size_t(size) * size_t(size) * size_t(size) * 4)
    return std::nullopt;
  if (input.isEmpty()) return std::nullopt;
  auto cube = std::make_shared<ColorCube>(ColorCube{size, std::move(data)});
  return applyColor("colorCube", ColorCube::body(), "i", input.extent(), {input}, cube);
}

std::optional<Image> linearToSRGBToneCurve(const Image& input) {
  if (input.isEmpty()) return std::nullopt;
  // Encoded values already at hand (an sRGB source, a decoding curve's input) are read as they are.
  if (NodePtr e = input.node()->encoded()) return Image(e);
  return applyColor("linearToSRGB", curveBody<true>, "i", input.extent(), {input});
}

std::optional<Image> sRGBToneCurveToLinear(const Image& input) {
  if (input.isEmpty()) return std::nullopt;
  return Image(detail::makeDecodeCurve(input.node(), curveBody<false>));
}

std::optional<Image> lanczosScaleTransform(const Image& input, float scale, float aspectRatio) {
  Rect e = input.extent();
  if (e.isEmpty() || e.isInfinite() || !(scale > 0) || !(aspectRatio > 0) || !std::isfinite(scale) ||
      !std::isfinite(aspectRatio))
    return std::nullopt;
  double sx = double(scale) * aspectRatio, sy = scale;
  Rect src = e.integral();
  if (src.width * src.height > kMaxWholeInput) return std::nullopt;
  double w = std::round(src.width * sx), h = std::round(src.height * sy);
  if (!(w >= 1) || !(h >= 1) || w > 65536 || h > 65536) return std::nullopt;
  Rect out{std::round(src.x * sx), std::round(src.y * sy), w, h};
  if (out.isEmpty()) return std::nullopt;
  return Image(detail::makeLanczos(input.node(), out, sx, sy));
}

std::optional<Image> areaAverage(const Image& input, const Rect& rect) {
  if (rect.isEmpty() || rect.isInfinite() || input.isEmpty()) return std::nullopt;
  Rect r = rect.integral();
  if (r.width * r.height > kMaxWholeInput) return std::nullopt;
  return Image(detail::makeAreaAverage(input.node(), r));
}

}  // namespace tavelin::gfx
