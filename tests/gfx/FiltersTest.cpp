// Built-in filters of the engine: blur against an exact Gaussian, dissolve, colour cube, curves,
// scaling and area average.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <vector>

#include "platform/gfx/Context.h"
#include "platform/gfx/Filters.h"
#include "platform/gfx/SRGBTables.h"
#include "tests/gfx/GfxTestUtil.h"
#include "tests/support/Fixture.h"

using namespace tavelin::gfx;
using namespace tavelin::gfx::test;

namespace {

// Empty (and the using test failed) when the fixture cannot be read.
const Image& portrait() {
  static const Image img = Image::fromFile(tavelin::test::fixturePath("portrait.png")).value_or(Image());
  return img;
}

// The exact Gaussian of the working-space picture over `out`, zero outside the picture, in
// doubles, as a raw picture placed at `out`. Six sigmas leave out a weight of 2e-9.
Image exactBlur(const Image& img, double sigma, const Rect& out) {
  int r = int(std::ceil(6 * sigma));
  Rect in = out.insetBy(-r, -r);
  auto src = renderRaw(img, in);  // top first
  int iw = int(in.width), ih = int(in.height), ow = int(out.width), oh = int(out.height);
  std::vector<double> w(size_t(2 * r + 1));
  double sum = 0;
  for (int i = -r; i <= r; ++i) sum += w[size_t(i + r)] = std::exp(-0.5 * i * i / (sigma * sigma));
  for (double& v : w) v /= sum;
  std::vector<double> h(size_t(ow) * size_t(ih) * 4, 0.0);
  for (int y = 0; y < ih; ++y)
    for (int x = 0; x < ow; ++x)
      for (int k = 0; k <= 2 * r; ++k) {
        const float* p = &src[(size_t(y) * size_t(iw) + size_t(x + k)) * 4];
        for (int c = 0; c < 4; ++c) h[(size_t(y) * size_t(ow) + size_t(x)) * 4 + size_t(c)] += w[size_t(k)] * p[c];
      }
  std::vector<float> res(size_t(ow) * size_t(oh) * 4, 0.0f);
  for (int y = 0; y < oh; ++y)
    for (int x = 0; x < ow; ++x)
      for (int c = 0; c < 4; ++c) {
        double acc = 0;
        for (int k = 0; k <= 2 * r; ++k) acc += w[size_t(k)] * h[(size_t(y + k) * size_t(ow) + size_t(x)) * 4 + size_t(c)];
        res[(size_t(y) * size_t(ow) + size_t(x)) * 4 + size_t(c)] = float(acc);
      }
  return floats(ow, oh, res).transformed(Affine::translation(out.x, out.y));
}

// Opaque black with a one-pixel white line, a white dot and a dim square: the Gaussian's tails
// over black, where the sRGB encoding is steepest.
Image darkMarks() {
  const int w = 160, h = 160;
  std::vector<float> px(size_t(w) * h * 4, 0.0f);
  for (int y = 0; y < h; ++y)
    for (int x = 0; x < w; ++x) {
      float* p = &px[(size_t(y) * w + size_t(x)) * 4];
      const float v = x == 50 || (x == 110 && y == 40) ? 1.0f : (x >= 90 && x < 130 && y >= 90 && y < 130) ? 0.02f : 0.0f;
      p[0] = p[1] = p[2] = v;
      p[3] = 1;
    }
  return floats(w, h, px);
}

}  // namespace

TEST(GaussianBlur, StaysWithinOneLevelOfTheExactGaussianOnBrightAndDarkContent) {
  ASSERT_FALSE(portrait().isEmpty());
  const Image dim = *exposureAdjust(portrait(), -4.3f);  // the portrait at 5 %
  struct Content {
    const char* name;
    Image picture;
    std::vector<Rect> windows;  // across an edge of the picture and inside it
  };
  const std::vector<Content> contents = {
      {"portrait", portrait(), {Rect{460, 460, 80, 80}, Rect{180, 230, 64, 48}}},
      {"dim portrait", dim, {Rect{-20, 200, 64, 64}, Rect{300, 120, 64, 48}}},
      {"dark marks", darkMarks(), {Rect{20, 0, 100, 60}, Rect{80, 80, 70, 70}}},
  };
  // Both sides of the switch to the block grid, and its far end.
  for (double sigma : {0.7, 2.0, 3.0, 3.9, 4.0, 6.0, 7.9, 8.0, 12.0, 25.0, 60.0}) {
    for (const Content& c : contents) {
      Image blurred = c.picture.gaussianBlurred(sigma);
      EXPECT_EQ(blurred.extent(), c.picture.extent().insetBy(-std::ceil(3 * sigma), -std::ceil(3 * sigma)));
      for (const Rect& win : c.windows) {
        auto got = render8(blurred, win);
        auto want = render8(exactBlur(c.picture, sigma, win), win);
        ASSERT_EQ(got.size(), want.size());
        int worst = 0;
        for (size_t i = 0; i < got.size(); ++i) worst = std::max(worst, std::abs(int(got[i]) - int(want[i])));
        EXPECT_LE(worst, 1) << c.name << ", sigma " << sigma << ", window at " << win.x << "," << win.y;
      }
    }
  }
  EXPECT_FALSE(gaussianBlur(portrait(), -1));
  EXPECT_TRUE(gaussianBlur(portrait(), 0)->sameRecipe(portrait()));
}

TEST(Dissolve, IsTheExactBlendOfPremultipliedValues) {
  Image a = floats(2, 1, {1, 0.5f, 0, 1, 0.2f, 0.2f, 0.2f, 0.5f});
  Image b = floats(1, 1, {0, 0, 1, 1});
  auto d = renderRaw(*dissolveTransition(a, b, 0.25f), Rect{0, 0, 2, 1});
  std::vector<float> want = {0.75f, 0.375f, 0.25f, 1, 0.15f, 0.15f, 0.15f, 0.375f};
  for (size_t i = 0; i < want.size(); ++i) EXPECT_FLOAT_EQ(d[i], want[i]);
  EXPECT_TRUE(dissolveTransition(a, b, 0)->sameRecipe(a));
  EXPECT_TRUE(dissolveTransition(a, b, 7)->sameRecipe(b));
}

TEST(ColorCube, IdentityCubeKeepsLevelsAndMappingsInterpolate) {
  auto cube = [](int n, auto fn) {
    auto data = std::make_shared<std::vector<float>>();
    for (int b = 0; b < n; ++b)
      for (int g = 0; g < n; ++g)
        for (int r = 0; r < n; ++r) {
          auto v = fn(r / float(n - 1), g / float(n - 1), b / float(n - 1));
          data->insert(data->end(), {v[0], v[1], v[2], 1.0f});
        }
    return data;
  };
  Image img = bgra(256, 1, [](int x, int) { return std::array<uint8_t, 4>{uint8_t(x), uint8_t(255 - x), uint8_t(x / 3), 255}; });
  auto identity = cube(17, [](float r, float g, float b) { return std::array<float, 3>{r, g, b}; });
  Image same = *colorCubeWithColorSpace(img, 17, identity);
  auto a = render8(img, img.extent()), c = render8(same, img.extent());
  for (size_t i = 0; i < a.size(); ++i) ASSERT_NEAR(a[i], c[i], 1) << i;
  // Red fastest: a cube that swaps red and blue.
  auto swap = cube(2, [](float r, float g, float b) { return std::array<float, 3>{b, g, r}; });
  auto s = render8(*colorCubeWithColorSpace(img, 2, swap), img.extent());
  for (int x = 0; x < 256; x += 51) {
    EXPECT_NEAR(s[size_t(x) * 4 + 0], a[size_t(x) * 4 + 2], 1);
    EXPECT_NEAR(s[size_t(x) * 4 + 2], a[size_t(x) * 4 + 0], 1);
  }
  EXPECT_FALSE(colorCubeWithColorSpace(img, 3, identity));
  EXPECT_FALSE(colorCubeWithColorSpace(img, 1, std::make_shared<std::vector<float>>(4)));
  EXPECT_FALSE(colorCubeWithColorSpace(img, 17, nullptr));
}

TEST(ToneCurves, AreInversesAndMatchTheSRGBCurve) {
  Image img = floats(3, 1, {0.0031308f, 0.18f, 1, 1, 0.25f, 0.25f, 0.25f, 0.5f, 2, -0.1f, 0, 1});
  auto enc = renderRaw(*linearToSRGBToneCurve(img), Rect{0, 0, 3, 1});
  EXPECT_NEAR(enc[0], 0.04045f, 1e-5);
  EXPECT_NEAR(enc[1], 1.055 * std::pow(0.18, 1 / 2.4) - 0.055, 1e-5);
  EXPECT_NEAR(enc[4], 0.5f * (1.055 * std::pow(0.5, 1 / 2.4) - 0.055), 1e-5);  // unpremultiplied first
  auto back = renderRaw(*sRGBToneCurveToLinear(*linearToSRGBToneCurve(img)), Rect{0, 0, 3, 1});
  auto orig = renderRaw(img, Rect{0, 0, 3, 1});
  for (size_t i = 0; i < back.size(); ++i) EXPECT_NEAR(back[i], orig[i], 1e-5) << i;
}

// Runs of opaque pixels go through the curves several at a time: they give what each pixel gives
// alone, also where a run is broken (translucent, negative, tiny, 16 and above, not a number) and
// at an odd end.
TEST(ToneCurves, RunsOfPixelsGiveWhatEachPixelGivesAlone) {
  const float colours[] = {0.5f, 0.18f, 0.999f, 1e-5f, 0.000244140625f, 0, -0.0f, 3.5f, 15.99f, 0.04f, 0.7f, 0.0031f, 1};
  // Pixel 9 is translucent, 16 clear; one channel of each of pixels 20 … 24 is off the tables.
  const float off[] = {16, 40, -0.2f, std::nanf(""), -1e-6f};
  std::vector<float> px;
  const int n = 41;
  for (int i = 0; i < n; ++i) {
    const float a = i == 9 ? 0.5f : i == 16 ? 0.0f : 1.0f;
    for (int c = 0; c < 3; ++c) {
      const float v = i >= 20 && i < 25 && c == i % 3 ? off[i - 20] : colours[(i * 3 + c * 5) % 13];
      px.push_back(a == 0 ? v : v * a);
    }
    px.push_back(a);
  }
  const Image img = floats(n, 1, px);
  const SRGBTables& t = SRGBTables::get();
  for (bool encode : {true, false}) {
    const auto out = renderRaw(encode ? *linearToSRGBToneCurve(img) : *sRGBToneCurveToLinear(img), Rect{0, 0, double(n), 1});
    for (int i = 0; i < n; ++i) {
      const float* p = &px[size_t(i) * 4];
      const float a = p[3], inv = a == 1 ? 1 : a != 0 ? 1.0f / a : 0.0f;
      for (int c = 0; c < 3; ++c) {
        const float v = a == 1 ? p[c] : p[c] * inv;
        float want = encode ? t.encodeFast(v) : t.decodeFast(v);
        if (a != 1) want *= a;
        const float got = out[size_t(i) * 4 + size_t(c)];
        EXPECT_TRUE(std::isnan(want) ? std::isnan(got) : std::memcmp(&got, &want, 4) == 0)
            << (encode ? "encode" : "decode") << " pixel " << i << " channel " << c << ": " << got << " vs " << want;
      }
      EXPECT_EQ(out[size_t(i) * 4 + 3], a);
    }
  }
}

// The curves over an 8-bit sRGB source read its encoded values as they are, and a decoding
// curve rendered to sRGB writes its input's values: the same as converting both ways.
TEST(ToneCurves, EncodedSourcesAndDecodedExportsSkipTheRoundTrip) {
  const Image src = bgra(9, 5, [](int x, int y) {
    const uint8_t a = x == 4 ? 128 : 255;  // one translucent column, premultiplied
    return std::array<uint8_t, 4>{uint8_t(x * 25 * a / 255), uint8_t(y * 50 * a / 255), uint8_t((200 - x * 9) * a / 255), a};
  });
  const Rect r{0, 0, 9, 5};
  const Image encoded = *linearToSRGBToneCurve(src.cropped(Rect{1, 0, 7, 5}).transformed(Affine::translation(1, 0)));
  const Image moved = src.cropped(Rect{1, 0, 7, 5}).transformed(Affine::translation(1, 0));
  const auto linear = renderRaw(moved, r), enc = renderRaw(encoded, r);
  for (size_t i = 0; i < enc.size(); i += 4) {
    const float a = linear[i + 3];
    EXPECT_FLOAT_EQ(enc[i + 3], a) << i / 4;
    for (int c = 0; c < 3; ++c)
      EXPECT_NEAR(enc[i + size_t(c)], a > 0 ? srgbEncode(linear[i + size_t(c)] / a) * a : 0, 2e-5) << i / 4;
  }
  EXPECT_EQ(render8(*sRGBToneCurveToLinear(encoded), r), render8(moved, r));
}

TEST(LanczosScale, HalvesAndKeepsFlatColour) {
  Image flat = Image::color(Vec4{0.3, 0.2, 0.1, 1}).cropped(Rect{0, 0, 64, 48});
  Image half = *lanczosScaleTransform(flat, 0.5f);
  EXPECT_EQ(half.extent(), (Rect{0, 0, 32, 24}));
  for (size_t i = 0; auto v : renderRaw(half, half.extent())) EXPECT_NEAR(v, (std::array<float, 4>{0.3f, 0.2f, 0.1f, 1})[i++ % 4], 1e-5);
  EXPECT_EQ(lanczosScaleTransform(flat, 0.5f, 2.0f)->extent(), (Rect{0, 0, 64, 24}));
  EXPECT_FALSE(lanczosScaleTransform(flat, 0));
  EXPECT_FALSE(lanczosScaleTransform(flat.clampedToExtent(), 0.5f));
}

TEST(AreaAverage, IsTheMeanAsAOnePixelPicture) {
  Image img = floats(2, 2, {1, 0, 0, 1, 0, 1, 0, 1, 0, 0, 1, 1, 1, 1, 1, 1});
  Image avg = *areaAverage(img, Rect{0, 0, 2, 2});
  EXPECT_EQ(avg.extent(), (Rect{0, 0, 1, 1}));
  auto px = renderRaw(avg, Rect{0, 0, 2, 1});
  EXPECT_FLOAT_EQ(px[0], 0.5f);
  EXPECT_FLOAT_EQ(px[1], 0.5f);
  EXPECT_FLOAT_EQ(px[2], 0.5f);
  EXPECT_FLOAT_EQ(px[3], 1.0f);
  EXPECT_FLOAT_EQ(px[7], 0.0f);
  auto part = renderRaw(*areaAverage(img, Rect{1, 0, 1, 2}), Rect{1, 0, 1, 1});
  EXPECT_FLOAT_EQ(part[0], 0.5f);  // green over white
  EXPECT_FLOAT_EQ(part[1], 1.0f);
  EXPECT_FLOAT_EQ(part[2], 0.5f);
  // A wide picture averaged into one pixel: every column counts, however far from the output.
  std::vector<uint8_t> wide(6000 * 4 * 2);
  for (size_t x = 3000; x < 6000; ++x)
    for (size_t y = 0; y < 2; ++y) wide[(y * 6000 + x) * 4] = wide[(y * 6000 + x) * 4 + 3] = 255;
  for (size_t x = 0; x < 3000; ++x) wide[x * 4 + 3] = wide[(6000 + x) * 4 + 3] = 255;
  Image w = Image::fromPixelsCopy(BitmapView{wide.data(), 6000, 2, 6000 * 4, PixelFormat::BGRA8, true}, ColorTag::raw);
  auto mean = renderRaw(*areaAverage(w, w.extent()), Rect{0, 0, 1, 1});
  EXPECT_FLOAT_EQ(mean[2], 0.5f);  // blue: the right half
  EXPECT_FLOAT_EQ(mean[0], 0.0f);
  EXPECT_FLOAT_EQ(mean[3], 1.0f);
  EXPECT_FALSE(areaAverage(img, Rect::infinite()));
  EXPECT_FALSE(areaAverage(img, Rect{0, 0, 1e5, 1e5}));
  EXPECT_FALSE(areaAverage(img, Rect{}));
}

TEST(AreaAverage, TallPictureMatchesThePlainSumAndRepeats) {
  // Many bands of rows: the mean is the plain sum's, and the same on every render.
  const int w = 37, h = 301;
  std::vector<float> v(size_t(w) * h * 4);
  uint32_t seed = 12345;
  for (float& f : v) {
    seed = seed * 1664525u + 1013904223u;
    f = float(seed >> 8) / float(1 << 24) * 2.0f - 0.5f;
  }
  double want[4] = {0, 0, 0, 0};
  for (size_t i = 0; i < v.size(); ++i) want[i % 4] += v[i];
  Image img = floats(w, h, v);
  auto first = renderRaw(*areaAverage(img, img.extent()), Rect{0, 0, 1, 1});
  for (int c = 0; c < 4; ++c) EXPECT_FLOAT_EQ(first[size_t(c)], float(want[c] / (w * h))) << c;
  for (int run = 0; run < 3; ++run)
    EXPECT_EQ(renderRaw(*areaAverage(img, img.extent()), Rect{0, 0, 1, 1}), first);
}
