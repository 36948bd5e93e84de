// Framing applied to real pictures: output sizes, where known pixels land, letterbox bands.
#include <gtest/gtest.h>

#include <array>
#include <cmath>
#include <cstdint>
#include <vector>

#include "model/Framing.h"
#include "platform/gfx/Context.h"
#include "tests/support/Fixture.h"

namespace tavelin {
namespace {

using Rgba = std::array<uint8_t, 4>;

// The sides differ so that a swap of width and height shows up in the output size.
constexpr int kW = 64, kH = 32;
constexpr Rgba kRed{255, 0, 0, 255}, kGreen{0, 255, 0, 255}, kBlue{0, 0, 255, 255}, kWhite{255, 255, 255, 255};

// Quadrants in y-up coordinates: red bottom left, green bottom right, blue top left, white top right.
Rgba quadrant(double x, double y) {
  // Points exactly on a middle line count as right or top. Callers pass pixel centres, such as
  // 31.5 and 32.5, so the untransformed picture never samples the line itself.
  const bool right = x >= kW / 2.0, top = y >= kH / 2.0;
  return top ? (right ? kWhite : kBlue) : (right ? kGreen : kRed);
}

gfx::Image quadrants() {
  std::vector<uint8_t> px(kW * kH * 4);
  for (int row = 0; row < kH; ++row)
    for (int x = 0; x < kW; ++x) {
      // Memory runs from the top row down while quadrant() counts upwards: row 0 becomes y = 31.5
      // and row 31 becomes y = 0.5. The added halves address pixel centres.
      const Rgba c = quadrant(x + 0.5, kH - 1 - row + 0.5);  // row 0 is the top
      std::copy(c.begin(), c.end(), px.begin() + (row * kW + x) * 4);
    }
  return gfx::Image::fromPixelsCopy({px.data(), kW, kH, kW * 4, gfx::PixelFormat::RGBA8}, gfx::ColorTag::raw);
}

struct Rendered {
  int width = 0, height = 0;
  std::vector<uint8_t> bytes;
  // y-up pixel coordinates, as the picture's own.
  Rgba at(int x, int y) const {
    // Undoes the top-down order of the bytes: in a 64 by 32 picture at(0, 0) reads row 31,
    // starting at byte 31 * 64 * 4 = 7936. Nothing is checked here, so the point must lie inside
    // the picture and bytes must be filled.
    const size_t i = (static_cast<size_t>(height - 1 - y) * width + x) * 4;
    return {bytes[i], bytes[i + 1], bytes[i + 2], bytes[i + 3]};
  }
};

// Needs a picture with finite bounds, since the extent is cast to int. If rendering fails, bytes
// stays empty while width and height are set, so a test should check the byte count before it
// calls at().
Rendered render(const gfx::Image& image) {
  const gfx::Rect e = image.extent();
  Rendered r{static_cast<int>(e.width), static_cast<int>(e.height), {}};
  auto bytes = gfx::Context::shared().renderToBytes(image, e, gfx::PixelFormat::RGBA8, gfx::ColorTag::raw);
  if (bytes) r.bytes = std::move(*bytes);
  return r;
}

// Allows each channel to be off by one for rounding in the renderer. The uint8_t operands are
// promoted to int before the subtraction, so 0 - 1 is -1 and does not wrap to 255.
bool near(const Rgba& a, const Rgba& b) {
  for (int i = 0; i < 4; ++i)
    if (std::abs(a[i] - b[i]) > 1) return false;
  return true;
}

TEST(FramingPicture, IdentityReturnsTheSamePicture) {
  const gfx::Image src = quadrants();
  EXPECT_TRUE(Framing::identity().apply(src, 1).sameRecipe(src));
  // Two tolerances meet here: the framing's own zoom of 1.004 still counts as identity, and so
  // does a zoom argument of 1.0001. An argument of 1.0002 is enough to build a new picture, though
  // its extent stays the same.
  EXPECT_TRUE(Framing{.zoom = 1.004}.apply(src, 1.0001).sameRecipe(src));
  const gfx::Image moved = Framing::identity().apply(src, 1.0002);
  EXPECT_FALSE(moved.sameRecipe(src));
  EXPECT_EQ(moved.extent(), (gfx::Rect{0, 0, kW, kH}));
  // Empty and unbounded pictures pass through, whatever the framing.
  const Framing turned{.zoom = 2, .quarter = 1, .aspect = FrameAspect::scope, .letterbox = true};
  const gfx::Image unbounded = gfx::Image::color({1, 0, 0, 1});
  EXPECT_TRUE(turned.apply(unbounded, 2).sameRecipe(unbounded));
  // Clamping extends the edge pixels without end, so this picture has content but no finite frame
  // to crop.
  const gfx::Image clamped = src.clampedToExtent();
  EXPECT_TRUE(turned.apply(clamped, 2).sameRecipe(clamped));
  const gfx::Image empty;
  EXPECT_TRUE(turned.apply(empty, 2).sameRecipe(empty));
  EXPECT_TRUE(letterbox(turned, unbounded).sameRecipe(unbounded));
  EXPECT_TRUE(letterbox(turned, empty).sameRecipe(empty));
}

// Every output pixel shows the source point that the geometry maps onto it, the frame has no
// transparent holes, and named pixels land where the framing sends them.
TEST(FramingPicture, PixelsLandWhereTheGeometrySendsThem) {
  struct Case {
    const char* name;
    Framing f;
    double zoom;
    FrameSize size;
    std::vector<std::pair<gfx::Point, Rgba>> known;  // output pixel (y-up) and its colour
  };
  // The zoom handed to apply() is listed apart from Framing::zoom because the argument is what
  // magnifies: "pan left down" leaves the field alone and is still drawn at 2. The straightened
  // cases name no pixels, as the loop over the whole frame covers them.
  const std::vector<Case> cases = {
      {"zoom 2", {.zoom = 2}, 2, {64, 32}, {{{1, 1}, kRed}, {{62, 30}, kWhite}}},
      {"pan right", {.zoom = 2, .panX = 1}, 2, {64, 32}, {{{1, 1}, kGreen}, {{1, 30}, kWhite}}},
      {"pan left down", {.panX = -1, .panY = -1}, 2, {64, 32}, {{{62, 30}, kRed}}},
      {"quarter", {.quarter = 1}, 1, {32, 64}, {{{30, 62}, kBlue}, {{1, 1}, kGreen}, {{1, 62}, kRed}}},
      {"quarter -1", {.quarter = -1}, 1, {32, 64}, {{{30, 62}, kGreen}, {{1, 1}, kBlue}}},
      {"half turn", {.quarter = 2}, 1, {64, 32}, {{{1, 1}, kWhite}, {{62, 30}, kRed}}},
      {"flipH", {.flipH = true}, 1, {64, 32}, {{{1, 1}, kGreen}, {{62, 30}, kBlue}}},
      {"flipV", {.flipV = true}, 1, {64, 32}, {{{1, 1}, kBlue}, {{62, 30}, kGreen}}},
      {"straighten", {.straighten = 10}, 1, {64, 32}, {}},
      {"straighten zoom", {.zoom = 1.5, .panX = 0.5, .straighten = -7}, 1.5, {64, 32}, {}},
      {"turned mirrored", {.quarter = 1, .flipH = true, .flipV = true}, 1, {32, 64}, {{{1, 1}, kBlue}}},
      {"square", {.aspect = FrameAspect::square}, 1, {32, 32}, {{{1, 1}, kRed}, {{30, 30}, kWhite}}},
      {"tall pan", {.panX = 1, .aspect = FrameAspect::w9h16}, 1, {18, 32}, {{{1, 1}, kGreen}}},
  };
  const gfx::Image src = quadrants();
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const gfx::Image out = c.f.apply(src, c.zoom);
    ASSERT_EQ(out.extent(), (gfx::Rect{0, 0, c.size.width, c.size.height}));
    const Rendered r = render(out);
    ASSERT_EQ(r.bytes.size(), static_cast<size_t>(c.size.width * c.size.height * 4));
    const FramingGeometry g = c.f.geometry(src.extent(), c.zoom);
    // Runs from output to source, so each output pixel can be asked which quadrant it ought to
    // show.
    const gfx::Affine back = g.transform.inverted();
    int checked = 0;
    for (int y = 0; y < r.height; ++y)
      for (int x = 0; x < r.width; ++x) {
        const Rgba got = r.at(x, y);
        // Any alpha below 255 would mean that the frame reaches past the edge of the source.
        ASSERT_EQ(got[3], 255) << x << "," << y;
        // Pixel centres again; mapping the corners would shift each sample by half an output
        // pixel.
        const gfx::Point s = back.apply(gfx::Point{x + 0.5, y + 0.5});
        // Bilinear sampling blends across a quadrant edge; look only well away from them.
        if (std::abs(s.x - kW / 2.0) < 1.5 || std::abs(s.y - kH / 2.0) < 1.5) continue;
        ASSERT_TRUE(near(got, quadrant(s.x, s.y))) << x << "," << y;
        ++checked;
      }
    // Makes sure the skip above has not emptied the test. For "square", two columns and two rows
    // are skipped, which leaves 30 * 30 = 900 of 1024 pixels, well over the 512 required.
    EXPECT_GT(checked, r.width * r.height / 2);
    // The loop takes its expectation from geometry(), so an error there could move picture and
    // expectation together. These fixed pixels do not depend on it.
    for (const auto& [p, colour] : c.known)
      EXPECT_TRUE(near(r.at(static_cast<int>(p.x), static_cast<int>(p.y)), colour)) << p.x << "," << p.y;
  }
}

TEST(FramingPicture, LetterboxCentresTheScopeFrameOverBlack) {
  const Framing scope{.aspect = FrameAspect::scope, .letterbox = true};
  struct Case {
    gfx::Rect extent;
    double bandBelow;  // rows of black under the picture
  };
  // 1080 − 802 = 278: 139 rows each side; 1080 − 801 = 279: 139.5 rounds away from zero to 140.
  for (const Case& c : {Case{{0, 0, 1920, 802}, 139}, Case{{-40, 300, 1920, 801}, 140}}) {
    // The second extent starts at (-40, 300), which shows that the canvas is placed at the origin
    // whatever the position of the picture.
    const gfx::Image picture = gfx::Image::color({0, 1, 0, 1}).cropped(c.extent);
    const gfx::Image out = letterbox(scope, picture);
    ASSERT_EQ(out.extent(), (gfx::Rect{0, 0, 1920, 1080}));
    const Rendered r = render(out);
    ASSERT_EQ(r.bytes.size(), 1920u * 1080 * 4);
    // First row above the picture: 139 + 802 and 140 + 801 both give 941, so the upper band has
    // 139 rows in either case and the odd row goes below.
    const int top = static_cast<int>(c.bandBelow + c.extent.height);
    // The outermost row of each band and the row that touches the picture; an error of one row in
    // the placement turns one of them green.
    for (int y : {0, static_cast<int>(c.bandBelow) - 1, top, 1079})
      EXPECT_TRUE(near(r.at(960, y), Rgba{0, 0, 0, 255})) << y;
    for (int y : {static_cast<int>(c.bandBelow), top - 1, 540})
      for (int x : {0, 1919})
        EXPECT_TRUE(near(r.at(x, y), kGreen)) << x << "," << y;
  }
  // Bands need both the scope aspect and the letterbox switch. With either one missing, the
  // picture comes back unchanged.
  const gfx::Image picture = gfx::Image::color({0, 1, 0, 1}).cropped({0, 0, 1920, 802});
  EXPECT_TRUE(letterbox(Framing{.aspect = FrameAspect::scope}, picture).sameRecipe(picture));
  EXPECT_TRUE(letterbox(Framing{.aspect = FrameAspect::w16h9, .letterbox = true}, picture).sameRecipe(picture));
}

TEST(FramingPicture, PortraitFixtureThroughEveryAspect) {
  auto photo = gfx::Image::fromFile(tavelin::test::fixturePath("portrait.png"));
  ASSERT_TRUE(photo);
  ASSERT_EQ(photo->extent(), (gfx::Rect{0, 0, 512, 512}));
  struct Case {
    FrameAspect aspect;
    FrameSize crop;
  };
  // Sizes are cut down to even numbers: 4:5 gives 512 * 4 / 5 = 409.6 and becomes 408, and scope
  // gives 512 / 2.39 = 214.2 and becomes 214.
  const Case cases[] = {{FrameAspect::w16h9, {512, 288}}, {FrameAspect::w9h16, {288, 512}},
                        {FrameAspect::w4h3, {512, 384}},  {FrameAspect::square, {512, 512}},
                        {FrameAspect::w4h5, {408, 512}},  {FrameAspect::scope, {512, 214}}};
  for (const Case& c : cases) {
    const Framing f{.aspect = c.aspect, .letterbox = true};
    const gfx::Image framed = f.apply(*photo, 1);
    EXPECT_EQ(framed.extent(), (gfx::Rect{0, 0, c.crop.width, c.crop.height})) << rawValue(c.aspect);
    // outputSize() predicts the size from the source alone, and it must agree with what apply()
    // followed by letterbox() really delivers.
    const FrameSize out = f.outputSize(512, 512);
    const gfx::Image delivered = letterbox(f, framed);
    EXPECT_EQ(delivered.extent(), (gfx::Rect{0, 0, out.width, out.height})) << rawValue(c.aspect);
  }
  // The scope frame in its 16:9 canvas: 37 black rows under and over 214 rows of picture.
  const Framing scope{.aspect = FrameAspect::scope, .letterbox = true};
  const gfx::Image framed = scope.apply(*photo, 1);
  const Rendered inner = render(framed);
  const Rendered boxed = render(letterbox(scope, framed));
  ASSERT_EQ(boxed.height, 288);
  // Samples every 37th column and, inside the picture, every 23rd row to keep the comparison
  // short. Rows 36 and 251 are the black rows directly below and above the picture, since 37 + 214
  // = 251.
  for (int x = 0; x < 512; x += 37) {
    EXPECT_TRUE(near(boxed.at(x, 36), Rgba{0, 0, 0, 255}));
    EXPECT_TRUE(near(boxed.at(x, 251), Rgba{0, 0, 0, 255}));
    for (int y = 0; y < 214; y += 23) EXPECT_TRUE(near(boxed.at(x, y + 37), inner.at(x, y))) << x << "," << y;
  }
}

}  // namespace
}  // namespace tavelin
