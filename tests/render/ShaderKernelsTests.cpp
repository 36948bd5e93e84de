// The shader effects' kernel bodies called directly on hand-made tiles: the same pixels however a
// picture is tiled, fast bodies against their plain twins, wild arguments, and what each effect
// must draw on simple pictures.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <functional>
#include <limits>
#include <string>
#include <vector>

#include "render/kernels/KernelList.h"
#include "render/kernels/ShaderKernels.h"

namespace tavelin::kernels {
namespace {

using gfx::GeneralTile;
using gfx::Sampler;
using Body = gfx::GeneralKernelBody;

// The list's entries, as the library's table has them (the bodies are compiled into this test).
const gfx::KernelEntry kEntries[] = {TAVELIN_KERNELS(TAVELIN_KERNEL_ENTRY)};

const gfx::KernelEntry* entry(const std::string& name) {
  for (const auto& e : kEntries)
    if (name == e.name) return &e;
  return nullptr;
}
Body body(const std::string& name) { return reinterpret_cast<Body>(const_cast<void*>(entry(name)->body)); }

// A stored picture rectangle, y up.
struct Buffer {
  int x0, y0, w, h;
  std::vector<float> data;
  Buffer(int x, int y, int width, int height)
      : x0(x), y0(y), w(width), h(height), data(size_t(width) * size_t(height) * 4) {}
  float* at(int x, int y) { return data.data() + (size_t(y - y0) * size_t(w) + size_t(x - x0)) * 4; }
  const float* at(int x, int y) const { return data.data() + (size_t(y - y0) * size_t(w) + size_t(x - x0)) * 4; }
  Sampler sampler() const { return {data.data(), x0, y0, w, h, ptrdiff_t(w) * 4}; }
  void fill(const std::function<void(int, int, float*)>& f) {
    for (int y = y0; y < y0 + h; ++y)
      for (int x = x0; x < x0 + w; ++x) f(x, y, at(x, y));
  }
};

// A picture with ramps, hard edges and texture (sRGB-encoded, opaque).
Buffer picture(int W, int H) {
  Buffer b(0, 0, W, H);
  b.fill([&](int x, int y, float* p) {
    const float u = float(x) / float(W), v = float(y) / float(H);
    p[0] = 0.1f + 0.8f * u;
    p[1] = 0.15f + 0.7f * v;
    p[2] = ((x / 7 + y / 5) % 3) * 0.4f;
    if (x > W / 2 && y < H / 3) p[0] = p[1] = p[2] = 0.95f;
    p[3] = 1;
  });
  return b;
}
// The noise texture's square with its margin: white noise, or the flat grey stand-in.
Buffer noise(bool grey = false) {
  Buffer b(-2, -2, 132, 132);
  b.fill([&](int x, int y, float* p) {
    const uint32_t h = uint32_t(x & 127) * 73856093u ^ uint32_t(y & 127) * 19349663u;
    for (int c = 0; c < 3; ++c) p[c] = grey ? 0.5f : float((h >> (8 * c)) & 255) / 255;
    p[3] = 1;
  });
  return b;
}
Buffer cellsOf(const Buffer& pic, double cw, double ch) {
  const int nx = std::max(1, int(pic.w / cw)), ny = std::max(1, int(pic.h / ch));
  Buffer b(-1, -1, nx + 2, ny + 2);
  b.fill([&](int x, int y, float* p) {
    const int sx = std::clamp(int((x + 0.5) * cw), 0, pic.w - 1), sy = std::clamp(int((y + 0.5) * ch), 0, pic.h - 1);
    std::memcpy(p, pic.at(sx, sy), 16);
  });
  return b;
}
// A strip of `count` glyph cells: glyph g lights a centred square whose side grows with g.
Buffer atlas(int count, int gw, int gh) {
  Buffer b(0, 0, count * gw, gh);
  b.fill([&](int x, int y, float* p) {
    const int g = x / gw, lx = x % gw;
    const float half = 0.5f * float(g) / float(std::max(1, count - 1));
    const bool lit = std::fabs(lx + 0.5f - gw * 0.5f) < half * gw && std::fabs(y + 0.5f - gh * 0.5f) < half * gh;
    p[0] = p[1] = p[2] = lit ? 1.0f : 0.0f;
    p[3] = 1;
  });
  return b;
}

// Runs a body over (x0, y0, w, h) in tiles of at most tw × th.
Buffer run(Body f, const std::vector<Sampler>& in, const std::vector<double>& args, int x0, int y0, int w, int h,
           int tw = 1 << 20, int th = 1 << 20) {
  Buffer out(x0, y0, w, h);
  std::fill(out.data.begin(), out.data.end(), -99.0f);
  for (int ty = y0; ty < y0 + h; ty += th)
    for (int tx = x0; tx < x0 + w; tx += tw) {
      GeneralTile t{tx, ty, std::min(tw, x0 + w - tx), std::min(th, y0 + h - ty), out.at(tx, ty), ptrdiff_t(w) * 4,
                    in.data(), int(in.size()), args.data(), nullptr};
      f(t);
    }
  return out;
}

std::vector<double> cat(std::initializer_list<std::vector<double>> parts) {
  std::vector<double> r;
  for (const auto& p : parts) r.insert(r.end(), p.begin(), p.end());
  return r;
}

constexpr int W = 160, H = 96;

struct Case {
  std::string kernel;
  std::string label;
  std::vector<double> args;
};

// Argument lists that walk each kernel's branches (types, shapes, profiles, modes).
const std::vector<Case>& cases() {
  const std::vector<double> size = {0, 0, W, H};
  static const std::vector<Case> all = {
      {"ps_paper", "all layers", cat({size, {0.83, 0.82, 0.67, 1}, {1, 1, 1, 1}, {0.8, 0.8, 0.8, 1}, {1, 0.75, 0, 300},
                                       {4, 0.4, 0.5, 0.6}, {0.4, 0.5, 0.5, 1}, {1, 0.2, 0.1, 1}, {0.65, 1, 6, 0.4}})},
      {"ps_paper", "clip", cat({size, {1, 1, 1, 0}, {1, 1, 1, 0.7}, {0.7, 0.7, 0.7, 1}, {1, -0.3, 1, 236},
                                 {613, 0.15, 0.25, 0}, {0.5, 0.5, 1, 0.4}, {0.89, 0, 0, 0}, {0.65, 0, 9, 0}})},
      {"ps_fluted", "lines prism", cat({size, {0, 0, 0, 0}, {0, 0, 0, 1}, {1, 1, 1, 1}, {0.5, 0.25, 0, 0},
                                         {1, 0.5, 0.1, 1}, {0, 0, 0.25, 0.2}, {0, 0, 0, 0}, {0, 0, 0, 0}})},
      {"ps_fluted", "irregular frosted", cat({size, {0.2, 0.3, 0.8, 0.4}, {0, 0, 0, 1}, {1, 1, 1, 1}, {0.7, 0, 30, 1},
                                               {2, 1, 0, 5}, {0.3, 1, 0.5, 0.2}, {0, 0, 0, 0}, {0.1, 0.1, 0, 0}})},
      {"ps_fluted", "waves lens", cat({size, {0, 0, 0, 0}, {0, 0, 0, 1}, {1, 1, 1, 1}, {0.9, 0, 120, 1},
                                        {3, 0.8, 0.5, 2}, {0, 0.1, 0.5, 0.2}, {0, 0, 0, 0}, {0, 0.05, 0, 0}})},
      {"ps_fluted", "zigzag cascade margins", cat({size, {0, 0, 0, 0}, {0, 0, 0, 1}, {1, 1, 1, 1}, {0.4, 0.4, 0, 0},
                                                    {4, 0.75, 0, 4}, {0, 0.25, 0.5, 0.2}, {0.1, 0.1, 0.1, 0.1}, {0, 0, 0, 0}})},
      {"ps_fluted", "pattern contour", cat({size, {0, 0, 0, 0}, {0, 0, 0, 1}, {1, 1, 1, 1}, {0.6, 0.3, 45, 0},
                                             {5, 0.6, 0.3, 3}, {-0.4, 0, 0.6, 0.2}, {0, 0, 0, 0}, {0, 0, 0, 0}})},
      {"ps_water", "all", cat({size, {0.56, 0.56, 0.56, 1}, {1, 1, 1, 1}, {1, 0.07, 0.5, 0.8}, {0.1, 0.3, 1.5, 0}})},
      {"ps_water", "abstract", cat({size, {0.2, 0.4, 0.7, 0.5}, {1, 1, 0.9, 1}, {0.15, 0.4, 1, 1}, {0.4, 1, 37.2, 0}})},
      {"ps_dither", "8x8", cat({size, {0.58, 1, 0.69, 1}, {0, 0.05, 0.22, 1}, {0.92, 1, 0.58, 1}, {4, 2.5, 2, 0}, {0, 0, 0, 0}})},
      {"ps_dither", "noise inverted", cat({size, {0.64, 0.6, 0.49, 1}, {0, 0, 0, 1}, {0.93, 0.93, 0.93, 1}, {1, 1, 1, 0}, {1, 0, 0, 0}})},
      {"ps_dither", "2x2 original", cat({size, {1, 1, 1, 1}, {0, 0, 0, 1}, {1, 1, 1, 1}, {2, 3.3, 1, 1}, {0, 0, 0, 0}})},
      {"ps_halftone", "gooey hex", cat({size, {0.17, 0.17, 0.17, 1}, {0.95, 0.95, 0.91, 1}, {0.5, 1.25, 0.4, 1},
                                         {1, 0, 0, 0}, {0.2, 0.2, 0.5, 0}})},
      {"ps_halftone", "soft square", cat({size, {0.16, 1, 0.48, 1}, {0, 0, 0, 1}, {0.5, 1.5, 0.3, 3}, {0, 0, 0, 0}, {0, 0, 0.5, 0}})},
      {"ps_halftone", "classic original", cat({size, {0.7, 0.68, 0.68, 1}, {0, 0, 0, 1}, {0.6, 2, 0.01, 0},
                                                {1, 1, 0, 0}, {0, 0, 0.5, 0}})},
      {"ps_halftone", "holes inverted", cat({size, {1, 0.5, 0, 1}, {0.08, 0.08, 0.08, 1}, {0.8, 1, 1, 2},
                                              {0, 0, 1, 0}, {0.05, 0.3, 0.5, 0}})},
      {"ps_cmyk", "ink", cat({size, {0.98, 0.98, 0.96, 1}, {0, 0.7, 1, 1}, {0.99, 0.32, 0.62, 1}, {1, 0.85, 0, 1},
                               {0.14, 0.12, 0.13, 1}, {0.2, 1, 1, 1}, {0.5, 0, 0, 0.2}, {0.15, 0, 0, 0}, {0.3, 0, 0.2, 0}})},
      {"ps_cmyk", "ink grain", cat({size, {0.965, 0.945, 0.91, 1}, {0, 0.471, 0.749, 1}, {1, 0.282, 0.69, 1}, {1, 0.85, 0, 0},
                                     {0, 0.471, 0.749, 0.55}, {0.3, 1, 0.7, 1}, {0.4, 0.12, 0.1, 0.4}, {0, 0, 0, 0}, {0, -0.2, 0, -0.3}})},
      // Units of a 1920×1080 frame: dots, bleed and grain several pixels wide, as the app prints them.
      {"ps_cmyk", "ink grain 1080", cat({{0, 0, 1920, 1080}, {0.965, 0.945, 0.91, 1}, {0, 0.471, 0.749, 1}, {1, 0.282, 0.69, 1},
                                          {1, 0.85, 0, 0}, {0, 0.471, 0.749, 0.55}, {0.3, 1, 0.7, 1}, {0.4, 0.12, 0.1, 0.4},
                                          {0, 0, 0, 0}, {0, -0.2, 0, -0.3}})},
      {"ps_cmyk", "dots", cat({size, {0.93, 0.94, 0.84, 1}, {0, 0.7, 1, 1}, {0.99, 0.31, 0.31, 1}, {1, 0.85, 0, 1},
                                {0.14, 0.12, 0.13, 1}, {0.88, 1.15, 0, 0}, {0.01, 0.05, 0.25, 0.5}, {0, 0, 0, 0}, {1, 0.44, -1, 0}})},
      {"ps_cmyk", "sharp", cat({size, {1, 0.98, 0.94, 1}, {0.35, 0.69, 0.77, 1}, {0.85, 0.41, 0.49, 1}, {0.98, 0.85, 0.36, 1},
                                 {0.18, 0.16, 0.14, 1}, {0.2, 1.25, 0.4, 2}, {0.5, 0.15, 0.1, 0.45}, {0, 0, 0, 0.1}, {0.3, 0, 0.2, 0}})},
      {"ps_lens", "many layers", cat({size, {0.65, -1, 0, 0.4}, {50, 0, 0, 0.31}, {0, 0.6, 0, 1}, {0.35, 0.3, 0, 0}, {0, 0, 0, 0}})},
      {"ps_lens", "fisheye", cat({size, {0.7, 1, 0, 0.75}, {15, 1, 0, 0.7}, {0.9, 1, 1, 0}, {0.25, 0, 0.95, 1}, {0.5, 0, 0, 0}})},
      {"ps_lens", "two tones", cat({size, {0.1, 0, 0, 0}, {2, 1, 0, 0.1}, {0, 0, 0, 0}, {0.25, 0, 0, 0}, {0.1, 0.3, 0, 0}})},
      {"rt_crt", "arcade", cat({size, {0.85, 0.85, 0.5, 0.5}, {3.2, 1.2, 0.5, 1.4}})},
      {"rt_crt", "flat", cat({size, {0, 0.4, 0.55, 0.1}, {1.6, 1, 0.3, 1.25}})},
      {"rt_pixel", "plain", cat({size, {6.5, 0, 0, 0}})},
      {"rt_pixel", "levels joints round", cat({size, {7.3, 4, 0.15, 1}})},
  };
  return all;
}

struct Inputs {
  Buffer pic = picture(W, H);
  Buffer tex = noise();
  Buffer cells = cellsOf(pic, 6.5, 6.5);
  Buffer glyphs = atlas(10, 29, 56);
  // The picture premultiplied by an alpha that runs from clear to opaque in bands.
  Buffer seeThrough = [] {
    Buffer b = picture(W, H);
    b.fill([](int x, int, float* p) {
      const float a = std::min(1.0f, float(x % 37) / 24);
      for (int c = 0; c < 4; ++c) p[c] *= a;
    });
    return b;
  }();
};
const Inputs& inputs() {
  static const Inputs in;
  return in;
}

// The samplers a kernel reads, and for ascii and pixel the arguments that fit the cells.
std::vector<Sampler> samplersFor(const std::string& kernel) {
  const Inputs& in = inputs();
  if (kernel == "ps_paper" || kernel == "ps_cmyk") return {in.pic.sampler(), in.tex.sampler()};
  if (kernel == "rt_ascii") return {in.cells.sampler(), in.glyphs.sampler()};
  if (kernel == "rt_pixel") return {in.cells.sampler()};
  return {in.pic.sampler()};
}

std::vector<Case> allCases() {
  std::vector<Case> all = cases();
  // The smooth sheet at a full-HD frame's scale (only its corner drawn): neighbouring pixels read
  // neighbouring texels, and the print is not bent. Its drawing is mostly texture, so it is left
  // out of the flat grey texture's case.
  all.push_back({"ps_paper", "smooth sheet",
                 cat({{0, 0, 1920, 1080}, {0.83, 0.8, 0.67, 1}, {1, 1, 1, 0.66}, {0.7, 0.7, 0.7, 1}, {1, 0, 0, 0},
                      {455, 1, 0.5, 0.6}, {0.7, 1, 0, 0}, {0.44, 0, 0, 0}, {0, 0, 6, 0.2}})});
  const std::vector<double> size = {0, 0, W, H};
  for (double mode : {0.0, 1.0})
    all.push_back({"rt_ascii", mode ? "original" : "ink",
                   cat({size, {6.5, 6.5 * 56 / 29, 10, 0}, {29, 56, 0, 0}, {0.9, 0.9, 0.9, 1}, {0.04, 0.04, 0.05, 1},
                        {mode, mode, 1.2, 0.8}})});
  return all;
}

double maxDiff(const Buffer& a, const Buffer& b) {
  double m = 0;
  for (size_t i = 0; i < a.data.size(); ++i) m = std::max(m, double(std::fabs(a.data[i] - b.data[i])));
  return m;
}

TEST(ShaderKernels, EveryKernelIsAGeneralKernelWithItsSignature) {
  const struct {
    const char* name;
    const char* signature;
  } rows[] = {{"ps_paper", "iivvvvvvvvv"}, {"ps_fluted", "ivvvvvvvvv"}, {"ps_water", "ivvvvv"},
              {"ps_dither", "ivvvvvv"},    {"ps_halftone", "ivvvvvv"},  {"ps_cmyk", "iivvvvvvvvvv"},
              {"ps_lens", "ivvvvvv"},      {"rt_ascii", "iivvvvvv"},    {"rt_crt", "ivvv"},
              {"rt_pixel", "ivv"}};
  for (const auto& r : rows) {
    const gfx::KernelEntry* e = entry(r.name);
    ASSERT_NE(e, nullptr) << r.name;
    EXPECT_EQ(e->kind, gfx::kGeneralKernel) << r.name;
    EXPECT_STREQ(e->signature, r.signature);
  }
}

// A tile sees only its own rectangle, so every pixel must come out the same however the
// picture is cut into tiles and bands (and wherever a tile starts).
TEST(ShaderKernels, TilesAndBandsGiveTheSamePixels) {
  for (const Case& c : allCases()) {
    const auto in = samplersFor(c.kernel);
    const Buffer whole = run(body(c.kernel), in, c.args, 0, 0, W, H);
    for (const auto& [tw, th] : std::vector<std::pair<int, int>>{{W, 1}, {7, 5}, {64, 64}, {33, 17}, {1, H}}) {
      const Buffer tiled = run(body(c.kernel), in, c.args, 0, 0, W, H, tw, th);
      ASSERT_EQ(maxDiff(tiled, whole), 0) << c.kernel << " " << c.label << " tiles " << tw << "×" << th;
    }
    // A rectangle of its own, away from the origin, is the same part of the same picture.
    const Buffer part = run(body(c.kernel), in, c.args, 37, 21, 50, 40, 9, 11);
    double m = 0;
    for (int y = 21; y < 61; ++y)
      for (int x = 37; x < 87; ++x)
        for (int k = 0; k < 4; ++k) m = std::max(m, double(std::fabs(part.at(x, y)[k] - whole.at(x, y)[k])));
    EXPECT_EQ(m, 0) << c.kernel << " " << c.label;
  }
}

// The bodies that keep tables for a tile (cells, lattice values, texture planes) against the
// same arithmetic done where each value is needed.
TEST(ShaderKernels, FastBodiesAgreeWithTheirPlainTwins) {
  const struct {
    const char* name;
    Body plainBody;
  } twins[] = {{"ps_paper", plain::ps_paper},   {"ps_water", plain::ps_water}, {"ps_fluted", plain::ps_fluted}, {"ps_dither", plain::ps_dither},
               {"ps_halftone", plain::ps_halftone}, {"ps_cmyk", plain::ps_cmyk}, {"ps_lens", plain::ps_lens},
               {"rt_ascii", plain::rt_ascii}};
  int compared = 0;
  for (const auto& twin : twins)
    for (const Case& c : allCases()) {
      if (c.kernel != twin.name) continue;
      const auto in = samplersFor(c.kernel);
      const Buffer fast = run(body(c.kernel), in, c.args, 0, 0, W, H, 61, 23);
      const Buffer slow = run(twin.plainBody, in, c.args, 0, 0, W, H, 61, 23);
      EXPECT_EQ(maxDiff(fast, slow), 0) << c.kernel << " " << c.label;
      ++compared;
      if (c.kernel == "ps_paper") {
        // Translucent pixels are read unpremultiplied.
        const std::vector<Sampler> seeThrough = {inputs().seeThrough.sampler(), in[1]};
        EXPECT_EQ(maxDiff(run(body(c.kernel), seeThrough, c.args, 0, 0, W, H, 61, 23),
                          run(twin.plainBody, seeThrough, c.args, 0, 0, W, H, 61, 23)),
                  0)
            << c.kernel << " " << c.label << " translucent";
      }
    }
  EXPECT_GE(compared, 20);
}

// Whatever reaches a kernel (a stored look, a broken caller), it reads only inside its inputs and
// writes finite, opaque pixels.
TEST(ShaderKernels, WildArgumentsGiveFinitePixels) {
  const double inf = std::numeric_limits<double>::infinity();
  for (const Case& c : allCases()) {
    const auto in = samplersFor(c.kernel);
    for (size_t slot = 0; slot < c.args.size(); ++slot)
      for (double bad : {double(NAN), inf, -inf, 1e300, -1e300, 0.0, 3e9}) {
        std::vector<double> args = c.args;
        args[slot] = bad;
        const Buffer out = run(body(c.kernel), in, args, -3, -2, 24, 14);
        for (size_t i = 0; i < out.data.size(); ++i)
          // Opaque as well: the shader layer uses the drawing as it is, with nothing behind it.
          ASSERT_TRUE(std::isfinite(out.data[i]) && out.data[i] >= 0 && out.data[i] <= 1 && (i % 4 != 3 || out.data[i] == 1))
              << c.kernel << " " << c.label << " slot " << slot << " = " << bad << ": " << out.data[i];
      }
  }
}

TEST(ShaderKernels, TheFlatGreyTextureStillDraws) {
  const Inputs& in = inputs();
  const Buffer grey = noise(true);
  for (const Case& c : cases()) {
    if (c.kernel != "ps_paper" && c.kernel != "ps_cmyk") continue;
    const Buffer out = run(body(c.kernel), {in.pic.sampler(), grey.sampler()}, c.args, 0, 0, W, H);
    EXPECT_GT(maxDiff(out, in.pic), 0.05) << c.kernel;
  }
}

// What each effect draws on pictures simple enough to know the answer.
TEST(ShaderKernels, EffectsDrawWhatTheirNamesSay) {
  const std::vector<double> size = {0, 0, W, H};
  auto flat = [](float v) {
    Buffer b(0, 0, W, H);
    b.fill([&](int, int, float* p) { p[0] = p[1] = p[2] = v, p[3] = 1; });
    return b;
  };
  const Buffer white = flat(1), black = flat(0), grey = flat(0.5f);
  auto at = [](const Buffer& b, int x, int y) { return std::vector<float>(b.at(x, y), b.at(x, y) + 4); };
  auto near = [](const std::vector<float>& p, float r, float g, float b) {
    return std::fabs(p[0] - r) < 0.02f && std::fabs(p[1] - g) < 0.02f && std::fabs(p[2] - b) < 0.02f;
  };

  // Halftone (classic): paper where the picture is white, ink where it is black.
  const auto halftone = cat({size, {0.1f, 0.1f, 0.1f, 1}, {0.95f, 0.9f, 0.85f, 1}, {1, 1.25, 0.5, 0}, {0, 0, 0, 0}, {0, 0, 0.5, 0}});
  EXPECT_TRUE(near(at(run(body("ps_halftone"), {white.sampler()}, halftone, 0, 0, W, H), 40, 40), 0.95f, 0.9f, 0.85f));
  const Buffer inked = run(body("ps_halftone"), {black.sampler()}, halftone, 0, 0, W, H);
  int ink = 0;
  for (int y = 0; y < H; ++y)
    for (int x = 0; x < W; ++x) ink += near(at(inked, x, y), 0.1f, 0.1f, 0.1f);
  EXPECT_GT(ink, W * H * 3 / 4);

  // Dither with one step: a mid grey (0.625 of the way to the ink's tone) becomes a 4×4 pattern of
  // the two colours only, ten ink cells in sixteen.
  const auto dither = cat({size, {1, 0, 0, 1}, {0, 0, 1, 1}, {0, 1, 0, 1}, {3, 1, 1, 0}, {0, 0, 0, 0}});
  const Buffer d = run(body("ps_dither"), {grey.sampler()}, dither, 0, 0, W, H);
  int fronts = 0;
  for (int y = 0; y < H; ++y)
    for (int x = 0; x < W; ++x) {
      const auto p = at(d, x, y);
      ASSERT_TRUE(near(p, 1, 0, 0) || near(p, 0, 0, 1)) << x << "," << y;
      fronts += near(p, 1, 0, 0);
    }
  EXPECT_NEAR(double(fronts) / (W * H), 0.625, 0.02);

  // CMYK: a white picture prints nothing but paper; black prints ink.
  const auto cmyk = cat({size, {0.9f, 0.85f, 0.8f, 1}, {0, 0.7, 1, 1}, {1, 0.3, 0.6, 1}, {1, 0.85, 0, 1}, {0.1, 0.1, 0.1, 1},
                         {1, 1, 0, 2}, {0, 0, 0, 0}, {0, 0, 0, 0}, {0, 0, 0, 0}});
  const Buffer paper = run(body("ps_cmyk"), {white.sampler(), inputs().tex.sampler()}, cmyk, 0, 0, W, H);
  EXPECT_TRUE(near(at(paper, 50, 50), 0.9f, 0.85f, 0.8f));
  const Buffer printed = run(body("ps_cmyk"), {black.sampler(), inputs().tex.sampler()}, cmyk, 0, 0, W, H);
  EXPECT_LT(at(printed, 50, 50)[1], 0.3f);

  // Pixel blocks: every pixel of a block has the block's cell colour.
  const Inputs& in = inputs();
  const Buffer px = run(body("rt_pixel"), {in.cells.sampler()}, cat({size, {6.5, 0, 0, 0}}), 0, 0, W, H);
  for (int y = 0; y < H; ++y)
    for (int x = 0; x < W; ++x) {
      const float* want = in.cells.at(int((x + 0.5) / 6.5), int((y + 0.5) / 6.5));
      ASSERT_EQ(at(px, x, y), std::vector<float>(want, want + 4)) << x << "," << y;
    }

  // CRT: the corners fall outside the curved glass, the middle shows the picture.
  const auto crt = cat({size, {0.8, 0, 0, 0}, {1, 1, 0, 1}});
  const Buffer screen = run(body("rt_crt"), {grey.sampler()}, crt, 0, 0, W, H);
  EXPECT_LT(at(screen, 0, 0)[0], 0.05f);
  EXPECT_NEAR(at(screen, W / 2, H / 2)[0], 0.5f, 0.02f);

  // ASCII: a black cell shows the first glyph (the space): background only.
  const auto ascii = cat({size, {6.5, 12.6, 10, 0}, {29, 56, 0, 0}, {1, 1, 1, 1}, {0.1f, 0.2f, 0.3f, 1}, {0, 0, 1, 1}});
  const Buffer black1(-1, -1, 30, 30);
  const Buffer t = run(body("rt_ascii"), {black1.sampler(), in.glyphs.sampler()}, ascii, 0, 0, W, H);
  for (int y = 0; y < H; ++y)
    for (int x = 0; x < W; ++x) ASSERT_TRUE(near(at(t, x, y), 0.1f, 0.2f, 0.3f)) << x << "," << y;
}

}  // namespace
}  // namespace tavelin::kernels
