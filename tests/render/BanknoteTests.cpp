// The banknote engraving layer over the picture engine, with the kernel library present.
#include <gtest/gtest.h>

#include <cmath>
#include <filesystem>
#include <string>
#include <vector>

#include "model/BanknoteTables.h"
#include "platform/gfx/Context.h"
#include "render/Banknote.h"
#include "tests/render/GradeSupport.h"
#include "tests/support/Fixture.h"
#include "tests/support/PictureCompare.h"

namespace tavelin {
namespace {

using gfx::Image;
using gfx::Rect;
using testing::maxDifference;
using testing::pixels;

// sRGB-encoded straight colour to a linear premultiplied pixel.
void putEncoded(float* p, double r, double g, double b) {
  auto dec = [](double v) {
    v = std::clamp(v, 0.0, 1.0);
    return float(v <= 0.04045 ? v / 12.92 : std::pow((v + 0.055) / 1.055, 2.4));
  };
  p[0] = dec(r);
  p[1] = dec(g);
  p[2] = dec(b);
  p[3] = 1;
}

Image fromFunction(int w, int h, const std::function<void(double u, double v, float* px)>& f) {
  std::vector<float> px(size_t(w) * h * 4);
  for (int row = 0; row < h; ++row)
    for (int x = 0; x < w; ++x) f((x + 0.5) / w, 1 - (row + 0.5) / h, px.data() + (size_t(row) * w + x) * 4);
  gfx::BitmapView view{px.data(), w, h, ptrdiff_t(w) * 16, gfx::PixelFormat::RGBAf, true};
  return Image::fromPixelsCopy(view, gfx::ColorTag::raw);
}

// Upper half: a grey ramp from black to white; lower half: a lit sphere on a mid-grey ground.
Image gradientPicture(int w = 1280, int h = 720) {
  return fromFunction(w, h, [&](double u, double v, float* p) {
    if (v > 0.5) {
      putEncoded(p, u, u, u);
      return;
    }
    double dx = (u - 0.5) * w / h, dy = (v - 0.25) * 2;
    double d2 = (dx * dx + dy * dy) / (0.42 * 0.42);
    double shade = 0.45;
    if (d2 < 1) {
      double z = std::sqrt(1 - d2);
      double lx = -0.5, ly = 0.6, lz = 0.62;
      shade = 0.08 + 0.9 * std::max(0.0, (dx / 0.42) * lx + (dy / 0.42) * ly + z * lz);
    }
    putEncoded(p, shade, shade, shade);
  });
}

// Twelve hues across, four rows of saturation and value down.
Image colourChart(int w = 1280, int h = 720) {
  return fromFunction(w, h, [&](double u, double v, float* p) {
    int col = std::min(11, int(u * 12)), row = std::min(3, int((1 - v) * 4));
    double hue = col / 12.0, sat = row < 2 ? 1.0 - 0.45 * row : 0.85, val = row == 3 ? 0.45 : 0.95;
    auto ch = [&](double n) {
      double k = std::fmod(n + hue * 6, 6);
      return val - val * sat * std::clamp(std::min(k, 4 - k), 0.0, 1.0);
    };
    putEncoded(p, ch(5), ch(3), ch(1));
  });
}

Image portrait() {
  auto img = Image::fromFile(test::fixturePath("portrait.png"));
  return img ? *img : Image();
}

// The portrait as a 1280×720 camera frame (scaled to the width, the middle kept).
Image portraitFrame() {
  Image p = portrait();
  double k = 1280 / p.extent().width;
  return p.transformed(gfx::Affine::scale(k, k).then(gfx::Affine::translation(0, -500)))
      .cropped({0, 0, 1280, 720});
}

std::filesystem::path outputDir() {
  auto dir = std::filesystem::path(TAVELIN_TEST_OUTPUT) / "effects" / "banknote";
  std::filesystem::create_directories(dir);
  return dir;
}

// Mean and spread of the encoded luma, and the mean difference from another picture.
struct Stats {
  double mean = 0, spread = 0, change = 0;
};
Stats stats(const Image& img, const Image& before) {
  Rect e = img.extent();
  auto a = gfx::Context::shared().renderToBytes(img, e, gfx::PixelFormat::RGBA8);
  auto b = gfx::Context::shared().renderToBytes(before, e, gfx::PixelFormat::RGBA8);
  Stats s;
  if (!a || !b) return s;
  double sum = 0, sum2 = 0, diff = 0;
  size_t n = a->size() / 4;
  for (size_t i = 0; i < n; ++i) {
    const uint8_t* p = a->data() + 4 * i;
    const uint8_t* q = b->data() + 4 * i;
    double l = (0.2126 * p[0] + 0.7152 * p[1] + 0.0722 * p[2]) / 255;
    sum += l;
    sum2 += l * l;
    diff += (std::abs(p[0] - q[0]) + std::abs(p[1] - q[1]) + std::abs(p[2] - q[2])) / (3 * 255.0);
  }
  s.mean = sum / n;
  s.spread = std::sqrt(std::max(0.0, sum2 / n - s.mean * s.mean));
  s.change = diff / n;
  return s;
}

struct Named {
  std::string name;
  FXValues params;
};
std::vector<Named> everyPreset() {
  std::vector<Named> all = {{"defaults", {}}};
  for (const FXPreset& p : banknotePresets()) all.push_back({p.name, p.params});
  return all;
}

// A preset's name as an ASCII file name: "río verde" is "rio-verde".
std::string fileName(const std::string& s) {
  static const std::pair<std::string_view, std::string_view> kPlain[] = {
      {" ", "-"}, {"á", "a"}, {"é", "e"}, {"í", "i"}, {"ó", "o"}, {"ú", "u"}, {"ñ", "n"}};
  std::string out;
  for (size_t i = 0; i < s.size();) {
    bool swapped = false;
    for (auto [from, to] : kPlain)
      if (s.compare(i, from.size(), from) == 0) {
        out += to;
        i += from.size();
        swapped = true;
        break;
      }
    if (!swapped) out += s[i++];
  }
  return out;
}

Image solid(const Rect& r, const gfx::Vec4& c = {0.3, 0.4, 0.5, 1}) { return Image::color(c).cropped(r); }

// The working size, radii, reaches and vectors for two extents.
TEST(Banknote, PlanFollowsTheExtent) {
  auto p = banknotePlan({100, 50, 3840, 2160}, {}, 0.55);
  ASSERT_TRUE(p);
  EXPECT_EQ(p->scale, 0.5);
  EXPECT_EQ(p->width, 1920);
  EXPECT_EQ(p->height, 1080);
  EXPECT_DOUBLE_EQ(p->blurRadius, 6.48);
  EXPECT_EQ(p->blurH, (BanknoteReach{14.96, 0}));
  EXPECT_EQ(p->blurV, (BanknoteReach{0, 14.96}));
  EXPECT_EQ(p->main, (BanknoteReach{4, 4}));
  EXPECT_EQ(p->softH, (BanknoteReach{4, 0}));
  EXPECT_EQ(p->softV, (BanknoteReach{0, 4}));
  EXPECT_EQ(p->rect.z, 1920);
  EXPECT_EQ(p->rect.w, 1080);

  auto q = banknotePlan({0, 0, 640, 480}, {}, 0.55);
  ASSERT_TRUE(q);
  EXPECT_EQ(q->scale, 1);
  EXPECT_EQ(q->width, 640);
  EXPECT_EQ(q->height, 480);
  EXPECT_DOUBLE_EQ(q->blurRadius, 2.88);
  EXPECT_NEAR(q->main.x, 8.3333333, 1e-6);
  EXPECT_EQ(q->size.x, 640);
  EXPECT_EQ(q->size.y, 480);
  EXPECT_NEAR(q->size.z, 1333.3333333, 1e-6);
  EXPECT_EQ(q->size.w, 1000);
  // Portrait frames and halves away from zero.
  auto r = banknotePlan({0, 0, 1081, 3841}, {}, 0);
  ASSERT_TRUE(r);
  EXPECT_EQ(r->height, 1920);
  EXPECT_EQ(r->width, 540);  // 1081 · 1920/3841 = 540.36
  auto h = banknotePlan({0, 0, 3, 5}, {}, 0);
  ASSERT_TRUE(h);
  EXPECT_EQ(h->width, 3);
}

TEST(Banknote, EmptyParametersGiveTheDefaultVectors) {
  auto p = banknotePlan({0, 0, 640, 480}, {}, 0.55);
  ASSERT_TRUE(p);
  auto eq = [](const gfx::Vec4& v, gfx::Vec4 want, const char* what) {
    EXPECT_DOUBLE_EQ(v.x, want.x) << what;
    EXPECT_DOUBLE_EQ(v.y, want.y) << what;
    EXPECT_DOUBLE_EQ(v.z, want.z) << what;
    EXPECT_DOUBLE_EQ(v.w, want.w) << what;
  };
  eq(p->line, {3.2, 1, -0.12217304763960307, 0.65}, "line");
  eq(p->pattern, {0.9, 125, 1, 0.65}, "pattern");
  eq(p->texture, {0.2, 0.12, 0.3, 1}, "texture");
  eq(p->hueSelection, {1, 25 / 360.0, 24 / 360.0, 12 / 360.0}, "hue selection");
  eq(p->mix, {1, 0.4, 0.65, 1}, "mix");
  eq(p->tone, {0.35, 1.08, 0.85, 0.7}, "tone");
  eq(p->accentControl, {0.16, 1, 0, 0}, "accent control");
  eq(p->ink, {0.075, 0.22, 0.34, 1}, "ink");
  eq(p->paper, {0.96, 0.935, 0.865, 1}, "paper");
  eq(p->accent, {0.7, 0.31, 0.12, 1}, "accent");
  eq(p->rect, {0, 0, 640, 480}, "rectangle");
}

// Stored values beyond what the kernels can draw are clamped; non-finite ones take the default.
TEST(Banknote, StoredValuesAreKeptInRange) {
  struct Case {
    const char* key;
    double stored;
    double gfx::Vec4::*slot;
    gfx::Vec4 BanknotePlan::*vector;
    double want;
  } cases[] = {
      {"spacing", 0.2, &gfx::Vec4::x, &BanknotePlan::line, 0.8},
      {"patternScale", 10, &gfx::Vec4::y, &BanknotePlan::pattern, 30},
      {"lineWeight", 1e9, &gfx::Vec4::y, &BanknotePlan::line, 4},
      {"lineWeight", NAN, &gfx::Vec4::y, &BanknotePlan::line, 1},
      {"flow", -INFINITY, &gfx::Vec4::w, &BanknotePlan::line, 0.65},
      {"angle", INFINITY, &gfx::Vec4::z, &BanknotePlan::line, -0.12217304763960307},
      {"hue", -30, &gfx::Vec4::y, &BanknotePlan::hueSelection, 330 / 360.0},
      {"hue", 745, &gfx::Vec4::y, &BanknotePlan::hueSelection, 25 / 360.0},
      {"tolerance", 500, &gfx::Vec4::z, &BanknotePlan::hueSelection, 0.5},
      {"amount", 250, &gfx::Vec4::x, &BanknotePlan::mix, 1},
      {"exposure", -9, &gfx::Vec4::x, &BanknotePlan::tone, -4},
      {"ink.g", 3, &gfx::Vec4::y, &BanknotePlan::ink, 1},
      {"paper.a", NAN, &gfx::Vec4::w, &BanknotePlan::paper, 1},
      {"placement", 7, &gfx::Vec4::w, &BanknotePlan::texture, 2},
      {"keepAlpha", NAN, &gfx::Vec4::w, &BanknotePlan::mix, 1},
      {"maskPreview", 0.7, &gfx::Vec4::w, &BanknotePlan::accentControl, 1},
  };
  for (const Case& c : cases) {
    auto p = banknotePlan({0, 0, 64, 64}, {{c.key, c.stored}}, 0);
    ASSERT_TRUE(p);
    EXPECT_DOUBLE_EQ((*p).*c.vector.*c.slot, c.want) << c.key << " " << c.stored;
  }
}

TEST(Banknote, SofteningRunsAboveOneHundredth) {
  EXPECT_FALSE(banknotePlan({0, 0, 64, 64}, {}, 0.01)->soften);
  EXPECT_FALSE(banknotePlan({0, 0, 64, 64}, {}, NAN)->soften);
  auto p = banknotePlan({0, 0, 64, 64}, {}, 0.55);
  EXPECT_TRUE(p->soften);
  EXPECT_EQ(p->softStrength, double(0.55f));
  // The softened picture differs from the unsoftened one, which 0.01 gives.
  Image in = gradientPicture(160, 90);
  auto none = pixels(applyBanknote(in, {}, 0));
  EXPECT_EQ(maxDifference(pixels(applyBanknote(in, {}, 0.01)), none), 0);
  EXPECT_GT(maxDifference(pixels(applyBanknote(in, {}, 0.55)), none), 0.01);
}

TEST(Banknote, TooSmallEmptyOrInfinitePicturesPassThrough) {
  ASSERT_TRUE(banknoteKernels());
  for (const Image& in : {solid({0, 0, 1, 1000}), solid({0, 0, 1000, 1}), solid({5, 5, 0.5, 80}), Image(),
                          Image::color({0.2, 0.3, 0.4, 1})}) {
    EXPECT_FALSE(banknotePlan(in.extent(), {}, 0.55));
    EXPECT_TRUE(applyBanknote(in, {}, 0.55).sameRecipe(in));
  }
}

// The extent is the input's, fractions included, and scaling to the working size and back
// keeps the edge pixels opaque (they are not blended with what lies outside the picture).
TEST(Banknote, ResultKeepsTheInputExtentAndItsEdges) {
  for (Rect r : {Rect{100, 50, 3840, 2160}, Rect{-7, 3, 640, 480}, Rect{0, 0, 2, 2}, Rect{10.5, 0, 300, 200.25}}) {
    Image out = applyBanknote(solid(r), {}, 0.55);
    EXPECT_EQ(out.extent(), r);
  }
  Image out = applyBanknote(solid({0, 0, 2600, 1300}), {}, 0.55);
  for (Rect edge : {Rect{0, 0, 2600, 1}, Rect{0, 1299, 2600, 1}, Rect{0, 0, 1, 1300}, Rect{2599, 0, 1, 1300}}) {
    auto px = pixels(out.cropped(edge));
    ASSERT_FALSE(px.empty());
    for (size_t i = 3; i < px.size(); i += 4) ASSERT_NEAR(px[i], 1, 1e-5) << edge.x << "," << edge.y << " pixel " << i / 4;
  }
}

// Rendering the result in bands or tiles gives the pixels of one whole render: every pass asks
// its inputs for enough around what it draws.
TEST(Banknote, BandsAndTilesRenderTheSamePixels) {
  Image in = portrait().transformed(gfx::Affine::translation(13, -9));
  Image out = applyBanknote(in, banknotePreset("billete verde"), 0.55);
  Rect e = out.extent();
  auto whole = gfx::Context::shared().renderToBytes(out, e, gfx::PixelFormat::RGBAf, gfx::ColorTag::raw);
  ASSERT_TRUE(whole);
  const float* w = reinterpret_cast<const float*>(whole->data());
  const int W = int(e.width), H = int(e.height);
  for (Rect part : {Rect{e.x, e.y + 100, e.width, 37}, Rect{e.x + 200, e.y + 300, 61, 45}, Rect{e.x + 500, e.y, 12, 512},
                    Rect{e.x, e.y + 511, 512, 1}}) {
    auto got = gfx::Context::shared().renderToBytes(out, part, gfx::PixelFormat::RGBAf, gfx::ColorTag::raw);
    ASSERT_TRUE(got);
    const float* g = reinterpret_cast<const float*>(got->data());
    const int pw = int(part.width), ph = int(part.height);
    const int left = int(part.x - e.x), top = int(e.maxY() - part.maxY());  // rows go top first
    for (int row = 0; row < ph; ++row)
      for (int x = 0; x < pw * 4; ++x)
        ASSERT_EQ(g[size_t(row) * pw * 4 + x], w[size_t(top + row) * W * 4 + size_t(left) * 4 + x])
            << "part " << part.x << "," << part.y << " row " << row << " of " << H;
  }
}

// A kernel that cannot be applied (its arguments do not match) leaves the picture as it came;
// a softening pass that cannot be applied leaves the engraving unsoftened.
TEST(Banknote, APassThatYieldsNothingLeavesThePicture) {
  ASSERT_TRUE(banknoteKernels());
  Image in = gradientPicture(160, 90);
  auto broken = [](gfx::GeneralKernel k) {
    k.signature += "f";
    return k;
  };
  for (int which = 0; which < 3; ++which) {
    BanknoteKernels k = *banknoteKernels();
    if (which == 0) k.moments.signature = "ii";
    if (which == 1) k.blur = broken(k.blur);
    if (which == 2) k.main = broken(k.main);
    EXPECT_TRUE(applyBanknote(k, in, {}, 0.55).sameRecipe(in)) << which;
  }
  BanknoteKernels k = *banknoteKernels();
  k.soft = broken(k.soft);
  EXPECT_EQ(maxDifference(pixels(applyBanknote(k, in, {}, 0.55)), pixels(applyBanknote(in, {}, 0))), 0);
}

// Amount 0 is the picture itself (through the working size and back); the mask preview shows
// the accent range in grey; without "keepAlpha" the engraving is opaque paper.
TEST(Banknote, AmountMaskPreviewAndAlpha) {
  Image chart = colourChart(240, 120);
  EXPECT_LT(maxDifference(pixels(applyBanknote(chart, {{"amount", 0}}, 0)), pixels(chart)), 2e-4);

  auto mask = pixels(applyBanknote(chart, {{"maskPreview", 1}}, 0));
  ASSERT_FALSE(mask.empty());
  auto at = [&](int col, int row) {  // the middle of a chart patch (12 across, 4 down, top first)
    int x = col * 20 + 10, y = row * 30 + 15;
    return mask.data() + (size_t(y) * 240 + x) * 4;
  };
  const float* orange = at(1, 0);  // hue 30°: inside the default 25° ± 24°
  const float* blue = at(7, 0);    // hue 210°
  const float* dull = at(1, 3);    // hue 30° but dark: shadows are protected
  EXPECT_GT(orange[0], 0.5);
  EXPECT_EQ(orange[0], orange[1]);
  EXPECT_EQ(orange[1], orange[2]);
  EXPECT_LT(blue[0], 0.01);
  EXPECT_LT(dull[0], orange[0]);

  // A picture with a transparent half.
  Image half = solid({0, 0, 80, 40}).composited(Image()).cropped({0, 0, 40, 40});
  Image frame = half.composited(Image::color({0, 0, 0, 0}).cropped({0, 0, 80, 40}));
  auto kept = pixels(applyBanknote(frame, {}, 0));
  auto opaque = pixels(applyBanknote(frame, {{"keepAlpha", 0}}, 0));
  ASSERT_EQ(kept.size(), size_t(80 * 40 * 4));
  EXPECT_EQ(kept[(20 * 80 + 70) * 4 + 3], 0);      // the transparent half stays transparent
  EXPECT_NEAR(kept[(20 * 80 + 10) * 4 + 3], 1, 1e-6);
  EXPECT_NEAR(opaque[(20 * 80 + 70) * 4 + 3], 1, 1e-6);  // or becomes paper
}

// Each preset engraves a small frame of the portrait as its stored expected picture shows, so
// that a change in any mark (lines, crosshatch, stipple, guilloché, wear, accent) fails.
TEST(Banknote, PresetsEngraveThePortraitAsExpected) {
  ASSERT_TRUE(banknoteKernels());
  const Rect e{0, 0, 192, 108};
  Image frame = portraitFrame().transformed(gfx::Affine::scale(192 / 1280.0, 192 / 1280.0)).cropped(e);
  for (const Named& preset : everyPreset())
    EXPECT_TRUE(test::matchesExpectedPicture(applyBanknote(frame, preset.params, 0.55), e, "banknote",
                                             fileName(preset.name)));
}

// Every preset on the portrait, the gradient and the colour chart: written for a look, and
// checked for black, blown-out, flat or unchanged results.
TEST(Banknote, EveryPresetDrawsAnEngraving) {
  ASSERT_TRUE(banknoteKernels()) << "the kernel library is not beside the tests";
  const std::vector<std::pair<std::string, Image>> pictures = {
      {"portrait", portrait()}, {"frame", portraitFrame()}, {"gradient", gradientPicture()}, {"chart", colourChart()}};
  for (const auto& [what, in] : pictures) {
    ASSERT_FALSE(in.isEmpty()) << what;
    for (const Named& preset : everyPreset()) {
      Image out = applyBanknote(in, preset.params, 0.55);
      ASSERT_EQ(out.extent(), in.extent());
      auto path = outputDir() / (what + "-" + fileName(preset.name) + ".png");
      EXPECT_TRUE(gfx::Context::shared().writePNG(out, in.extent(), path)) << path;
      if (what == "frame")  // the face at one pixel a pixel
        gfx::Context::shared().writePNG(out, {440, 300, 400, 300}, outputDir() / ("face-" + fileName(preset.name) + ".png"));
      Stats s = stats(out, in);
      SCOPED_TRACE(what + " · " + preset.name);
      EXPECT_GT(s.mean, 0.15);
      EXPECT_LT(s.mean, 0.92);
      EXPECT_GT(s.spread, 0.06);
      EXPECT_GT(s.change, 0.03);
    }
  }
}

}  // namespace
}  // namespace tavelin
