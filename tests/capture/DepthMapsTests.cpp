// The depth grid's arithmetic: model planes read only when they are what they say, the mask
// resampled against the plain formula, the normalisation's samples and percentiles, the face
// relief's refusals and numbers, and the pass rate.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <limits>
#include <vector>

#include <opencv2/core.hpp>

#include "capture/DepthMaps.h"

namespace tavelin {
namespace {

using depth::kCount;
using depth::kHeight;
using depth::kWidth;
using vision::Plane;
using vision::PlaneFormat;

// A plane of `format` whose sample at (row i, column j) is f(i, j), rows `pad` bytes longer than
// their samples.
template <class F>
Plane makePlane(int w, int h, PlaneFormat format, int pad, F f) {
  const size_t bps = vision::bytesPerSample(format);
  const ptrdiff_t row = ptrdiff_t(size_t(w) * bps) + pad;
  auto bytes = std::make_shared<std::vector<uint8_t>>(size_t(row) * size_t(h), 0xEE);
  for (int i = 0; i < h; ++i)
    for (int j = 0; j < w; ++j) {
      uint8_t* p = bytes->data() + ptrdiff_t(i) * row + ptrdiff_t(j) * ptrdiff_t(bps);
      const float v = f(i, j);
      if (format == PlaneFormat::float32) std::memcpy(p, &v, 4);
      else if (format == PlaneFormat::float16) {
        const cv::float16_t half(v);
        std::memcpy(p, &half, 2);
      } else *p = uint8_t(v);
    }
  return Plane{w, h, row, format, bytes};
}

float ramp(int i, int j) { return float(i) * 0.25f + float(j) * 0.001f; }

TEST(DepthPlane, FloatAndHalfRowsAreReadRowByRow) {
  const std::vector<float> full = depth::readDepthPlane(makePlane(kWidth, kHeight, PlaneFormat::float32, 24, ramp));
  ASSERT_EQ(full.size(), kCount);
  EXPECT_EQ(full[0], ramp(0, 0));
  EXPECT_EQ(full[517], ramp(0, 517));
  EXPECT_EQ(full[518 * 391 + 5], ramp(391, 5));  // rows found where the padded stride puts them

  // Half floats of small whole steps are exact.
  const std::vector<float> half =
      depth::readDepthPlane(makePlane(kWidth, kHeight, PlaneFormat::float16, 6, [](int i, int j) { return float((i + j) % 64); }));
  ASSERT_EQ(half.size(), kCount);
  EXPECT_EQ(half[518 * 10 + 20], 30.0f);
  EXPECT_EQ(half[518 * 391 + 517], float((391 + 517) % 64));
}

TEST(DepthPlane, WhatIsNotA518By392FloatPlaneIsRefused) {
  auto f = [](int, int) { return 1.0f; };
  Plane noBytes = makePlane(kWidth, kHeight, PlaneFormat::float32, 0, f);
  noBytes.bytes.reset();
  Plane shortRows = makePlane(kWidth, kHeight, PlaneFormat::float32, 0, f);
  shortRows.rowBytes = kWidth * 4 - 4;  // rows that say they are shorter than their samples
  Plane cut = makePlane(kWidth, kHeight, PlaneFormat::float32, 0, f);
  auto cutBytes = std::make_shared<std::vector<uint8_t>>(*cut.bytes);
  cutBytes->resize(cutBytes->size() - 1);  // the last row one byte short
  cut.bytes = cutBytes;
  Plane strideBeyond = makePlane(kWidth, kHeight, PlaneFormat::float32, 0, f);
  strideBeyond.rowBytes = kWidth * 4 + 64;  // a stride that would read past the end
  const Plane cases[] = {
      makePlane(224, 224, PlaneFormat::float32, 0, f),
      makePlane(kWidth, kHeight - 1, PlaneFormat::float32, 0, f),
      makePlane(kHeight, kWidth, PlaneFormat::float32, 0, f),
      makePlane(kWidth, kHeight, PlaneFormat::uint8, 0, f),  // another format is not read as half floats
      noBytes,
      shortRows,
      cut,
      strideBeyond,
  };
  for (size_t i = 0; i < std::size(cases); ++i) EXPECT_TRUE(depth::readDepthPlane(cases[i]).empty()) << i;
}

// The resampling written out as a plain loop over doubles.
std::vector<float> naiveMask(const Plane& p, int w, int h) {
  std::vector<float> out;
  for (int i = 0; i < h; ++i)
    for (int j = 0; j < w; ++j) {
      double sy = (i + 0.5) * p.height / h - 0.5, sx = (j + 0.5) * p.width / w - 0.5;
      int y0 = std::max(0, std::min(p.height - 1, int(sy))), x0 = std::max(0, std::min(p.width - 1, int(sx)));
      int y1 = std::min(y0 + 1, p.height - 1), x1 = std::min(x0 + 1, p.width - 1);
      double fy = std::max(sy - y0, 0.0), fx = std::max(sx - x0, 0.0);
      auto at = [&](int y, int x) { return double(p.row(y)[x]); };
      out.push_back(float(((at(y1, x1) * fx + at(y1, x0) * (1 - fx)) * fy + (at(y0, x1) * fx + at(y0, x0) * (1 - fx)) * (1 - fy)) / 255));
    }
  return out;
}

TEST(MaskFloats, ResamplesLikeTheFormulaAtAnySize) {
  const Plane p = makePlane(256, 144, PlaneFormat::uint8, 3, [](int i, int j) { return float((i * 7 + j * 13) % 256); });
  for (auto [w, h] : {std::pair{518, 392}, std::pair{100, 300}, std::pair{1, 1}}) {
    const std::vector<float> fast = depth::maskFloats(p, w, h), slow = naiveMask(p, w, h);
    ASSERT_EQ(fast.size(), slow.size());
    double worst = 0;
    for (size_t k = 0; k < fast.size(); ++k) worst = std::max(worst, double(std::fabs(fast[k] - slow[k])));
    EXPECT_LT(worst, 1e-5) << w << "x" << h;
  }
}

TEST(MaskFloats, AMaskWithoutPixelsGivesNothingToIndex) {
  Plane p = makePlane(256, 256, PlaneFormat::uint8, 0, [](int, int) { return 255.0f; });
  Plane empty = p;
  empty.bytes.reset();
  Plane zero{0, 0, 0, PlaneFormat::uint8, std::make_shared<std::vector<uint8_t>>()};
  EXPECT_TRUE(depth::maskFloats(empty, 518, 392).empty());
  EXPECT_TRUE(depth::maskFloats(zero, 518, 392).empty());
  EXPECT_TRUE(depth::maskFloats(makePlane(8, 8, PlaneFormat::float32, 0, [](int, int) { return 1.0f; }), 518, 392).empty());
  EXPECT_TRUE(depth::maskFloats(p, 0, 392).empty());
}

TEST(Normalisation, TheMaskedThirdsSetThePercentiles) {
  // Values 0 … 203055 in order; the mask covers the first half.
  std::vector<float> d(kCount);
  for (size_t k = 0; k < kCount; ++k) d[k] = float(k);
  std::vector<float> mask(kCount, 0);
  std::fill(mask.begin(), mask.begin() + kCount / 2, 1.0f);
  const std::vector<float> original = d;
  const depth::Normalisation n = depth::normalise(d, mask);
  // Indices 0, 3, … below 101528: 33843 samples.
  EXPECT_TRUE(n.overPerson);
  EXPECT_EQ(n.samples, 33843u);
  // lo = sorted[⌊0.04 × 33842⌋] = 3 × 1353, hi = sorted[⌊0.98 × 33842⌋] = 3 × 33165.
  EXPECT_EQ(n.lo, 3.0f * 1353);
  EXPECT_EQ(n.hi, 3.0f * 33165);
  EXPECT_EQ(d[0], 0.0f);
  EXPECT_FLOAT_EQ(d[3 * 17259], (3.0f * 17259 - n.lo) / (n.hi - n.lo));
  EXPECT_EQ(d.back(), 1.1f);  // nearer than the person's 98 % point: held at 1.1
}

TEST(Normalisation, FewerThan200MaskedSamplesFallBackToAll) {
  std::vector<float> d(kCount);
  for (size_t k = 0; k < kCount; ++k) d[k] = float(k % 1000);
  std::vector<float> mask(kCount, 0);
  for (size_t k = 0; k < 199 * 3; k += 3) mask[k] = 1;  // 199 masked samples
  const depth::Normalisation n = depth::normalise(d, mask);
  EXPECT_FALSE(n.overPerson);
  EXPECT_EQ(n.samples, (kCount + 2) / 3);
  // 200 masked samples are enough.
  std::vector<float> d2(kCount, 0.5f);
  mask[199 * 3] = 1;
  EXPECT_TRUE(depth::normalise(d2, mask).overPerson);
}

TEST(Normalisation, AFlatMapGivesZerosAndNonFiniteValuesNeverSpread) {
  std::vector<float> flat(kCount, 3.5f);
  const depth::Normalisation n = depth::normalise(flat, std::vector<float>(kCount, 1.0f));
  EXPECT_EQ(n.lo, 3.5f);
  EXPECT_EQ(n.hi, 3.5f);
  EXPECT_TRUE(std::all_of(flat.begin(), flat.end(), [](float v) { return v == 0; }));

  // NaN and infinities are no samples and read as 0; an all-NaN map and an empty mask stay finite.
  std::vector<float> d(kCount, 1.0f);
  for (size_t k = 0; k < kCount; k += 7) d[k] = std::numeric_limits<float>::quiet_NaN();
  d[1] = INFINITY;
  depth::normalise(d, {});
  EXPECT_TRUE(std::all_of(d.begin(), d.end(), [](float v) { return std::isfinite(v) && v >= 0 && v <= 1.1f; }));
  std::vector<float> nan(kCount, std::numeric_limits<float>::quiet_NaN());
  EXPECT_EQ(depth::normalise(nan, {}).samples, 0u);
  EXPECT_TRUE(std::all_of(nan.begin(), nan.end(), [](float v) { return v == 0; }));
}

// A face hint of the full frame's middle, a relief fd that varies across the crop, the frame's
// depth 0.5 everywhere.
struct FaceCase {
  gfx::Rect hint{0.25, 0.25, 0.5, 0.5};
  gfx::Rect extent{0, 0, 1280, 720};
  std::vector<float> fd = std::vector<float>(kCount);
  std::vector<float> depthMap = std::vector<float>(kCount, 0.5f);
  std::vector<float> mask = std::vector<float>(kCount, 1.0f);
  FaceCase() {
    for (int i = 0; i < kHeight; ++i)
      for (int j = 0; j < kWidth; ++j) fd[size_t(i) * kWidth + size_t(j)] = float(j) / kWidth;
  }
};

TEST(FaceRelief, RescalesTheCropIntoTheFramesDepthWithAFallingWeight) {
  FaceCase c;
  auto r = depth::faceRelief(c.fd, c.depthMap, c.mask, c.hint, c.extent);
  ASSERT_TRUE(r);
  ASSERT_EQ(r->size(), 2 * kCount);
  // The crop's corners weigh nothing, its middle fully.
  EXPECT_EQ((*r)[1], 0.0f);
  EXPECT_EQ((*r)[2 * (size_t(196) * kWidth + 259) + 1], 1.0f);
  // Over the middle ellipse the relief spans (0.5 × 720 / 1.6 × 0.6) / 720 = 0.1875 from its 5 %
  // to its 95 % point, around the frame's depth there.
  std::vector<double> values;
  double sum = 0;
  for (int i = 0; i < kHeight; i += 2)
    for (int j = 0; j < kWidth; j += 2) {
      const double u = (j + 0.5) / kWidth, v = (i + 0.5) / kHeight;
      if ((2 * u - 1) * (2 * u - 1) + (2 * v - 1) * (2 * v - 1) >= 0.36) continue;
      values.push_back((*r)[2 * (size_t(i) * kWidth + size_t(j))]);
      sum += values.back();
    }
  std::sort(values.begin(), values.end());
  const size_t last = values.size() - 1;
  EXPECT_NEAR(values[size_t(0.95 * last)] - values[size_t(0.05 * last)], 0.1875, 1e-4);
  EXPECT_NEAR(sum / double(values.size()), 0.5, 1e-4);
}

TEST(FaceRelief, TooFewMaskedSamplesOrNoSpreadGiveNothing) {
  FaceCase few;
  std::fill(few.mask.begin(), few.mask.end(), 0.0f);
  EXPECT_FALSE(depth::faceRelief(few.fd, few.depthMap, few.mask, few.hint, few.extent));
  FaceCase flat;
  std::fill(flat.fd.begin(), flat.fd.end(), 0.25f);
  EXPECT_FALSE(depth::faceRelief(flat.fd, flat.depthMap, flat.mask, flat.hint, flat.extent));
  FaceCase outside;
  outside.hint = {2, 2, 0.5, 0.5};  // every sample falls outside the frame
  EXPECT_FALSE(depth::faceRelief(outside.fd, outside.depthMap, outside.mask, outside.hint, outside.extent));
}

TEST(PassRate, NeverGivesANearZeroInterval) {
  const std::pair<double, double> cases[] = {{10, 10}, {2.5, 2.5}, {0, 10}, {-3, 10}, {INFINITY, 10},
                                             {NAN, 10}, {1e9, 30}, {30, 30}, {31, 30}};
  for (auto [hz, rate] : cases) EXPECT_EQ(depth::passRate(hz), rate) << hz;
}

}  // namespace
}  // namespace tavelin
