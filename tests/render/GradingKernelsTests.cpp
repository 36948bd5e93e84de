// The grading chain's kernel bodies called directly on hand-made rows and tiles.
#include <gtest/gtest.h>

#include <array>
#include <cmath>
#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "render/kernels/KernelList.h"
#include "render/kernels/GradingMath.h"

namespace tavelin::kernels {
namespace {

using gfx::ColorSpan;
using gfx::GeneralTile;
using gfx::Sampler;

using Px = std::array<float, 4>;

// sRGB-ish straight colour to a linear premultiplied pixel.
Px linear(float r, float g, float b, float a = 1) {
  // A plain 2.2 power stands in for the exact sRGB curve, so tests compare against the luma of the
  // input pixel and not against the numbers passed in here.
  auto dec = [](float v) { return std::pow(v, 2.2f); };
  return {dec(r) * a, dec(g) * a, dec(b) * a, a};
}

// Measures luma after the kernels' own perceptual loading, so differences are in the units in
// which the kernels add grain or detail, not in linear light.
float lumaOf(const Px& p) {
  Perceptual e = loadPerceptual(p.data());
  return luma(e);
}

// The list's entries, as the library's table has them (the bodies are compiled into this test).
const gfx::KernelEntry kEntries[] = {TAVELIN_KERNELS(TAVELIN_KERNEL_ENTRY)};

// An unlisted name gives nullptr. The run helpers use the result directly, so they need a name
// that is in the list.
const gfx::KernelEntry* entry(const std::string& name) {
  for (const auto& e : kEntries)
    if (name == e.name) return &e;
  return nullptr;
}

// Runs a colour kernel over one row of pixels starting at x0, in spans of at most `chunk`.
std::vector<Px> runRow(const std::string& name, const std::vector<std::vector<Px>>& inputs,
                       const std::vector<double>& args, int x0, int y, int chunk = 1 << 30) {
  // The table keeps bodies as untyped pointers and this cast checks nothing, so the name must
  // belong to a colour kernel.
  auto body = reinterpret_cast<gfx::ColorKernelBody>(const_cast<void*>(entry(name)->body));
  // The first input sets the row length; every other input must hold at least as many pixels.
  int n = int(inputs[0].size());
  std::vector<Px> out(n);
  // Each span gets its own start position and pointers moved to the same pixel, as if the renderer
  // had cut the row there. A row of 41 with chunk 13 runs as spans of 13, 13, 13 and 2.
  for (int start = 0; start < n; start += chunk) {
    int len = std::min(chunk, n - start);
    std::vector<const float*> rows;
    for (const auto& in : inputs) rows.push_back(in[start].data());
    ColorSpan s{x0 + start, y, len, rows.data(), args.data(), out[start].data(), nullptr};
    body(s);
  }
  return out;
}

// Each input becomes a row one pixel long. The default position matters just for kernels whose
// result depends on x and y.
Px runPixel(const std::string& name, const std::vector<Px>& inputs, const std::vector<double>& args,
            int x = 10, int y = 10) {
  std::vector<std::vector<Px>> rows;
  for (const auto& p : inputs) rows.push_back({p});
  return runRow(name, rows, args, x, y)[0];
}

// A stored picture rectangle for general kernels.
struct Buffer {
  int x0, y0, w, h;
  std::vector<float> data;
  Buffer(int x, int y, int width, int height) : x0(x), y0(y), w(width), h(height), data(size_t(width) * height * 4) {}
  // Takes picture coordinates, not array indices, and does no bounds check. Rows are stored from
  // y0 upwards in y, four floats to a pixel.
  float* at(int x, int y) { return data.data() + (size_t(y - y0) * w + (x - x0)) * 4; }
  // The sampler is given a pointer into data, so the buffer has to outlive it and keep its size.
  // The last number is the row stride in floats, not bytes.
  Sampler sampler() const { return {data.data(), x0, y0, w, h, ptrdiff_t(w) * 4}; }
  void fill(const std::function<Px(int, int)>& f) {
    for (int y = y0; y < y0 + h; ++y)
      for (int x = x0; x < x0 + w; ++x) {
        Px p = f(x, y);
        std::memcpy(at(x, y), p.data(), sizeof p);
      }
  }
};

// Runs a general kernel into the rectangle (x0, y0, w, h), in tiles of at most tw × th.
Buffer runTile(const std::string& name, const std::vector<Sampler>& in, const std::vector<double>& args,
               int x0, int y0, int w, int h, int tw = 1 << 20, int th = 1 << 20) {
  auto body = reinterpret_cast<gfx::GeneralKernelBody>(const_cast<void*>(entry(name)->body));
  Buffer out(x0, y0, w, h);
  for (int ty = y0; ty < y0 + h; ty += th)
    for (int tx = x0; tx < x0 + w; tx += tw) {
      // The last tile of a row or column is cut to what remains: a width of 33 in tiles of 7 runs
      // as 7, 7, 7, 7 and 5. All tiles write into one buffer, so the stride is that of the whole
      // output and not of the tile.
      GeneralTile t{tx, ty, std::min(tw, x0 + w - tx), std::min(th, y0 + h - ty), out.at(tx, ty),
                    ptrdiff_t(w) * 4, in.data(), int(in.size()), args.data(), nullptr};
      body(t);
    }
  return out;
}

// Typical argument lists for each colour kernel; extents are 64×48 at (0, 0).
struct ColorCase {
  std::string name;
  // Inputs the kernel reads, to match the number of i letters in its signature; they are not
  // counted in args.
  int pictures;
  std::vector<double> args;
};
const std::vector<ColorCase>& colorCases() {
  static const std::vector<ColorCase> cases = {
      {"cc_grain", 1, {0.7, 1.5, 3.2}},
      {"cc_holo", 1, {0.8, 2.0, 0.3, -0.2, 0, 0, 64, 48, 0, 0}},
      {"cc_split", 2, {0.9}},
      {"cc_scanlines", 1, {0.8, 1.7, 2.5}},
      {"cc_crackle", 1, {0.6, 9}},
      {"cc_grade", 2, {0.6, 0.7, 0.8}},
      {"cc_lumaenc", 1, {}},
      {"cc_sharpen", 2, {0.9}},
      {"cc_skinmask", 1, {0, 0, 64, 48}},
      {"cc_skinlum", 1, {0, 0, 64, 48}},
      {"cc_chiaro", 3, {0.8, 0, 0, 64, 48, 0.5, 0.6, 0.26, 0}},
  };
  return cases;
}

std::vector<Px> testRow(int n, int seed) {
  std::vector<Px> row(n);
  for (int i = 0; i < n; ++i) {
    // The multiplier scatters neighbouring pixels over the colour range, so a result written to
    // the wrong pixel shows up. Pixel 1 with seed 1 gives (37 + 11) % 100 = 48, so u is 0.48.
    float u = float((i * 37 + seed * 11) % 100) / 100.0f;
    row[i] = linear(0.2f + 0.7f * u, 0.5f + 0.4f * std::sin(float(i + seed)), 0.3f + 0.3f * u,
                    i % 9 == 4 ? 0.5f : 1.0f);
  }
  // One clear pixel in every row exercises the zero-coverage path. The write is unconditional, so
  // n must be at least 4. Coverage depends on the index alone, never on the seed, so all inputs of
  // a kernel agree on it.
  row[3] = {0, 0, 0, 0};
  return row;
}

TEST(GradingKernels, EveryKernelIsListedWithItsSignature) {
  const char* names[] = {"cc_grain", "cc_holo", "cc_split", "cc_scanlines", "cc_crackle",
                         "cc_grade", "cc_lumaenc", "cc_sharpen", "cc_skinmask", "cc_chiaro",
                         "cc_skinlum", "cc_chroma", "cc_oil", "cc_brush"};
  for (const char* n : names) {
    const gfx::KernelEntry* e = entry(n);
    // Stops here on a missing kernel because the next checks read through the pointer.
    ASSERT_NE(e, nullptr) << n;
    EXPECT_NE(e->body, nullptr) << n;
    bool general = std::string(n) == "cc_chroma" || std::string(n) == "cc_oil" || std::string(n) == "cc_brush";
    EXPECT_EQ(e->kind, general ? gfx::kGeneralKernel : gfx::kColorKernel) << n;
  }
  // The letters agree with the argument lists above: i is a picture, f one number and v four
  // numbers. iiifvv therefore means three pictures and 1 + 4 + 4 = 9 arguments, as in the
  // cc_chiaro case.
  EXPECT_STREQ(entry("cc_chiaro")->signature, "iiifvv");
  EXPECT_STREQ(entry("cc_holo")->signature, "iffvv");
  EXPECT_STREQ(entry("cc_grade")->signature, "iifff");
}

// A row computed in one span must equal the same row computed in short spans: kernels that
// depend on position must take it from the span's x0.
TEST(GradingKernels, ColourKernelsDoNotDependOnHowARowIsSplit) {
  for (const auto& c : colorCases()) {
    std::vector<std::vector<Px>> in;
    for (int k = 0; k < c.pictures; ++k) in.push_back(testRow(41, k + 1));
    auto whole = runRow(c.name, in, c.args, 5, 17);
    // The comparison is exact, so a body may not build up rounding error from the start of its
    // span. Chunks of 1, 4 and 13 give single pixels, short groups and an uneven tail.
    for (int chunk : {1, 4, 13}) {
      auto split = runRow(c.name, in, c.args, 5, 17, chunk);
      for (size_t i = 0; i < whole.size(); ++i)
        for (int ch = 0; ch < 4; ++ch)
          ASSERT_EQ(whole[i][ch], split[i][ch]) << c.name << " chunk " << chunk << " pixel " << i;
    }
    for (const auto& p : whole)
      for (float v : p) EXPECT_TRUE(std::isfinite(v)) << c.name;
  }
}

TEST(GradingKernels, PicturePixelsKeepTheirCoverage) {
  for (const auto& c : colorCases()) {
    // These three produce masks or luma pictures that are opaque by design, so the coverage of the
    // input does not apply to them.
    if (c.name == "cc_lumaenc" || c.name == "cc_skinmask" || c.name == "cc_skinlum") continue;
    std::vector<std::vector<Px>> in;
    for (int k = 0; k < c.pictures; ++k) in.push_back(testRow(20, k + 3));
    auto out = runRow(c.name, in, c.args, 0, 3);
    for (size_t i = 0; i < out.size(); ++i) {
      EXPECT_EQ(out[i][3], in[0][i][3]) << c.name << " pixel " << i;
      // In premultiplied colour, zero coverage must mean zero colour. Kernels that add light, such
      // as grain or the holo glint, would otherwise leave a glow on clear pixels.
      if (in[0][i][3] == 0) {
        for (int ch = 0; ch < 3; ++ch) EXPECT_EQ(out[i][ch], 0) << c.name;
      }
    }
  }
}

TEST(GradingKernels, MasksAreOpaqueGreyPictures) {
  Px skin = linear(0.88f, 0.67f, 0.55f);
  for (const char* n : {"cc_lumaenc", "cc_skinmask", "cc_skinlum"}) {
    // The four numbers are the extent that the skin kernels need; cc_lumaenc takes no arguments.
    // The point (32, 24) is the middle of that extent.
    Px p = runPixel(n, {skin}, {0, 0, 64, 48}, 32, 24);
    EXPECT_EQ(p[3], 1) << n;
    EXPECT_EQ(p[0], p[2]) << n;
    // The skin-luma picture carries the mask times luma in green.
    if (std::string(n) != "cc_skinlum") {
      EXPECT_EQ(p[0], p[1]) << n;
    }
  }
}

TEST(GradingKernels, SkinMaskFindsSkinTonesOnly) {
  const std::vector<double> ext = {0, 0, 64, 48};
  struct Case {
    const char* what;
    Px colour;
    bool skin;
  } cases[] = {
      {"light skin", linear(0.88f, 0.67f, 0.55f), true},
      {"dark skin", linear(0.55f, 0.33f, 0.14f), true},
      {"tanned skin", linear(0.78f, 0.55f, 0.42f), true},
      {"sky", linear(0.53f, 0.81f, 0.92f), false},
      {"grey", linear(0.5f, 0.5f, 0.5f), false},
      {"grass", linear(0.3f, 0.6f, 0.2f), false},
      {"black", linear(0.02f, 0.01f, 0.01f), false},
      {"white", linear(1, 1, 1), false},
  };
  for (const auto& c : cases) {
    // Position also affects the mask, so every colour is tried at the centre, leaving colour as
    // the one difference between the cases.
    float m = runPixel("cc_skinmask", {c.colour}, ext, 32, 24)[0];
    if (c.skin) {
      EXPECT_GT(m, 0.7f) << c.what;
    } else {
      EXPECT_LT(m, 0.05f) << c.what;
    }
  }
  // The middle of the frame counts more than a corner.
  Px skin = cases[0].colour;
  // Same colour at two places, so the difference can come from position alone.
  EXPECT_GT(runPixel("cc_skinmask", {skin}, ext, 32, 24)[0], runPixel("cc_skinmask", {skin}, ext, 0, 0)[0]);
  // The skin-luma picture is the mask, with the mask times the pixel's luma in green.
  float m = runPixel("cc_skinmask", {skin}, ext, 32, 24)[0];
  Px lum = runPixel("cc_skinlum", {skin}, ext, 32, 24);
  EXPECT_EQ(lum[0], m);
  EXPECT_NEAR(lum[1], m * lumaOf(skin), 1e-6);
}

TEST(GradingKernels, GrainIsZeroMeanNoiseThatMovesWithTime) {
  const int n = 4096;
  std::vector<std::vector<Px>> grey = {std::vector<Px>(n, linear(0.5f, 0.5f, 0.5f))};
  // The arguments are strength, grain size and time. In the plain twin below, time is multiplied
  // by 24 to pick a frame: 0 and 0.01 give 0 and 0.24, both frame 0, while 0.1 gives 2.4, which is
  // frame 2.
  auto a = runRow("cc_grain", grey, {1, 1.5, 0}, 0, 0);
  auto b = runRow("cc_grain", grey, {1, 1.5, 0.01}, 0, 0);
  auto c = runRow("cc_grain", grey, {1, 1.5, 0.1}, 0, 0);
  double l0 = lumaOf(grey[0][0]), mean = 0, var = 0, differ = 0;
  for (int i = 0; i < n; ++i) {
    // Each deviation is taken from the flat grey's own luma, so mean measures any brightening or
    // darkening and var the strength of the grain.
    double d = lumaOf(a[i]) - l0;
    mean += d;
    var += d * d;
    differ += std::fabs(lumaOf(c[i]) - lumaOf(a[i]));
    EXPECT_EQ(a[i][0], b[i][0]);  // the same film frame
  }
  mean /= n;
  var /= n;
  EXPECT_LT(std::fabs(mean), 0.01);
  EXPECT_GT(std::sqrt(var), 0.04);
  // By the plain twin, the largest swing near half luma is 0.256 · (0.35 + 2.6 · 0.25) = 0.256,
  // and blended noise spreads less than its peak. The lower bound catches grain that has faded to
  // nothing.
  EXPECT_LT(std::sqrt(var), 0.25);
  EXPECT_GT(differ / n, 0.02);  // another frame, another pattern
  // Zero strength changes nothing.
  auto none = runRow("cc_grain", grey, {0, 1.5, 0}, 0, 0);
  // Near and not equal, because the pixel still goes to perceptual values and back.
  for (int i = 0; i < n; ++i) EXPECT_NEAR(none[i][0], grey[0][i][0], 1e-6);
}

TEST(GradingKernels, CoarserGrainIsSmoother) {
  const int n = 4096;
  std::vector<std::vector<Px>> grey = {std::vector<Px>(n, linear(0.5f, 0.5f, 0.5f))};
  // Roughness is the mean luma step between neighbours. At size 4 the position moves a quarter of
  // a noise cell per pixel, at size 1 a whole cell, so coarse grain changes more slowly.
  auto roughness = [&](double size) {
    auto o = runRow("cc_grain", grey, {1, size, 0}, 0, 0);
    double s = 0;
    for (int i = 1; i < n; ++i) s += std::fabs(lumaOf(o[i]) - lumaOf(o[i - 1]));
    return s / n;
  };
  EXPECT_GT(roughness(1), 1.5 * roughness(4));
  EXPECT_GT(roughness(1.5), 1.3 * roughness(4));
}

TEST(GradingKernels, ScanlinesDarkenEveryPitchRows) {
  const double pitch = 4;
  std::vector<std::vector<Px>> grey = {std::vector<Px>(8, linear(0.6f, 0.6f, 0.6f))};
  std::vector<float> rowLuma;
  // One pixel per row is enough on flat grey. Sixteen rows cover four periods of the pitch, which
  // is the last argument.
  for (int y = 0; y < 16; ++y) rowLuma.push_back(lumaOf(runRow("cc_scanlines", grey, {1, 0.0, pitch}, 0, y)[0]));
  // Rows whose centre sits on a multiple of the pitch are the dark lines.
  for (int y = 0; y + 4 < 16; ++y) EXPECT_NEAR(rowLuma[y], rowLuma[y + 4], 0.05) << y;
  float darkest = *std::min_element(rowLuma.begin(), rowLuma.end());
  float brightest = *std::max_element(rowLuma.begin(), rowLuma.end());
  // Without this contrast check, a kernel that did nothing would pass the repetition test above.
  EXPECT_GT(brightest - darkest, 0.15);
}

TEST(GradingKernels, SplitTonesShadowsTealAndHighlightsWarmKeepingLuma) {
  Px dark = linear(0.2f, 0.2f, 0.2f), bright = linear(0.85f, 0.85f, 0.85f);
  // The second picture is the skin mask, given here at its two extremes.
  Px noSkin = {0, 0, 0, 1}, allSkin = {1, 1, 1, 1};
  Px d = runPixel("cc_split", {dark, noSkin}, {1});
  Px b = runPixel("cc_split", {bright, noSkin}, {1});
  // The input is neutral grey, so any gap between blue and red comes from the toning itself.
  EXPECT_GT(d[2], d[0]);
  EXPECT_GT(b[0], b[2]);
  EXPECT_NEAR(lumaOf(d), lumaOf(dark), 1e-4);
  EXPECT_NEAR(lumaOf(b), lumaOf(bright), 1e-4);
  // On skin the shadows warm instead.
  Px ds = runPixel("cc_split", {dark, allSkin}, {1});
  EXPECT_GT(ds[0], ds[2]);
}

TEST(GradingKernels, GradeVibranceFilmAndSkin) {
  // Spread between the strongest and weakest perceptual channel, the same measure that the plain
  // grade uses for its vibrance.
  auto sat = [](const Px& p) {
    Perceptual e = loadPerceptual(p.data());
    return std::max({e.r, e.g, e.b}) - std::min({e.r, e.g, e.b});
  };
  Px muted = linear(0.55f, 0.5f, 0.45f), vivid = linear(0.9f, 0.2f, 0.1f);
  // The first picture is the ungraded input and the second the one being graded; the arguments are
  // vibrance, skin protection and film. In the plain twin, the boost scales with (1 - sat)²: a
  // spread of 0.1 gives 1 + 0.9 · 0.81 = 1.729 where nothing looks like skin, and a spread of 0.8
  // gives about 1.04.
  Px m = runPixel("cc_grade", {muted, muted}, {1, 0, 0});
  Px v = runPixel("cc_grade", {vivid, vivid}, {1, 0, 0});
  EXPECT_GT(sat(m) / sat(muted), sat(v) / sat(vivid));
  EXPECT_GT(sat(m), sat(muted) * 1.5f);
  // At -1, a spread of about 0.8 is scaled by 1 - (0.5 + 0.4) = 0.1, inside the limit of 0.2.
  Px less = runPixel("cc_grade", {vivid, vivid}, {-1, 0, 0});
  EXPECT_LT(sat(less), sat(vivid) * 0.2f);
  // Nothing set changes nothing.
  Px same = runPixel("cc_grade", {vivid, vivid}, {0, 0, 0});
  for (int c = 0; c < 4; ++c) EXPECT_NEAR(same[c], vivid[c], 1e-6);
  // The film curve deepens shadows and lifts highlights around the middle.
  Px shadow = linear(0.25f, 0.25f, 0.25f), light = linear(0.75f, 0.75f, 0.75f);
  // In the plain curve, 0.25 falls to about 0.198 and 0.75 rises to about 0.778, so shadows move
  // further than highlights.
  EXPECT_LT(lumaOf(runPixel("cc_grade", {shadow, shadow}, {0, 0, 1})), lumaOf(shadow));
  EXPECT_GT(lumaOf(runPixel("cc_grade", {light, light}, {0, 0, 1})), lumaOf(light));
  // Skin protection brings a graded skin's hue back towards the input's.
  Px skin = linear(0.88f, 0.67f, 0.55f), greenish = linear(0.7f, 0.75f, 0.5f);
  Px kept = runPixel("cc_grade", {skin, greenish}, {0, 1, 0});
  // Greenish starts with red below green, so passing this needs a real change of hue and not
  // merely a smaller error.
  EXPECT_GT(kept[0] - kept[1], 0.5f * (skin[0] - skin[1]));
  // The protection scales the original skin colour to the graded luma before blending, so hue
  // returns while brightness stays as graded.
  EXPECT_NEAR(lumaOf(kept), lumaOf(greenish), 0.02);
  // Not skin: untouched by the protection.
  Px sky = linear(0.53f, 0.81f, 0.92f);
  Px skyOut = runPixel("cc_grade", {sky, greenish}, {0, 1, 0});
  for (int c = 0; c < 3; ++c) EXPECT_NEAR(skyOut[c], greenish[c], 1e-5);
}

TEST(GradingKernels, SharpenAddsBackTheLumaDetail) {
  Px p = linear(0.5f, 0.4f, 0.3f);
  float l = lumaOf(p);
  // The second picture plays the blurred luma. When it equals the pixel's own luma there is no
  // detail to add, whatever the strength.
  Px flat = runPixel("cc_sharpen", {p, {l, l, l, 1}}, {1.2});
  for (int c = 0; c < 4; ++c) EXPECT_NEAR(flat[c], p[c], 1e-6);
  Px up = runPixel("cc_sharpen", {p, {l - 0.05f, l - 0.05f, l - 0.05f, 1}}, {1.2});
  Px down = runPixel("cc_sharpen", {p, {l + 0.05f, l + 0.05f, l + 0.05f, 1}}, {1.2});
  // The strength multiplies the gap between luma and blurred luma: 1.2 · 0.05 = 0.06, with the
  // sign following the gap.
  EXPECT_NEAR(lumaOf(up) - l, 0.06, 1e-3);
  EXPECT_NEAR(lumaOf(down) - l, -0.06, 1e-3);
  // The luma picture is what the sharpening compares against.
  EXPECT_NEAR(runPixel("cc_lumaenc", {p}, {})[0], l, 1e-6);
}

TEST(GradingKernels, ChiaroLightsTheFaceAndDarkensAway) {
  Px mid = linear(0.5f, 0.5f, 0.5f);
  Px meanMask = {0.1f, 0.1f, 0.1f, 1}, meanLum = {0.04f, 0.04f, 0.04f, 1};  // skin luma 0.4
  // Strength, then an extent of 200×100 at the origin, then the face as fractions: its centre is
  // (0.25 · 200, 0.5 · 100) = (50, 50). With weight 1 the radius is 0.2 · 100 = 20 pixels, so the
  // far point lies more than seven radii away and gets no light.
  std::vector<double> args = {1, 0, 0, 200, 100, 0.25, 0.5, 0.2, 1};
  Px face = runPixel("cc_chiaro", {mid, meanMask, meanLum}, args, 50, 50);
  Px far = runPixel("cc_chiaro", {mid, meanMask, meanLum}, args, 190, 5);
  // Skin luma is 0.04 / 0.1 = 0.4, so the wanted gain of 0.62 / 0.4 = 1.55 is held at 1.3.
  EXPECT_GT(lumaOf(face), lumaOf(mid));  // the dim face is exposed up
  EXPECT_LT(lumaOf(far), 0.6f * lumaOf(mid));
  EXPECT_GT(face[0], face[2]);  // warm light
  // A bright face is not lifted further than the cap, and no skin at all still works.
  Px none = {0, 0, 0, 1};
  Px noSkin = runPixel("cc_chiaro", {mid, none, none}, args, 50, 50);
  EXPECT_TRUE(std::isfinite(noSkin[0]));
  // With an empty mask, the plain twin assumes a skin luma of 0.55, a gain of about 1.13. Grey at
  // 0.5 then rises by roughly 0.07, just inside the limit.
  EXPECT_NEAR(lumaOf(noSkin), lumaOf(mid), 0.08);
}

TEST(GradingKernels, HoloShimmersAcrossThePicture) {
  const int n = 64;
  std::vector<std::vector<Px>> grey = {std::vector<Px>(n, linear(0.4f, 0.4f, 0.4f))};
  auto none = runRow("cc_holo", grey, {0, 1, 0, 0, 0, 0, 64, 48, 0, 0}, 0, 10);
  for (int i = 0; i < n; ++i) EXPECT_NEAR(none[i][0], grey[0][i][0], 1e-6);
  // The grey is flat, so any spread in red or blue along the row comes from the bands, which
  // depend on position.
  auto out = runRow("cc_holo", grey, {1, 1, 0, 0, 0, 0, 64, 48, 0, 0}, 0, 10);
  float minR = 1e9f, maxR = -1e9f, minB = 1e9f, maxB = -1e9f;
  for (const auto& p : out) {
    minR = std::min(minR, p[0]);
    maxR = std::max(maxR, p[0]);
    minB = std::min(minB, p[2]);
    maxB = std::max(maxB, p[2]);
  }
  EXPECT_GT(maxR - minR, 0.05f);
  EXPECT_GT(maxB - minB, 0.05f);
  // The drift moves the bands.
  auto moved = runRow("cc_holo", grey, {1, 1, 0.6, 0, 0, 0, 64, 48, 0, 0}, 0, 10);
  // In the plain twin, a drift of 0.6 shifts the horizontal band position by 0.25 · 0.6 = 0.15 of
  // the width.
  EXPECT_NE(moved[20][0], out[20][0]);
}

TEST(GradingKernels, CrackleDrawsThinDarkBorders) {
  const int w = 96, h = 64;
  int darkened = 0, total = 0;
  for (int y = 0; y < h; ++y) {
    std::vector<std::vector<Px>> grey = {std::vector<Px>(w, linear(0.6f, 0.6f, 0.6f))};
    auto out = runRow("cc_crackle", grey, {1, 16}, 0, y);
    for (const auto& p : out) {
      ++total;
      // The 20% threshold separates borders from the tone of the cells: in the plain twin, tone
      // varies by at most 3% while a full crack takes away 60%.
      if (lumaOf(p) < 0.8f * lumaOf(grey[0][0])) ++darkened;
    }
  }
  // The share is bounded on both sides, so neither missing borders nor borders that swallow the
  // cells can pass.
  double share = double(darkened) / total;
  EXPECT_GT(share, 0.03);
  EXPECT_LT(share, 0.3);
}

TEST(GradingKernels, ChromaFringesGrowFromTheCentre) {
  // A horizontal ramp: red read further out is brighter right of the centre, blue darker.
  Buffer in(0, 0, 200, 40);
  in.fill([](int x, int) { float v = x / 200.0f; return Px{v, v, v, 1}; });
  std::vector<Sampler> s = {in.sampler()};
  Buffer out = runTile("cc_chroma", s, {1, 100, 20}, 0, 0, 200, 40);
  const float* centre = out.at(100, 20);
  EXPECT_NEAR(centre[0], centre[1], 2e-3);
  EXPECT_NEAR(centre[2], centre[1], 2e-3);
  const float* right = out.at(180, 20);
  // At x = 180 the pixel centre is 80.5 from the middle. A shift of 0.8% moves the red read by
  // 0.644 pixels, which on this ramp is about 0.0032, above the 0.002 margin.
  EXPECT_GT(right[0], right[1] + 0.002f);
  EXPECT_LT(right[2], right[1] - 0.002f);
  const float* left = out.at(20, 20);
  // On the left, further out means down the ramp, so the sign for red turns round.
  EXPECT_LT(left[0], left[1] - 0.002f);
  // Zero strength is the picture itself.
  Buffer none = runTile("cc_chroma", s, {0, 100, 20}, 0, 0, 200, 40);
  for (size_t i = 0; i < none.data.size(); ++i) EXPECT_NEAR(none.data[i], in.data[i], 1e-6);
}

// Plain definitions of the bodies whose fast paths step positions along a row or read runs of
// columns: every sample through the clamping sampler, every position worked out in doubles.
namespace plain {

// Red is read slightly further from the centre and blue slightly nearer, while green and coverage
// stay in place, so the picture's outline does not move.
void cc_chroma(const GeneralTile& t) {
  const Sampler& in = t.in[0];
  const double amount = t.args[0], cx = t.args[1], cy = t.args[2];
  const double shift = 0.008 * amount;
  for (int r = 0; r < t.height; ++r) {
    float* o = t.out + r * t.stride;
    // The half puts positions at pixel centres, in step with the centre passed in args.
    const double vy = t.y0 + r + 0.5 - cy;
    for (int i = 0; i < t.width; ++i) {
      const double vx = t.x0 + i + 0.5 - cx;
      float red[4], blue[4];
      in.sample(cx + vx * (1 + shift), cy + vy * (1 + shift), red);
      in.sample(cx + vx * (1 - shift), cy + vy * (1 - shift), blue);
      const float* g = in.pixel(t.x0 + i, t.y0 + r);
      float a = g[3];
      // Samples are premultiplied, so the colour is divided by the coverage where it was read and
      // multiplied by the coverage of the output pixel. Red 0.3 at coverage 0.6 is 0.5 straight,
      // and is written as 0.5 on an opaque pixel.
      o[4 * i + 0] = red[3] > 0 ? red[0] / red[3] * a : 0;
      o[4 * i + 1] = g[1];
      o[4 * i + 2] = blue[3] > 0 ? blue[2] / blue[3] * a : 0;
      o[4 * i + 3] = a;
    }
  }
}

void cc_holo(const ColorSpan& s) {
  const float amount = float(s.args[0]);
  // Wraps the clock in double before narrowing, so a long running time does not use up the float's
  // precision in the phases below.
  const float t = float(std::fmod(s.args[1], 1.0e4));
  const float dx = float(s.args[2]), dy = float(s.args[3]);
  // Sizes of one or less count as 1, so the divisions by w and h below stay finite even for
  // negative sizes.
  const double w = s.args[6] > 1 ? s.args[6] : 1, h = s.args[7] > 1 ? s.args[7] : 1;
  const float v = float((s.y + 0.5) / h);
  for (int i = 0; i < s.n; ++i) {
    const float* p = s.in[0] + 4 * i;
    Perceptual e = loadPerceptual(p);
    float u = float((s.x0 + i + 0.5) / w);
    float l = clamp01(luma(e));
    float uu = u + 0.25f * dx, vv = v + 0.25f * dy;
    float phase = 1.3f * uu + 0.9f * vv + 0.8f * l + 0.35f * wave(2.1f * uu - 1.3f * vv + 0.05f * t) + 0.04f * t;
    // The three channels read the same wave about a third apart, so their peaks fall in different
    // places and the bands appear coloured.
    float rr = wave(phase), gg = wave(phase - 0.333f), bb = wave(phase - 0.667f);
    float glint = std::pow(wave(3.0f * (uu + vv) + 0.6f * l - 0.07f * t), 4.0f);
    // Screen blending: the distance to white shrinks and the channel cannot pass 1. A channel at
    // 0.4 with rr = 1 becomes 1 - 0.6 · 0.4 = 0.76, and the sheen then mixes in up to 38% of that.
    float sr = 1 - (1 - clamp01(e.r)) * (1 - 0.6f * rr), sg = 1 - (1 - clamp01(e.g)) * (1 - 0.6f * gg),
          sb = 1 - (1 - clamp01(e.b)) * (1 - 0.6f * bb);
    float gl = 0.22f * amount * glint, sheen = 0.38f * amount;
    e.r = mix(e.r, sr, sheen) + gl;
    e.g = mix(e.g, sg, sheen) + gl;
    e.b = mix(e.b, sb, sheen) + gl;
    float* o = s.out + 4 * i;
    // A pixel without coverage is copied as it is, since storing e would put the added glint into
    // it.
    if (p[3] > 0) {
      storePerceptual(o, e);
    } else {
      std::memcpy(o, p, 4 * sizeof(float));
    }
  }
}

void cc_grade(const ColorSpan& s) {
  const float vibrance = float(s.args[0]), skin = float(s.args[1]), film = float(s.args[2]);
  // The S-curve pulls at 55% strength below the middle and 30% above. Values at or outside 0 and 1
  // pass unchanged, because the cubic is meant for that range.
  auto filmCurve = [film](float e) {
    float c = e * e * (3 - 2 * e);
    return e > 0 && e < 1 ? e + (c - e) * (e < 0.5f ? 0.55f : 0.3f) * film : e;
  };
  for (int i = 0; i < s.n; ++i) {
    // The graded picture supplies the colour and coverage written out; the ungraded one serves
    // just to judge skin and to give its original hue.
    const float* p = s.in[1] + 4 * i;
    Perceptual e = loadPerceptual(p);
    Perceptual x = loadPerceptual(s.in[0] + 4 * i);
    float skinLike = skinLikelihood(x.r, x.g, x.b);
    e = {filmCurve(e.r), filmCurve(e.g), filmCurve(e.b), e.a};
    float l = luma(e);
    // Film also pales the highlights: colour keeps its full distance from luma up to 0.6 and loses
    // a quarter of it at luma 1 with film at 1.
    float keep = 1 - 0.25f * film * smoothstep(0.6f, 1.0f, l);
    e = {l + (e.r - l) * keep, l + (e.g - l) * keep, l + (e.b - l) * keep, e.a};
    l = luma(e);
    float sat = clamp01(std::max({e.r, e.g, e.b}) - std::min({e.r, e.g, e.b}));
    // Positive vibrance acts most on dull colours and is held back on skin. Negative vibrance acts
    // more on strong colours, so -1 removes all colour at sat 1 but half of it near grey.
    float f = 1 + 0.9f * std::max(vibrance, 0.0f) * (1 - sat) * (1 - sat) * (1 - 0.6f * skinLike) +
              std::min(vibrance, 0.0f) * (0.5f + 0.5f * sat);
    e = {l + (e.r - l) * f, l + (e.g - l) * f, l + (e.b - l) * f, e.a};
    float lx = luma(x);
    // The original colour is about to be divided by its luma, so almost black originals skip the
    // protection. Full protection still blends in no more than 85% of the original hue.
    if (lx > 1e-3f) {
      float k = luma(e) / lx, t = 0.85f * std::max(skin, 0.0f) * skinLike;
      e = {mix(e.r, x.r * k, t), mix(e.g, x.g * k, t), mix(e.b, x.b * k, t), e.a};
    }
    float* o = s.out + 4 * i;
    if (p[3] > 0) {
      storePerceptual(o, e);
    } else {
      std::memcpy(o, p, 4 * sizeof(float));
    }
  }
}

void cc_crackle(const ColorSpan& s) {
  const float amount = float(s.args[0]);
  // A cell size that is not finite falls back to 38, and others are held at two pixels or more, so
  // the division below is well defined.
  const double cell = std::isfinite(s.args[1]) ? std::clamp(s.args[1], 2.0, 1e6) : 38.0;
  const double qy = (s.y + 0.5) / cell;
  const int32_t cy = latticeIndex(qy);
  for (int i = 0; i < s.n; ++i) {
    const double qx = (s.x0 + i + 0.5) / cell;
    const int32_t cx = latticeIndex(qx);
    // The cell index is subtracted while still in double, so the fraction stays exact far from the
    // origin, where a float position would have lost its decimals.
    const float fx = float(qx - cx), fy = float(qy - cy);
    // The two nearest jittered feature points of the 3×3 cells around.
    float d1 = 1e9f, d2 = 1e9f;
    uint32_t nearest = 0;
    for (int j = -1; j <= 1; ++j)
      for (int k = -1; k <= 1; ++k) {
        uint32_t h = hash3(cx + k, cy + j, 0x51f3u);
        // The low 16 bits of the hash place the point in x and the high 16 in y. Both offsets run
        // from 0.15 to just under 0.85, so each point stays inside its own cell and away from its
        // sides.
        float px = float(k) + 0.15f + 0.7f * float(h & 0xffffu) / 65536.0f;
        float py = float(j) + 0.15f + 0.7f * float(h >> 16) / 65536.0f;
        float d = (px - fx) * (px - fx) + (py - fy) * (py - fy);
        // Keeps the two smallest squared distances in one pass: a new nearest pushes the old one
        // into second place, and the order of these assignments matters.
        if (d < d1) {
          d2 = d1, d1 = d, nearest = h;
        } else {
          d2 = std::min(d2, d);
        }
      }
    // On the border between two cells both points are equally far, so the difference is 0 and
    // crack is 1. Dividing 1.3 by the cell size expresses the fade in pixels, so lines keep their
    // width when cells grow.
    float crack = 1 - smoothstep(0.0f, float(1.3 / cell), std::sqrt(d2) - std::sqrt(d1));
    float tone = 1 + 0.06f * amount * (float(nearest >> 24) / 255.0f - 0.5f);
    float k = tone * (1 - 0.6f * amount * crack);
    const float* p = s.in[0] + 4 * i;
    Perceptual e = loadPerceptual(p);
    float l = clamp01(luma(e));
    // Red and green rise and blue falls in proportion to luma, which yellows light areas and
    // leaves black alone.
    e.r = (e.r + 0.025f * amount * l) * k;
    e.g = (e.g + 0.008f * amount * l) * k;
    e.b = (e.b - 0.03f * amount * l) * k;
    float* o = s.out + 4 * i;
    if (p[3] > 0) {
      storePerceptual(o, e);
    } else {
      std::memcpy(o, p, 4 * sizeof(float));
    }
  }
}

void cc_chiaro(const ColorSpan& s) {
  const float amount = float(s.args[0]);
  // After the strength come the extent as x, y, width and height, then the face as centre x and y,
  // radius and weight. The centre is in fractions of the extent and the radius in fractions of its
  // height.
  const double *ext = s.args + 1, *face = s.args + 5;
  const double w = ext[2] > 0 ? ext[2] : 1, h = ext[3] > 0 ? ext[3] : 1;
  const double cx = ext[0] + face[0] * w, cy = ext[1] + face[1] * h;
  const float weight = clamp01(float(face[3]));
  // A low weight widens the pool of light, up to 1.6 times at weight 0. The floor of one pixel
  // keeps the divisions by radius valid. The 48-high case with 0.26 and weight 0 gives about 20
  // pixels.
  const double radius = std::max(std::fabs(face[2]) * h * (1.6 - 0.6 * weight), 1.0);
  for (int i = 0; i < s.n; ++i) {
    const float* p = s.in[0] + 4 * i;
    Perceptual e = loadPerceptual(p);
    float mm = s.in[1][4 * i], ml = s.in[2][4 * i + 1];
    // The second picture holds the averaged mask and the third the averaged mask times luma in
    // green, so their ratio is the mean luma over skin alone. With almost no skin the ratio would
    // be noise, and 0.55 is used.
    float skinLuma = mm > 0.005f && ml > 0 ? ml / mm : 0.55f;
    float gain = std::clamp(0.62f / std::max(skinLuma, 0.05f), 0.85f, 1.3f);
    float d = float(std::hypot((s.x0 + i + 0.5 - cx) / radius, (s.y + 0.5 - cy) / radius));
    // Full light reaches out to half a radius and is gone at 1.8 radii.
    float light = 1 - smoothstep(0.5f, 1.8f, d);
    float k = (1 - 0.55f * amount * (1 - light)) * (1 + (gain - 1) * amount * light);
    float deepen = 0.35f * amount * (1 - light), warm = 0.05f * amount * light;
    float c[3] = {e.r * k * (1 + warm), e.g * k, e.b * k * (1 - warm)};
    for (float& v : c)
      if (v > 0 && v < 1) v -= deepen * v * (1 - v);
    e = {c[0], c[1], c[2], e.a};
    float* o = s.out + 4 * i;
    if (p[3] > 0) {
      storePerceptual(o, e);
    } else {
      std::memcpy(o, p, 4 * sizeof(float));
    }
  }
}

void cc_grain(const ColorSpan& s) {
  const float amount = float(s.args[0]);
  const double size = std::isfinite(s.args[1]) ? std::clamp(s.args[1], 0.05, 1e6) : 1.5;
  // One seed per 24th of a second keeps the pattern still within a frame. The unsigned product
  // wraps by definition, so negative times also give a valid seed.
  const uint32_t seed = uint32_t(latticeIndex(s.args[2] * 24.0)) * 0x9e3779b9u + 17u;
  auto smooth = [](float w) { return w * w * (3 - 2 * w); };
  const double fy = (s.y + 0.5) / size;
  const int32_t iy = latticeIndex(fy);
  const float wy = smooth(float(fy - iy));
  for (int i = 0; i < s.n; ++i) {
    const double fx = (s.x0 + i + 0.5) / size;
    const int32_t ix = latticeIndex(fx);
    const float wx = smooth(float(fx - ix));
    // Blends the hashed values at the four corners of the noise cell, with smoothed weights so
    // that cell edges do not show as creases.
    float nv = mix(mix(hashUnit(ix, iy, seed), hashUnit(ix + 1, iy, seed), wx),
                   mix(hashUnit(ix, iy + 1, seed), hashUnit(ix + 1, iy + 1, seed), wx), wy);
    const float* p = s.in[0] + 4 * i;
    Perceptual e = loadPerceptual(p);
    float l = clamp01(luma(e));
    // Grain is strongest in the midtones: the luma factor is 0.35 at black and white and 1 at
    // half. The last factor turns noise from 0..1 into -1..1, so its mean is about zero.
    float d = 0.16f * 1.6f * amount * (0.35f + 2.6f * l * (1 - l)) * (nv * 2 - 1);
    e.r = std::max(0.0f, e.r + d);
    e.g = std::max(0.0f, e.g + d);
    e.b = std::max(0.0f, e.b + d);
    float* o = s.out + 4 * i;
    if (p[3] > 0) {
      storePerceptual(o, e);
    } else {
      std::memcpy(o, p, 4 * sizeof(float));
    }
  }
}

}  // namespace plain

// Runs a colour body over rows of `w` test pixels at several heights and starts.
std::vector<Px> runRows(gfx::ColorKernelBody body, int pictures, const std::vector<double>& args, int w) {
  std::vector<Px> all;
  for (int y : {-3, 0, 17, 250}) {
    std::vector<std::vector<Px>> in;
    // The seed follows the height, so the four heights get different pixels; y = -3 gives -3 & 7 =
    // 5.
    for (int k = 0; k < pictures; ++k) in.push_back(testRow(w, k + 1 + (y & 7)));
    std::vector<const float*> rows;
    for (const auto& r : in) rows.push_back(r[0].data());
    std::vector<Px> out(static_cast<size_t>(w));
    // The same pixels are run from a negative, a zero and a distant start, so position is the one
    // thing that changes between these runs.
    for (int x0 : {-7, 0, 901}) {
      body({x0, y, w, rows.data(), args.data(), out[0].data(), nullptr});
      // Results are appended run by run, with the start changing fastest. With rows of 67, pixel
      // 210 in a failure message is pixel 9 of run 3, which is y = 0 from x0 = -7.
      all.insert(all.end(), out.begin(), out.end());
    }
  }
  return all;
}

gfx::ColorKernelBody colorBody(const std::string& name) {
  return reinterpret_cast<gfx::ColorKernelBody>(const_cast<void*>(entry(name)->body));
}

TEST(GradingKernels, FastColourBodiesAgreeWithTheirPlainTwins) {
  const struct {
    const char* name;
    gfx::ColorKernelBody plainBody;
    int pictures;
    std::vector<double> args;
    double tolerance;  // wider where phases run into the hundreds and floats keep fewer decimals
  } cases[] = {
      {"cc_holo", plain::cc_holo, 1, {0.8, 2.0, 0.3, -0.2, 0, 0, 64, 48, 0, 0}, 2e-5},
      {"cc_holo", plain::cc_holo, 1, {1, 9999.7, -3, 5, 0, 0, 1920, 1080, 0, 0}, 5e-4},
      {"cc_holo", plain::cc_holo, 1, {0.4, -12.5, 0, 0, 0, 0, 0.5, -2, 0, 0}, 5e-4},  // sizes below one pixel
      // Every combination of the grade's settings at 0 and away from it.
      {"cc_grade", plain::cc_grade, 2, {0.35, 0.6, 0.4}, 2e-5},
      {"cc_grade", plain::cc_grade, 2, {0, 0.3, 1}, 2e-5},
      {"cc_grade", plain::cc_grade, 2, {0.8, 0, 0}, 2e-5},
      {"cc_grade", plain::cc_grade, 2, {-0.7, 0, 0.5}, 2e-5},
      {"cc_grade", plain::cc_grade, 2, {0, 0, 0.9}, 2e-5},
      {"cc_grade", plain::cc_grade, 2, {0, 1, 0}, 2e-5},
      {"cc_grade", plain::cc_grade, 2, {-0.4, 0.5, 0}, 2e-5},
      {"cc_grade", plain::cc_grade, 2, {0, 0, 0}, 2e-5},
      {"cc_crackle", plain::cc_crackle, 1, {0.6, 9}, 2e-5},
      {"cc_crackle", plain::cc_crackle, 1, {1, 25.33}, 2e-5},
      {"cc_crackle", plain::cc_crackle, 1, {0.3, 0.5}, 2e-5},  // held at two pixels
      {"cc_crackle", plain::cc_crackle, 1, {1, 3e6}, 2e-5},     // one cell for the whole row
      {"cc_chiaro", plain::cc_chiaro, 3, {0.8, 0, 0, 64, 48, 0.5, 0.6, 0.26, 0}, 2e-5},
      // Grain's positions along a row are floats, a few hundred-thousandths of a cell off at x ≈ 1000.
      {"cc_grain", plain::cc_grain, 1, {0.7, 1.5, 3.2}, 2e-4},
      {"cc_grain", plain::cc_grain, 1, {1, 0.5, 0.04}, 2e-4},
      {"cc_grain", plain::cc_grain, 1, {1, 0.3, -7}, 2e-4},
      {"cc_grain", plain::cc_grain, 1, {0.5, 80, 1}, 2e-4},
      {"cc_chiaro", plain::cc_chiaro, 3, {1, -30, 12, 1920, 1080, 0.2, 0.9, 0.1, 1}, 2e-5},
  };
  for (const auto& c : cases) {
    // A width of 67 is no multiple of 4 or 8, so a body that works in such groups also has to
    // handle a tail.
    const auto fast = runRows(colorBody(c.name), c.pictures, c.args, 67);
    const auto slow = runRows(c.plainBody, c.pictures, c.args, 67);
    for (size_t i = 0; i < fast.size(); ++i)
      for (int ch = 0; ch < 4; ++ch)
        ASSERT_NEAR(fast[i][ch], slow[i][ch], c.tolerance) << c.name << " arg1 " << c.args[1] << " pixel " << i;
  }
}

TEST(GradingKernels, ChromaAgreesWithItsPlainTwin) {
  // A textured picture with soft coverage, stored away from the origin.
  Buffer in(-20, 10, 230, 60);
  // Coverage swings between 0.2 and 1 and the colours are multiplied by it, so a read that skipped
  // the division by coverage would differ visibly from the twin.
  in.fill([](int x, int y) {
    float a = 0.6f + 0.4f * std::sin(float(x) * 0.13f + float(y) * 0.07f);
    return Px{a * (0.5f + 0.5f * std::sin(float(x) * 0.31f)), a * 0.4f, a * (0.5f + 0.4f * std::cos(float(y + x) * 0.2f)), a};
  });
  in.at(40, 30)[3] = 0;  // a pixel without coverage
  std::vector<Sampler> s = {in.sampler()};
  const struct {
    const char* what;
    std::vector<double> args;
    int x0, y0, w, h;
  } cases[] = {
      {"centred, inside", {1, 95, 40}, 0, 20, 180, 30},
      {"tiles past every edge", {1, 95, 40}, -40, 0, 300, 80},
      {"strong, centre off the picture", {30, -500, 300}, -25, 5, 240, 70},
      {"negative strength", {-12, 95, 40}, -20, 10, 230, 60},
      {"columns wider than a chunk", {2, 1000, 40}, -20, 10, 1100, 6},
  };
  for (const auto& c : cases) {
    // The fast body runs in tiles of up to 97×13 while the twin fills the whole rectangle at once,
    // so a fault at a tile seam fails here too.
    Buffer fast = runTile("cc_chroma", s, c.args, c.x0, c.y0, c.w, c.h, 97, 13);
    Buffer slow(c.x0, c.y0, c.w, c.h);
    GeneralTile t{c.x0, c.y0, c.w, c.h, slow.data.data(), ptrdiff_t(c.w) * 4, s.data(), 1, c.args.data(), nullptr};
    plain::cc_chroma(t);
    for (size_t i = 0; i < fast.data.size(); ++i) ASSERT_NEAR(fast.data[i], slow.data[i], 1e-5) << c.what << " " << i;
  }
}

// The plain definition of the paint filter: every grid pixel read through the clamping sampler.
Px naiveOil(const Sampler& in, int x, int y, double posterize, double radius) {
  // The grid has four points a side, so its spacing is a third of the radius: 12 gives 4 and a
  // reach of 12 pixels. At least 1 keeps the points from falling on each other.
  int step = std::max(1, int(std::lround(std::clamp(radius, 1.0, 4096.0) / 3)));
  double best[4] = {0, 0, 0, 0}, wsum = 0;
  for (int q = 0; q < 4; ++q) {
    // The two bits of q choose the quadrant. Each quadrant starts at the pixel itself, so all four
    // include it.
    int sx = (q & 1) ? 1 : -1, sy = (q & 2) ? 1 : -1;
    double m[4] = {0, 0, 0, 0}, s = 0, s2 = 0;
    for (int j = 0; j <= 3; ++j)
      for (int i = 0; i <= 3; ++i) {
        const float* p = in.pixel(x + sx * i * step, y + sy * j * step);
        for (int c = 0; c < 4; ++c) m[c] += p[c];
        double l = 0.2126 * p[0] + 0.7152 * p[1] + 0.0722 * p[2];
        s += l;
        s2 += l * l;
      }
    // Rounding can make the difference slightly negative on flat areas, so it is held at zero.
    double mean = s / 16, var = std::max(0.0, s2 / 16 - mean * mean);
    // The calmest quadrant dominates, which keeps edges sharp. A variance of 0 weighs 1e8 and one
    // of 0.01 about 9,800; the 1e-4 keeps the division finite.
    double w = 1 / ((1e-4 + var) * (1e-4 + var));
    for (int c = 0; c < 4; ++c) best[c] += w * m[c] / 16;
    wsum += w;
  }
  double r = best[0] / wsum, g = best[1] / wsum, b = best[2] / wsum;
  // Moves the colour away from its luma by up to 12%, which leaves that luma unchanged.
  double l = 0.2126 * r + 0.7152 * g + 0.0722 * b, k = 1 + 0.12 * posterize;
  return {float(l + (r - l) * k), float(l + (g - l) * k), float(l + (b - l) * k), float(best[3] / wsum)};
}

Buffer paintFixture() {
  Buffer in(-40, -30, 120, 100);
  in.fill([](int x, int y) {
    // The step at x = 20 is in red and, at half size, in green. Blue has just the texture, which
    // lets a test measure the smoothing without the edge.
    float base = x < 20 ? 0.15f : 0.7f;
    float tex = 0.08f * std::sin(float(x) * 0.9f) * std::cos(float(y) * 0.7f);
    return Px{base + tex, 0.5f * base + tex, 0.3f + tex, 1};
  });
  return in;
}

TEST(GradingKernels, OilMatchesItsPlainDefinitionInsideAndAtTheEdges) {
  Buffer in = paintFixture();
  std::vector<Sampler> s = {in.sampler()};
  const double R = 12;
  // The first tile lies well inside the stored input; the second reaches past its border.
  for (auto [x0, y0] : {std::pair{0, 0}, std::pair{-40, 50}}) {
    Buffer out = runTile("cc_oil", s, {1, R}, x0, y0, 30, 20);
    for (int y = y0; y < y0 + 20; ++y)
      for (int x = x0; x < x0 + 30; ++x) {
        Px ref = naiveOil(s[0], x, y, 1, R);
        for (int c = 0; c < 4; ++c) ASSERT_NEAR(out.at(x, y)[c], ref[c], 2e-5) << x << "," << y;
      }
  }
}

TEST(GradingKernels, OilKeepsEdgesAndFlattensTexture) {
  Buffer in = paintFixture();
  std::vector<Sampler> s = {in.sampler()};
  Buffer out = runTile("cc_oil", s, {1, 12}, 0, 0, 40, 30);
  // Three pixels from the edge, each side keeps its own colour.
  EXPECT_NEAR(out.at(16, 10)[0], 0.15f, 0.1f);
  EXPECT_NEAR(out.at(23, 10)[0], 0.7f, 0.1f);
  // The texture's swing shrinks.
  float lo = 1e9f, hi = -1e9f, inLo = 1e9f, inHi = -1e9f;
  for (int x = 26; x < 40; ++x)
    for (int y = 0; y < 30; ++y) {
      // Blue is measured because it has no step at x = 20, so its range is the texture alone even
      // though the filter reaches across the edge.
      lo = std::min(lo, out.at(x, y)[2]);
      hi = std::max(hi, out.at(x, y)[2]);
      inLo = std::min(inLo, in.at(x, y)[2]);
      inHi = std::max(inHi, in.at(x, y)[2]);
    }
  EXPECT_LT(hi - lo, 0.7f * (inHi - inLo));
}

TEST(GradingKernels, GeneralKernelsDoNotDependOnTiling) {
  Buffer in = paintFixture();
  std::vector<Sampler> s = {in.sampler()};
  struct Case {
    const char* name;
    std::vector<double> args;
  } cases[] = {{"cc_oil", {1, 12}}, {"cc_brush", {1, 12}}, {"cc_chroma", {0.8, 10, 20}}};
  for (const auto& c : cases) {
    Buffer whole = runTile(c.name, s, c.args, -5, 3, 33, 21);
    // Tiles of 7×5 leave uneven remainders in 33×21. Equality is exact, so a pixel's result may
    // not depend on where its tile begins.
    Buffer tiled = runTile(c.name, s, c.args, -5, 3, 33, 21, 7, 5);
    for (size_t i = 0; i < whole.data.size(); ++i) ASSERT_EQ(whole.data[i], tiled.data[i]) << c.name;
  }
}

TEST(GradingKernels, BrushStrokesRunAlongEdges) {
  // A vertical edge: strokes run up and down it, so neither side bleeds into the other.
  Buffer in(-60, -60, 160, 160);
  in.fill([](int x, int) { return x < 20 ? Px{0.1f, 0.1f, 0.1f, 1} : Px{0.8f, 0.8f, 0.8f, 1}; });
  std::vector<Sampler> s = {in.sampler()};
  Buffer out = runTile("cc_brush", s, {1, 12}, 0, 0, 40, 20);
  for (int y = 0; y < 20; ++y) {
    // The sides differ by 0.7, so 0.02 allows under 3% of the light side to leak into the dark
    // one, two pixels from the edge.
    EXPECT_NEAR(out.at(17, y)[0], 0.1f, 0.02f) << y;
    EXPECT_NEAR(out.at(22, y)[0], 0.8f, 0.06f) << y;
  }
  // A diagonal edge: likewise along it.
  Buffer diag(-60, -60, 160, 160);
  // The dark side is where y is greater than x, so the edge rises at 45 degrees and strokes fixed
  // to the axes would cross it.
  diag.fill([](int x, int y) { return x - y < 0 ? Px{0.1f, 0.1f, 0.1f, 1} : Px{0.8f, 0.8f, 0.8f, 1}; });
  std::vector<Sampler> ds = {diag.sampler()};
  Buffer dout = runTile("cc_brush", ds, {1, 12}, 0, 0, 30, 30);
  // The points lie on opposite sides of the diagonal, at x - y = -5 and x - y = 6.
  EXPECT_NEAR(dout.at(5, 10)[0], 0.1f, 0.03f);
  EXPECT_NEAR(dout.at(12, 6)[0], 0.8f, 0.08f);
}

}  // namespace
}  // namespace tavelin::kernels
