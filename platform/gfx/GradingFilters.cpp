// The built-in filters of the grading chain: colour adjustments as fusing colour kernels, and
// the blur-based filters (highlight and shadow, bloom, masked variable blur, guided filter).
#include <algorithm>
#include <cmath>
#include <initializer_list>

#include "platform/gfx/Filters.h"
#include "platform/gfx/GradingKernels.h"
#include "platform/gfx/Kernel.h"

namespace tavelin::gfx {

namespace {

using namespace grading;

#if defined(__x86_64__)
// The same row body built for AVX2 and FMA, eight lanes at a time, with everything it calls
// inlined.
template <ColorKernelBody Body>
__attribute__((target("avx2,fma"), flatten)) void wideBody(const ColorSpan& s) {
  Body(s);
}
// And with AVX-512's eight-lane forms too: one instruction for a two-register table shuffle or a
// bit select, where AVX2 takes three or four.
template <ColorKernelBody Body>
__attribute__((target("avx2,fma,avx512f,avx512vl,avx512bw,avx512dq"), flatten)) void widestBody(const ColorSpan& s) {
  Body(s);
}
#endif

// The kernel runs the widest build of its body that the processor has.
template <ColorKernelBody Body>
ColorKernel colorKernel(const char* name, const char* signature) {
#if defined(__x86_64__)
  if (__builtin_cpu_supports("avx512f") && __builtin_cpu_supports("avx512vl") && __builtin_cpu_supports("avx512bw") &&
      __builtin_cpu_supports("avx512dq"))
    return ColorKernel{name, widestBody<Body>, signature};
  if (__builtin_cpu_supports("avx2") && __builtin_cpu_supports("fma")) return ColorKernel{name, wideBody<Body>, signature};
#endif
  return ColorKernel{name, Body, signature};
}

// The same for a general kernel's tile body.
#if defined(__x86_64__)
template <GeneralKernelBody Body>
__attribute__((target("avx2,fma"), flatten)) void wideTile(const GeneralTile& t) {
  Body(t);
}
#endif

template <GeneralKernelBody Body>
GeneralKernel generalKernel(const char* name, const char* signature) {
#if defined(__x86_64__)
  if (__builtin_cpu_supports("avx2") && __builtin_cpu_supports("fma")) return GeneralKernel{name, wideTile<Body>, signature};
#endif
  return GeneralKernel{name, Body, signature};
}

// A normalised Gaussian of `sigma` over taps 0 … radius (one side; the centre first).
std::vector<float> gaussianTaps(double sigma, int radius) {
  std::vector<float> w(size_t(radius) + 1);
  double sum = 0;
  for (int i = 0; i <= radius; ++i) {
    const double v = std::exp(-0.5 * i * i / (sigma * sigma));
    w[size_t(i)] = float(v);
    sum += i == 0 ? v : 2 * v;
  }
  for (float& v : w) v = float(v / sum);
  return w;
}

bool finite(std::initializer_list<double> values) {
  for (double v : values) {
    if (!std::isfinite(v)) return false;
  }
  return true;
}

bool finite(const Vec4& v) { return finite({v.x, v.y, v.z, v.w}); }

// A per-pixel filter over the input's extent.
std::optional<Image> perPixel(const ColorKernel& kernel, const Image& input, std::initializer_list<Arg> rest,
                              std::shared_ptr<const void> user = {}) {
  if (input.isEmpty()) return std::nullopt;
  std::vector<Arg> args{input};
  args.insert(args.end(), rest.begin(), rest.end());
  return apply(kernel, input.extent(), args, std::move(user));
}

std::optional<Image> matrix3(const Image& input, const Matrix3& m) {
  static const ColorKernel kernel = colorKernel<matrix3Body>("matrix3", "ifffffffff");
  std::initializer_list<Arg> rest = {m[0], m[1], m[2], m[3], m[4], m[5], m[6], m[7], m[8]};
  return perPixel(kernel, input, rest);
}

}  // namespace

// c' = c · 2^EV in linear light.
std::optional<Image> exposureAdjust(const Image& input, float ev) {
  static const ColorKernel kernel = colorKernel<scaleBody>("exposure", "if");
  if (!std::isfinite(ev)) return std::nullopt;
  return perPixel(kernel, input, {std::exp2(double(ev))});
}

// On encoded values: mix with luma by saturation, add brightness, scale around 0.5 by contrast.
std::optional<Image> colorControls(const Image& input, float saturation, float brightness, float contrast) {
  static const ColorKernel kernel = colorKernel<colorControlsBody>("colorControls", "ifff");
  if (!finite({saturation, brightness, contrast})) return std::nullopt;
  return perPixel(kernel, input, {double(saturation), double(brightness), double(contrast)});
}

// Bradford adaptation from the neutral's white to the target neutral's white, each a point on
// the Planckian locus moved off it by its tint.
std::optional<Image> temperatureAndTint(const Image& input, Point neutral, Point targetNeutral) {
  if (!finite({neutral.x, neutral.y, targetNeutral.x, targetNeutral.y})) return std::nullopt;
  return matrix3(input, whiteAdaptation(neutral.x, neutral.y, targetNeutral.x, targetNeutral.y));
}

// Local tone mapping around the Gaussian local mean (sigma = radius) of the encoded luminance.
std::optional<Image> highlightShadowAdjust(const Image& input, float radius, float shadowAmount,
                                           float highlightAmount) {
  static const ColorKernel lumaKernel = colorKernel<localLumaBody>("localLuma", "i");
  static const ColorKernel kernel = colorKernel<highlightShadowBody>("highlightShadow", "iiff");
  if (input.isEmpty() || !finite({radius, shadowAmount, highlightAmount})) return std::nullopt;
  auto lum = perPixel(lumaKernel, input, {});
  if (!lum) return std::nullopt;
  Image mean = radius > 0 ? lum->clampedToExtent().gaussianBlurred(radius) : *lum;
  return apply(kernel, input.extent(),
               std::initializer_list<Arg>{input, mean, double(shadowAmount), double(highlightAmount)});
}

// A monotone cubic through the points, on each encoded channel.
std::optional<Image> toneCurve(const Image& input, const Point points[5]) {
  static const ColorKernel kernel = colorKernel<toneCurveBody>("toneCurve", "i");
  double xs[ToneCurveData::kPoints], ys[ToneCurveData::kPoints];
  for (int i = 0; i < ToneCurveData::kPoints; ++i) {
    xs[i] = points[i].x;
    ys[i] = points[i].y;
  }
  auto curve = std::make_shared<ToneCurveData>();
  if (!curve->build(xs, ys)) return std::nullopt;
  return perPixel(kernel, input, {}, curve);
}

// Rotation of the linear colour about the grey axis by `angle` radians.
std::optional<Image> hueAdjust(const Image& input, float angle) {
  if (!std::isfinite(angle)) return std::nullopt;
  return matrix3(input, hueRotation(angle));
}

// mix(c, sepia matrix · c, intensity) on encoded values.
std::optional<Image> sepiaTone(const Image& input, float intensity) {
  static const ColorKernel kernel = colorKernel<sepiaBody>("sepiaTone", "if");
  if (!std::isfinite(intensity)) return std::nullopt;
  return perPixel(kernel, input, {double(intensity)});
}

// Encoded luma through a fixed S-curve, as grey.
std::optional<Image> photoEffectNoir(const Image& input) {
  static const ColorKernel kernel = colorKernel<noirBody>("photoEffectNoir", "i");
  return perPixel(kernel, input, {});
}

// c'_k = dot(c, vector_k) + bias_k on unpremultiplied linear values.
std::optional<Image> colorMatrix(const Image& input, const Vec4& r, const Vec4& g, const Vec4& b, const Vec4& a,
                                 const Vec4& bias) {
  static const ColorKernel kernel = colorKernel<colorMatrixBody>("colorMatrix", "ivvvvv");
  for (const Vec4* v : {&r, &g, &b, &a, &bias}) {
    if (!finite(*v)) return std::nullopt;
  }
  return perPixel(kernel, input, {r, g, b, a, bias});
}

// c' = c · max(0, 1 − intensity · smoothstep(radius (1 − falloff), radius (1 + falloff), d)).
std::optional<Image> vignetteEffect(const Image& input, Point center, float radius, float intensity,
                                    float falloff) {
  static const ColorKernel kernel = colorKernel<vignetteBody>("vignetteEffect", "ifffff");
  if (!finite({center.x, center.y, radius, intensity, falloff})) return std::nullopt;
  double f = std::clamp(double(falloff), 0.0, 1.0), rad = std::max(double(radius), 0.0);
  return perPixel(kernel, input, {center.x, center.y, rad * (1 - f), rad * (1 + f), double(intensity)});
}

// The picture's Gaussian blur (sigma = radius) screened over it by intensity; the extent grows
// like the blur's.
std::optional<Image> bloom(const Image& input, float radius, float intensity) {
  static const ColorKernel kernel = colorKernel<bloomBody>("bloom", "iif");
  if (input.isEmpty() || !finite({radius, intensity})) return std::nullopt;
  Image glow = input.gaussianBlurred(radius);
  Rect extent = glow.extent().unionWith(input.extent());
  return apply(kernel, extent, std::initializer_list<Arg>{input, glow, double(intensity)});
}

// The W3C soft-light blend of encoded, unpremultiplied values, composited over the union.
std::optional<Image> softLightBlendMode(const Image& input, const Image& background) {
  static const ColorKernel kernel = colorKernel<softLightBody>("softLightBlendMode", "ii");
  Rect extent = input.extent().unionWith(background.extent());
  if (extent.isEmpty()) return std::nullopt;
  return apply(kernel, extent, std::initializer_list<Arg>{input, background});
}

// mix(colour0, colour1, smoothstep(t)), t the clamped projection onto point0 → point1; colours are
// working-space values (linear, premultiplied). Nothing when the two points coincide.
std::optional<Image> smoothLinearGradient(Point point0, Point point1, const Vec4& color0, const Vec4& color1) {
  static const ColorKernel kernel = colorKernel<gradientBody>("smoothLinearGradient", "ffffvv");
  if (!finite({point0.x, point0.y, point1.x, point1.y}) || !finite(color0) || !finite(color1)) return std::nullopt;
  double dx = point1.x - point0.x, dy = point1.y - point0.y, len2 = dx * dx + dy * dy;
  double ux = dx / len2, uy = dy / len2;
  if (!(len2 > 0) || !finite({len2, ux, uy})) return std::nullopt;
  return apply(kernel, Rect::infinite(), std::initializer_list<Arg>{point0.x, point0.y, ux, uy, color0, color1});
}

namespace {

// One masked blur as a reduced batch makes it.
struct ReducedJob {
  Image input;   // what is blurred: the output is its extent, or `part` of it
  Image source;  // what the levels read of it: the input itself, or the picture it crops
  Image mask;    // the mask picture, when there is no ramp
  std::optional<Ramp> ramp;
  std::optional<RampTint> tint;
  std::optional<Rect> part;
};

// Masked blurs made at 1/f of their inputs' size: each input averaged over f × f blocks, each
// level blurred there and the levels blended by the mask there too; that blend scaled back up
// bilinearly and mixed with the sharp picture by the mask at full size. Two general kernels
// for all of them (rows, then columns with everything after them), so that small blurs share
// their passes. Outside an input counts as transparent, as in the direct blurs. A source that
// is not the input itself is read only inside the input's extent, so that a crop need not be
// copied first. With a ramp the mask is computed where it is read, and a tint may be laid over
// in the same pass. Nothing at all when one of them cannot be made.
std::optional<std::vector<Image>> reducedMaskedBlurs(std::span<const ReducedJob> jobs, double radius, int halvings) {
  const int f = 1 << halvings;
  const size_t n = jobs.size();
  auto batch = std::make_shared<ReducedBatch>();
  // The levels' kernels, the same for every blur of this radius. The block averages and the
  // bilinear way back add `own` of variance (in input pixels²).
  ReducedLevels common;
  common.f = f;
  const double own = (double(f) * f - 1) / 12 + double(f) * f / 6;
  for (int l = 0; l < ReducedLevels::kCount; ++l) {
    const double sigma = radius * kBlurLevels[l + 1];
    const double reduced = std::sqrt(std::max(sigma * sigma - own, 0.25 * f * f)) / f;
    common.radius[l] = std::max(1, int(std::ceil(4 * reduced)));
    common.taps[l] = gaussianTaps(reduced, common.radius[l]);
  }
  const int R = common.reach();
  int rows = 0, outRows = 0, packedWidth = 0;
  int outX0 = std::numeric_limits<int>::max(), outX1 = std::numeric_limits<int>::min();
  std::vector<Arg> rowsArgs, outputArgs(1), maskArgs;
  for (const ReducedJob& job : jobs) {
    ReducedBatch::Blur& b = batch->blurs.emplace_back();
    ReducedLevels& L = b.L;
    L = common;
    if (job.ramp) L.ramp = *job.ramp;
    if (job.ramp && job.tint) {
      L.tint = float(std::min(1.0, job.tint->strength));
      for (int c = 0; c < 4; ++c) L.colour[c] = float((&job.tint->colour.x)[c]);
    }
    const Rect e = job.input.extent();
    const Rect o = job.part ? job.part->intersection(e) : e;
    const double bx0 = std::floor(e.minX() / f), by0 = std::floor(e.minY() / f);
    const double bx1 = std::ceil(e.maxX() / f), by1 = std::ceil(e.maxY() / f);
    if (!finite({bx0, by0, bx1, by1}) || bx1 - bx0 > 1e6 || by1 - by0 > 1e6 || o.isEmpty() || !finite({o.x, o.y, o.width, o.height}))
      return std::nullopt;
    L.ex0 = int(std::floor(e.minX()));
    L.ey0 = int(std::floor(e.minY()));
    L.ex1 = int(std::ceil(e.maxX()));
    L.ey1 = int(std::ceil(e.maxY()));
    L.x0 = int(bx0) - R;
    L.width = int(bx1 - bx0) + 2 * R;
    L.by0 = int(by0);
    L.by1 = int(by1);
    b.ox0 = int(std::floor(o.minX()));
    b.oy0 = int(std::floor(o.minY()));
    b.ox1 = int(std::ceil(o.maxX()));
    b.oy1 = int(std::ceil(o.maxY()));
    b.rows0 = rows;
    b.out0 = outRows;
    rows += b.packedRows();
    outRows += b.outRows();
    packedWidth = std::max(packedWidth, 3 * L.width);
    outX0 = std::min(outX0, b.ox0);
    outX1 = std::max(outX1, b.ox1);
    rowsArgs.emplace_back(job.source);
    outputArgs.emplace_back(job.source);
    if (!job.ramp) {
      b.mask = int(1 + n + maskArgs.size());
      maskArgs.emplace_back(job.mask);
    }
  }
  outputArgs.insert(outputArgs.end(), maskArgs.begin(), maskArgs.end());
  std::shared_ptr<const ReducedBatch> shared = batch;
  // Blur k's own part of a stacked rectangle: its rows of it, in its own coordinates.
  auto ownRows = [](const Rect& d, int first, int count, int dx, int dy, int& x0, int& y0, int& x1, int& y1) {
    y0 = std::max(int(std::floor(d.minY())), first);
    y1 = std::min(int(std::ceil(d.maxY())), first + count);
    x0 = int(std::floor(d.minX())) + dx;
    x1 = int(std::ceil(d.maxX())) + dx;
    y0 += dy;
    y1 += dy;
    return y0 < y1 && x0 < x1;
  };
  const RoiRule rowsRoi = [shared, f, ownRows](int i, const Rect& d) {
    const ReducedBatch::Blur& b = shared->blurs[size_t(i)];
    int x0, y0, x1, y1, lo, hi;
    if (!ownRows(d, b.rows0, b.packedRows(), b.dx(), b.dy(), x0, y0, x1, y1)) return Rect{};
    if (!b.L.sourceColumns(x0, x1, lo, hi)) return Rect{};
    const Rect e{double(b.L.ex0), double(b.L.ey0), double(b.L.ex1 - b.L.ex0), double(b.L.ey1 - b.L.ey0)};
    return Rect{double(lo) * f, double(y0) * f, double(hi - lo) * f, double(y1 - y0) * f}.intersection(e);
  };
  // An output's pixels read the blocks around them, those blocks' columns R blocks up and down,
  // the sharp picture at the same pixels and the mask one pixel round them.
  const RoiRule outputRoi = [shared, f, R, n, ownRows](int i, const Rect& d) {
    Rect need;
    for (size_t k = 0; k < n; ++k) {
      const ReducedBatch::Blur& b = shared->blurs[k];
      const bool packed = i == 0, picture = size_t(i) == 1 + k, mask = i == b.mask;
      if (!packed && !picture && !mask) continue;
      int x0, y0, x1, y1;
      if (!ownRows(d, b.out0, b.outRows(), 0, b.outDy(), x0, y0, x1, y1)) continue;
      x0 = std::max(x0, b.ox0);
      x1 = std::min(x1, b.ox1);
      if (x0 >= x1) continue;
      Rect r;
      if (packed) {
        const int i0 = reducedBlockBelow(x0, f), i1 = reducedBlockBelow(x1 - 1, f) + 2;
        const int j0 = reducedBlockBelow(y0, f), j1 = reducedBlockBelow(y1 - 1, f) + 2;
        r = Rect{double(i0 - b.dx()), double(j0 - R - b.dy()), double(i1 - i0 + 2 * b.L.width), double(j1 - j0 + 2 * R)};
      } else {
        r = Rect{double(x0), double(y0), double(x1 - x0), double(y1 - y0)};
        if (mask) r = r.insetBy(-1, -1);
      }
      need = need.isEmpty() ? r : need.unionWith(r);
    }
    return need;
  };
  const GeneralKernel rowsKernel = generalKernel<reducedBatchRowsBody>("maskedVariableBlurRows", std::string(n, 'i').c_str());
  const GeneralKernel outputKernel =
      generalKernel<reducedBatchOutputBody>("maskedVariableBlurOutput", std::string(outputArgs.size(), 'i').c_str());
  auto packed = apply(rowsKernel, Rect{0, 0, double(packedWidth), double(rows)}, rowsRoi, rowsArgs, shared);
  if (!packed) return std::nullopt;
  outputArgs[0] = *packed;
  auto stacked = apply(outputKernel, Rect{double(outX0), 0, double(outX1 - outX0), double(outRows)}, outputRoi,
                       outputArgs, shared);
  if (!stacked) return std::nullopt;
  std::vector<Image> out;
  for (size_t k = 0; k < n; ++k) {
    const ReducedBatch::Blur& b = batch->blurs[k];
    const Rect e = jobs[k].input.extent();
    const Rect o = jobs[k].part ? jobs[k].part->intersection(e) : e;
    out.push_back(stacked->cropped(o.offsetBy(0, -b.outDy())).transformed(Affine::translation(0, b.outDy())));
  }
  return out;
}

// Halvings before a masked blur's levels: each level's sigma stays at 1.5 or more of the
// reduced pixels; none for small radii, where the direct blurs are cheap.
int maskedBlurHalvings(double radius) {
  const double smallest = radius * kBlurLevels[1];
  if (!(smallest >= 3)) return 0;
  return std::clamp(int(std::floor(std::log2(smallest / 1.5))), 1, 4);
}

// The direct form: the input and its blurred levels blended by the mask picture at full size,
// and the tint blended in through its own mask picture.
std::optional<Image> directMaskedBlur(const Image& input, const Image& mask, const std::optional<RampTint>& tint,
                                      const Image& tintMask, float radius) {
  static const ColorKernel kernel = colorKernel<maskedBlurBody>("maskedVariableBlur", "iiiii");
  static_assert(kBlurLevelCount == 4, "the signature names one picture per level and the mask");
  std::vector<Arg> args{input};
  for (size_t l = 1; l < std::size(kBlurLevels); ++l) args.emplace_back(input.gaussianBlurred(double(radius) * kBlurLevels[l]));
  args.emplace_back(mask);
  auto blurred = apply(kernel, input.extent(), args);
  if (!blurred || !tint) return blurred;
  return blendWithMask(Image::color(tint->colour).cropped(input.extent()), *blurred, tintMask);
}

// A ramp given by numbers, made ready: the ramp itself, and drawn (black to grey g, cropped to
// its rectangle; a flat grey when the points coincide) for the direct form.
struct PreparedRamp {
  Ramp ramp;
  Image mask, tintMask;
};
std::optional<PreparedRamp> prepareRamp(const RampMask& mask, const std::optional<RampTint>& tint) {
  const Point p0 = mask.point0, p1 = mask.point1;
  if (!finite({p0.x, p0.y, p1.x, p1.y}) || mask.rect.isEmpty()) return std::nullopt;
  if (tint && (!finite(tint->colour) || !std::isfinite(tint->strength))) return std::nullopt;
  const bool flat = p0.x == p1.x && p0.y == p1.y;
  auto drawn = [&](double g) -> std::optional<Image> {
    const Vec4 grey{g, g, g, 1};
    if (flat) return Image::color(grey).cropped(mask.rect);
    auto ramp = smoothLinearGradient(p0, p1, {0, 0, 0, 1}, grey);
    if (!ramp) return std::nullopt;
    return ramp->cropped(mask.rect);
  };
  PreparedRamp out;
  const auto picture = drawn(1);
  const auto tintPicture = tint ? drawn(std::min(1.0, tint->strength)) : std::optional<Image>(Image());
  if (!picture || !tintPicture) return std::nullopt;
  out.mask = picture->clampedToExtent();
  out.tintMask = *tintPicture;
  // t = (p − p0) · (p1 − p0) / |p1 − p0|², at pixel centres clamped into the rectangle's pixels.
  Ramp& ramp = out.ramp;
  if (!flat) {
    const double dx = p1.x - p0.x, dy = p1.y - p0.y, len2 = dx * dx + dy * dy;
    ramp.ux = dx / len2;
    ramp.uy = dy / len2;
    ramp.c = -(p0.x * ramp.ux + p0.y * ramp.uy);
  }
  const double x0 = std::floor(mask.rect.minX()), y0 = std::floor(mask.rect.minY());
  const double x1 = std::ceil(mask.rect.maxX()), y1 = std::ceil(mask.rect.maxY());
  ramp.x0 = x0 + 0.5;
  ramp.y0 = y0 + 0.5;
  ramp.x1 = std::max(x0, x1 - 1) + 0.5;
  ramp.y1 = std::max(y0, y1 - 1) + 0.5;
  if (!finite({ramp.c, ramp.ux, ramp.uy, ramp.x0, ramp.y0, ramp.x1, ramp.y1})) return std::nullopt;
  return out;
}

}  // namespace

// Blur levels at fixed fractions of the radius, blended by the mask's luma. Large radii blur at
// a reduced size: the levels are smooth, so only the sharp level needs every pixel.
std::optional<Image> maskedVariableBlur(const Image& source, const Image& mask, float radius,
                                        const std::optional<Rect>& within) {
  const Image input = within ? source.cropped(*within) : source;
  if (input.isEmpty() || !std::isfinite(radius)) return std::nullopt;
  const int halvings = input.extent().isInfinite() ? 0 : maskedBlurHalvings(radius);
  if (halvings > 0) {
    const ReducedJob job{input, within ? source : input, mask, std::nullopt, std::nullopt, std::nullopt};
    if (auto reduced = reducedMaskedBlurs(std::span(&job, 1), radius, halvings)) return reduced->front();
  }
  return directMaskedBlur(input, mask, std::nullopt, Image(), radius);
}

std::vector<std::optional<Image>> maskedVariableBlurs(std::span<const RampBlur> blurs, float radius) {
  std::vector<std::optional<Image>> out(blurs.size());
  if (!std::isfinite(radius)) return out;
  const int halvings = maskedBlurHalvings(radius);
  struct Direct {
    size_t index;
    Image input;
    PreparedRamp ramp;
  };
  std::vector<Direct> direct;
  std::vector<ReducedJob> jobs;
  std::vector<size_t> reducedIndex;
  for (size_t k = 0; k < blurs.size(); ++k) {
    const RampBlur& b = blurs[k];
    const Image input = b.within ? b.input.cropped(*b.within) : b.input;
    auto ramp = prepareRamp(b.mask, b.tint);
    if (input.isEmpty() || !ramp) continue;
    Direct d{k, input, *ramp};
    if (halvings > 0 && !input.extent().isInfinite()) {
      jobs.push_back({input, b.within ? b.input : input, ramp->mask, ramp->ramp, b.tint, b.part});
      reducedIndex.push_back(k);
    }
    direct.push_back(std::move(d));
  }
  if (!jobs.empty()) {
    if (auto reduced = reducedMaskedBlurs(jobs, radius, halvings))
      for (size_t j = 0; j < jobs.size(); ++j) out[reducedIndex[j]] = (*reduced)[j];
  }
  for (const Direct& d : direct) {
    if (out[d.index]) continue;
    const RampBlur& b = blurs[d.index];
    auto blurred = directMaskedBlur(d.input, d.ramp.mask, b.tint, d.ramp.tintMask, radius);
    if (blurred && b.part) blurred = blurred->cropped(*b.part);
    out[d.index] = blurred;
  }
  return out;
}

std::optional<Image> maskedVariableBlur(const Image& source, const RampMask& mask, float radius,
                                        const std::optional<Rect>& within, const std::optional<RampTint>& tint) {
  const RampBlur blur{source, mask, within, tint, std::nullopt};
  return maskedVariableBlurs(std::span(&blur, 1), radius).front();
}

// background + m · (input − background), m the mask's green channel.
std::optional<Image> blendWithMask(const Image& input, const Image& background, const Image& mask) {
  static const ColorKernel kernel = colorKernel<blendWithMaskBody>("blendWithMask", "iii");
  Rect extent = input.extent().unionWith(background.extent());
  if (extent.isEmpty()) return std::nullopt;
  return apply(kernel, extent, std::initializer_list<Arg>{input, background, mask});
}

// Each tile reads and keeps itself grown by twice the box radius; beyond this the boxes are wider
// than any picture's detail and the scratch would only grow.
constexpr double kMaxGuidedRadius = 64;

// He et al.'s guided filter with box radius round(radius) (1 … 64), guided by the guide's luma.
std::optional<Image> guidedFilter(const Image& input, const Image& guide, float radius, float epsilon) {
  static const GeneralKernel kernel{"guidedFilter", guidedFilterBody, "iiff"};
  if (input.isEmpty() || !finite({radius, epsilon}) || epsilon < 0) return std::nullopt;
  double r = std::clamp(std::round(double(radius)), 1.0, kMaxGuidedRadius);
  return apply(kernel, input.extent(), roiGrownBy(2 * r),
               std::initializer_list<Arg>{input, guide, r, double(epsilon)});
}

}  // namespace tavelin::gfx
