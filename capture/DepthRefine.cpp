// Refinement (blurs, face merge, guided filter at half size, detail ratio, mask edge) and the
// packing ring. The steps are fixed and their pictures small, so they run as loops and OpenCV
// filters over float planes that the ring keeps from pass to pass, in bands of rows spread over
// the engine's workers, and the packed pictures are written straight into the ring's buffers; the
// rl_ kernels' bodies run over those planes' rows.
#include "capture/DepthRefine.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <initializer_list>
#include <new>

#include <opencv2/core.hpp>
#include <opencv2/imgproc.hpp>

#include "capture/DepthMaps.h"
#include "platform/gfx/Context.h"
#include "platform/gfx/KernelLibrary.h"
#include "render/kernels/KernelList.h"

// Loops that run on every pixel of a plane: built for AVX2 too, picked at load time.
#define TAVELIN_VECTOR __attribute__((target_clones("avx2", "default")))

namespace tavelin {

using gfx::Image;
using gfx::Rect;

namespace {

constexpr double kPackSide = 960;
constexpr double kDepthSigma = 1.6;     // grid pixels
constexpr double kFaceSigma = 1.8;      // grid pixels
constexpr double kWideSigma = 0.02;     // of the grid's height
constexpr double kGuideRadius = 0.006;  // of the packed height
constexpr double kMaxGuideRadius = 64;  // pixels of the half-size picture
constexpr float kGuideEpsilon = 0.0004f;
constexpr double kDetailSigma = 0.012, kBaseSigma = 0.1;  // of the packed shorter side
constexpr double kEdgeLow = 0.2, kEdgeHigh = 0.8;
// Blurs from here on run on a grid of blocks, as the picture engine's do.
constexpr double kDirectSigma = 4.0;
constexpr double kReachSigmas = 4.0;

// Each kernel keeps the answer of its first lookup for the life of the process; one without a
// body counts as missing.
const gfx::ColorKernel* usable(const gfx::ColorKernel* k) { return k && k->body ? k : nullptr; }
const gfx::ColorKernel* faceKernel() {
  static const gfx::ColorKernel* const k = usable(gfx::kernel(kernels::rl_face));
  return k;
}
const gfx::ColorKernel* ratioKernel() {
  static const gfx::ColorKernel* const k = usable(gfx::kernel(kernels::rl_ratio));
  return k;
}
const gfx::ColorKernel* edgeKernel() {
  static const gfx::ColorKernel* const k = usable(gfx::kernel(kernels::rl_edge));
  return k;
}

// Rows [0, n) as body(y0, y1) over bands of the engine's workers. The bands do not depend on the
// number of workers, so neither does any result.
template <class Body>
void inBands(int n, const Body& body) {
  constexpr int kRows = 16;
  gfx::Device::shared().parallelFor((n + kRows - 1) / kRows,
                                    [&](int b) { body(b * kRows, std::min(n, (b + 1) * kRows)); });
}

bool usable(const Rect& e) {
  return !e.isEmpty() && !e.isInfinite() && std::isfinite(e.x) && std::isfinite(e.y) && std::isfinite(e.width) &&
         std::isfinite(e.height);
}

// One colour kernel over n pixels of row y (counted from the bottom, as the engine counts them).
void applyRow(const gfx::ColorKernel& k, int y, int n, std::initializer_list<const float*> in, const double* args,
              float* out) {
  const float* rows[3] = {};
  std::copy(in.begin(), in.end(), rows);
  k.body(gfx::ColorSpan{0, y, n, rows, args, out, nullptr});
}

// Bilinear taps along one axis, as the engine samples a transformed picture: output pixel i
// reads the source at (i + 0.5 − offset) / scale, pixel centres at j + 0.5, as a + (b − a)·f.
// Clamped taps repeat the edge; otherwise a tap outside the source (−1) reads zero.
struct Taps {
  std::vector<int> a, b;
  std::vector<float> f;
  int first = 0, last = 0;  // the outputs that read any of the source: [first, last)

  void make(int n, int source, double scale, double offset, bool clamp) {
    a.resize(size_t(n));
    b.resize(a.size());
    f.resize(a.size());
    first = n;
    last = 0;
    for (int i = 0; i < n; ++i) {
      const double u = std::clamp((i + 0.5 - offset) / scale - 0.5, -1e6, 1e6);
      const double fl = std::floor(u);
      int j = int(fl), k = j + 1;
      if (clamp) {
        j = std::clamp(j, 0, source - 1);
        k = std::clamp(k, 0, source - 1);
      } else {
        if (j < 0 || j >= source) j = -1;
        if (k < 0 || k >= source) k = -1;
      }
      a[size_t(i)] = j;
      b[size_t(i)] = k;
      f[size_t(i)] = float(u - fl);
      if (j >= 0 || k >= 0) first = std::min(first, i), last = i + 1;
    }
  }
};

// out = a + (b − a)·f over n floats.
TAVELIN_VECTOR void lerpRows(const float* __restrict a, const float* __restrict b, float f, float* __restrict out,
                             size_t n) {
  for (size_t i = 0; i < n; ++i) out[i] = a[i] + (b[i] - a[i]) * f;
}

// The same over the two channels of n pixels, written out as four: the detail's 0 and `alpha`.
TAVELIN_VECTOR void lerpRowsWidened(const float* __restrict a, const float* __restrict b, float f, float alpha,
                                    float* __restrict out, size_t n) {
  for (size_t i = 0; i < n; ++i) {
    out[4 * i] = a[2 * i] + (b[2 * i] - a[2 * i]) * f;
    out[4 * i + 1] = a[2 * i + 1] + (b[2 * i + 1] - a[2 * i + 1]) * f;
    out[4 * i + 2] = 0;
    out[4 * i + 3] = alpha;
  }
}

// Rows of a plane of `In` channels resampled through taps into rows of `Out` channels (beyond
// the plane's two, the detail's 0 and an opaque 1, transparent beyond the plane): each source row
// is resampled across once, and each output row blends the two it falls between.
template <int In, int Out>
class Resampler {
  static_assert(Out == In || (In == 2 && Out == 4));

 public:
  Resampler(const cv::Mat& src, const Taps& x, int x0, int x1) : src_(src), x_(x), x0_(x0), n_(std::max(0, x1 - x0)) {
    for (auto& r : rows_) r.resize(size_t(n_) * In);
    zero_.assign(size_t(n_) * In, 0.0f);
  }
  // Output row `y` of `ys` over [x0, x1) into `out`.
  void row(const Taps& ys, int y, float* out) {
    const int a = ys.a[size_t(y)], b = ys.b[size_t(y)];
    const float f = ys.f[size_t(y)];
    if constexpr (Out == In) {
      lerpRows(across(a), across(b), f, out, size_t(n_) * Out);
    } else {
      const float ta = a >= 0 ? 1.0f : 0.0f, tb = b >= 0 ? 1.0f : 0.0f;
      lerpRowsWidened(across(a), across(b), f, ta + (tb - ta) * f, out, size_t(n_));
    }
  }

 private:
  const float* across(int sy) {
    if (sy < 0) return zero_.data();
    for (int k = 0; k < 2; ++k)
      if (cached_[k] == sy) return rows_[k].data();
    const int k = next_;
    next_ = 1 - next_;
    cached_[k] = sy;
    const float* s = src_.ptr<float>(sy);
    float* o = rows_[k].data();
    static constexpr float kNone[4] = {0, 0, 0, 0};
    for (int i = 0; i < n_; ++i, o += In) {
      const size_t t = size_t(x0_ + i);
      const float* p = x_.a[t] >= 0 ? s + size_t(x_.a[t]) * In : kNone;
      const float* q = x_.b[t] >= 0 ? s + size_t(x_.b[t]) * In : kNone;
      const float f = x_.f[t];
      for (int c = 0; c < In; ++c) o[c] = p[c] + (q[c] - p[c]) * f;
    }
    return rows_[k].data();
  }

  const cv::Mat& src_;
  const Taps& x_;
  int x0_, n_;
  std::vector<float> rows_[2], zero_;
  int cached_[2] = {-1, -1};
  int next_ = 0;
};

// The engine's Gaussian blur of a plane: a direct convolution reaching 4 sigmas for small
// sigmas; for large ones block averages, a small blur on the blocks and bilinear upsampling.
// `clamp` repeats the edge pixels; otherwise the plane lies on transparent zeros.
void blur(const cv::Mat& src, cv::Mat& dst, double sigma, bool clamp, cv::Mat& blocks, cv::Mat& across) {
  const int border = clamp ? cv::BORDER_REPLICATE : cv::BORDER_CONSTANT;
  const int factor = sigma < kDirectSigma ? 1 : int(std::floor(sigma / kDirectSigma));
  if (factor == 1) {
    // Across, then down, as two passes in bands: a band of the second reads the rows around it
    // from the whole first pass, so the plane's edges stay its own.
    const int r = std::max(1, int(std::ceil(kReachSigmas * sigma)));
    const cv::Mat taps = cv::getGaussianKernel(2 * r + 1, sigma, CV_32F), one(1, 1, CV_32F, cv::Scalar(1));
    across.create(src.size(), src.type());
    dst.create(src.size(), src.type());
    inBands(src.rows, [&](int y0, int y1) {
      cv::Mat out = across.rowRange(y0, y1);
      cv::sepFilter2D(src.rowRange(y0, y1), out, CV_32F, taps, one, {-1, -1}, 0, border);
    });
    inBands(src.rows, [&](int y0, int y1) {
      cv::Mat out = dst.rowRange(y0, y1);
      cv::sepFilter2D(across.rowRange(y0, y1), out, CV_32F, one, taps, {-1, -1}, 0, border);
    });
    return;
  }
  const double k = factor;
  // The block averages and the upsampling each add about k² / 6 of variance.
  const double small = std::sqrt(std::max(sigma * sigma - k * k / 3, 0.25 * k * k)) / k;
  const int r = std::max(1, int(std::ceil(kReachSigmas * small)));
  cv::resize(src, blocks, {(src.cols + factor - 1) / factor, (src.rows + factor - 1) / factor}, 0, 0, cv::INTER_AREA);
  cv::GaussianBlur(blocks, blocks, {2 * r + 1, 2 * r + 1}, small, small, border);
  cv::resize(blocks, dst, src.size(), 0, 0, cv::INTER_LINEAR);
}

// Box means over (2r + 1)² windows clipped to the plane (`dst` is not `src`).
void boxMeans(const cv::Mat& src, cv::Mat& dst, int r, std::vector<float>& inverseX, std::vector<float>& inverseY) {
  auto inverses = [r](std::vector<float>& v, int n) {
    v.resize(size_t(n));
    for (int i = 0; i < n; ++i) v[size_t(i)] = 1.0f / float(std::min(i + r, n - 1) - std::max(i - r, 0) + 1);
  };
  inverses(inverseX, src.cols);
  inverses(inverseY, src.rows);
  dst.create(src.size(), src.type());
  const int c = dst.channels();
  inBands(src.rows, [&](int y0, int y1) {
    cv::Mat out = dst.rowRange(y0, y1);
    cv::boxFilter(src.rowRange(y0, y1), out, -1, {2 * r + 1, 2 * r + 1}, {-1, -1}, false, cv::BORDER_CONSTANT);
    for (int y = y0; y < y1; ++y) {
      float* row = dst.ptr<float>(y);
      const float iy = inverseY[size_t(y)];
      for (int x = 0; x < dst.cols; ++x)
        for (int k = 0; k < c; ++k) row[x * c + k] *= inverseX[size_t(x)] * iy;
    }
  });
}

}  // namespace

// The planes of one refinement, kept by the ring from pass to pass.
struct RefineScratch {
  cv::Mat low, face, across1, across2, across4, lowBlur, wideBlur, faceBlur, blocks, depth, luma, near, far, nearUp, farUp;
  cv::Mat terms, means4, products, productMeans, coefficients, coefficientMeans;
  std::vector<float> inverseX, inverseY;
  Taps tx, ty;
};

namespace {

// He et al.'s guided filter of channels 0 and 1 of the RGBA plane `p` (in place), guided by the
// plane `I`: a = cov(I, p) / (var(I) + ε), b = p̄ − a·Ī, q = ā·I + b̄, with means over
// (2r + 1)² boxes. Channel 2 holds zeros and channel 3 ones, which the filter leaves as they are.
void guidedFilter(cv::Mat& p, const cv::Mat& I, int r, float eps, RefineScratch& s) {
  const int w = p.cols, h = p.rows;
  s.terms.create(h, w, CV_32FC4);
  s.products.create(h, w, CV_32FC2);
  inBands(h, [&](int y0, int y1) {
    for (int y = y0; y < y1; ++y) {
      const float* q = p.ptr<float>(y);
      const float* g = I.ptr<float>(y);
      float* m = s.terms.ptr<float>(y);
      float* pr = s.products.ptr<float>(y);
      for (int x = 0; x < w; ++x) {
        const float i = g[x], p0 = q[4 * x], p1 = q[4 * x + 1];
        m[4 * x] = i;
        m[4 * x + 1] = i * i;
        m[4 * x + 2] = p0;
        m[4 * x + 3] = p1;
        pr[2 * x] = i * p0;
        pr[2 * x + 1] = i * p1;
      }
    }
  });
  boxMeans(s.terms, s.means4, r, s.inverseX, s.inverseY);
  boxMeans(s.products, s.productMeans, r, s.inverseX, s.inverseY);
  s.coefficients.create(h, w, CV_32FC4);
  inBands(h, [&](int y0, int y1) {
    for (int y = y0; y < y1; ++y) {
      const float* m = s.means4.ptr<float>(y);
      const float* pr = s.productMeans.ptr<float>(y);
      float* c = s.coefficients.ptr<float>(y);
      for (int x = 0; x < w; ++x) {
        const float mi = m[4 * x], var = m[4 * x + 1] - mi * mi;
        for (int k = 0; k < 2; ++k) {
          const float mp = m[4 * x + 2 + k];
          const float a = (pr[2 * x + k] - mi * mp) / (var + eps);
          c[4 * x + 2 * k] = a;
          c[4 * x + 2 * k + 1] = mp - a * mi;
        }
      }
    }
  });
  boxMeans(s.coefficients, s.coefficientMeans, r, s.inverseX, s.inverseY);
  inBands(h, [&](int y0, int y1) {
    for (int y = y0; y < y1; ++y) {
      float* q = p.ptr<float>(y);
      const float* g = I.ptr<float>(y);
      const float* c = s.coefficientMeans.ptr<float>(y);
      for (int x = 0; x < w; ++x) {
        q[4 * x] = c[4 * x] * g[x] + c[4 * x + 1];
        q[4 * x + 1] = c[4 * x + 2] * g[x] + c[4 * x + 3];
      }
    }
  });
}

// The two planes (channels 0 and 1) of a 518 × 392 RGBA picture.
void firstTwo(const float* rgba, cv::Mat& out) {
  out.create(depth::kHeight, depth::kWidth, CV_32FC2);
  float* o = out.ptr<float>(0);
  inBands(depth::kHeight, [&](int y0, int y1) {
    for (size_t k = size_t(y0) * depth::kWidth; k < size_t(y1) * depth::kWidth; ++k) {
      o[2 * k] = rgba[4 * k];
      o[2 * k + 1] = rgba[4 * k + 1];
    }
  });
}

// The refinement over R = (0, 0, W, H) into `geoOut` and `wideOut` (W × H RGBA, row 0 the top).
// `low` and `face` are 518 × 392 RGBA, `guide` (or null) the frame at half that size, RGBA.
void refine(const float* low, const float* face, const Rect& faceRect, const float* guide, int W, int H,
            const RefineOptions& options, float* geoOut, float* wideOut, RefineScratch& s, RefineSteps& done) {
  constexpr int gw = depth::kWidth, gh = depth::kHeight;
  const int hw = int(std::round(W * 0.5)), hh = int(std::round(H * 0.5));
  // With the guided filter, which runs at half size, the face merge and the detail ratio work
  // there too (the filter keeps no finer detail), and the result is scaled up once.
  const bool guided = guide && options.guide;
  const int ww = guided ? hw : W, wh = guided ? hh : H;
  const double toWork = guided ? 0.5 : 1;

  // The blurred grid scaled to the working size (channel 2 the detail, none yet; 3 opaque).
  firstTwo(low, s.low);
  blur(s.low, s.lowBlur, kDepthSigma, true, s.blocks, s.across2);
  {
    const double sx = W / double(gw) * toWork, sy = H / double(gh) * toWork;
    s.tx.make(ww, gw, sx, 0, true);
    s.ty.make(wh, gh, sy, wh - sy * gh, true);
    s.depth.create(wh, ww, CV_32FC4);
    inBands(wh, [&](int y0, int y1) {
      Resampler<2, 4> up(s.lowBlur, s.tx, 0, ww);
      for (int y = y0; y < y1; ++y) up.row(s.ty, y, s.depth.ptr<float>(y));
    });
  }

  // The face crop, blurred on its own grid, over the face rectangle of the working picture.
  const double fsx = faceRect.width * W / gw * toWork, fsy = faceRect.height * H / gh * toWork;
  if (face && faceKernel() && std::isfinite(fsx) && std::isfinite(fsy) && fsx > 0 && fsy > 0 &&
      std::isfinite(faceRect.x) && std::isfinite(faceRect.y)) {
    const cv::Mat crop(gh, gw, CV_32FC4, const_cast<float*>(face));
    blur(crop, s.faceBlur, kFaceSigma, false, s.blocks, s.across4);
    const double ox = faceRect.minX() * W * toWork, oyUp = faceRect.minY() * H * toWork;
    s.tx.make(ww, gw, fsx, ox, false);
    s.ty.make(wh, gh, fsy, wh - fsy * gh - oyUp, false);
    const int x0 = s.tx.first, n = s.tx.last - s.tx.first;
    if (n > 0 && s.ty.last > s.ty.first) {
      inBands(s.ty.last - s.ty.first, [&](int b0, int b1) {
        Resampler<4, 4> up(s.faceBlur, s.tx, x0, s.tx.last);
        std::vector<float> row(size_t(n) * 4), line(row.size());
        for (int y = s.ty.first + b0; y < s.ty.first + b1; ++y) {
          float* d = s.depth.ptr<float>(y) + 4 * x0;
          up.row(s.ty, y, line.data());
          applyRow(*faceKernel(), wh - 1 - y, n, {d, line.data()}, nullptr, row.data());
          std::memcpy(d, row.data(), row.size() * sizeof(float));
        }
      });
    }
    done.face = true;
  }

  // The wide picture: the grid blurred wide, scaled to the packed size.
  {
    blur(s.low, s.wideBlur, gh * kWideSigma, true, s.blocks, s.across2);
    const double sx = W / double(gw), sy = H / double(gh);
    s.tx.make(W, gw, sx, 0, true);
    s.ty.make(H, gh, sy, H - sy * gh, true);
    inBands(H, [&](int y0, int y1) {
      Resampler<2, 4> up(s.wideBlur, s.tx, 0, W);
      for (int y = y0; y < y1; ++y) up.row(s.ty, y, wideOut + size_t(y) * size_t(W) * 4);
    });
  }

  if (guide) {
    // The guide's luma: all the filter and the detail ratio read of it.
    s.luma.create(hh, hw, CV_32F);
    inBands(hh, [&](int y0, int y1) {
      for (int y = y0; y < y1; ++y) {
        const float* g = guide + size_t(y) * size_t(hw) * 4;
        float* l = s.luma.ptr<float>(y);
        for (int x = 0; x < hw; ++x) l[x] = 0.2126f * g[4 * x] + 0.7152f * g[4 * x + 1] + 0.0722f * g[4 * x + 2];
      }
    });
    if (guided) {
      guidedFilter(s.depth, s.luma, int(std::clamp(std::round(H * kGuideRadius), 1.0, kMaxGuideRadius)),
                   kGuideEpsilon, s);
      done.guided = true;
      done.guidedExtent = Rect{0, 0, double(hw), double(hh)};
    }
    if (ratioKernel()) {
      // The guide's blurs, taken at half size with half the sigma: the same pictures (the halving
      // blurs less than either) at a quarter of the pixels.
      const double m = std::min(W, H);
      blur(s.luma, s.near, 0.5 * kDetailSigma * m, true, s.blocks, s.across1);
      blur(s.luma, s.far, 0.5 * kBaseSigma * m, true, s.blocks, s.across1);
      const cv::Mat* near = &s.near;
      const cv::Mat* far = &s.far;
      if (!guided) {
        s.tx.make(W, hw, 2, 0, true);
        s.ty.make(H, hh, 2, H - 2.0 * hh, true);
        for (auto [from, to] : {std::pair{&s.near, &s.nearUp}, std::pair{&s.far, &s.farUp}}) {
          to->create(H, W, CV_32F);
          inBands(H, [&, from = from, to = to](int y0, int y1) {
            Resampler<1, 1> up(*from, s.tx, 0, W);
            for (int y = y0; y < y1; ++y) up.row(s.ty, y, to->ptr<float>(y));
          });
        }
        near = &s.nearUp;
        far = &s.farUp;
      }
      // The ratio reads only the blurs' luma: greys of it stand in for them.
      inBands(wh, [&](int y0, int y1) {
        std::vector<float> greyNear(size_t(ww) * 4), greyFar(greyNear.size()), row(greyNear.size());
        for (int y = y0; y < y1; ++y) {
          const float* a = near->ptr<float>(y);
          const float* b = far->ptr<float>(y);
          for (int x = 0; x < ww; ++x) {
            std::fill_n(greyNear.data() + 4 * x, 3, a[x]);
            std::fill_n(greyFar.data() + 4 * x, 3, b[x]);
            greyNear[size_t(4 * x + 3)] = greyFar[size_t(4 * x + 3)] = 1;
          }
          float* d = s.depth.ptr<float>(y);
          applyRow(*ratioKernel(), wh - 1 - y, ww, {d, greyNear.data(), greyFar.data()}, nullptr, row.data());
          std::memcpy(d, row.data(), row.size() * sizeof(float));
        }
      });
      done.ratio = true;
    }
  }

  // Back at the packed size, the mask's edge firmed up.
  const double edgeArgs[] = {kEdgeLow, kEdgeHigh};
  auto finish = [&](int y, const float* in) {
    float* o = geoOut + size_t(y) * size_t(W) * 4;
    if (edgeKernel()) applyRow(*edgeKernel(), H - 1 - y, W, {in}, edgeArgs, o);
    else std::memcpy(o, in, size_t(W) * 4 * sizeof(float));
  };
  if (guided) {
    s.tx.make(W, hw, 2, 0, true);
    s.ty.make(H, hh, 2, H - 2.0 * hh, true);
    inBands(H, [&](int y0, int y1) {
      Resampler<4, 4> up(s.depth, s.tx, 0, W);
      std::vector<float> line(size_t(W) * 4);
      for (int y = y0; y < y1; ++y) {
        up.row(s.ty, y, line.data());
        finish(y, line.data());
      }
    });
  } else {
    inBands(H, [&](int y0, int y1) {
      for (int y = y0; y < y1; ++y) finish(y, s.depth.ptr<float>(y));
    });
  }
  done.edge = edgeKernel() != nullptr;
}

// The RGBA pixels of a picture over `r` (raw), into `out`.
bool pixelsOf(const Image& picture, const Rect& r, std::vector<float>& out) {
  out.resize(size_t(r.width) * size_t(r.height) * 4);
  const gfx::BitmapView view{out.data(), int(r.width), int(r.height), ptrdiff_t(r.width) * 16, gfx::PixelFormat::RGBAf,
                             true};
  return gfx::Context::shared().render(picture, r, view, gfx::ColorTag::raw);
}

const Rect kGrid{0, 0, depth::kWidth, depth::kHeight};

// The grid pictures' pixels: held by the pass, else rendered into `lowCopy` and `faceCopy`.
bool gridPixels(const DepthGeo& geo, std::vector<float>& lowCopy, std::vector<float>& faceCopy, const float*& low,
                const float*& face) {
  constexpr size_t n = depth::kCount * 4;
  low = geo.lowPixels && geo.lowPixels->size() == n ? geo.lowPixels->data() : nullptr;
  if (!low) {
    if (!pixelsOf(geo.low, kGrid, lowCopy)) return false;
    low = lowCopy.data();
  }
  face = nullptr;
  if (geo.face) {
    face = geo.facePixels && geo.facePixels->size() == n ? geo.facePixels->data() : nullptr;
    if (!face && pixelsOf(*geo.face, kGrid, faceCopy)) face = faceCopy.data();
  }
  return true;
}

}  // namespace

std::optional<std::pair<double, double>> packedSize(const Rect& e) {
  if (!usable(e)) return std::nullopt;
  const double s = kPackSide / std::max(e.width, e.height);
  const double W = std::round(e.width * s), H = std::round(e.height * s);
  if (!(W >= 1 && H >= 1)) return std::nullopt;
  return std::make_pair(W, H);
}

std::pair<Image, Image> refineDepth(const DepthGeo& geo, const std::optional<Image>& guideHalf, const Rect& R,
                                    const RefineOptions& options, RefineSteps* steps) {
  RefineSteps done;
  const int W = int(R.width), H = int(R.height);
  auto geoPixels = std::make_shared<std::vector<float>>(size_t(W) * size_t(H) * 4);
  auto widePixels = std::make_shared<std::vector<float>>(geoPixels->size());
  RefineScratch s;
  std::vector<float> lowCopy, faceCopy, guide;
  const float *low = nullptr, *face = nullptr;
  const Rect half{0, 0, std::round(R.width * 0.5), std::round(R.height * 0.5)};
  const bool hasGuide = guideHalf && pixelsOf(guideHalf->clampedToExtent(), half, guide);
  if (gridPixels(geo, lowCopy, faceCopy, low, face))
    refine(low, face, geo.faceRect, hasGuide ? guide.data() : nullptr, W, H, options, geoPixels->data(),
           widePixels->data(), s, done);
  if (steps) *steps = done;
  auto picture = [&](const std::shared_ptr<std::vector<float>>& px) {
    const gfx::BitmapView view{px->data(), W, H, ptrdiff_t(W) * 16, gfx::PixelFormat::RGBAf, true};
    return Image::fromPixels(view, px, gfx::ColorTag::raw).clampedToExtent();
  };
  return {picture(geoPixels), picture(widePixels)};
}

PackRing::PackRing() : scratch_(std::make_unique<RefineScratch>()) {}
PackRing::~PackRing() = default;

// The guide, which the guided filter and both detail blurs read at half size: made into pixels
// once, straight from the frame.
bool PackRing::makeGuide(const Image& frame) {
  const Rect e = frame.extent();
  const auto size = packedSize(e);
  if (!size) return false;
  const double s = kPackSide / std::max(e.width, e.height);
  const Rect half{0, 0, std::round(size->first * 0.5), std::round(size->second * 0.5)};
  const Image scaled =
      frame.transformed(gfx::Affine::translation(-e.minX(), -e.minY()).then(gfx::Affine::scale(0.5 * s, 0.5 * s)))
          .cropped(half);
  return pixelsOf(scaled, half, guide_);
}

void PackRing::prepare(const Image& frame) {
  guideFrame_ = frame;
  try {
    guideMade_ = makeGuide(frame);
  } catch (const std::bad_alloc&) {
    guideMade_ = false;
  }
}

std::optional<DepthPacked> PackRing::pack(const DepthGeo& geo, const Image& frame, const RefineOptions& options,
                                          RefineSteps* steps) {
  const Rect e = frame.extent();
  const auto size = packedSize(e);
  if (!size) return std::nullopt;
  const auto [W, H] = *size;
  const int w = int(W), h = int(H);
  std::shared_ptr<std::vector<float>> pixels[2];
  try {
    const bool guided = (guideFrame_ && guideFrame_->sameRecipe(frame) && guideMade_) || makeGuide(frame);
    guideFrame_.reset();
    std::vector<float> lowCopy, faceCopy;
    const float *low = nullptr, *face = nullptr;
    if (!gridPixels(geo, lowCopy, faceCopy, low, face)) return std::nullopt;
    for (int index = 0; index < 2; ++index) {
      const size_t b = size_t(2 * slot_ + index);
      std::shared_ptr<std::vector<float>>& buffer = buffers_[b];
      // A buffer that some picture still holds keeps its pixels: this pass gets a new one.
      if (buffer && (sizes_[b] != std::make_pair(w, h) || buffer.use_count() > 1)) buffer.reset();
      if (!buffer) {
        buffer = std::make_shared<std::vector<float>>(size_t(w) * size_t(h) * 4);
        sizes_[b] = {w, h};
      }
      pixels[index] = buffer;
    }
    RefineSteps done;
    refine(low, face, geo.faceRect, guided ? guide_.data() : nullptr, w, h, options, pixels[0]->data(),
           pixels[1]->data(), *scratch_, done);
    if (steps) *steps = done;
  } catch (const std::bad_alloc&) {
    return std::nullopt;
  } catch (const cv::Exception&) {
    return std::nullopt;
  }
  Image images[2];
  for (int index = 0; index < 2; ++index) {
    const gfx::BitmapView view{pixels[index]->data(), w, h, ptrdiff_t(w) * 16, gfx::PixelFormat::RGBAf, true};
    images[index] = Image::fromPixels(view, pixels[index], gfx::ColorTag::raw);
  }
  slot_ = 1 - slot_;
  return DepthPacked{images[0], images[1], W, H, pixels[0], pixels[1]};
}

}  // namespace tavelin
