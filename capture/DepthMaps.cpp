// Depth-grid arithmetic: plane reading with bounds checks, mask resampling, percentile
// normalisation, temporal blending and the face relief.
#include "capture/DepthMaps.h"

#include <algorithm>
#include <cmath>
#include <cstring>

#include <opencv2/core.hpp>

namespace tavelin::depth {

namespace {

// Turns raw network planes into values on the depth grid and fits them together. A pass first
// reads the depth plane and resamples the mask to the same grid, then normalises depth over the
// person, and only then fits the face crop to that normalised depth. The functions keep no state
// between calls; normalise and blendInto change their first argument in place. The readers answer
// unusable input with an empty vector and faceRelief with nothing, so callers check before they
// index.
constexpr float kMaskThreshold = 0.5f;
constexpr size_t kStride = 3;
constexpr size_t kMinSamples = 200;
constexpr float kLowPercentile = 0.04f, kHighPercentile = 0.98f;
constexpr float kRangeFloor = 0.0001f;
constexpr float kUpperClamp = 1.1f;
// The square of 0.6: only the inner 60 % of the crop's half-axes is sampled for the fit.
constexpr double kEllipseRadius2 = 0.36;
constexpr size_t kMinFaceSamples = 200;  // more than this many
constexpr double kFaceLow = 0.05, kFaceHigh = 0.95;
constexpr double kSpreadFloor = 0.00001;
constexpr double kFaceSpan = 1.6, kFaceRelief = 0.6;
constexpr double kWeightRamp = 0.35;
constexpr double kDefaultRate = 10, kMaxRate = 30;

// The k-th smallest of `v` (reordering it), as a full sort would put it.
float kth(std::vector<float>& v, size_t k) {
  // Needs k below the size, so never an empty vector. Calling it again on the reordered vector is
  // fine, because the values are the same.
  std::nth_element(v.begin(), v.begin() + ptrdiff_t(k), v.end());
  return v[k];
}

}  // namespace

std::vector<float> readDepthPlane(const vision::Plane& p) {
  if (p.width != kWidth || p.height != kHeight || !p.holdsItsRows()) return {};
  if (p.format != vision::PlaneFormat::float32 && p.format != vision::PlaneFormat::float16) return {};
  std::vector<float> out(kCount);
  if (p.format == vision::PlaneFormat::float32) {
    // Copied row by row because rows of the plane may be longer than the pixels they hold.
    for (int i = 0; i < kHeight; ++i) std::memcpy(out.data() + size_t(i) * kWidth, p.row(i), size_t(kWidth) * 4);
    return out;
  }
  try {
    // Both matrices wrap existing memory. convertTo writes straight into `out` because `full`
    // already has the right size and type; with any mismatch OpenCV would allocate a new buffer
    // and `out` would stay zero.
    const cv::Mat half(kHeight, kWidth, CV_16F, const_cast<uint8_t*>(p.row(0)), size_t(p.rowBytes));
    cv::Mat full(kHeight, kWidth, CV_32F, out.data(), size_t(kWidth) * 4);
    half.convertTo(full, CV_32F);
  } catch (const cv::Exception&) {
    return {};
  }
  return out;
}

std::vector<float> maskFloats(const vision::Plane& p, int w, int h) {
  if (p.format != vision::PlaneFormat::uint8 || !p.holdsItsRows() || w <= 0 || h <= 0) return {};
  const int bw = p.width, bh = p.height;
  const size_t columns = size_t(w);
  std::vector<float> out(columns * size_t(h));
  // Columns repeat on every row: their sources and weights once.
  std::vector<int> x0(columns), x1(columns);
  std::vector<float> fx(columns);
  for (int j = 0; j < w; ++j) {
    // Maps pixel centres to pixel centres. From 259 to 518 columns, column 0 lands at -0.25 and is
    // held at source 0 with weight 0, column 1 lands at 0.25, and column 517 at 258.25, where both
    // sources are the last column.
    const double sx = (j + 0.5) * bw / w - 0.5;
    const int a = std::max(0, std::min(bw - 1, int(sx)));
    x0[size_t(j)] = a;
    x1[size_t(j)] = std::min(a + 1, bw - 1);
    fx[size_t(j)] = float(std::max(sx - a, 0.0));
  }
  for (int i = 0; i < h; ++i) {
    const double sy = (i + 0.5) * bh / h - 0.5;
    const int y0 = std::max(0, std::min(bh - 1, int(sy)));
    const int y1 = std::min(y0 + 1, bh - 1);
    const float fy = float(std::max(sy - y0, 0.0));
    const uint8_t* r0 = p.row(y0);
    const uint8_t* r1 = p.row(y1);
    float* o = out.data() + size_t(i) * size_t(w);
    for (int j = 0; j < w; ++j) {
      const float f = fx[size_t(j)];
      const float top = r0[x1[size_t(j)]] * f + r0[x0[size_t(j)]] * (1 - f);
      const float bottom = r1[x1[size_t(j)]] * f + r1[x0[size_t(j)]] * (1 - f);
      // Blends the two rows and brings bytes to 0–1.
      o[j] = (bottom * fy + top * (1 - fy)) / 255;
    }
  }
  return out;
}

Normalisation normalise(std::vector<float>& d, const std::vector<float>& mask) {
  Normalisation n;
  std::vector<float> samples;
  samples.reserve(d.size() / kStride + 1);
  for (size_t k = 0; k < d.size(); k += kStride)
    if (k < mask.size() && mask[k] > kMaskThreshold && std::isfinite(d[k])) samples.push_back(d[k]);
  // With fewer than 200 person samples the percentiles would rest on too little, so the whole grid
  // is sampled instead.
  n.overPerson = samples.size() >= kMinSamples;
  if (!n.overPerson) {
    samples.clear();
    for (size_t k = 0; k < d.size(); k += kStride)
      if (std::isfinite(d[k])) samples.push_back(d[k]);
  }
  n.samples = samples.size();
  if (!samples.empty()) {
    const float last = float(samples.size() - 1);
    // Indices as the products come out in single precision, truncated.
    n.lo = kth(samples, size_t(kLowPercentile * last));
    n.hi = kth(samples, size_t(kHighPercentile * last));
  }
  // The floor keeps a flat map from dividing by zero.
  const float range = std::max(n.hi - n.lo, kRangeFloor);
  const float lo = n.lo;
  for (float& v : d) {
    // With lo 2 and hi 6, a depth of 5 becomes 0.75, 8 is cut from 1.5 to 1.1, and 1 is raised to
    // 0. Non-finite input becomes 0, which matters because blendInto would carry a NaN on from
    // pass to pass.
    const float t = (v - lo) / range;
    v = std::isfinite(t) ? std::min(kUpperClamp, std::max(0.0f, t)) : 0.0f;
  }
  return n;
}

void blendInto(std::vector<float>& into, const std::vector<float>& from, float weight) {
  // Cells beyond the shorter vector stay untouched. Weight 0 keeps the old value and weight 1
  // takes the new one.
  const size_t n = std::min(into.size(), from.size());
  for (size_t k = 0; k < n; ++k) into[k] += (from[k] - into[k]) * weight;
}

std::optional<std::vector<float>> faceRelief(const std::vector<float>& fd, const std::vector<float>& depth,
                                             const std::vector<float>& mask, const gfx::Rect& hint,
                                             const gfx::Rect& e) {
  if (fd.size() != kCount || depth.size() != kCount || mask.size() != kCount) return std::nullopt;
  std::vector<float> samples;
  double sumF = 0, sumD = 0;
  size_t count = 0;
  for (int i = 0; i < kHeight; i += 2) {
    const double v = (i + 0.5) / kHeight;
    for (int j = 0; j < kWidth; j += 2) {
      const double u = (j + 0.5) / kWidth;
      const double du = 2 * u - 1, dv = 2 * v - 1;
      if (!(du * du + dv * dv < kEllipseRadius2)) continue;
      const double cx = std::floor((hint.minX() + u * hint.width) * kWidth);
      // The hint counts from the bottom and grid rows from the top, so the row is flipped: with a
      // top edge of 0.8 and height 0.3, v = 0.5 gives 0.35, row 137.
      const double cy = std::floor((hint.height * v - hint.maxY() + 1) * kHeight);
      if (!(cx >= 0 && cx <= kWidth - 1 && cy >= 0 && cy <= kHeight - 1)) continue;
      const size_t full = size_t(cy) * kWidth + size_t(cx);
      if (!(mask[full] > kMaskThreshold)) continue;
      const float f = fd[size_t(i) * kWidth + size_t(j)];
      if (!std::isfinite(f)) continue;
      samples.push_back(f);
      sumF += f;
      sumD += depth[full];
      ++count;
    }
  }
  // Also keeps kth from an empty vector.
  if (count <= kMinFaceSamples) return std::nullopt;
  const double last = double(samples.size() - 1);
  const double p5 = kth(samples, size_t(std::floor(kFaceLow * last)));
  const double p95 = kth(samples, size_t(std::floor(kFaceHigh * last)));
  const double spread = p95 - p5;
  if (!(spread > kSpreadFloor)) return std::nullopt;
  const double shorter = std::min(e.width, e.height);
  // Sets the face's relief by its size in the frame. A hint height of 0.4 on 1600 × 1200 is 480
  // pixels, giving 180 and then 0.15 of the shorter side; with a spread of 0.5 the scale is 0.3.
  const double scale = (hint.height * e.height / kFaceSpan * kFaceRelief) / shorter / spread;
  // Makes the mean of the scaled face equal the frame's mean depth over the same samples: means of
  // 1.0 and 0.7 at scale 0.3 give 0.4.
  const double offset = sumD / double(count) - sumF * scale / double(count);
  if (!std::isfinite(scale) || !std::isfinite(offset)) return std::nullopt;

  // Value and weight alternate, the layout that gridImage reads with stride 2.
  std::vector<float> out(2 * kCount);
  for (int i = 0; i < kHeight; ++i) {
    const double dv = 2 * (i + 0.5) / kHeight - 1;
    for (int j = 0; j < kWidth; ++j) {
      const double du = 2 * (j + 0.5) / kWidth - 1;
      const size_t k = size_t(i) * kWidth + size_t(j);
      const double rho = std::sqrt(du * du + dv * dv);
      // Full weight up to 0.65 of the way to the crop's edge, then a smooth fall to 0 at the
      // ellipse through the edges: a rho of 0.825 gives t = 0.5 and weight 0.5. The corners get 0.
      const double t = std::clamp((1 - rho) / kWeightRamp, 0.0, 1.0);
      const double value = std::isfinite(fd[k]) ? fd[k] * scale + offset : offset;
      out[2 * k] = float(value);
      out[2 * k + 1] = float(t * t * (3 - 2 * t));
    }
  }
  return out;
}

double passRate(double hz) {
  // Written as a negation so that NaN takes the default too. The result is above zero, which start
  // relies on when it divides by it.
  if (!(hz > 0) || !std::isfinite(hz)) return kDefaultRate;
  return std::min(hz, kMaxRate);
}

}  // namespace tavelin::depth
