// Chrome bands: when they paint, their geometry, the blur and tint they lay over the picture, the
// bands the layout would otherwise turn inside out, and the stage's chrome on the test portrait.
#include <gtest/gtest.h>

#include <cmath>
#include <filesystem>
#include <vector>

#include "platform/gfx/Context.h"
#include "render/Chrome.h"
#include "tests/render/GradeSupport.h"
#include "tests/support/Fixture.h"
#include "tests/support/PictureCompare.h"

namespace tavelin {
namespace {

using gfx::Image;
using gfx::Point;
using gfx::Rect;
using Edge = ChromeBandGeometry::Edge;

Chrome::Band band(double solid, double ramp, double tint) { return {solid, ramp, tint}; }

// The stage's chrome, with the side panel closed or open.
Chrome stageChrome(bool panelOpen) {
  Chrome c;
  c.top = band(0, 44, 0.12);
  c.bottom = band(102, 104, 0.55);
  c.trailing = panelOpen ? band(340, 28, 0.9) : band(0, 0, 0.3);
  c.radius = 24;
  c.stageTop = 72;
  c.stageBottom = 162;
  c.stageTrailing = panelOpen ? 340 : 0;
  return c;
}

// A flat mid-grey picture: blurring leaves it as it is, so only the tint shows.
Image grey(const Rect& r) { return Image::color({0.5, 0.5, 0.5, 1}).cropped(r); }

// A sharp chart of vertical stripes `cell` pixels wide.
Image stripes(int w, int h, int cell = 2) {
  std::vector<float> px(size_t(w) * h * 4);
  for (int y = 0; y < h; ++y)
    for (int x = 0; x < w; ++x) {
      float v = (x / cell) % 2 ? 0.8f : 0.1f;
      float* p = px.data() + (size_t(y) * w + x) * 4;
      p[0] = p[1] = p[2] = v;
      p[3] = 1;
    }
  gfx::BitmapView view{px.data(), w, h, ptrdiff_t(w) * 16, gfx::PixelFormat::RGBAf, true};
  return Image::fromPixelsCopy(view, gfx::ColorTag::raw);
}

// Green channel of row y (counted up from the bottom) of a float render, top row first.
float at(const std::vector<float>& px, int w, int h, int x, int y) { return px[(size_t(h - 1 - y) * w + x) * 4 + 1]; }

void expectRect(const Rect& got, const Rect& want) {
  EXPECT_DOUBLE_EQ(got.x, want.x);
  EXPECT_DOUBLE_EQ(got.y, want.y);
  EXPECT_DOUBLE_EQ(got.width, want.width);
  EXPECT_DOUBLE_EQ(got.height, want.height);
}

TEST(Chrome, DefaultIsEmptyAndEqualityIsFieldByField) {
  const Chrome& d = defaultChrome();
  EXPECT_EQ(d.top, band(0, 0, 0.3));
  EXPECT_EQ(d.trailing, band(0, 0, 0.3));
  EXPECT_EQ(d.radius, 24);
  EXPECT_EQ(d.stageMinScale, 0);
  Chrome c = d;
  EXPECT_EQ(c, d);
  c.stageMinScale = 0.5;
  EXPECT_NE(c, d);
  c = d;
  c.bottom.tint = NAN;
  EXPECT_NE(c, c);  // a not-a-number field is never equal, not even to itself
  const gfx::Vec4& bg = chromeBackground();
  EXPECT_NEAR(bg.x, 0.00438, 1e-4);  // sRGB 0.055 in linear light
  EXPECT_NEAR(bg.z, 0.00499, 1e-4);
  EXPECT_EQ(bg.w, 1);
}

TEST(Chrome, PassesThePictureThroughWhenNoBandPaints) {
  const Image picture = stripes(80, 60);
  Chrome minScale = defaultChrome();
  minScale.stageMinScale = 0.9;
  Chrome short09 = defaultChrome();
  short09.bottom = band(0.4, 0.5, 1);
  Chrome stage = stageChrome(true);
  struct Case {
    const char* what;
    Chrome chrome;
    double s;
  };
  const Case cases[] = {
      {"default", defaultChrome(), 2},         {"default at s 0", defaultChrome(), 0},
      {"stage at s 0", stage, 0},              {"stage at negative s", stage, -1},
      {"only stageMinScale set", minScale, 2}, {"0.9 points long", short09, 100},
      {"0.9 points long at s 1", short09, 1},
  };
  for (const Case& c : cases) {
    EXPECT_TRUE(applyChrome(picture, c.chrome, std::nullopt, c.s).sameRecipe(picture)) << c.what;
  }
  // A canvas whose bands all miss the picture.
  Chrome bottomOnly = defaultChrome();
  bottomOnly.bottom = band(10, 10, 0.5);
  Image high = picture.transformed(gfx::Affine::translation(0, 500));
  EXPECT_TRUE(applyChrome(high, bottomOnly, Rect{0, 0, 80, 600}, 1).sameRecipe(high));
}

TEST(Chrome, BandGeometryOfTheWorkedExample) {
  Chrome c = defaultChrome();
  c.bottom = band(10, 20, 0.5);
  auto bands = chromeBands(c, {0, 0, 800, 600}, 2);
  ASSERT_EQ(bands.size(), 1u);
  const ChromeBandGeometry& b = bands[0];
  EXPECT_EQ(b.edge, Edge::bottom);
  expectRect(b.band, {0, 0, 800, 60});
  EXPECT_EQ(b.inner.y, 60);
  EXPECT_EQ(b.solidEnd.y, 20);
  EXPECT_TRUE(b.ramped);
  const double r = 48;  // radius 24 at s = 2
  expectRect(b.blurRead, {-3 * r, -3 * r, 800 + 6 * r, 60 + 6 * r});
  EXPECT_EQ(b.tint, 0.5);

  // All three bands of the open panel's chrome, in painting order, on a canvas off the origin.
  auto stage = chromeBands(stageChrome(true), {100, 50, 1280, 720}, 1);
  ASSERT_EQ(stage.size(), 3u);
  EXPECT_EQ(stage[0].edge, Edge::bottom);
  expectRect(stage[0].band, {100, 50, 1280, 206});
  EXPECT_EQ(stage[0].inner.y, 256);
  EXPECT_EQ(stage[0].solidEnd.y, 152);
  EXPECT_EQ(stage[1].edge, Edge::top);
  expectRect(stage[1].band, {100, 770 - 44, 1280, 44});
  EXPECT_EQ(stage[1].inner.y, 726);
  EXPECT_EQ(stage[1].solidEnd.y, 770);
  EXPECT_EQ(stage[2].edge, Edge::trailing);
  expectRect(stage[2].band, {1380 - 368, 50, 368, 720});
  EXPECT_EQ(stage[2].inner.x, 1012);
  EXPECT_EQ(stage[2].solidEnd.x, 1040);
  EXPECT_EQ(stage[2].tint, 0.9);
  // The closed panel has no trailing band.
  EXPECT_EQ(chromeBands(stageChrome(false), {0, 0, 1280, 720}, 1).size(), 2u);
}

TEST(Chrome, MaskRunsFromBlackAtTheInnerEndToGreyOverTheSolidPart) {
  const Image mask = chromeBandMask(0.8, {0, 60}, {0, 20}, {0, 0, 8, 80});
  EXPECT_EQ(mask.extent(), (Rect{0, 0, 8, 80}));
  const std::vector<float> px = testing::pixels(mask);
  ASSERT_EQ(px.size(), 8u * 80 * 4);
  EXPECT_NEAR(at(px, 8, 80, 3, 70), 0, 1e-6);   // beyond the inner end
  EXPECT_NEAR(at(px, 8, 80, 3, 59), 0, 2e-3);   // at the inner end
  EXPECT_NEAR(at(px, 8, 80, 3, 40), 0.4, 2e-2); // halfway, smoothly
  EXPECT_NEAR(at(px, 8, 80, 3, 19), 0.8, 1e-6); // the solid part
  EXPECT_NEAR(at(px, 8, 80, 3, 0), 0.8, 1e-6);
  // Coinciding points give a flat grey, never a zero-length gradient.
  const std::vector<float> flat = testing::pixels(chromeBandMask(0.3, {0, 5}, {0, 5}, {0, 0, 4, 10}));
  for (size_t i = 0; i < flat.size(); i += 4) ASSERT_NEAR(flat[i + 1], 0.3, 1e-6);
}

// The tinted grey a fully tinted pixel of `grey` gets: grey + tint · (background − grey).
float tinted(double tint) { return float(0.5 + tint * (chromeBackground().y - 0.5)); }

TEST(Chrome, TintDarkensTowardTheBackgroundOverTheSolidPartAndFadesOverTheRamp) {
  const Rect canvas{0, 0, 64, 200};
  struct Case {
    const char* what;
    Chrome::Band b;
    double s;
    double full;      // darkening of the solid part
    int solidTop;     // rows below this are the solid part (pixels)
    int bandTop;      // rows from this up are untouched
  };
  const Case cases[] = {
      {"solid and ramp", band(10, 20, 0.5), 2, 0.5, 20, 60},
      {"tint 3 acts as 1", band(10, 20, 3), 2, 1, 20, 60},
      {"tint 0.001 does not darken", band(10, 20, 0.001), 2, 0, 20, 60},
      // Mended: without a ramp the band is solid up to its end, with no zero-length gradient.
      {"ramp 0", band(50, 0, 0.6), 1, 0.6, 50, 50},
      // Mended: a solid part longer than the canvas covers all of it, fully blurred and tinted,
      // instead of a gradient turned inside out that left the band clear.
      {"solid part longer than the canvas", band(300, 20, 0.7), 1, 0.7, 200, 200},
      {"solid 150, ramp beyond the canvas", band(150, 100, 0.4), 1, 0.4, 150, 200},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Chrome chrome = defaultChrome();
    chrome.bottom = c.b;
    const std::vector<float> px = testing::pixels(applyChrome(grey(canvas), chrome, canvas, c.s));
    ASSERT_EQ(px.size(), 64u * 200 * 4);
    for (int y : {0, c.solidTop / 2, c.solidTop - 1}) EXPECT_NEAR(at(px, 64, 200, 32, y), tinted(c.full), 2e-3) << y;
    if (c.bandTop < 200) {
      EXPECT_EQ(at(px, 64, 200, 32, c.bandTop), 0.5f);
    }
    if (c.bandTop > c.solidTop) {  // across the ramp the darkening fades out
      float mid = at(px, 64, 200, 32, (c.solidTop + c.bandTop) / 2);
      EXPECT_GT(mid, tinted(c.full) + 0.2f * (0.5f - tinted(c.full)) - 1e-4f);
      EXPECT_LT(mid, 0.5f - 0.2f * (0.5f - tinted(c.full)) + 1e-4f);
    }
  }
}

TEST(Chrome, BlurFullOverTheSolidPartNoneBeyondTheBand) {
  const int w = 96, h = 160;
  const Image picture = stripes(w, h, 8);
  const std::vector<float> in = testing::pixels(picture);
  auto contrast = [&](const std::vector<float>& px, int y) {
    float lo = 1, hi = 0;
    for (int x = 20; x < 76; ++x) {
      lo = std::min(lo, at(px, w, h, x, y));
      hi = std::max(hi, at(px, w, h, x, y));
    }
    return hi - lo;
  };
  Chrome c = defaultChrome();
  c.top = band(20, 40, 0);  // no tint: only the blur shows
  c.radius = 8;
  const std::vector<float> out = testing::pixels(applyChrome(picture, c, std::nullopt, 1));
  ASSERT_EQ(out.size(), in.size());
  EXPECT_LT(contrast(out, h - 10), 0.05f * contrast(in, h - 10));  // the solid part
  const float ramp = contrast(out, h - 40);
  EXPECT_GT(ramp, 0.1f * contrast(in, h - 40));
  EXPECT_LT(ramp, 0.9f * contrast(in, h - 40));
  for (int y : {0, 50, h - 61}) EXPECT_EQ(contrast(out, y), contrast(in, y)) << y;  // below the band
  // The trailing band runs the whole height, over the corner the top band already blurred.
  c.trailing = band(16, 0, 0);
  const std::vector<float> both = testing::pixels(applyChrome(picture, c, std::nullopt, 1));
  auto spread = [&](const std::vector<float>& px, int y) {  // across the trailing band's columns
    float lo = 1, hi = 0;
    for (int x = w - 16; x < w; ++x) {
      lo = std::min(lo, at(px, w, h, x, y));
      hi = std::max(hi, at(px, w, h, x, y));
    }
    return hi - lo;
  };
  for (int y : {2, h - 2}) EXPECT_LT(spread(both, y), 0.4f * spread(in, y)) << y;
  EXPECT_EQ(at(both, w, h, 4, 2), at(in, w, h, 4, 2));
}

TEST(Chrome, CanvasLargerThanThePictureClipsTheBands) {
  // A fitted 200 × 100 picture in the middle of a 400 × 300 drawable: the bottom band reaches
  // 120 px up the canvas, so it covers the picture's lower 20 rows.
  const Rect inner{100, 100, 200, 100};
  const Image picture = grey(inner);
  Chrome c = defaultChrome();
  c.bottom = band(120, 0, 1);
  const Image out = applyChrome(picture, c, Rect{0, 0, 400, 300}, 1);
  EXPECT_EQ(out.extent(), inner);
  const std::vector<float> px = testing::pixels(out);
  ASSERT_EQ(px.size(), 200u * 100 * 4);
  EXPECT_NEAR(at(px, 200, 100, 50, 5), tinted(1), 1e-3);
  EXPECT_NEAR(at(px, 200, 100, 50, 19), tinted(1), 1e-3);
  EXPECT_EQ(at(px, 200, 100, 50, 20), 0.5f);
  EXPECT_EQ(at(px, 200, 100, 50, 99), 0.5f);
}

// The test portrait scaled to a landscape drawable's width, its face a little above the middle.
Image portraitFilling(const Rect& drawable) {
  auto portrait = Image::fromFile(test::fixturePath("portrait.png"));
  if (!portrait) {
    ADD_FAILURE() << "the portrait does not load";
    return Image();
  }
  const double k = drawable.width / portrait->extent().width;
  const double side = portrait->extent().width * k;
  return portrait->transformed(gfx::Affine::scale(k, k))
      .transformed(gfx::Affine::translation(0, drawable.height - side + std::round(0.026 * side)))
      .cropped(drawable);
}

// The test portrait filling a 1280 × 720 drawable (as the preview fills it) under the stage's
// chrome, panel closed and open: written out to be looked at, and checked to leave the stage's
// middle untouched.
TEST(Chrome, StageChromeOnThePortrait) {
  const Rect drawable{0, 0, 1280, 720};
  const Image filled = portraitFilling(drawable);
  auto dir = std::filesystem::path(TAVELIN_TEST_OUTPUT) / "chrome";
  std::filesystem::create_directories(dir);
  const std::vector<float> in = testing::pixels(filled);
  for (bool open : {false, true}) {
    SCOPED_TRACE(open ? "panel open" : "panel closed");
    const Image out = applyChrome(filled, stageChrome(open), drawable, 1);
    EXPECT_EQ(out.extent(), drawable);
    EXPECT_TRUE(gfx::Context::shared().writePNG(out, drawable, dir / (open ? "panel-open.png" : "panel-closed.png")));
    const std::vector<float> px = testing::pixels(out);
    ASSERT_EQ(px.size(), in.size());
    double under = 0, outside = 0, before = 0;
    for (int x = 0; x < 900; ++x) {
      under += at(px, 1280, 720, x, 40);
      before += at(in, 1280, 720, x, 40);
      outside += std::fabs(at(px, 1280, 720, x, 400) - at(in, 1280, 720, x, 400));
    }
    EXPECT_LT(under, 0.6 * before);  // the solid part of the bottom band is darker
    EXPECT_EQ(outside, 0);           // the stage's middle is the picture itself
    if (open) {
      EXPECT_LT(at(px, 1280, 720, 1200, 400), 0.12f);  // under the panel: 90 % toward near-black
    }
  }
}

// The stage's chrome on a small drawable (a fifth of a pixel a point) against its stored expected
// pictures.
TEST(Chrome, StageChromeMatchesItsExpectedPictures) {
  const Rect drawable{0, 0, 256, 144};
  const Image filled = portraitFilling(drawable);
  for (bool open : {false, true})
    EXPECT_TRUE(test::matchesExpectedPicture(applyChrome(filled, stageChrome(open), drawable, 0.2), drawable,
                                             "chrome", open ? "panel-open" : "panel-closed"));
}

}  // namespace
}  // namespace tavelin
