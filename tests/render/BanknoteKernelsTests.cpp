// The banknote engraving's kernel bodies called directly on hand-made planes: tiling, reach,
// plain twins of the separable passes, and hostile arguments.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <string>
#include <vector>

#include "render/kernels/KernelList.h"

namespace tavelin::kernels {
namespace {

// A stored rectangle of working-space pixels with a sampler over it.
struct Plane {
  int x0, y0, w, h;
  std::vector<float> px;
  Plane(int x, int y, int width, int height) : x0(x), y0(y), w(width), h(height), px(size_t(width) * height * 4) {}
  float* at(int x, int y) { return px.data() + (size_t(y - y0) * w + size_t(x - x0)) * 4; }
  gfx::Sampler sampler() const { return {px.data(), x0, y0, w, h, ptrdiff_t(w) * 4}; }
};

// A textured, premultiplied picture over (x0, y0, w, h): ramps, a disc and some hash noise, the
// same pixel for the same coordinates whatever rectangle is stored.
Plane picture(int x0, int y0, int w, int h) {
  Plane p(x0, y0, w, h);
  for (int y = y0; y < y0 + h; ++y)
    for (int x = x0; x < x0 + w; ++x) {
      float* o = p.at(x, y);
      float n = float((x * 73856093u ^ y * 19349663u) % 1000u) / 1000.0f;
      float d = std::hypot(float(x - 60), float(y - 40)) < 25 ? 0.6f : 0.0f;
      float a = (x + y) % 23 == 0 ? 0.5f : 1.0f;
      o[0] = (0.2f + 0.5f * float(x % 97) / 97 + 0.1f * n) * a;
      o[1] = (0.3f + 0.3f * d + 0.2f * float(y % 61) / 61) * a;
      o[2] = (0.6f - 0.4f * d + 0.05f * n) * a;
      o[3] = a;
    }
  return p;
}

// Runs a general kernel into (x0, y0, w, h), in tiles of at most tw × th.
Plane run(gfx::GeneralKernelBody body, const std::vector<gfx::Sampler>& in, const std::vector<double>& args, int x0,
          int y0, int w, int h, int tw = 1 << 20, int th = 1 << 20) {
  Plane out(x0, y0, w, h);
  for (int ty = y0; ty < y0 + h; ty += th)
    for (int tx = x0; tx < x0 + w; tx += tw) {
      gfx::GeneralTile t{tx, ty, std::min(tw, x0 + w - tx), std::min(th, y0 + h - ty), out.at(tx, ty),
                         ptrdiff_t(w) * 4, in.data(), int(in.size()), args.data(), nullptr};
      body(t);
    }
  return out;
}

void expectSame(const Plane& a, const Plane& b, const std::string& what) {
  ASSERT_EQ(a.px.size(), b.px.size()) << what;
  for (size_t i = 0; i < a.px.size(); ++i)
    ASSERT_EQ(a.px[i], b.px[i]) << what << " at float " << i;
}

double maxDiff(const Plane& a, const Plane& b) {
  double m = 0;
  for (size_t i = 0; i < a.px.size(); ++i) m = std::max(m, std::fabs(double(a.px[i]) - double(b.px[i])));
  return m;
}

// The list's entries, as the library's table has them (the bodies are compiled into this test).
const gfx::KernelEntry kEntries[] = {TAVELIN_KERNELS(TAVELIN_KERNEL_ENTRY)};

const gfx::KernelEntry* entry(const std::string& name) {
  for (const auto& e : kEntries)
    if (name == e.name) return &e;
  return nullptr;
}

// The main kernel's 48 scalar slots with the defaults of a 200 × 120 working picture.
std::vector<double> mainArgs(double w = 200, double h = 120) {
  const double m = std::min(w, h);
  return {w, h, 1000 * w / m, 1000 * h / m,      // size
          0.35, 1.08, 0.85, 0.7,                  // tone
          3.2, 1, -0.12217304763960307, 0.65,     // line
          0.9, 125, 1, 0.65,                      // pattern
          0.2, 0.12, 0.3, 1,                      // texture
          1, 25 / 360.0, 24 / 360.0, 12 / 360.0,  // hue selection
          0.16, 1, 0, 0,                          // accent control
          0.075, 0.22, 0.34, 1,                   // ink
          0.96, 0.935, 0.865, 1,                  // paper
          0.7, 0.31, 0.12, 1,                     // accent
          1, 0.4, 0.65, 1,                        // mix
          0, 0, w, h};                            // rectangle
}

gfx::GeneralKernelBody general(const char* name) {
  return reinterpret_cast<gfx::GeneralKernelBody>(const_cast<void*>(entry(name)->body));
}

TEST(BanknoteKernels, EveryKernelIsListedWithItsKindAndSignature) {
  struct Row {
    const char* name;
    int kind;
    const char* signature;
  } rows[] = {{"bn_moments", gfx::kColorKernel, "i"},
              {"bn_blur", gfx::kGeneralKernel, "iv"},
              {"bn_soft", gfx::kGeneralKernel, "ivf"},
              {"bn_main", gfx::kGeneralKernel, "iivvvvvvvvvvvv"}};
  for (const Row& r : rows) {
    const gfx::KernelEntry* e = entry(r.name);
    ASSERT_NE(e, nullptr) << r.name;
    EXPECT_NE(e->body, nullptr) << r.name;
    EXPECT_EQ(e->kind, r.kind) << r.name;
    EXPECT_STREQ(e->signature, r.signature) << r.name;
  }
}

TEST(BanknoteKernels, MomentsAreLumaItsSquareAndColourDifferences) {
  const float in[] = {0.6f * 0.5f, 0.4f * 0.5f, 0.2f * 0.5f, 0.5f, 0, 0, 0, 0, 3.0f, 0.5f, NAN, 1};
  float out[12];
  const float* rows[] = {in};
  gfx::ColorSpan s{0, 0, 3, rows, nullptr, out, nullptr};
  bodies::bn_moments(s);
  const float l = 0.2126f * 0.6f + 0.7152f * 0.4f + 0.0722f * 0.2f;
  EXPECT_NEAR(out[0], l, 1e-6);
  EXPECT_NEAR(out[1], l * l, 1e-6);
  EXPECT_NEAR(out[2], 0.2f - l, 1e-6);
  EXPECT_NEAR(out[3], 0.6f - l, 1e-6);
  for (int c = 0; c < 4; ++c) EXPECT_EQ(out[4 + c], 0) << "a transparent pixel has no moments";
  // Out-of-range and NaN channels are clamped into 0 … 1 first.
  const float l2 = 0.2126f + 0.7152f * 0.5f;
  EXPECT_NEAR(out[8], l2, 1e-6);
  for (int c = 8; c < 12; ++c) EXPECT_TRUE(std::isfinite(out[c]));
}

// Each general kernel gives the same pixels in one tile as in strips, blocks or single rows.
TEST(BanknoteKernels, TilingNeverChangesAPixel) {
  Plane src = picture(-40, -40, 300, 200);
  Plane mom(-40, -40, 300, 200);
  for (size_t i = 0; i < src.px.size(); i += 4) {
    float l = 0.3f * src.px[i] + 0.6f * src.px[i + 1] + 0.1f * src.px[i + 2];
    mom.px[i] = l;
    mom.px[i + 1] = l * l + 0.001f;
    mom.px[i + 2] = src.px[i + 2] - l;
    mom.px[i + 3] = src.px[i] - l;
  }
  struct Case {
    const char* name;
    std::vector<gfx::Sampler> in;
    std::vector<double> args;
  } cases[] = {
      {"bn_blur", {src.sampler()}, {6.5, 0, 0, 0}},
      {"bn_blur", {src.sampler()}, {0, 6.5, 0, 0}},
      {"bn_soft", {src.sampler()}, {1, 0, 0, 0, 0.55}},
      {"bn_soft", {src.sampler()}, {0, 1, 0, 0, 0.55}},
      {"bn_main", {src.sampler(), mom.sampler()}, mainArgs()},
      {"bn_main", {src.sampler(), mom.sampler()}, mainArgs()},
      {"bn_main", {src.sampler(), mom.sampler()}, mainArgs()},
  };
  // The guilloché everywhere, around the medallion (skipped in chunks it does not reach) and in
  // the light tones.
  cases[4].args[19] = 0;
  cases[5].args[19] = 1;
  cases[6].args[19] = 2;
  for (auto& c : cases) {
    Plane whole = run(general(c.name), c.in, c.args, 0, 0, 200, 120);
    for (auto [tw, th] : {std::pair{200, 1}, {7, 120}, {33, 17}, {1, 1}, {64, 64}})
      expectSame(whole, run(general(c.name), c.in, c.args, 0, 0, 200, 120, tw, th),
                 std::string(c.name) + " in " + std::to_string(tw) + "×" + std::to_string(th) + " tiles");
    for (float v : whole.px) ASSERT_TRUE(std::isfinite(v)) << c.name;
  }
  // A colour kernel's row split into spans.
  std::vector<float> row(4 * 50), whole(4 * 50), parts(4 * 50);
  std::copy_n(src.at(0, 3), row.size(), row.begin());
  const float* rows[] = {row.data()};
  gfx::ColorSpan all{0, 3, 50, rows, nullptr, whole.data(), nullptr};
  bodies::bn_moments(all);
  for (int x = 0; x < 50; x += 9) {
    const float* part[] = {row.data() + 4 * x};
    gfx::ColorSpan s{x, 3, std::min(9, 50 - x), part, nullptr, parts.data() + 4 * x, nullptr};
    bodies::bn_moments(s);
  }
  EXPECT_EQ(whole, parts);
}

// A kernel given only the region its rule asks for draws what it draws from a much larger one:
// it reads nothing beyond its reach (the sampler would clamp those reads to other pixels).
TEST(BanknoteKernels, ReadsStayWithinTheirReach) {
  const int x0 = 30, y0 = 20, w = 90, h = 50;
  Plane big = picture(-100, -100, 400, 300);
  auto part = [&](double rx, double ry) {
    int gx = int(std::ceil(rx)), gy = int(std::ceil(ry));
    Plane p = picture(x0 - gx, y0 - gy, w + 2 * gx, h + 2 * gy);
    return p;
  };
  struct Case {
    const char* name;
    std::vector<double> args;
    double rx, ry;  // the rule's reach for these arguments
  } cases[] = {
      {"bn_blur", {6.48, 0, 0, 0}, 2 * 6.48 + 2, 0},
      {"bn_blur", {0, 2.88, 0, 0}, 0, 2 * 2.88 + 2},
      {"bn_blur", {0.3, 0, 0, 0}, 2 * 0.3 + 2, 0},
      {"bn_soft", {1, 0, 0, 0, 0.55}, 4, 0},
      {"bn_soft", {0, 1, 0, 0, 1}, 0, 4},
      {"bn_main", mainArgs(1920, 1080), 4, 4},
      {"bn_main", mainArgs(200, 120), 4000 / 120.0, 4000 / 120.0},
  };
  for (const auto& c : cases) {
    Plane small = part(c.rx, c.ry);
    const bool main = std::string(c.name) == "bn_main";
    std::vector<gfx::Sampler> inBig = {big.sampler()}, inSmall = {small.sampler()};
    if (main) {
      inBig.push_back(big.sampler());
      inSmall.push_back(small.sampler());
    }
    Plane a = run(general(c.name), inBig, c.args, x0, y0, w, h);
    Plane b = run(general(c.name), inSmall, c.args, x0, y0, w, h);
    EXPECT_EQ(maxDiff(a, b), 0) << c.name << " reach " << c.rx << ", " << c.ry;
  }
}

// The plain twins: a direct Gaussian sum per pixel, read through the sampler.
Plane naiveSeparable(const Plane& src, bool horizontal, const std::vector<double>& w, double keep, int x0, int y0,
                     int width, int height) {
  Plane out(x0, y0, width, height);
  const gfx::Sampler s = src.sampler();
  const int taps = int(w.size()) - 1;
  double sum = w[0];
  for (int k = 1; k <= taps; ++k) sum += 2 * w[k];
  for (int y = y0; y < y0 + height; ++y)
    for (int x = x0; x < x0 + width; ++x)
      for (int c = 0; c < 4; ++c) {
        double acc = 0;
        for (int k = -taps; k <= taps; ++k)
          acc += w[size_t(std::abs(k))] / sum * s.pixel(horizontal ? x + k : x, horizontal ? y : y + k)[c];
        out.at(x, y)[c] = float((1 - keep) * acc + keep * s.pixel(x, y)[c]);
      }
  return out;
}

std::vector<double> gaussian(double sigma, int taps) {
  std::vector<double> w;
  for (int k = 0; k <= taps; ++k) w.push_back(std::exp(-0.5 * k * k / (sigma * sigma)));
  return w;
}

TEST(BanknoteKernels, BlurAgreesWithAPlainGaussian) {
  Plane src = picture(-60, -60, 260, 200);
  for (double r : {0.0, 0.04, 0.5, 2.88, 6.48, 11.0})
    for (bool horizontal : {true, false}) {
      std::vector<double> args = horizontal ? std::vector<double>{r, 0, 0, 0} : std::vector<double>{0, -r, 0, 0};
      Plane fast = run(general("bn_blur"), {src.sampler()}, args, 0, 0, 120, 70);
      std::vector<double> w = r > 0.05 ? gaussian(0.75 * r, int(std::floor(2 * r + 1))) : std::vector<double>{1};
      Plane plain = naiveSeparable(src, horizontal, w, 0, 0, 0, 120, 70);
      EXPECT_LT(maxDiff(fast, plain), 2e-6) << "r " << r << (horizontal ? " along x" : " along y");
    }
}

TEST(BanknoteKernels, SofteningMixesASmallGaussianByTheStrength) {
  Plane src = picture(-20, -20, 160, 120);
  for (double s : {0.0, 0.3, 0.55, 1.0, 7.0})
    for (bool horizontal : {true, false}) {
      std::vector<double> args = {horizontal ? 1.0 : 0.0, horizontal ? 0.0 : 1.0, 0, 0, s};
      Plane fast = run(general("bn_soft"), {src.sampler()}, args, 0, 0, 100, 60);
      Plane plain = naiveSeparable(src, horizontal, gaussian(0.75, 4), 1 - std::clamp(s, 0.0, 1.0), 0, 0, 100, 60);
      EXPECT_LT(maxDiff(fast, plain), 2e-6) << "strength " << s;
    }
  // Strength 0 is the picture itself.
  Plane none = run(general("bn_soft"), {src.sampler()}, {1, 0, 0, 0, 0}, 0, 0, 100, 60);
  Plane copy = naiveSeparable(src, true, {1}, 0, 0, 0, 100, 60);
  EXPECT_EQ(maxDiff(none, copy), 0);
}

// Whatever a stored look holds, every slot of every kernel may be NaN or infinite: the pixels
// stay finite (and the sanitiser build checks that nothing converts them to integers unguarded).
TEST(BanknoteKernels, HostileArgumentsGiveFinitePixels) {
  Plane src = picture(-40, -40, 160, 120);
  const double hostile[] = {NAN, INFINITY, -INFINITY, 1e300, -1e300, 0};
  for (double v : hostile) {
    for (size_t slot = 0; slot < 48; ++slot) {
      std::vector<double> args = mainArgs(80, 40);
      args[slot] = v;
      Plane out = run(general("bn_main"), {src.sampler(), src.sampler()}, args, 0, 0, 80, 40);
      for (float f : out.px) ASSERT_TRUE(std::isfinite(f)) << "bn_main slot " << slot << " = " << v;
    }
    for (size_t slot = 0; slot < 5; ++slot) {
      std::vector<double> blur = {3, 0, 0, 0}, soft = {1, 0, 0, 0, 0.5};
      if (slot < 4) blur[slot] = v;
      soft[slot] = v;
      for (float f : run(general("bn_blur"), {src.sampler()}, blur, 0, 0, 40, 20).px)
        ASSERT_TRUE(std::isfinite(f)) << "bn_blur slot " << slot << " = " << v;
      for (float f : run(general("bn_soft"), {src.sampler()}, soft, 0, 0, 40, 20).px)
        ASSERT_TRUE(std::isfinite(f)) << "bn_soft slot " << slot << " = " << v;
    }
  }
}

}  // namespace
}  // namespace tavelin::kernels
