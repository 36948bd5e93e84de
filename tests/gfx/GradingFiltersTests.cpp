// The grading filters' row and tile bodies against plain per-pixel formulas, and the filters
// rendered through the engine: identity settings, extents, fusion, dissolve.
#include <gtest/gtest.h>

#include <bit>
#include <cmath>
#include <limits>
#include <vector>

#include "platform/gfx/Context.h"
#include "platform/gfx/Filters.h"
#include "platform/gfx/GradingKernels.h"
#include "platform/gfx/Kernel.h"
#include "platform/gfx/KernelLibrary.h"

namespace tavelin::gfx {
namespace {

using namespace grading;
using Pixels = std::vector<float>;  // RGBA, premultiplied

// Pixels that catch unpremultiplying, clipping and sign faults.
const Pixels kSample = {
    0.0f, 0.0f, 0.0f, 1.0f,    //
    1.0f, 1.0f, 1.0f, 1.0f,    //
    0.18f, 0.18f, 0.18f, 1.0f,  //
    0.8f, 0.2f, 0.05f, 1.0f,   //
    0.02f, 0.3f, 0.6f, 1.0f,   //
    0.1f, 0.05f, 0.2f, 0.5f,   //
    0.0f, 0.0f, 0.0f, 0.0f,    //
    1.6f, 0.9f, 0.4f, 1.0f,    //
    -0.02f, 0.1f, 0.05f, 1.0f,  //
};
int count(const Pixels& p) { return int(p.size() / 4); }

// Runs a kernel body on a single row without the engine. The row length comes from the first
// input, so at least one is needed and the others must be no shorter. The output starts at −99, so
// a channel the body fails to write stands out.
Pixels runColor(ColorKernelBody body, std::vector<const Pixels*> inputs, std::vector<double> args,
                const void* user = nullptr, int x0 = 0, int y = 0) {
  int n = count(*inputs.at(0));
  std::vector<const float*> rows;
  for (auto* p : inputs) rows.push_back(p->data());
  Pixels out(size_t(n) * 4, -99.0f);
  ColorSpan span{x0, y, n, rows.data(), args.data(), out.data(), user};
  body(span);
  return out;
}

// The tolerance is absolute up to a magnitude of 1 and relative above it: 5e-5 becomes 8e-5 for an
// expected 1.6. A size mismatch ends this helper but not the calling test.
void expectNear(const Pixels& got, const Pixels& want, float tol, const char* what) {
  ASSERT_EQ(got.size(), want.size()) << what;
  for (size_t i = 0; i < got.size(); ++i) {
    EXPECT_NEAR(got[i], want[i], tol * std::max(1.0f, std::fabs(want[i]))) << what << " at pixel " << i / 4
                                                                             << " channel " << i % 4;
  }
}

// The naive twin of every "on encoded values" filter: exact curves, one pixel at a time.
template <class Op>
Pixels encodedTwin(const Pixels& in, Op op) {
  // Starting from a copy keeps alpha, and leaves pixels without positive alpha exactly as they
  // came in.
  Pixels out = in;
  for (int i = 0; i < count(in); ++i) {
    float a = in[4 * i + 3];
    // Written as a negation so that a NaN alpha is skipped too, as well as the division by zero.
    if (!(a > 0)) continue;
    float c[3];
    // The colour is unpremultiplied before encoding because the curve is not linear: 0.1 at alpha
    // 0.5 must be encoded as 0.2. The result is decoded first and multiplied by alpha last.
    for (int k = 0; k < 3; ++k) c[k] = encodeExact(in[4 * i + k] / a);
    op(c);
    for (int k = 0; k < 3; ++k) out[4 * i + k] = decodeExact(c[k]) * a;
  }
  return out;
}

TEST(GradingKernels, TransferTablesFollowTheExactCurves) {
  // Across the tables, past their reach, and below zero.
  for (int i = -2500; i <= 4500; ++i) {
    // The samples run from −2.5 to 4.5 in steps of 0.001.
    float x = i / 1000.0f;
    float tol = 4e-6f * std::max(1.0f, std::fabs(x));
    EXPECT_NEAR(encode(x), encodeExact(x), tol) << x;
    // Decoding grows steeper with x and so magnifies small errors, which is why it and the round
    // trip get four times the tolerance.
    EXPECT_NEAR(decode(x), decodeExact(x), 4 * tol) << x;
    EXPECT_NEAR(decode(encode(x)), x, 4 * tol) << x;
  }
  EXPECT_NEAR(encodeExact(0.18f), 0.4614f, 1e-4f);
  EXPECT_TRUE(std::isnan(encode(NAN)));
}

TEST(GradingKernels, BranchFreeCurvesFollowTheExactCurves) {
  // Every 61st float from 0 to the largest, both signs: linear segments, the knees, values
  // above 1, and the far ends of the range.
  auto relative = [](float got, float want) {
    // The floor under the divisor keeps an expected 0 from dividing by zero; any visible error
    // there still comes out enormous.
    return std::fabs(double(got) - want) / std::max(1e-30, std::fabs(double(want)));
  };
  double worstNear = 0, worstFar = 0;
  // 0x7F800000 is the bit pattern of infinity, so the loop stays within finite floats. Stepping
  // through bit patterns instead of values samples each power of two equally densely, tiny numbers
  // included.
  for (uint32_t bits = 0; bits < 0x7F800000u; bits += 61) {
    for (float x : {std::bit_cast<float>(bits), -std::bit_cast<float>(bits)}) {
      // Errors are tracked separately below and above a magnitude of 16, since the far range is
      // allowed a looser bound.
      double& worst = std::fabs(x) < 16 ? worstNear : worstFar;
      worst = std::max(worst, relative(encodeCurve(x), encodeExact(x)));
      float d = decodeExact(x);
      // Large inputs decode past the float range. Infinity minus infinity is NaN, which would make
      // the comparison meaningless, so those are skipped here and checked separately below.
      if (std::isfinite(d)) worst = std::max(worst, relative(decodeCurve(x), d));
      // The sign bit is compared rather than the value, so −0 must stay −0.
      ASSERT_EQ(std::signbit(encodeCurve(x)), std::signbit(x)) << x;
    }
  }
  EXPECT_LT(worstNear, 2e-6);  // far below one 8-bit step
  EXPECT_LT(worstFar, 1e-5);
  // The first two values are where the encoding and the decoding curve switch from their straight
  // segment to the power. A mismatch between the two pieces would show as a jump there.
  for (float x : {0.0031308f, 0.04045f, 1.0f}) {
    EXPECT_NEAR(encodeCurve(x), encodeExact(x), 2e-6f) << x;
    EXPECT_NEAR(decodeCurve(x), decodeExact(x), 2e-6f) << x;
  }
  const float inf = std::numeric_limits<float>::infinity();
  EXPECT_EQ(encodeCurve(inf), inf);
  EXPECT_EQ(decodeCurve(-inf), -inf);
  // 1e30 to the power 2.4 is about 1e72, while a float ends near 3.4e38.
  EXPECT_EQ(decodeCurve(1e30f), inf);  // beyond the float range, as the exact curve
  EXPECT_TRUE(std::isnan(encodeCurve(NAN)));
  EXPECT_TRUE(std::isnan(decodeCurve(NAN)));
}

TEST(GradingKernels, RowCurvesGiveTheValuesOfTheOneByOneCurves) {
  // Blocks within the shuffled octaves (knees, zeros, both signs, a tail past the last eight),
  // and blocks where one value lies beyond them, which send the whole block one by one.
  const float inf = std::numeric_limits<float>::infinity();
  // Divides by n − 1 so that both ends are included; n must therefore be at least 2.
  auto ramp = [](float lo, float hi, int n) {
    std::vector<float> v;
    for (int i = 0; i < n; ++i) v.push_back(lo + (hi - lo) * float(i) / float(n - 1));
    return v;
  };
  std::vector<float> edges = {0.0f, -0.0f, 1e-30f, 0.0031308f, 0.0031309f, 0.04045f, 0.04046f, 0.5f, 1.0f,
                              -1.0f, 127.9f, -127.9f, 4095.0f, 2e-3f, 0.0039f, 0.0625f};
  // The lengths vary on purpose: 37 leaves five values after four groups of eight, 7 never fills a
  // group, and the 16 edge values leave no tail.
  std::vector<std::vector<float>> blocks = {ramp(-2, 2, 37), ramp(-127, 127, 40), edges, ramp(0, 1, 7),
                                            ramp(-300, 300, 24), ramp(0, 5000, 19)};
  blocks.push_back(ramp(0, 1, 16));
  // A single infinity or NaN in the middle of ordinary values checks that its neighbours still get
  // their exact results.
  blocks.back()[5] = inf;
  blocks.push_back(ramp(-1, 1, 16));
  blocks.back()[9] = NAN;
  for (const auto& block : blocks) {
    // The row functions overwrite their input, so each direction works on its own copy.
    std::vector<float> enc = block, dec = block;
    encodeCurves(enc.data(), int(enc.size()));
    decodeCurves(dec.data(), int(dec.size()));
    for (size_t i = 0; i < block.size(); ++i) {
      const float x = block[i];
      // NaNs may differ in their bits, so for them it is enough that both results are NaN.
      if (std::isnan(x)) {
        EXPECT_TRUE(std::isnan(enc[i]) && std::isnan(dec[i]));
        continue;
      }
      // Comparing bits demands identical results, not just close ones, and tells −0 from 0, which
      // == would not.
      EXPECT_EQ(std::bit_cast<uint32_t>(enc[i]), std::bit_cast<uint32_t>(encodeCurve(x))) << x;
      EXPECT_EQ(std::bit_cast<uint32_t>(dec[i]), std::bit_cast<uint32_t>(decodeCurve(x))) << x;
    }
  }
}

TEST(GradingKernels, PerPixelBodiesMatchTheirFormulas) {
  struct Case {
    const char* name;
    ColorKernelBody body;
    std::vector<double> args;
    Pixels want;
  };
  const Pixels& s = kSample;
  // Scales the colour and leaves alpha alone, as an exposure change should. One EV is a factor of
  // 2.
  auto scaled = [&](float k) {
    Pixels p = s;
    for (int i = 0; i < count(p); ++i)
      for (int c = 0; c < 3; ++c) p[4 * i + c] *= k;
    return p;
  };
  // On encoded values, saturation moves each channel about the luma, then brightness is added,
  // then contrast scales about 0.5. A grey of 0.5 with brightness 0.05 and contrast 1.25 becomes
  // (0.55 − 0.5) · 1.25 + 0.5 = 0.5625.
  auto controls = [&](float sat, float br, float con) {
    return encodedTwin(s, [=](float c[3]) {
      float y = 0.2126f * c[0] + 0.7152f * c[1] + 0.0722f * c[2];
      for (int k = 0; k < 3; ++k) c[k] = ((y + (c[k] - y) * sat) + br - 0.5f) * con + 0.5f;
    });
  };
  // Mixes each encoded channel with its sepia tone by k. The original r, g and b are saved first
  // because all three tones need them while c is being overwritten.
  auto sepia = [&](float k) {
    return encodedTwin(s, [=](float c[3]) {
      float r = c[0], g = c[1], b = c[2];
      float t[3] = {0.393f * r + 0.769f * g + 0.189f * b, 0.349f * r + 0.686f * g + 0.168f * b,
                    0.272f * r + 0.534f * g + 0.131f * b};
      for (int j = 0; j < 3; ++j) c[j] = c[j] * (1 - k) + t[j] * k;
    });
  };
  // Fade of the grading chain at f = 1, through the exact unpremultiplied formula.
  const double f = 0.72, lift = 0.14;
  // The expected fade is worked out on the unpremultiplied colour. Red 0.1 at alpha 0.5 is 0.2,
  // giving (0.72 · 0.2 + 0.14) · 0.5 = 0.142.
  Pixels fade = s;
  for (int i = 0; i < count(s); ++i) {
    float a = s[4 * i + 3];
    // A clear pixel keeps a colour of 0, and its lift is multiplied by alpha 0, so the fade cannot
    // make it glow.
    float c[3] = {0, 0, 0};
    if (a > 0)
      for (int k = 0; k < 3; ++k) c[k] = s[4 * i + k] / a;
    float bias[3] = {float(lift), float(lift), float(1.05 * lift)};
    for (int k = 0; k < 3; ++k) fade[4 * i + k] = (float(f) * c[k] + bias[k]) * a;
  }
  // A screen with a glow of 0.5 at intensity 0.7: 0.18 becomes 0.18 + 0.35 · 0.82 = 0.467. Values
  // above 1 gain nothing instead of being pulled down. Alpha follows the same rule, so a clear
  // pixel ends at 0.35.
  Pixels screened = s;
  for (size_t i = 0; i < s.size(); ++i) screened[i] = s[i] + 0.7f * 0.5f * std::max(0.0f, 1 - s[i]);
  // Sixteen matrix entries followed by four bias values, which is the argument order
  // colorMatrixBody reads.
  const std::vector<double> identity4 = {1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 0, 0, 0};

  const std::vector<Case> cases = {
      {"exposure +1 EV", scaleBody, {2.0}, scaled(2)},
      {"exposure 0", scaleBody, {1.0}, s},
      {"controls identity", colorControlsBody, {1, 0, 1}, s},
      {"controls", colorControlsBody, {1.4, 0.05, 1.25}, controls(1.4f, 0.05f, 1.25f)},
      {"controls grey", colorControlsBody, {0, -0.1, 0.5}, controls(0, -0.1f, 0.5f)},
      {"sepia 0", sepiaBody, {0}, s},
      {"sepia 0.6", sepiaBody, {0.6}, sepia(0.6f)},
      {"matrix identity", colorMatrixBody, identity4, s},
      {"fade", colorMatrixBody, {f, 0, 0, 0, 0, f, 0, 0, 0, 0, f, 0, 0, 0, 0, 1, lift, lift, 1.05 * lift, 0}, fade},
      {"matrix3 identity", matrix3Body, {1, 0, 0, 0, 1, 0, 0, 0, 1}, s},
  };
  for (const Case& c : cases) expectNear(runColor(c.body, {&s}, c.args), c.want, 5e-5f, c.name);

  Pixels half(s.size(), 0.5f);
  expectNear(runColor(bloomBody, {&s, &half}, {0.7}), screened, 1e-6f, "bloom");
  // At zero intensity and at a gain of 1 the comparison is exact, without a tolerance.
  EXPECT_EQ(runColor(bloomBody, {&s, &half}, {0.0}), s) << "bloom intensity 0";
  EXPECT_EQ(runColor(scaleBody, {&s}, {1.0}), s) << "exposure 0 keeps every bit";
}

TEST(GradingKernels, HueRotationTurnsAboutTheGreyAxis) {
  // Multiplies with the nine entries taken row by row.
  auto apply3 = [](const Matrix3& m, std::array<double, 3> c) {
    return std::array<double, 3>{m[0] * c[0] + m[1] * c[1] + m[2] * c[2], m[3] * c[0] + m[4] * c[1] + m[5] * c[2],
                                 m[6] * c[0] + m[7] * c[1] + m[8] * c[2]};
  };
  Matrix3 id = hueRotation(0);
  // Indices 0, 4 and 8 are the diagonal. The comparison is exact, so an angle of 0 may leave no
  // rounding residue.
  for (int i = 0; i < 9; ++i) EXPECT_EQ(id[size_t(i)], i % 4 == 0 ? 1.0 : 0.0);
  // A third of a turn about the grey axis carries pure red onto pure green.
  auto third = apply3(hueRotation(2 * M_PI / 3), {1, 0, 0});
  EXPECT_NEAR(third[0], 0, 1e-12);
  EXPECT_NEAR(third[1], 1, 1e-12);
  EXPECT_NEAR(third[2], 0, 1e-12);
  for (double angle : {0.3, -1.2, M_PI}) {
    auto grey = apply3(hueRotation(angle), {0.4, 0.4, 0.4});
    for (double v : grey) EXPECT_NEAR(v, 0.4, 1e-12);
    auto c = apply3(hueRotation(angle), {0.8, 0.2, 0.05});
    // A rotation about the grey axis keeps both the sum of the channels (0.8 + 0.2 + 0.05 = 1.05)
    // and the length of the colour vector. Together with the fixed grey, this rules out a scale or
    // a shear.
    EXPECT_NEAR(c[0] + c[1] + c[2], 1.05, 1e-12);
    EXPECT_NEAR(c[0] * c[0] + c[1] * c[1] + c[2] * c[2], 0.8 * 0.8 + 0.2 * 0.2 + 0.05 * 0.05, 1e-12);
  }
}

TEST(GradingKernels, WhiteAdaptationMovesAlongTheLocus) {
  Matrix3 same = whiteAdaptation(6500, 0, 6500, 0);
  for (int i = 0; i < 9; ++i) EXPECT_NEAR(same[size_t(i)], i % 4 == 0 ? 1.0 : 0.0, 1e-6);
  // The black body at 6500 K sits at x = 0.3135, y = 0.3236 (just below D65).
  auto w = whiteXYZ(6500, 0);
  // Dividing by X + Y + Z turns the white point into chromaticity coordinates, which do not depend
  // on its brightness.
  double sum = w[0] + w[1] + w[2];
  EXPECT_NEAR(w[0] / sum, 0.3135, 5e-4);
  EXPECT_NEAR(w[1] / sum, 0.3236, 5e-4);
  // The row sums are what the matrix makes of (1, 1, 1), so they show the cast given to a neutral
  // grey.
  auto grey = [](const Matrix3& m) {
    return std::array<double, 3>{m[0] + m[1] + m[2], m[3] + m[4] + m[5], m[6] + m[7] + m[8]};
  };
  // A bluish neutral (10000 K) brought to 6500 K warms the picture; a warm one cools it.
  auto warm = grey(whiteAdaptation(10000, 0, 6500, 0));
  EXPECT_GT(warm[0], warm[1]);
  EXPECT_GT(warm[1], warm[2]);
  auto cool = grey(whiteAdaptation(3000, 0, 6500, 0));
  EXPECT_LT(cool[0], cool[1]);
  EXPECT_LT(cool[1], cool[2]);
  // A positive target tint is magenta: green falls behind red and blue.
  auto magenta = grey(whiteAdaptation(6500, 0, 6500, 60));
  EXPECT_LT(magenta[1], magenta[0]);
  EXPECT_LT(magenta[1], magenta[2]);
}

TEST(GradingKernels, ToneCurvePassesItsPointsAndStaysMonotone) {
  ToneCurveData curve;
  const double xs[5] = {0, 0.25, 0.5, 0.75, 1};
  const double lifted[5] = {0, 0.25, 0.5, 0.81, 1};
  // Raising just the fourth point makes the slopes before and after it 1.24 and 0.76, uneven
  // enough that a careless spline could overshoot.
  ASSERT_TRUE(curve.build(xs, lifted));
  for (int i = 0; i < 5; ++i) EXPECT_NEAR(curve(float(xs[i])), lifted[i], 1e-6);
  // The sweep runs from −0.1 to 1.1, so the curve must not turn back outside its end points
  // either.
  float last = curve(-0.1f);
  for (int i = -99; i <= 1100; ++i) {
    float v = curve(i / 1000.0f);
    EXPECT_GE(v, last) << i;
    last = v;
  }
  // Applies the same curve object to exactly encoded values. The body receives that object through
  // its user pointer, so curve has to outlive the call.
  Pixels want = encodedTwin(kSample, [&](float c[3]) {
    for (int k = 0; k < 3; ++k) c[k] = curve(c[k]);
  });
  expectNear(runColor(toneCurveBody, {&kSample}, {}, &curve), want, 5e-5f, "tone curve body");

  ToneCurveData straight;
  ASSERT_TRUE(straight.build(xs, xs));
  expectNear(runColor(toneCurveBody, {&kSample}, {}, &straight), kSample, 5e-5f, "identity curve");

  // The x positions must increase and all values be numbers; otherwise build reports failure.
  const double unordered[5] = {0, 0.5, 0.25, 0.75, 1};
  const double withNaN[5] = {0, 0.25, NAN, 0.75, 1};
  EXPECT_FALSE(ToneCurveData().build(unordered, xs));
  EXPECT_FALSE(ToneCurveData().build(xs, withNaN));
}

TEST(GradingKernels, NoirIsAGreyMonotoneMapping) {
  Pixels out = runColor(noirBody, {&kSample}, {});
  for (int i = 0; i < count(out); ++i) {
    // The three channels must match even for translucent and negative samples, while alpha passes
    // through.
    EXPECT_FLOAT_EQ(out[4 * i], out[4 * i + 1]);
    EXPECT_FLOAT_EQ(out[4 * i], out[4 * i + 2]);
    EXPECT_EQ(out[4 * i + 3], kSample[4 * i + 3]);
  }
  // Floats 0 and 4 are the red channels of the first two samples, opaque black and opaque white.
  EXPECT_NEAR(out[0], 0, 1e-6);   // black stays black
  EXPECT_NEAR(out[4], 1, 1e-4);   // white stays white
  for (int i = 1; i <= 100; ++i) EXPECT_GE(noirTone(i / 100.0f), noirTone((i - 1) / 100.0f));
  EXPECT_LT(noirTone(0.25f), 0.25f);  // an S-curve: darker shadows, brighter highlights
  EXPECT_GT(noirTone(0.75f), 0.75f);
}

TEST(GradingKernels, VignetteDarkensOutsideTheRadius) {
  Pixels row(4 * 40, 0.5f);
  for (int i = 0; i < 40; ++i) row[4 * i + 3] = 1;
  // Centre (10.5, 3.5); inner 4, outer 12; intensity 0.8; the row is y = 3.
  std::vector<double> args = {10.5, 3.5, 4, 12, 0.8};
  // The arguments are centre x, centre y, inner radius, outer radius and intensity. Row 3 has its
  // pixel centres at y = 3.5, level with the vignette's centre, so the distance below is purely
  // horizontal.
  Pixels out = runColor(vignetteBody, {&row}, args, nullptr, 0, 3);
  for (int i = 0; i < 40; ++i) {
    double d = std::fabs(i + 0.5 - 10.5);
    double t = std::clamp((d - 4) / 8, 0.0, 1.0);
    // The darkening follows a smoothstep between the radii. Pixel 18 is 8 away, so t = 0.5 and the
    // value is 0.5 · (1 − 0.4) = 0.3.
    double want = 0.5 * (1 - 0.8 * t * t * (3 - 2 * t));
    EXPECT_NEAR(out[4 * i], want, 1e-6) << i;
    EXPECT_EQ(out[4 * i + 3], 1.0f);
  }
  // Pixel 10 is centred exactly on the vignette and must keep its value without rounding.
  EXPECT_EQ(out[4 * 10], 0.5f);
  args[4] = 0;
  EXPECT_EQ(runColor(vignetteBody, {&row}, args, nullptr, 0, 3), row) << "intensity 0";
  // A falloff of 0 is a hard edge, not a division by zero.
  Pixels hard = runColor(vignetteBody, {&row}, {10.5, 3.5, 5, 5, 1}, nullptr, 0, 3);
  // Pixel 10 lies within the radius of 5 and is untouched; pixel 30 lies 20 away and goes fully
  // black at intensity 1.
  EXPECT_EQ(hard[4 * 10], 0.5f);
  EXPECT_EQ(hard[4 * 30], 0.0f);
}

TEST(GradingKernels, SoftLightFollowsTheW3CFormula) {
  // Reference values of the separable formula.
  EXPECT_FLOAT_EQ(softLight(0.3f, 0.5f), 0.3f);
  // The first argument is the backdrop and the second the source. A black source gives the darkest
  // result, the square of the backdrop: 0.16.
  EXPECT_FLOAT_EQ(softLight(0.4f, 0.0f), 0.4f - 0.4f * 0.6f);
  // Backdrops up to 0.25 use the polynomial, which gives 0.448 here; brighter ones use the square
  // root, hence 0.8 for 0.64 on the next line.
  EXPECT_FLOAT_EQ(softLight(0.2f, 1.0f), 0.2f + ((16 * 0.2f - 12) * 0.2f + 4) * 0.2f - 0.2f);
  EXPECT_FLOAT_EQ(softLight(0.64f, 1.0f), 0.8f);
  // Opaque pixels: the blend of the encoded values; a transparent side shows the other.
  const Pixels src = {0.2f, 0.5f, 0.9f, 1, 0.3f, 0.3f, 0.3f, 1, 0, 0, 0, 0, 0.4f, 0.2f, 0.1f, 1};
  const Pixels dst = {0.6f, 0.1f, 0.3f, 1, 0, 0, 0, 0, 0.5f, 0.25f, 0.05f, 1, 0.4f, 0.2f, 0.1f, 1};
  // The body takes the source first and the backdrop second, the reverse of the order softLight
  // takes them in.
  Pixels out = runColor(softLightBody, {&src, &dst}, {});
  for (int k = 0; k < 3; ++k) {
    EXPECT_NEAR(out[k], decodeExact(softLight(encodeExact(dst[k]), encodeExact(src[k]))), 5e-5) << k;
    // In the second pixel the backdrop is clear and in the third the source is, so the opaque side
    // must come through unchanged.
    EXPECT_FLOAT_EQ(out[4 + k], src[4 + k]);
    EXPECT_FLOAT_EQ(out[8 + k], dst[8 + k]);
  }
  EXPECT_FLOAT_EQ(out[3], 1);
  EXPECT_FLOAT_EQ(out[7], 1);
  EXPECT_FLOAT_EQ(out[11], 1);
}

TEST(GradingKernels, GradientRunsSmoothlyBetweenItsPoints) {
  // From (2, 0) to (12, 0): colour0 black, colour1 grey 0.8.
  std::vector<double> args = {2, 0, 10.0 / 100, 0, 0, 0, 0, 1, 0.8, 0.8, 0.8, 1};
  Pixels row(4 * 16, 0.0f);
  // A generator has no inputs, so the span is built by hand; runColor would need a first input for
  // the row length. The arguments are the start point, the direction (10, 0) over its squared
  // length 100, and the two colours.
  ColorSpan span{0, 7, 16, nullptr, args.data(), row.data(), nullptr};
  gradientBody(span);
  for (int i = 0; i < 16; ++i) {
    // Positions are taken at pixel centres: pixel 6 lies at 6.5, so t = 0.45. Before the start and
    // past the end t is clamped, which leaves flat colour there.
    double t = std::clamp((i + 0.5 - 2) / 10, 0.0, 1.0);
    EXPECT_NEAR(row[4 * i], 0.8 * t * t * (3 - 2 * t), 1e-6) << i;
    EXPECT_FLOAT_EQ(row[4 * i + 3], 1);
  }
  EXPECT_EQ(row[0], 0.0f);
  EXPECT_FLOAT_EQ(row[4 * 15], 0.8f);
}

TEST(GradingKernels, MaskedBlurBlendsTheLevelsByTheMask) {
  // Pairs a mask value with the weight each blur level should get. The levels sit at 0, 0.25, 0.5
  // and 1, so 0.375 lies halfway between the second and third and 0.75 halfway between the last
  // two. Values outside 0 … 1 go to the nearest end, and NaN means sharp.
  struct Case {
    float m;
    float w[kBlurLevelCount];
  };
  for (const Case& c : {Case{0, {1, 0, 0, 0}}, Case{0.25f, {0, 1, 0, 0}}, Case{0.375f, {0, 0.5f, 0.5f, 0}},
                        Case{0.75f, {0, 0, 0.5f, 0.5f}}, Case{1, {0, 0, 0, 1}}, Case{2, {0, 0, 0, 1}},
                        Case{-1, {1, 0, 0, 0}}, Case{NAN, {1, 0, 0, 0}}}) {
    float w[kBlurLevelCount];
    blurLevelWeights(c.m, w);
    for (int k = 0; k < kBlurLevelCount; ++k) EXPECT_FLOAT_EQ(w[k], c.w[k]) << c.m << " level " << k;
  }
  // Levels of constant values 0, 1, 2, 3; the mask's luma picks between them.
  std::vector<Pixels> levels;
  for (int l = 0; l < kBlurLevelCount; ++l) levels.push_back(Pixels(8, float(l)));
  Pixels mask = {0.375f, 0.375f, 0.375f, 1, 0, 1, 0, 1};  // luma 0.375, then 0.7152
  std::vector<const Pixels*> in;
  for (auto& l : levels) in.push_back(&l);
  // The body expects the levels in rising order with the mask last.
  in.push_back(&mask);
  Pixels out = runColor(maskedBlurBody, in, {});
  for (int k = 0; k < 4; ++k) {
    // A luma of 0.375 mixes levels 1 and 2 equally, giving 1.5. The green mask pixel's 0.7152 lies
    // between 0.5 and 1 and gives 2 + 0.4304. Alpha is blended like the colours.
    EXPECT_FLOAT_EQ(out[k], 1.5f);
    EXPECT_NEAR(out[4 + k], 2 + (0.7152f - 0.5f) / 0.5f, 1e-6);
  }
}

TEST(GradingKernels, BlendWithMaskUsesTheClampedGreenChannel) {
  const Pixels fg = {1, 1, 1, 1, 1, 0, 0, 1, 0.2f, 0.2f, 0.2f, 1, 0.5f, 0.5f, 0.5f, 1};
  const Pixels bg = {0, 0, 0, 1, 0, 0, 1, 1, 0.6f, 0.6f, 0.6f, 1, 0, 0, 0, 0};
  // The 9s in red and blue would swamp the result if they were read. Green is 0.25, then 2 held to
  // 1, −1 held to 0, and NaN treated as 0, so the last two pixels show the background.
  const Pixels mask = {9, 0.25f, 9, 1, 0, 2, 0, 1, 0, -1, 0, 1, 0, NAN, 0, 1};
  Pixels out = runColor(blendWithMaskBody, {&fg, &bg, &mask}, {});
  expectNear(out, {0.25f, 0.25f, 0.25f, 1, 1, 0, 0, 1, 0.6f, 0.6f, 0.6f, 1, 0, 0, 0, 0}, 1e-6f, "blend");
}

TEST(GradingKernels, BranchFreeLogAndPowerFollowTheLibrary) {
  // Every 61st positive normal float, across every octave's edges.
  double worstLog = 0;
  // 0x00800000 is the smallest normal float; the function is not asked about zero, denormals or
  // negative numbers.
  for (uint32_t bits = 0x00800000u; bits < 0x7F800000u; bits += 61) {
    const float x = std::bit_cast<float>(bits);
    // The error is absolute while the logarithm is below 1 in magnitude and relative beyond, since
    // dividing by a logarithm near 0 would blow up harmless rounding.
    worstLog = std::max(worstLog, std::fabs(double(curve::log2Normal(x)) - std::log2(double(x))) / std::max(1.0, std::fabs(std::log2(double(x)))));
  }
  EXPECT_LT(worstLog, 2e-7);
  EXPECT_EQ(curve::log2Normal(1.0f), 0.0f);
  double worstPow = 0;
  for (int i = -124999; i < 125000; ++i) {
    // The small offset keeps the samples off whole exponents, where the fraction is zero and the
    // result trivially exact.
    const double x = i / 1000.0 + 1e-4;
    // The library is given the same rounded float, so the rounding of x itself does not count as
    // an error.
    worstPow = std::max(worstPow, std::fabs(curve::exp2Near(float(x)) / std::exp2(double(float(x))) - 1));
  }
  EXPECT_LT(worstPow, 2e-7);
  EXPECT_EQ(curve::exp2Near(0.0f), 1.0f);
  EXPECT_EQ(curve::exp2Near(-1000.0f), std::exp2(-125.0f)) << "far below: as good as zero, never a wrapped exponent";
  // Exponents are held to ±125, so an extreme input gives a finite power of two.
  EXPECT_EQ(curve::exp2Near(1000.0f), std::exp2(125.0f));
}

// The tone mapping with the library's powers.
float toneMapExact(float l, float m, float shadow, float highlight) {
  // Black, white, values beyond them and NaN are returned as they are, which also keeps the powers
  // below from seeing a negative base.
  if (!(l > 0.0f && l < 1.0f)) return l;
  // Shadows act most where the local mean m is dark, highlights where it is bright. With shadow 1
  // and m = 0 the exponent is 0.5, so 0.25 rises to 0.5. With highlight 0 and m = 1 the same power
  // on 1 − l lowers 0.75 to 0.5. Shadow 0 and highlight 1 give exponents of 1 and change nothing.
  l = std::pow(l, std::exp2(-shadow * (1 - m) * (1 - m)));
  return 1 - std::pow(1 - l, std::exp2(-(1 - highlight) * m * m));
}

TEST(GradingKernels, HighlightShadowMapsAroundTheLocalMean) {
  // The branch-free map against the library's, over luminances, means and amounts; the ends
  // and values past them pass through.
  for (float shadow : {-1.0f, 0.0f, 0.7f, 1.0f})
    for (float highlight : {0.0f, 0.3f, 1.0f})
      for (float m : {0.0f, 0.1f, 0.5f, 0.9f, 1.0f})
        for (float l : {-0.5f, 0.0f, 1e-6f, 0.001f, 0.05f, 0.3f, 0.6f, 0.95f, 0.99999f, 1.0f, 3.0f})
          EXPECT_NEAR(toneMapLocal(l, m, shadow, highlight), toneMapExact(l, m, shadow, highlight), 1e-6f)
              << l << " " << m << " " << shadow << " " << highlight;
  for (float l : {0.05f, 0.3f, 0.6f, 0.95f}) {
    EXPECT_NEAR(toneMapLocal(l, 0.5f, 0, 1), l, 1e-6f);
    EXPECT_GT(toneMapLocal(l, 0.1f, 1, 1), l) << "shadows lift in a dark neighbourhood";
    EXPECT_LT(toneMapLocal(l, 0.1f, -1, 1), l);
    EXPECT_LT(toneMapLocal(l, 0.9f, 0, 0.4f), l) << "highlights fall in a bright neighbourhood";
  }
  // The same shadow setting must lift a pixel more in a dark neighbourhood than in a bright one.
  EXPECT_GT(toneMapLocal(0.2f, 0.1f, 1, 1) - 0.2f, toneMapLocal(0.2f, 0.8f, 1, 1) - 0.2f);
  // Within one neighbourhood a brighter input must always come out brighter, or tones would swap
  // places.
  for (int i = 1; i < 100; ++i) EXPECT_GT(toneMapLocal(i / 100.0f, 0.4f, 0.8f, 0.3f), toneMapLocal((i - 1) / 100.0f, 0.4f, 0.8f, 0.3f));

  // Identity settings keep the pixels; otherwise the colour scales with the luminance.
  Pixels mean = runColor(localLumaBody, {&kSample}, {});
  expectNear(runColor(highlightShadowBody, {&kSample, &mean}, {0, 1}), kSample, 5e-5f, "identity");
  Pixels lifted = runColor(highlightShadowBody, {&kSample, &mean}, {0.7, 0.5});
  for (int i = 0; i < count(kSample); ++i) {
    const float* p = &kSample[4 * size_t(i)];
    float a = p[3];
    float lin = a > 0 ? luma(p[0], p[1], p[2]) / a : 0;
    float m = a > 0 ? std::clamp(encodeExact(lin), 0.0f, 1.0f) : 0;
    // The tone map works on encoded luminance, but the gain is the ratio of the linear values.
    // Multiplying the three channels by one gain keeps their proportions. Black has no ratio and
    // takes a gain of 1.
    float gain = lin > 0 ? decodeExact(toneMapExact(encodeExact(lin), m, 0.7f, 0.5f)) / lin : 1;
    for (int k = 0; k < 3; ++k) EXPECT_NEAR(lifted[4 * i + k], p[k] * gain, 1e-4f * std::max(1.0f, p[k])) << i;
    EXPECT_EQ(lifted[4 * i + 3], a);
  }
}

// The guided filter's naive twin: every mean a direct sum over its box, reads clamped as the
// sampler clamps them.
Pixels guidedTwin(const Sampler& pic, const Sampler& guide, int x0, int y0, int w, int h, int r, float eps) {
  // The guide enters through its luma alone; its alpha is ignored.
  auto I = [&](int x, int y) {
    const float* q = guide.pixel(x, y);
    return double(luma(q[0], q[1], q[2]));
  };
  Pixels out(size_t(w) * size_t(h) * 4);
  // Fits the line picture ≈ a · guide + b over one box of (2r + 1)² samples, separately per
  // channel.
  auto coeffs = [&](int x, int y, int c, double& a, double& b) {
    double sI = 0, sII = 0, sP = 0, sIP = 0, n = 0;
    for (int dy = -r; dy <= r; ++dy)
      for (int dx = -r; dx <= r; ++dx) {
        double i = I(x + dx, y + dy), p = pic.pixel(x + dx, y + dy)[c];
        sI += i, sII += i * i, sP += p, sIP += i * p, n += 1;
      }
    // Where the guide is flat the variance is 0, so a = 0 and b is the plain mean: full smoothing.
    // Where its variance is far above eps, a follows the covariance and the guide's edges survive.
    // A larger eps moves that boundary towards smoothing.
    double mI = sI / n, var = sII / n - mI * mI, cov = sIP / n - mI * (sP / n);
    a = cov / (var + eps);
    b = sP / n - a * mI;
  };
  for (int y = 0; y < h; ++y)
    for (int x = 0; x < w; ++x)
      for (int c = 0; c < 4; ++c) {
        // The coefficients of the boxes covering the pixel are averaged before being applied to
        // its guide value. A result therefore depends on pixels up to 2r away, and for r = 2 each
        // channel costs 25 · 25 sample pairs, which limits this twin to small pictures.
        double sa = 0, sb = 0, n = 0;
        for (int dy = -r; dy <= r; ++dy)
          for (int dx = -r; dx <= r; ++dx) {
            double a, b;
            coeffs(x0 + x + dx, y0 + y + dy, c, a, b);
            sa += a, sb += b, n += 1;
          }
        out[(size_t(y) * size_t(w) + size_t(x)) * 4 + size_t(c)] = float(sa / n * I(x0 + x, y0 + y) + sb / n);
      }
  return out;
}

TEST(GradingKernels, GuidedFilterMatchesItsNaiveTwin) {
  const int W = 14, H = 11;
  Pixels depth(W * H * 4), colour(W * H * 4);
  for (int y = 0; y < H; ++y)
    for (int x = 0; x < W; ++x) {
      float* d = &depth[size_t(y * W + x) * 4];
      float* g = &colour[size_t(y * W + x) * 4];
      float v = x < 6 ? 0.2f : 0.8f;  // an edge the guide shares
      // A small repeating ripple on both sides of the edge gives the filter something to smooth
      // while the edge must stay.
      v += 0.05f * float((x * 7 + y * 3) % 5) / 5;
      d[0] = d[1] = d[2] = v;
      d[3] = 1;
      g[0] = x < 6 ? 0.1f : 0.7f;
      g[1] = 0.3f + 0.02f * float(y);
      g[2] = 0.2f;
      g[3] = 1;
    }
  // The sampler's stride is counted in floats, and reads outside the 14 × 11 picture repeat its
  // border.
  Sampler pic{depth.data(), 0, 0, W, H, W * 4};
  Sampler guide{colour.data(), 0, 0, W, H, W * 4};
  Sampler inputs[2] = {pic, guide};
  for (int r : {1, 2}) {
    for (float eps : {1e-4f, 0.05f}) {
      // The whole picture in one tile, and in two tiles that must agree with it.
      Pixels whole(W * H * 4, -1.0f);
      double args[2] = {double(r), double(eps)};
      GeneralTile tile{0, 0, W, H, whole.data(), W * 4, inputs, 2, args, nullptr};
      guidedFilterBody(tile);
      expectNear(whole, guidedTwin(pic, guide, 0, 0, W, H, r, eps), 2e-4f, "guided vs twin");
      Pixels split(W * H * 4, -1.0f);
      // Three tiles cover the picture without overlap: rows 0 … 4 in full width, then the rest
      // split at x = 3. Each output pointer is advanced to the tile's first pixel, (5 · 14 + 3) ·
      // 4 floats for the upper one, while the stride stays that of the full picture.
      GeneralTile lower{0, 0, W, 5, split.data(), W * 4, inputs, 2, args, nullptr};
      GeneralTile upper{3, 5, W - 3, H - 5, split.data() + (5 * W + 3) * 4, W * 4, inputs, 2, args, nullptr};
      GeneralTile left{0, 5, 3, H - 5, split.data() + 5 * W * 4, W * 4, inputs, 2, args, nullptr};
      guidedFilterBody(lower);
      guidedFilterBody(upper);
      guidedFilterBody(left);
      // The result may not depend on where a tile begins, so pieces starting at other rows and
      // columns must agree closely with the single pass.
      expectNear(split, whole, 1e-5f, "tiles vs whole");
    }
  }
  // Guided by itself with a tiny ε, the filter keeps the picture; alpha stays 1.
  Sampler self[2] = {pic, pic};
  Pixels kept(W * H * 4);
  // With eps far below the picture's variance a is close to 1 and b close to 0, so the output
  // follows the input. Alpha is constant, which makes a = 0 and b = 1.
  double args[2] = {2, 1e-7};
  GeneralTile tile{0, 0, W, H, kept.data(), W * 4, self, 2, args, nullptr};
  guidedFilterBody(tile);
  expectNear(kept, depth, 2e-3f, "self-guided");
}


// --- through the engine --------------------------------------------------------------------

namespace render {

constexpr int kW = 12, kH = 9;

// Working-space pixels, rows bottom first (the engine's y-up order).
Pixels fixturePixels() {
  Pixels p(size_t(kW) * kH * 4);
  for (int y = 0; y < kH; ++y)
    for (int x = 0; x < kW; ++x) {
      float* q = &p[size_t(y * kW + x) * 4];
      // Pixels on every fifth diagonal are half transparent, and the colours are premultiplied to
      // match. Red varies along x, green along y and blue with both, so a flipped or shifted
      // render cannot pass unnoticed.
      float a = (x + y) % 5 == 0 ? 0.5f : 1.0f;
      q[0] = a * (0.05f + 0.08f * float(x));
      q[1] = a * (0.9f - 0.09f * float(y));
      q[2] = a * float((x * 3 + y * 5) % 7) / 7.0f;
      q[3] = a;
    }
  return p;
}

// A raw float picture over (0, 0, kW, kH) from bottom-first rows.
Image pictureOf(const Pixels& bottomFirst, int w = kW, int h = kH) {
  // Bitmaps are stored top row first while the tests count y upwards, so the rows are reversed:
  // the top bitmap row comes from y = 8 of the nine.
  Pixels top(bottomFirst.size());
  for (int y = 0; y < h; ++y)
    std::copy_n(&bottomFirst[size_t((h - 1 - y) * w) * 4], size_t(w) * 4, &top[size_t(y * w) * 4]);
  BitmapView v{top.data(), w, h, ptrdiff_t(w) * 16, PixelFormat::RGBAf, true};
  return Image::fromPixelsCopy(v, ColorTag::raw);
}

// Working-space pixels of `r`, rows bottom first.
Pixels renderOf(const Image& img, const Rect& r = {0, 0, kW, kH}, RenderStats* stats = nullptr) {
  int w = int(r.width), h = int(r.height);
  // Starts at −1, so pixels the render leaves unwritten are recognisable. A failed render returns
  // no pixels, which the size check in expectNear then reports.
  Pixels top(size_t(w) * size_t(h) * 4, -1.0f);
  BitmapView v{top.data(), w, h, ptrdiff_t(w) * 16, PixelFormat::RGBAf, true};
  if (!Context::shared().render(img, r, v, ColorTag::raw, stats)) return {};
  Pixels bottom(top.size());
  for (int y = 0; y < h; ++y)
    std::copy_n(&top[size_t((h - 1 - y) * w) * 4], size_t(w) * 4, &bottom[size_t(y * w) * 4]);
  return bottom;
}

// The body run row by row over bottom-first pixels: the filter's naive twin.
Pixels rowsOf(ColorKernelBody body, std::vector<const Pixels*> inputs, std::vector<double> args,
              const void* user = nullptr) {
  // Each row gets a span with its true y and x0 = 0, so bodies that depend on position see the
  // coordinates the engine would give them. The inputs must all be kW × kH.
  Pixels out(size_t(kW) * kH * 4);
  for (int y = 0; y < kH; ++y) {
    std::vector<const float*> rows;
    for (auto* p : inputs) rows.push_back(p->data() + size_t(y * kW) * 4);
    ColorSpan span{0, y, kW, rows.data(), args.data(), out.data() + size_t(y * kW) * 4, user};
    body(span);
  }
  return out;
}

const Point kIdentityCurve[5] = {{0, 0}, {0.25, 0.25}, {0.5, 0.5}, {0.75, 0.75}, {1, 1}};

TEST(GradingFilters, IdentitySettingsKeepThePixels) {
  const Pixels px = fixturePixels();
  const Image in = pictureOf(px);
  const Image white = Image::color({1, 1, 1, 1});
  const Image black = Image::color({0, 0, 0, 1});
  const Vec4 r{1, 0, 0, 0}, g{0, 1, 0, 0}, b{0, 0, 1, 0}, a{0, 0, 0, 1}, none{};
  struct Case {
    const char* name;
    std::optional<Image> out;
  };
  // Neutral does not always mean zero: saturation, contrast and highlights rest at 1, and the
  // temperature case has equal source and target. The background of the last case is cropped,
  // since an unbounded one would widen the extent checked below.
  const Case cases[] = {
      {"exposure 0", exposureAdjust(in, 0)},
      {"colour controls", colorControls(in, 1, 0, 1)},
      {"temperature", temperatureAndTint(in, {6500, 0}, {6500, 0})},
      {"highlight shadow", highlightShadowAdjust(in, 3, 0, 1)},
      {"tone curve", toneCurve(in, kIdentityCurve)},
      {"hue 0", hueAdjust(in, 0)},
      {"sepia 0", sepiaTone(in, 0)},
      {"matrix identity", colorMatrix(in, r, g, b, a, none)},
      {"vignette 0", vignetteEffect(in, {6, 4.5}, 5, 0, 0.5f)},
      {"masked blur, black mask", maskedVariableBlur(in, black, 4)},
      {"masked blur, radius 0", maskedVariableBlur(in, white, 0)},
      {"blend, white mask", blendWithMask(in, black.cropped(in.extent()), white)},
  };
  for (const Case& c : cases) {
    ASSERT_TRUE(c.out) << c.name;
    EXPECT_EQ(c.out->extent(), in.extent()) << c.name;
    expectNear(renderOf(*c.out), px, 1e-4f, c.name);
  }
  // Bloom of intensity 0 keeps the picture where it was and adds nothing around it.
  auto glow = bloom(in, 2, 0);
  ASSERT_TRUE(glow);
  // The glow of radius 2 reaches 3 · 2 = 6 pixels outwards, so the wider render takes in the whole
  // margin.
  Pixels wide = renderOf(*glow, {-6, -6, kW + 12, kH + 12});
  Pixels inner = renderOf(*glow);
  expectNear(inner, px, 1e-6f, "bloom 0");
  for (size_t i = 0; i < wide.size(); ++i) {
    // Recovers the pixel from the float index in a picture 24 wide whose corner is (−6, −6): float
    // 0 belongs to (−6, −6).
    int x = int(i / 4) % (kW + 12) - 6, y = int(i / 4) / (kW + 12) - 6;
    if (x < 0 || y < 0 || x >= kW || y >= kH) {
      EXPECT_EQ(wide[i], 0.0f) << x << "," << y;
    }
  }
}

TEST(GradingFilters, RenderAsTheirBodiesComputeRowByRow) {
  const Pixels px = fixturePixels();
  const Image in = pictureOf(px);
  const Pixels other = [] {
    Pixels p = fixturePixels();
    std::reverse(p.begin(), p.end());  // a second, unrelated picture (alpha lands in red)
    // The reversal turns the pixel order round and puts alpha first; this swap returns alpha to
    // its place and red to the front. What remains is valid premultiplied colour with green and
    // blue exchanged.
    for (size_t i = 0; i < p.size(); i += 4) std::swap(p[i], p[i + 3]);
    return p;
  }();
  const Image bg = pictureOf(other);
  const double fade = 0.5;
  Matrix3 warm = whiteAdaptation(9000, 0, 6500, 20);
  // The angle is narrowed to float first because the filter receives a float; the double 0.7 would
  // give a slightly different matrix.
  Matrix3 hue = hueRotation(float(0.7));
  ToneCurveData curve;
  const double xs[5] = {0, 0.25, 0.5, 0.75, 1}, ys[5] = {0, 0.2, 0.5, 0.81, 1};
  ASSERT_TRUE(curve.build(xs, ys));
  const Point lifted[5] = {{0, 0}, {0.25, 0.2}, {0.5, 0.5}, {0.75, 0.81}, {1, 1}};
  struct Case {
    const char* name;
    std::optional<Image> out;
    Pixels want;
  };
  // Each filter is paired with its body and the arguments the filter should derive. Exposure 0.75
  // becomes a gain of 2^0.75, and the vignette's radius 5 with falloff 0.6 becomes an inner radius
  // of 5 · 0.4 = 2 and an outer one of 5 · 1.6 = 8.
  const Case cases[] = {
      {"exposure", exposureAdjust(in, 0.75f), rowsOf(scaleBody, {&px}, {std::exp2(0.75)})},
      {"colour controls", colorControls(in, 1.3f, 0.1f, 1.2f),
       rowsOf(colorControlsBody, {&px}, {1.3f, 0.1f, 1.2f})},
      {"temperature", temperatureAndTint(in, {9000, 0}, {6500, 20}),
       rowsOf(matrix3Body, {&px}, std::vector<double>(warm.begin(), warm.end()))},
      {"hue", hueAdjust(in, 0.7f), rowsOf(matrix3Body, {&px}, std::vector<double>(hue.begin(), hue.end()))},
      {"tone curve", toneCurve(in, lifted), rowsOf(toneCurveBody, {&px}, {}, &curve)},
      {"sepia", sepiaTone(in, 0.8f), rowsOf(sepiaBody, {&px}, {0.8f})},
      {"noir", photoEffectNoir(in), rowsOf(noirBody, {&px}, {})},
      {"fade", colorMatrix(in, {1 - 0.28 * fade, 0, 0, 0}, {0, 1 - 0.28 * fade, 0, 0}, {0, 0, 1 - 0.28 * fade, 0},
                           {0, 0, 0, 1}, {0.14 * fade, 0.14 * fade, 1.05 * 0.14 * fade, 0}),
       rowsOf(colorMatrixBody, {&px},
              {1 - 0.28 * fade, 0, 0, 0, 0, 1 - 0.28 * fade, 0, 0, 0, 0, 1 - 0.28 * fade, 0, 0, 0, 0, 1, 0.14 * fade,
               0.14 * fade, 1.05 * 0.14 * fade, 0})},
      {"vignette", vignetteEffect(in, {4, 3}, 5, 0.9f, 0.6f), rowsOf(vignetteBody, {&px}, {4, 3, 2, 8, 0.9f})},
      {"soft light", softLightBlendMode(in, bg), rowsOf(softLightBody, {&px, &other}, {})},
      {"blend with mask", blendWithMask(in, bg, bg), rowsOf(blendWithMaskBody, {&px, &other, &other}, {})},
  };
  for (const Case& c : cases) {
    ASSERT_TRUE(c.out) << c.name;
    expectNear(renderOf(*c.out), c.want, 2e-5f, c.name);
  }
}

TEST(GradingFilters, PerPixelFiltersFuseIntoOnePass) {
  const Image in = pictureOf(fixturePixels());
  std::optional<Image> p = in;
  p = exposureAdjust(*p, 0.3f);
  p = colorControls(*p, 1.1f, 0, 1.1f);
  p = temperatureAndTint(*p, {7000, 0}, {6500, 0});
  p = sepiaTone(*p, 0.2f);
  p = vignetteEffect(*p, {6, 4}, 5, 0.5f, 0.5f);
  ASSERT_TRUE(p);
  RenderStats stats;
  ASSERT_FALSE(renderOf(*p, in.extent(), &stats).empty());
  // Five chained filters need no neighbouring pixels, so the engine must run them together instead
  // of storing pictures in between.
  EXPECT_EQ(stats.passes, 1);
}

TEST(GradingFilters, ExtentsFollowTheFilters) {
  const Image in = pictureOf(fixturePixels());
  auto glow = bloom(in, 2, 0.5f);
  ASSERT_TRUE(glow);
  EXPECT_TRUE(glow->extent().contains(in.extent().insetBy(-5.9, -5.9)));
  EXPECT_EQ(glow->extent(), in.gaussianBlurred(2).extent());
  auto ramp = smoothLinearGradient({0, 0}, {10, 0}, {0, 0, 0, 1}, {1, 1, 1, 1});
  ASSERT_TRUE(ramp);
  EXPECT_TRUE(ramp->extent().isInfinite());
  // The two strips leave a gap of four columns. The blended extent is the rectangle around both,
  // not their empty overlap.
  Image left = in.cropped({0, 0, 4, kH}), right = in.cropped({8, 0, 4, kH});
  auto blended = softLightBlendMode(left, right);
  ASSERT_TRUE(blended);
  EXPECT_EQ(blended->extent(), (Rect{0, 0, kW, kH}));
  // The mask is unbounded, yet the result stays as large as the two pictures.
  auto masked = blendWithMask(left, right, Image::color({0, 0, 0, 1}));
  ASSERT_TRUE(masked);
  EXPECT_EQ(masked->extent(), (Rect{0, 0, kW, kH}));
}

TEST(GradingFilters, BadArgumentsYieldNothing) {
  const Image in = pictureOf(fixturePixels());
  const Image empty;
  // The second and third points are out of order in x, which the curve cannot be built from.
  const Point backwards[5] = {{0, 0}, {0.5, 0.5}, {0.25, 0.25}, {0.75, 0.75}, {1, 1}};
  EXPECT_FALSE(exposureAdjust(in, NAN));
  EXPECT_FALSE(exposureAdjust(empty, 1));
  EXPECT_FALSE(colorControls(in, 1, INFINITY, 1));
  EXPECT_FALSE(temperatureAndTint(in, {NAN, 0}, {6500, 0}));
  EXPECT_FALSE(toneCurve(in, backwards));
  EXPECT_FALSE(hueAdjust(empty, 0.2f));
  EXPECT_FALSE(colorMatrix(in, {NAN, 0, 0, 0}, {}, {}, {}, {}));
  EXPECT_FALSE(vignetteEffect(in, {0, 0}, NAN, 1, 0.5f));
  EXPECT_FALSE(bloom(empty, 3, 1));
  EXPECT_FALSE(softLightBlendMode(empty, empty));
  // Coinciding points give the gradient no direction.
  EXPECT_FALSE(smoothLinearGradient({3, 3}, {3, 3}, {}, {1, 1, 1, 1}));
  EXPECT_FALSE(maskedVariableBlur(in, in, NAN));
  EXPECT_FALSE(guidedFilter(in, in, 2, -1));
  EXPECT_FALSE(guidedFilter(empty, in, 2, 0.01f));
}

TEST(GradingFilters, BloomAndMaskedBlurUseTheEnginesBlur) {
  const Pixels px = fixturePixels();
  const Image in = pictureOf(px);
  // The engine's own blur, rendered separately, serves as the bloom body's second input.
  const Pixels blurred = renderOf(in.gaussianBlurred(1.5));
  auto glow = bloom(in, 1.5f, 0.6f);
  ASSERT_TRUE(glow);
  expectNear(renderOf(*glow), rowsOf(bloomBody, {&px, &blurred}, {0.6}), 1e-5f, "bloom");

  // A mask of luma 1 everywhere is the full blur; one of luma 0.5 the middle level.
  const Image full = Image::color({1, 1, 1, 1});
  auto blur = maskedVariableBlur(in, full, 6);
  ASSERT_TRUE(blur);
  expectNear(renderOf(*blur), renderOf(in.gaussianBlurred(6)), 1e-5f, "full mask");
  auto half = maskedVariableBlur(in, Image::color({0.5, 0.5, 0.5, 1}), 6);
  ASSERT_TRUE(half);
  // A mask of 0.5 falls exactly on the level at half the radius, so the result is a single blur of
  // 3 with no mixing.
  expectNear(renderOf(*half), renderOf(in.gaussianBlurred(3)), 1e-5f, "half mask");
}

// A 200 × 120 picture with hard edges: a bright square, a checker in green, ramps in red and blue.
Image hardEdgedPicture() {
  constexpr int w = 200, h = 120;
  Pixels px(size_t(w) * h * 4);
  for (int y = 0; y < h; ++y)
    for (int x = 0; x < w; ++x) {
      float* q = &px[size_t(y * w + x) * 4];
      const bool square = x > 60 && x < 110 && y > 30 && y < 80;
      q[0] = square ? 1.0f : 0.1f + 0.004f * float(x);
      // Integer division makes cells 7 wide and 5 high, so the edges do not line up with a
      // power-of-two reduction.
      q[1] = (x / 7 + y / 5) % 2 ? 0.8f : 0.2f;
      q[2] = 0.9f - 0.006f * float(y);
      q[3] = 1;
    }
  return pictureOf(px, w, h);
}

// Large radii blur at a reduced size: the levels stay within a few hundredths of the direct
// blurs, on a picture with hard edges, and at its borders too.
TEST(GradingFilters, MaskedBlurAtReducedSizeFollowsTheDirectBlur) {
  constexpr int w = 200, h = 120;
  const Image in = hardEdgedPicture();
  const Rect all{0, 0, w, h};
  for (float radius : {12.0f, 24.0f, 40.0f}) {
    for (double m : {1.0, 0.5, 0.25}) {
      auto blur = maskedVariableBlur(in, Image::color({m, m, m, 1}), radius);
      ASSERT_TRUE(blur);
      // The three mask values each fall on one blur level, so the matching direct blur has the
      // radius times the mask: 24 at 0.5 is compared with a blur of 12.
      const Pixels got = renderOf(*blur, all), want = renderOf(in.gaussianBlurred(radius * m), all);
      float worst = 0;
      for (size_t i = 0; i < got.size(); ++i) worst = std::max(worst, std::fabs(got[i] - want[i]));
      EXPECT_LT(worst, 0.03f) << "radius " << radius << ", mask " << m;
    }
  }
}

// A mask that ramps across the picture, and a blur of the clamped picture read only within a
// rectangle that reaches past its left edge and stops short of its right: the reduced path
// follows its plain twin, the direct blurs of that crop blended by the mask's weights.
TEST(GradingFilters, MaskedBlurWithinARectangleFollowsItsPlainTwin) {
  constexpr int w = 200, h = 120;
  const Image source = hardEdgedPicture().clampedToExtent();
  // Spans x = −60 … 170 and y = −20 … 140, against a visible picture of 200 × 120.
  const Rect within{-60, -20, 230, 160};
  auto ramp = smoothLinearGradient({20, 0}, {150, 0}, {0, 0, 0, 1}, {1, 1, 1, 1});
  ASSERT_TRUE(ramp);
  const Image mask = ramp->cropped({-100, -100, 400, 320});
  const Rect all{0, 0, w, h};
  for (float radius : {16.0f, 40.0f}) {
    auto blur = maskedVariableBlur(source, mask, radius, within);
    ASSERT_TRUE(blur);
    EXPECT_EQ(blur->extent(), within);
    const Image crop = source.cropped(within);
    // Level 0 is the unblurred crop. The others blur the crop rather than the clamped source, so
    // transparency from outside the rectangle bleeds in at its edges just as it must in the
    // filter.
    std::vector<Pixels> levels{renderOf(crop, all)};
    for (int l = 1; l < kBlurLevelCount; ++l) levels.push_back(renderOf(crop.gaussianBlurred(radius * kBlurLevels[l]), all));
    const Pixels m = renderOf(mask, all), got = renderOf(*blur, all);
    float worst = 0;
    for (size_t p = 0; p < got.size(); p += 4) {
      // p / 4 % w is the pixel's column. From 170 on nothing may be drawn, so any positive red or
      // alpha counts as error.
      if (p / 4 % w >= 170) {  // beyond the rectangle: nothing
        worst = std::max({worst, got[p], got[p + 3]});
        continue;
      }
      float wt[kBlurLevelCount];
      blurLevelWeights(luma(m[p], m[p + 1], m[p + 2]), wt);
      for (size_t c = 0; c < 4; ++c) {
        float want = 0;
        // The twin mixes the full-size levels with the weights the filter uses, which leaves the
        // reduced size as the source of difference.
        for (int l = 0; l < kBlurLevelCount; ++l) want += wt[l] * levels[size_t(l)][p + c];
        worst = std::max(worst, std::fabs(got[p + c] - want));
      }
    }
    EXPECT_LT(worst, 0.03f) << "radius " << radius;
    // Where the mask is black the picture is its sharp self.
    EXPECT_FLOAT_EQ(got[size_t(60 * w + 5) * 4 + 1], levels[0][size_t(60 * w + 5) * 4 + 1]);
  }
}

// A ramp given by numbers blurs and tints as the same ramp drawn: black to white cropped to its
// rectangle and clamped for the blur, black to grey `strength` cropped for the tint. Ramps
// along x, along y, at a slant and flat (coinciding points), at the reduced size and directly.
TEST(GradingFilters, MaskedBlurUnderARampFollowsTheDrawnRamp) {
  const Image source = hardEdgedPicture().clampedToExtent();
  const Rect all{0, 0, 200, 120};
  const Vec4 dark{0.02, 0.03, 0.05, 1};
  struct Case {
    const char* what;
    Point p0, p1;
    Rect rect;
    float radius;
    double tint;
  };
  const Case cases[] = {
      {"along x", {150, 0}, {190, 0}, {130, 20, 70, 80}, 24, 0.9},
      {"along y, no tint", {0, 70}, {0, 100}, {0, 60, 200, 60}, 40, 0},
      {"slanted", {40, 20}, {90, 70}, {0, 0, 200, 120}, 16, 3},
      {"flat", {10, 10}, {10, 10}, {0, 0, 60, 120}, 24, 0.5},
      {"direct", {150, 0}, {190, 0}, {130, 0, 70, 120}, 6, 0.9},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // The rectangle is grown by three radii, 72 pixels for a radius of 24, so the result is also
    // compared well outside the ramp.
    const Rect within = c.rect.insetBy(-3 * c.radius, -3 * c.radius);
    // Draws the ramp as a picture from black to grey g. Coinciding points need a plain colour,
    // since smoothLinearGradient refuses them and dereferencing its empty result would be invalid.
    auto drawn = [&](double g) {
      const Vec4 grey{g, g, g, 1};
      const bool flat = c.p0.x == c.p1.x && c.p0.y == c.p1.y;
      return (flat ? Image::color(grey) : *smoothLinearGradient(c.p0, c.p1, {0, 0, 0, 1}, grey)).cropped(c.rect);
    };
    // Clamping the drawn mask repeats its border values, so outside the ramp's rectangle the blur
    // goes on as at the nearest edge.
    auto want = maskedVariableBlur(source, drawn(1).clampedToExtent(), c.radius, within);
    ASSERT_TRUE(want);
    // The tint's mask is cropped but not clamped, so no tint reaches outside the ramp's rectangle.
    // Strength is capped at 1, which the slanted case with 3 exercises.
    if (c.tint > 0) want = blendWithMask(Image::color(dark).cropped(within), *want, drawn(std::min(1.0, c.tint)));
    std::optional<RampTint> tint;
    if (c.tint > 0) tint = RampTint{dark, c.tint};
    auto got = maskedVariableBlur(source, RampMask{c.p0, c.p1, c.rect}, c.radius, within, tint);
    ASSERT_TRUE(got && want);
    EXPECT_EQ(got->extent(), within);
    expectNear(renderOf(*got, all), renderOf(*want, all), 2e-3f, c.what);
  }
  // Points that are not numbers make no ramp.
  EXPECT_FALSE(maskedVariableBlur(source, RampMask{{NAN, 0}, {1, 0}, all}, 24));
}

// Blurs made together share their passes but come out as each made alone: of other sizes and
// places (one reading past the picture, one wanted only in part), a direct one among them, and
// one that cannot be made, which leaves the others be.
TEST(GradingFilters, MaskedBlursTogetherMatchEachMadeAlone) {
  const Image source = hardEdgedPicture().clampedToExtent();
  const Vec4 dark{0.02, 0.03, 0.05, 1};
  // Each entry gives the input, the ramp, the rectangle to read within, the tint and the part
  // wanted. An absent rectangle means the input's own extent, which is why the third entry uses
  // the unclamped picture.
  const RampBlur blurs[] = {
      {source, {{0, 40}, {0, 10}, {0, 0, 200, 40}}, Rect{-48, -48, 296, 136}, RampTint{dark, 0.5}, Rect{0, 0, 200, 40}},
      {source, {{150, 0}, {190, 0}, {130, 0, 70, 120}}, Rect{82, -48, 166, 216}, std::nullopt, std::nullopt},
      {hardEdgedPicture(), {{0, 100}, {0, 120}, {0, 100, 200, 20}}, std::nullopt, RampTint{dark, 1}, std::nullopt},
      {source, {{NAN, 0}, {1, 0}, {0, 0, 10, 10}}, std::nullopt, std::nullopt, std::nullopt},
  };
  for (float radius : {16.0f, 6.0f}) {
    const auto together = maskedVariableBlurs(blurs, radius);
    ASSERT_EQ(together.size(), std::size(blurs));
    // The result keeps one slot per request in the same order, with the failed one left empty
    // instead of dropped.
    EXPECT_FALSE(together[3]);
    for (size_t k = 0; k < 3; ++k) {
      SCOPED_TRACE(k);
      const RampBlur& b = blurs[k];
      auto alone = maskedVariableBlur(b.input, b.mask, radius, b.within, b.tint);
      ASSERT_TRUE(together[k] && alone);
      // Asking for a part must equal cropping the finished blur, so the crop is applied to the one
      // made alone.
      if (b.part) alone = alone->cropped(*b.part);
      EXPECT_EQ(together[k]->extent(), alone->extent());
      // Limits the comparison to the picture and a margin of ten pixels around it.
      const Rect r = alone->extent().intersection({-10, -10, 220, 140});
      expectNear(renderOf(*together[k], r), renderOf(*alone, r), 1e-6f, "together");
    }
  }
}

TEST(GradingFilters, GradientRendersItsRamp) {
  auto ramp = smoothLinearGradient({2, 0}, {2, 8}, {0, 0, 0, 1}, {0.6, 0.6, 0.6, 1});
  ASSERT_TRUE(ramp);
  Pixels out = renderOf(*ramp, {0, -2, kW, kH + 4});
  for (int y = 0; y < kH + 4; ++y) {
    // The render starts at y = −2, so row y has its centre at y − 1.5 and lies y − 1.5 beyond the
    // ramp's start only after that start is subtracted; here the offset is folded into one term.
    double t = std::clamp((y - 2 + 0.5) / 8, 0.0, 1.0);
    EXPECT_NEAR(out[size_t(y * kW + 5) * 4], 0.6 * t * t * (3 - 2 * t), 1e-6) << y;
  }
}

TEST(GradingFilters, HighlightShadowLiftsADarkNeighbourhood) {
  // Left half dark, right half bright: shadows lift on the left, the bright half barely moves.
  Pixels px(size_t(kW) * kH * 4);
  for (int i = 0; i < kW * kH; ++i) {
    float v = (i % kW) < kW / 2 ? 0.02f : 0.7f;
    px[size_t(i) * 4 + 0] = px[size_t(i) * 4 + 1] = px[size_t(i) * 4 + 2] = v;
    px[size_t(i) * 4 + 3] = 1;
  }
  auto lifted = highlightShadowAdjust(pictureOf(px), 2, 1, 1);
  ASSERT_TRUE(lifted);
  Pixels out = renderOf(*lifted);
  // The samples sit at (1, 4) and (10, 4), one column in from either side and well away from the
  // step in the middle.
  size_t dark = size_t(4 * kW + 1) * 4, bright = size_t(4 * kW + kW - 2) * 4;
  EXPECT_GT(out[dark], 0.04f);
  EXPECT_NEAR(out[bright], 0.7f, 0.05f);
  EXPECT_FLOAT_EQ(out[dark + 3], 1.0f);
}

TEST(GradingFilters, GuidedFilterRendersAsItsTwin) {
  const Pixels px = fixturePixels();
  Pixels guidePx = px;
  // The guide is made opaque while its premultiplied colours stay, so the two inputs differ just
  // in alpha.
  for (size_t i = 0; i < guidePx.size(); i += 4) guidePx[i + 3] = 1;
  // Clamping both pictures makes the engine's reads beyond the border repeat it, as the twin's
  // samplers do.
  const Image in = pictureOf(px).clampedToExtent();
  const Image guide = pictureOf(guidePx).clampedToExtent();
  auto out = guidedFilter(in, guide, 2, 0.01f);
  ASSERT_TRUE(out);
  Sampler pic{px.data(), 0, 0, kW, kH, kW * 4};
  Sampler gd{guidePx.data(), 0, 0, kW, kH, kW * 4};
  expectNear(renderOf(*out), guidedTwin(pic, gd, 0, 0, kW, kH, 2, 0.01f), 2e-4f, "guided");
  // An absurd radius is held to the widest box instead of asking for terabytes of scratch.
  auto wide = guidedFilter(in, guide, 1e9f, 0.01f);
  auto widest = guidedFilter(in, guide, 64, 0.01f);
  ASSERT_TRUE(wide && widest);
  // A radius of 64 is already the widest allowed, so the two renders must be identical, with a
  // tolerance of 0.
  expectNear(renderOf(*wide), renderOf(*widest), 0, "capped radius");
}

TEST(Dissolve, EndsShowFromAndToward) {
  const Pixels px = fixturePixels();
  const Image from = pictureOf(px);
  const Image toward = Image::color({0.2, 0.4, 0.6, 1}).cropped({0, 0, kW, kH});
  // The destination is passed first and the starting picture second, so 0 must show the second
  // argument and 1 the first.
  expectNear(renderOf(dissolve(toward, from, 0)), px, 1e-6f, "t = 0");
  expectNear(renderOf(dissolve(toward, from, 1)), renderOf(toward), 1e-6f, "t = 1");
  Pixels half = renderOf(dissolve(toward, from, 0.5));
  Pixels want = px, end = renderOf(toward);
  for (size_t i = 0; i < want.size(); ++i) want[i] = 0.5f * px[i] + 0.5f * end[i];
  expectNear(half, want, 1e-6f, "t = 0.5");
  // Both accessors must hand out the one shared object, not an equal second one; hence the
  // addresses are compared.
  EXPECT_EQ(&sharedCIContext(), &Context::shared());
  EXPECT_EQ(&sharedMetalDevice(), &Device::shared());
}

TEST(KernelLibraryRender, LibraryKernelsRunInTheEngine) {
  const Pixels px = fixturePixels();
  // A kernel is looked up by its name together with its argument signature.
  const ColorKernel* identity = kernel(ColorKernelName{"identity", "i"});
  ASSERT_TRUE(identity);
  auto out = apply(*identity, Rect{0, 0, kW, kH}, std::initializer_list<Arg>{pictureOf(px)});
  ASSERT_TRUE(out);
  expectNear(renderOf(*out), px, 0, "identity kernel");
  auto lib = KernelLibrary::open(TAVELIN_TEST_KERNELS);
  ASSERT_TRUE(lib);
  const GeneralKernel* shift = lib->kernel(GeneralKernelName{"test_shift", "i"});
  ASSERT_TRUE(shift);
  // The kernel reads one pixel to the left of its output, so the region has to grow by one.
  auto moved = apply(*shift, Rect{0, 0, kW, kH}, roiGrownBy(1), std::initializer_list<Arg>{pictureOf(px)});
  ASSERT_TRUE(moved);
  // Each output pixel must equal its left neighbour in the input. The comparison starts at x = 1
  // because column 0 would need a pixel from outside the picture.
  Pixels got = renderOf(*moved);
  for (int y = 0; y < kH; ++y)
    for (int x = 1; x < kW; ++x)
      for (int c = 0; c < 4; ++c)
        EXPECT_EQ(got[size_t(y * kW + x) * 4 + size_t(c)], px[size_t(y * kW + x - 1) * 4 + size_t(c)]);
}

}  // namespace render

}  // namespace
}  // namespace tavelin::gfx
