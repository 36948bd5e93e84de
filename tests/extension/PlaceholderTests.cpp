// The placeholder picture: its gradient against the formula, pixel by pixel where no text is, the
// corners' grey, and where its two lines of text stand.
#include <cairo.h>

#include <algorithm>
#include <cmath>
#include <filesystem>
#include <string>

#include <gtest/gtest.h>

#include "extension/Placeholder.h"

using namespace tavelin;

// Fontconfig keeps a few of its patterns for good, unreachable; the leak check is told so.
extern "C" const char* __lsan_default_suppressions() { return "leak:libfontconfig.so\n"; }

namespace {

constexpr int W = 1280, H = 720;

// The naive twin of the background: generic grey (gamma 2.2) into sRGB, then the radial ramp.
double srgbFromGamma22(double v) {
  const double l = std::pow(v, 2.2);
  return l <= 0.0031308 ? 12.92 * l : 1.055 * std::pow(l, 1 / 2.4) - 0.055;
}
double expectedGrey(double x, double y) {  // pixel centres, 0..255
  const double r = std::hypot(x + 0.5 - W / 2.0, y + 0.5 - H / 2.0);
  const double t = std::min(1.0, r / (0.62 * W));
  return 255 * (srgbFromGamma22(0.13) + (srgbFromGamma22(0.07) - srgbFromGamma22(0.13)) * t);
}

struct Picture {
  PixelBuffer buffer;
  const uint8_t* px(int x, int y) const { return buffer.pixels.get() + size_t(y) * buffer.stride + size_t(x) * 4; }
};

// Ink: pixels clearly brighter than the background under them.
struct Box {
  int minX = W, maxX = -1, minY = H, maxY = -1, brightest = 0;
  bool empty() const { return maxX < 0; }
  double centreX() const { return (minX + maxX + 1) / 2.0; }
};
Box inkIn(const Picture& p, int fromRow, int toRow) {
  Box b;
  for (int y = fromRow; y < toRow; ++y)
    for (int x = 0; x < W; ++x) {
      const int g = p.px(x, y)[1];
      if (g < expectedGrey(x, y) + 30) continue;
      b.minX = std::min(b.minX, x), b.maxX = std::max(b.maxX, x);
      b.minY = std::min(b.minY, y), b.maxY = std::max(b.maxY, y);
      b.brightest = std::max(b.brightest, g);
    }
  return b;
}

void savePng(const Picture& p, const std::string& name) {
  const auto dir = std::filesystem::path(TAVELIN_TEST_OUTPUT) / "extension";
  std::filesystem::create_directories(dir);
  cairo_surface_t* s = cairo_image_surface_create_for_data(p.buffer.pixels.get(), CAIRO_FORMAT_ARGB32, W, H,
                                                           p.buffer.stride);
  cairo_surface_write_to_png(s, (dir / name).c_str());
  cairo_surface_destroy(s);
}

Picture draw(const PlaceholderFonts& fonts = {}) {
  static media::PixelBufferPool pool;
  auto b = makePlaceholder(pool, W, H, fonts);
  EXPECT_TRUE(b);
  return Picture{b ? *b : PixelBuffer{}};
}

// In y-down rows: the title's box ends 8 below the centre line, the hint's 52 below.
constexpr int kTitleLowerEdge = H / 2 + 8;  // row 368
constexpr int kHintLowerEdge = H / 2 + 52;  // row 412

}  // namespace

TEST(Placeholder, IsOpaqueBgraOfTheDeviceSizeWithTheGradientWhereNoTextIs) {
  Picture p = draw();
  ASSERT_TRUE(p.buffer.pixels);
  savePng(p, "placeholder.png");
  EXPECT_EQ(p.buffer.width, W);
  EXPECT_EQ(p.buffer.height, H);
  EXPECT_GE(p.buffer.stride, W * 4);
  double worst = 0;
  for (int y = 0; y < H; y += 3)
    for (int x = 0; x < W; x += 7) {
      const uint8_t* c = p.px(x, y);
      ASSERT_EQ(c[3], 255) << x << "," << y;
      if (y >= 270 && y < 420 && x > 200 && x < 1080) continue;  // where the text may stand
      ASSERT_TRUE(c[0] == c[1] && c[1] == c[2]) << "grey at " << x << "," << y;
      worst = std::max(worst, std::abs(c[1] - expectedGrey(x, y)));
    }
  EXPECT_LE(worst, 1.0);
}

// The corners lie inside the gradient's end circle (734 < 793.6 from the centre): they take the
// grey the ramp gives there, a little lighter than its outer grey.
TEST(Placeholder, CentreAndCornersTakeTheGreysTheGradientGivesThem) {
  Picture p = draw();
  ASSERT_TRUE(p.buffer.pixels);
  const double centre = expectedGrey(640, 360), corner = expectedGrey(0, 0);
  const double outer = 255 * srgbFromGamma22(0.07);
  EXPECT_NEAR(centre, 27.5, 0.5);
  EXPECT_NEAR(corner, 10.8, 0.2);
  EXPECT_NEAR(outer, 9.4, 0.1);
  EXPECT_NEAR(p.px(640, 360)[1], centre, 1.0);
  for (auto [x, y] : {std::pair{0, 0}, {W - 1, 0}, {0, H - 1}, {W - 1, H - 1}}) {
    EXPECT_NEAR(p.px(x, y)[1], corner, 1.0) << x << "," << y;
    EXPECT_GT(p.px(x, y)[1], outer + 0.5) << "the corners are not the outer grey";
  }
}

TEST(Placeholder, TitleAndHintStandCentredAboveTheirLowerEdges) {
  Picture p = draw();
  ASSERT_TRUE(p.buffer.pixels);
  const Box title = inkIn(p, 200, kTitleLowerEdge + 10);
  const Box hint = inkIn(p, kTitleLowerEdge + 10, 470);
  ASSERT_FALSE(title.empty());
  ASSERT_FALSE(hint.empty());
  // Centred across whatever the measured widths.
  EXPECT_NEAR(title.centreX(), 640, 3);
  EXPECT_NEAR(hint.centreX(), 640, 3);
  // The title's letters stand on a baseline a descent above its box's lower edge; none reaches it.
  EXPECT_LT(title.maxY, kTitleLowerEdge);
  EXPECT_GT(title.maxY, kTitleLowerEdge - 24);
  EXPECT_GT(title.minY, kTitleLowerEdge - 80);
  EXPECT_GT(title.maxX - title.minX, 200) << "a large type";
  // The hint's descenders (p, g) come close to its lower edge.
  EXPECT_LE(hint.maxY, kHintLowerEdge);
  EXPECT_GT(hint.maxY, kHintLowerEdge - 10);
  EXPECT_GT(hint.minY, kHintLowerEdge - 30);
  // White at 0.92 and at 0.45 over the dark grey.
  EXPECT_GE(title.brightest, 225);
  EXPECT_NEAR(hint.brightest, 0.45 * 255 + 0.55 * 27, 12);
  EXPECT_GT(p.px(640, 360)[1], 0);
}

TEST(Placeholder, WithoutTheSerifFaceTheTitleIsSetInThePlainSystemFaceAtTheSamePlace) {
  Picture serif = draw();
  Picture plain = draw(PlaceholderFonts{"No Such Serif Face", "DejaVu Sans"});
  ASSERT_TRUE(serif.buffer.pixels && plain.buffer.pixels);
  savePng(plain, "placeholder-without-serif.png");
  const Box a = inkIn(serif, 200, kTitleLowerEdge + 10), b = inkIn(plain, 200, kTitleLowerEdge + 10);
  ASSERT_FALSE(b.empty());
  EXPECT_NEAR(b.centreX(), 640, 3);
  EXPECT_LT(b.maxY, kTitleLowerEdge);
  EXPECT_GE(b.brightest, 225);
  EXPECT_NE(a.maxX - a.minX, b.maxX - b.minX) << "another face";
  // The hint does not change.
  const Box ha = inkIn(serif, kTitleLowerEdge + 10, 470), hb = inkIn(plain, kTitleLowerEdge + 10, 470);
  EXPECT_EQ(ha.minX, hb.minX);
  EXPECT_EQ(ha.maxY, hb.maxY);
}
