// Sources, destinations and the geometric operations of Image on tiny fixtures.
#include <gtest/gtest.h>

#include <algorithm>

#include <filesystem>
#include <fstream>
#include <limits>

#include "platform/gfx/Context.h"
#include "platform/gfx/Image.h"
#include "platform/gfx/Kernel.h"
#include "platform/gfx/SRGBTables.h"

#include <zlib.h>
#include "tests/gfx/GfxTestUtil.h"

using namespace tavelin::gfx;
using namespace tavelin::gfx::test;

namespace {
// Safe to call repeatedly, since create_directories accepts a directory that already exists. The
// codec tests share this directory and leave their files in it, so each of them needs file names
// of its own.
std::filesystem::path outDir() {
  std::filesystem::path p = std::filesystem::path(TAVELIN_TEST_OUTPUT) / "gfx";
  std::filesystem::create_directories(p);
  return p;
}
}  // namespace

TEST(ImageRoundTrip, EveryLevelSurvivesImportAndExport) {
  // 256 × 3 pixels: every level in each channel, opaque.
  Image img = bgra(256, 3, [](int x, int y) {
    // The fixture bytes are in blue, green, red, alpha order. Red carries the full ramp in every
    // row, blue rises in row 0 and falls in the others, and green has its full ramp in row 1. At x
    // = 10 the bytes are 10, 5, 10, 255 in row 0 and 245, 5, 10, 255 in row 2.
    uint8_t v = uint8_t(x);
    return std::array<uint8_t, 4>{uint8_t(y == 0 ? v : 255 - v), uint8_t(y == 1 ? v : x / 2), v, 255};
  });
  for (PixelFormat f : {PixelFormat::BGRA8, PixelFormat::RGBA8}) {
    auto px = render8(img, Rect{0, 0, 256, 3}, f);
    ASSERT_EQ(px.size(), 256u * 3 * 4);
    for (int y = 0; y < 3; ++y)
      for (int x = 0; x < 256; ++x) {
        uint8_t v = uint8_t(x);
        std::array<uint8_t, 4> want{uint8_t(y == 0 ? v : 255 - v), uint8_t(y == 1 ? v : x / 2), v, 255};
        // The expected pixel is built as BGRA, so the RGBA pass swaps blue and red. For x = 10 in
        // row 2 that turns 245, 5, 10 into 10, 5, 245. A renderer that ignored the format would
        // fail here.
        if (f == PixelFormat::RGBA8) std::swap(want[0], want[2]);
        const uint8_t* p = px.data() + (size_t(y) * 256 + size_t(x)) * 4;
        ASSERT_EQ((std::array<uint8_t, 4>{p[0], p[1], p[2], p[3]}), want) << "x " << x << " y " << y;
      }
  }
}

TEST(ImageRoundTrip, StraightAlphaLevelsSurvive) {
  // Low alphas are the hard part. Colour premultiplied by alpha 1 and stored in 8 bits could only
  // be 0 or 1, so getting all 256 levels back exactly requires more precision than that between
  // import and export.
  for (int alpha : {255, 200, 128, 17, 1}) {
    Image img = bgra(256, 1, [&](int x, int) {
      return std::array<uint8_t, 4>{uint8_t(x), uint8_t(255 - x), uint8_t(x), uint8_t(alpha)};
    }, ColorTag::sRGB, false);
    auto px = render8(img, Rect{0, 0, 256, 1}, PixelFormat::BGRA8, false);
    for (int x = 0; x < 256; ++x) {
      ASSERT_EQ(px[size_t(x) * 4], x) << "alpha " << alpha;
      ASSERT_EQ(px[size_t(x) * 4 + 1], 255 - x) << "alpha " << alpha;
      ASSERT_EQ(px[size_t(x) * 4 + 3], alpha);
    }
  }
}

TEST(ImageRoundTrip, RawFloatsPassUnchangedAndMasksReadAsGrey) {
  // The values below 0 and above 1 are deliberate: the exact comparison below fails if the raw
  // path clamps or applies a transfer curve.
  std::vector<float> v = {-0.5f, 2.0f, 0.25f, 1.0f, 0.1f, 0.2f, 0.3f, 0.5f};
  Image img = floats(2, 1, v);
  EXPECT_EQ(renderRaw(img, Rect{0, 0, 2, 1}), v);
  std::vector<uint8_t> mask = {0, 128, 255};
  Image m = Image::fromPixelsCopy(BitmapView{mask.data(), 3, 1, 3, PixelFormat::R8, true}, ColorTag::raw);
  // Each mask byte becomes four floats, so indices 4, 5 and 7 are the red, green and alpha of the
  // middle and last-but-one positions of pixel 1: grey 128 / 255 with full alpha.
  auto f = renderRaw(m, Rect{0, 0, 3, 1});
  EXPECT_FLOAT_EQ(f[4], 128 / 255.0f);
  EXPECT_FLOAT_EQ(f[5], 128 / 255.0f);
  EXPECT_FLOAT_EQ(f[7], 1.0f);
  std::vector<uint8_t> back(3);
  // Rendering back to one channel with the raw tag must undo the import exactly, with no sRGB
  // curve on the way out.
  ASSERT_TRUE(Context::shared().render(m, Rect{0, 0, 3, 1}, BitmapView{back.data(), 3, 1, 3, PixelFormat::R8, true},
                                       ColorTag::raw));
  EXPECT_EQ(back, mask);
}

TEST(ImageSource, ZeroCopyReadsTheLiveMemoryAndRowZeroIsTheTop) {
  auto px = std::make_shared<std::vector<float>>(std::vector<float>{1, 0, 0, 1, 0, 1, 0, 1});  // 1 × 2: red top
  // One pixel of four floats makes a row of 16 bytes. The shared pointer goes to the image
  // together with the view, because the view itself only points at the vector's memory.
  BitmapView v{px->data(), 1, 2, 16, PixelFormat::RGBAf, true};
  Image img = Image::fromPixels(v, px, ColorTag::raw);
  EXPECT_EQ(img.extent(), (Rect{0, 0, 1, 2}));
  // Image coordinates run upwards while memory runs downwards, so y = 0 selects the second memory
  // row, floats 4 to 7, which is green.
  auto bottom = renderRaw(img, Rect{0, 0, 1, 1});
  EXPECT_EQ(bottom, (std::vector<float>{0, 1, 0, 1}));
  (*px)[5] = 0.5f;  // not copied: the recipe sees the change
  EXPECT_FLOAT_EQ(renderRaw(img, Rect{0, 0, 1, 1})[1], 0.5f);
}

TEST(ImageOps, CropClearsOutsideAndClampRepeatsEdges) {
  // 2 × 2 with distinct colours; y-up: bottom row is the second memory row.
  std::vector<float> v = {1, 0, 0, 1, 0, 1, 0, 1,   // top: red, green
                          0, 0, 1, 1, 1, 1, 1, 1};  // bottom: blue, white
  Image img = floats(2, 2, v);
  // The crop is larger than the picture on purpose: the resulting extent is the intersection, one
  // column wide and two rows high, not the rectangle asked for.
  Image crop = img.cropped(Rect{1, 0, 5, 5});
  EXPECT_EQ(crop.extent(), (Rect{1, 0, 1, 2}));
  // The first eight floats are the top row, y = 1. Pixel x = 0 was cropped away and reads as
  // transparent black, and x = 1 is still green.
  auto c = renderRaw(crop, Rect{0, 0, 2, 2});
  EXPECT_EQ(std::vector<float>(c.begin(), c.begin() + 8), (std::vector<float>{0, 0, 0, 0, 0, 1, 0, 1}));

  Image clamp = img.clampedToExtent();
  EXPECT_TRUE(clamp.extent().isInfinite());
  auto k = renderRaw(clamp, Rect{-2, -1, 6, 4});  // rows top first: y = 2, 1, 0, -1
  // Picks a pixel by its column and row in the rendered 6 × 4 buffer, not by image coordinates.
  // The buffer starts at x = -2 with y = 2 on top, so px(2, 2) is image pixel (0, 0).
  auto px = [&](int x, int yTop) { return std::vector<float>(k.begin() + (yTop * 6 + x) * 4, k.begin() + (yTop * 6 + x) * 4 + 4); };
  EXPECT_EQ(px(0, 0), (std::vector<float>{1, 0, 0, 1}));  // far top-left: red
  EXPECT_EQ(px(5, 0), (std::vector<float>{0, 1, 0, 1}));  // far top-right: green
  EXPECT_EQ(px(0, 3), (std::vector<float>{0, 0, 1, 1}));  // far bottom-left: blue
  EXPECT_EQ(px(5, 3), (std::vector<float>{1, 1, 1, 1}));  // far bottom-right: white
  EXPECT_EQ(px(2, 2), (std::vector<float>{0, 0, 1, 1}));  // inside: blue at (0, 0)
  // Clamp, then crop back: the picture itself.
  EXPECT_EQ(renderRaw(clamp.cropped(img.extent()), Rect{0, 0, 2, 2}), v);
}

TEST(ImageOps, TransformsResampleBilinearlyAroundPixelCentres) {
  std::vector<float> v = {0, 0, 0, 1, 1, 1, 1, 1};  // 2 × 1: black, white
  Image img = floats(2, 1, v);
  // Whole-pixel moves are exact views.
  Image moved = img.transformed(Affine::translation(3, 1));
  EXPECT_EQ(moved.extent(), (Rect{3, 1, 2, 1}));
  EXPECT_EQ(renderRaw(moved, Rect{3, 1, 2, 1}), v);
  // Half a pixel: the average of neighbours; the outside counts as transparent.
  Image half = img.transformed(Affine::translation(0.5, 0));
  EXPECT_EQ(half.extent(), (Rect{0.5, 0, 2, 1}));
  // Output centres map back by half a pixel. Centre 0.5 comes from 0.0, midway between the outside
  // and the black pixel, giving red 0 and alpha 0.5. Centre 1.5 comes from 1.0, midway between
  // black and white, giving 0.5 with full alpha.
  auto h = renderRaw(half, Rect{0, 0, 3, 1});
  EXPECT_FLOAT_EQ(h[0], 0.0f);
  EXPECT_FLOAT_EQ(h[3], 0.5f);  // half black pixel, half outside
  EXPECT_FLOAT_EQ(h[4], 0.5f);
  EXPECT_FLOAT_EQ(h[7], 1.0f);
  EXPECT_FLOAT_EQ(h[8], 0.5f);
  // Scale by 2: pixel centres land between the source centres.
  auto s = renderRaw(img.transformed(Affine::scale(2, 1)), Rect{0, 0, 4, 1});
  EXPECT_FLOAT_EQ(s[0 * 4], 0.0f);
  EXPECT_FLOAT_EQ(s[1 * 4], 0.25f);
  EXPECT_FLOAT_EQ(s[2 * 4], 0.75f);
  EXPECT_FLOAT_EQ(s[3 * 4], 0.75f);  // the outside (transparent) weighs in at the edge
  EXPECT_FLOAT_EQ(s[3 * 4 + 3], 0.75f);
  // A 90° turn about the origin sends the row to a column at x < 0.
  Image turned = img.transformed(Affine::rotation(M_PI / 2));
  // The turn is computed from a rounded value of pi, so the extent and the pixels are compared
  // with a small tolerance rather than exactly.
  EXPECT_NEAR(turned.extent().x, -1, 1e-9);
  auto t = renderRaw(turned, Rect{-1, 0, 1, 2});  // top first: white (y = 1), black (y = 0)
  EXPECT_NEAR(t[0], 1.0f, 1e-5);
  EXPECT_NEAR(t[4], 0.0f, 1e-5);
  EXPECT_NEAR(t[7], 1.0f, 1e-5);
}

TEST(ImageOps, SourceOverComposite) {
  Image top = floats(1, 1, {0.25f, 0, 0, 0.5f});
  Image bottom = Image::color(Vec4{0, 0.5, 1, 1});
  // Colours are premultiplied, so each channel is top + bottom × (1 - top alpha). Green gives 0 +
  // 0.5 × 0.5 = 0.25 and alpha gives 0.5 + 1 × 0.5 = 1. The second pixel lies outside the top
  // image and shows the bottom alone.
  auto c = renderRaw(top.composited(bottom), Rect{0, 0, 2, 1});
  EXPECT_EQ(std::vector<float>(c.begin(), c.begin() + 4), (std::vector<float>{0.25f, 0.25f, 0.5f, 1}));
  EXPECT_EQ(std::vector<float>(c.begin() + 4, c.end()), (std::vector<float>{0, 0.5f, 1, 1}));
  EXPECT_TRUE(top.composited(bottom).extent().isInfinite());
}

TEST(ImageOps, DegenerateExtentsNeverBreakARender) {
  double nan = std::numeric_limits<double>::quiet_NaN();
  double inf = std::numeric_limits<double>::infinity();
  Image base = floats(2, 2, std::vector<float>(16, 1.0f));
  // The entries put NaN, infinity, overflow, underflow and enormous finite sizes through crops,
  // transforms, blurs and colours. Huge finite values matter as much as infinite ones, since they
  // can overflow only later, when an edge is computed or a coordinate is converted to an integer.
  std::vector<Image> odd = {
      Image(),
      base.cropped(Rect{nan, 0, 1, 1}),
      base.cropped(Rect{0, 0, inf, inf}),
      base.cropped(Rect{1e300, 1e300, 1e300, 1e300}),
      base.transformed(Affine{nan, 0, 0, 1, 0, 0}),
      base.transformed(Affine{1e300, 0, 0, 1e300, 0, 0}),
      base.transformed(Affine::translation(1e20, -1e20)),
      base.transformed(Affine::scale(1e-300, 1e-300)),
      base.transformed(Affine{1e308, 0, -1e308, 1, 0, 0}.inverted()),  // inverse overflows to inf − inf
      base.clampedToExtent().transformed(Affine::scale(1e-200, 1e200)),
      base.gaussianBlurred(1e30),
      base.gaussianBlurred(nan),
      Image::color(Vec4{nan, inf, -inf, 1}).cropped(Rect::infinite()),
      base.clampedToExtent().gaussianBlurred(3).cropped(Rect{-1e9, -1e9, 2e9, 2e9}),
  };
  // Only the buffer sizes are checked, because the point is that each render returns; no
  // particular pixel values are promised for such input. One rectangle lies near the origin and
  // the other far away from it.
  for (const Image& img : odd) {
    auto px = renderRaw(img, Rect{-1, -1, 4, 4});
    EXPECT_EQ(px.size(), 64u);
    auto px8 = render8(img, Rect{1e6, -1e6, 3, 3});
    EXPECT_EQ(px8.size(), 36u);
  }
  // Bad destinations are refused, not written.
  std::vector<uint8_t> buf(16);
  // The refusals cover, in turn, an infinite rectangle, a NaN width, a rectangle wider than the
  // bitmap, an origin off the pixel grid, and a row of 4 bytes where two pixels need 8.
  EXPECT_FALSE(Context::shared().render(base, Rect::infinite(), BitmapView{buf.data(), 2, 2, 8}));
  EXPECT_FALSE(Context::shared().render(base, Rect{0, 0, nan, 2}, BitmapView{buf.data(), 2, 2, 8}));
  EXPECT_FALSE(Context::shared().render(base, Rect{0, 0, 3, 2}, BitmapView{buf.data(), 2, 2, 8}));
  EXPECT_FALSE(Context::shared().render(base, Rect{0.5, 0, 2, 2}, BitmapView{buf.data(), 2, 2, 8}));
  EXPECT_FALSE(Context::shared().render(base, Rect{0, 0, 2, 2}, BitmapView{buf.data(), 2, 2, 4}));
  EXPECT_TRUE(Image::fromPixels(BitmapView{nullptr, 2, 2, 8}, nullptr).isEmpty());
  EXPECT_TRUE(Image::fromPixels(BitmapView{buf.data(), -2, 2, 8}, nullptr).isEmpty());
}

TEST(ImageCodec, UndecodableInputGivesNothing) {
  std::vector<uint8_t> junk = {0x89, 'P', 'N', 'G', 1, 2, 3, 4, 5};
  EXPECT_FALSE(Image::fromEncoded(junk).has_value());
  EXPECT_FALSE(Image::fromEncoded({}).has_value());
  // A JPEG start marker followed by an APP1 segment that claims 65535 bytes while only two follow
  // its length field. A parser that trusted the length would read past the end.
  std::vector<uint8_t> truncatedJpeg = {0xFF, 0xD8, 0xFF, 0xE1, 0xFF, 0xFF, 'E', 'x'};
  EXPECT_FALSE(Image::fromEncoded(truncatedJpeg).has_value());
  EXPECT_FALSE(Image::fromFile("/nonexistent/none.png").has_value());
  auto bad = outDir() / "bad.jpg";
  // The stream is a temporary, so it is flushed and closed at the end of this statement, before
  // fromFile opens the path.
  std::ofstream(bad) << "not a picture";
  EXPECT_FALSE(Image::fromFile(bad).has_value());
}

TEST(ImageCodec, PngKeepsStraightAlphaAndJpegDecodes) {
  Image img = bgra(4, 3, [](int x, int y) {
    return std::array<uint8_t, 4>{uint8_t(x * 60), uint8_t(y * 100), 200, uint8_t(x == 0 ? 128 : 255)};
  }, ColorTag::sRGB, false);
  auto png = outDir() / "alpha.png";
  ASSERT_TRUE(Context::shared().writePNG(img, Rect{0, 0, 4, 3}, png));
  auto back = Image::fromFile(png);
  ASSERT_TRUE(back);
  EXPECT_EQ(back->extent(), (Rect{0, 0, 4, 3}));
  EXPECT_EQ(render8(*back, Rect{0, 0, 4, 3}, PixelFormat::BGRA8, false),
            render8(img, Rect{0, 0, 4, 3}, PixelFormat::BGRA8, false));
  EXPECT_FALSE(Context::shared().writePNG(img, Rect{0, 0, 4, 3}, "/nonexistent/dir/x.png"));
  // No file with a longer name built around alpha.png may remain after the writes. The dots on
  // both sides of the search text keep alpha.png itself from matching.
  for (auto& e : std::filesystem::directory_iterator(outDir()))
    EXPECT_EQ(e.path().filename().string().find(".alpha.png."), std::string::npos);

  Image grey = Image::color(Vec4{0.2, 0.2, 0.2, 1}).cropped(Rect{0, 0, 16, 8});
  auto jpg = outDir() / "grey.jpg";
  ASSERT_TRUE(Context::shared().writeJPEG(grey, Rect{0, 0, 16, 8}, jpg, 95));
  auto j = Image::fromFile(jpg);
  ASSERT_TRUE(j);
  EXPECT_EQ(j->extent(), (Rect{0, 0, 16, 8}));
  auto px = render8(*j, Rect{0, 0, 16, 8});
  auto ref = render8(grey, Rect{0, 0, 16, 8});
  // JPEG is lossy, so the grey may move by two levels. The reference comes from rendering the
  // source image, which avoids hard-coding the encoded value of 0.2.
  EXPECT_NEAR(px[0], ref[0], 2);
}

TEST(ImageCodec, ExifOrientationIsApplied) {
  // A 2 × 1 JPEG (left black, right white) tagged "rotate 90° clockwise" reads as 1 × 2.
  Image img = bgra(16, 8, [](int x, int) {
    // Each half is 8 pixels wide, the size of a JPEG block, so the black and white edge falls
    // between blocks and hardly blurs either side.
    uint8_t v = x < 8 ? 0 : 255;
    return std::array<uint8_t, 4>{v, v, v, 255};
  });
  auto bytes = Context::shared().encodeJPEG(img, Rect{0, 0, 16, 8}, 95);
  ASSERT_TRUE(bytes);
  // APP1 Exif with IFD0 holding one entry: orientation = 6.
  std::vector<uint8_t> app1 = {0xFF, 0xE1, 0, 0, 'E', 'x', 'i', 'f', 0, 0, 'M', 'M', 0, 42, 0, 0, 0, 8,
                               0, 1, 0x01, 0x12, 0, 3, 0, 0, 0, 1, 0, 6, 0, 0, 0, 0, 0, 0};
  // The segment length is big-endian and counts its own two bytes but not the marker. The array
  // has 36 bytes, so the length is 34, stored as 0 and 34.
  app1[2] = uint8_t((app1.size() - 2) >> 8);
  app1[3] = uint8_t(app1.size() - 2);
  // The first two bytes are the start-of-image marker, which must stay in front. The Exif segment
  // goes straight after it, before the rest of the encoded stream.
  std::vector<uint8_t> tagged(bytes->begin(), bytes->begin() + 2);
  tagged.insert(tagged.end(), app1.begin(), app1.end());
  tagged.insert(tagged.end(), bytes->begin() + 2, bytes->end());
  auto j = Image::fromEncoded(tagged);
  ASSERT_TRUE(j);
  EXPECT_EQ(j->extent(), (Rect{0, 0, 8, 16}));
  auto px = render8(*j, Rect{0, 0, 8, 16});
  EXPECT_LT(px[0], 30);                       // top row: was the left (black) half
  EXPECT_GT(px[(15 * 8) * 4], 225);           // bottom row: the white half
}

namespace {
// A span holds s.n pixels of four floats, so the copy length is s.n * 4.
void identityBody(const tavelin::gfx::ColorSpan& s) { std::copy(s.in[0], s.in[0] + s.n * 4, s.out); }
}  // namespace

TEST(ImageRoundTrip, DirectByteCopyAgreesWithTheFullConversion) {
  // A plain source rendered to 8 bits skips the float path; a pass-through kernel forces it.
  for (bool premultiplied : {true, false})
    for (int alpha : {255, 254, 128, 3, 0}) {
      Image img = bgra(256, 2, [&](int x, int y) {
        // Premultiplied colour must not exceed alpha, so the ramp is scaled down: x = 200 at alpha
        // 128 gives 25600 / 255, truncated to 100. Straight colour keeps the full ramp at any
        // alpha.
        uint8_t a = uint8_t(alpha), c = uint8_t(premultiplied ? x * alpha / 255 : x);
        return std::array<uint8_t, 4>{c, uint8_t(y ? c : 0), uint8_t(premultiplied ? (255 - x) * alpha / 255 : 255 - x), a};
      }, ColorTag::sRGB, premultiplied);
      Arg args[] = {img};
      Image slow = *apply(ColorKernel{"id", identityBody, "i"}, img.extent(), args);
      for (PixelFormat f : {PixelFormat::BGRA8, PixelFormat::RGBA8}) {
        auto fast = render8(img, Rect{0, 0, 256, 2}, f, premultiplied);
        auto full = render8(slow, Rect{0, 0, 256, 2}, f, premultiplied);
        ASSERT_EQ(fast.size(), full.size());
        for (size_t i = 0; i < fast.size(); ++i) {
          // Straight colour under alpha 0 carries nothing; elsewhere one level at most.
          if (alpha == 0 && !premultiplied) break;
          // Opaque pixels must match exactly, as alpha then changes nothing. With partial alpha
          // the two paths may round differently, which is allowed to cost one level.
          int tolerance = alpha == 255 ? 0 : 1;
          ASSERT_LE(std::abs(int(fast[i]) - int(full[i])), tolerance)
              << "alpha " << alpha << " premultiplied " << premultiplied << " at " << i;
        }
      }
    }
}

TEST(SRGBCurves, TableCurvesFollowTheExactCurve) {
  const auto& t = tavelin::gfx::SRGBTables::get();
  // Steps are much finer within 0.01 of zero, where the encoding curve is steepest and changes
  // from its linear piece to the power law. The range also covers negative values and values far
  // above white.
  for (double v = -2; v < 40; v += v < 0.01 && v > -0.01 ? 1.7e-6 : 3.1e-4) {
    float f = float(v);
    // The tolerance has a fixed part for results near zero and a relative part for large ones. The
    // absolute value keeps it from shrinking for negative input.
    ASSERT_NEAR(t.encodeFast(f), srgbEncode(f), 2e-5 + 1e-5 * std::fabs(srgbEncode(f))) << v;
    ASSERT_NEAR(t.decodeFast(f), srgbDecode(f), 2e-6 + 1e-5 * std::fabs(srgbDecode(f))) << v;
  }
}

TEST(ImageOps, TransformsMatchAPlainBilinearSample) {
  const int w = 7, h = 5;
  std::vector<float> v(size_t(w) * h * 4);
  // Since 37 leaves 4 modulo 11, neighbouring floats always differ: the sequence starts 0, 0.4,
  // 0.8, 0.1. Swapped channels, rows or columns therefore show up as wrong values.
  for (size_t i = 0; i < v.size(); ++i) v[i] = float((i * 37) % 11) / 10.0f;
  Image img = floats(w, h, v);
  // Pixel (x, y) of the picture, y up; transparent outside.
  bool clampReads = false;
  // Reference read for the expected values. It captures clampReads by reference, so the loop below
  // switches its edge rule for each case.
  auto at = [&](int x, int y, int c) -> double {
    if (clampReads) {
      x = std::clamp(x, 0, w - 1);
      y = std::clamp(y, 0, h - 1);
    }
    if (x < 0 || y < 0 || x >= w || y >= h) return 0;
    // Memory starts with the top row, so y is flipped: x = 2, y = 0, channel 1 reads index (4 × 7
    // + 2) × 4 + 1 = 121.
    return v[(size_t(h - 1 - y) * w + size_t(x)) * 4 + size_t(c)];
  };
  // Plain scales and moves take the separable path, with the clamp folded into their reads.
  struct Case {
    Affine t;
    bool clamped;
  };
  const Case cases[] = {
      {Affine::rotation(0.3).then(Affine::translation(2.25, -1.5)), false},
      {Affine{0.8, 0.4, -0.5, 1.1, 3.3, 0.7}, false},
      {Affine::scale(1.7, 0.6), false},
      {Affine::scale(0.5, 0.5), false},
      {Affine::scale(2, 3).then(Affine::translation(-1.25, 0.5)), false},
      {Affine::scale(0.5, 0.5), true},
      {Affine::scale(1.0 / 3, 0.25).then(Affine::translation(0.5, 0)), true},
      {Affine::scale(2.5, 1.3).then(Affine::translation(-3, 2)), true},
      {Affine::scale(2, 0.5).then(Affine::translation(-3.5, 1.25)), true},
      {Affine::translation(0.3, -0.7), true},
  };
  for (const auto& [t, clamped] : cases) {
    SCOPED_TRACE(testing::Message() << "scale " << t.a << " × " << t.d << (clamped ? ", clamped" : ""));
    Image out = (clamped ? img.clampedToExtent() : img).transformed(t);
    // A clamped picture is infinite: look at it a little beyond the input.
    if (clamped) out = out.cropped(t.apply(Rect{-2, -2, w + 4.0, h + 4.0}));
    clampReads = clamped;
    Rect r = out.extent().integral();
    auto px = renderRaw(out, r);
    Affine inv = t.inverted();
    for (int yy = 0; yy < int(r.height); ++yy)
      for (int x = 0; x < int(r.width); ++x) {
        // Takes the centre of the output pixel back into the source. Row yy counts from the top of
        // the buffer, hence the subtraction from the rectangle's upper edge.
        Point q = inv.apply(Point{r.x + x + 0.5, r.y + r.height - 1 - yy + 0.5});
        // Subtracting a half puts source centres on whole numbers. At scale 0.5, output centre 0.5
        // maps to 1.0 and then 0.5, so pixels 0 and 1 weigh equally.
        double fx = q.x - 0.5, fy = q.y - 0.5;
        // Rounding must go down, not towards zero: -0.3 belongs between pixels -1 and 0 with
        // weight 0.7 on pixel 0.
        int ix = int(std::floor(fx)), iy = int(std::floor(fy));
        double ax = fx - ix, ay = fy - iy;
        for (int c = 0; c < 4; ++c) {
          double want = (at(ix, iy, c) * (1 - ax) + at(ix + 1, iy, c) * ax) * (1 - ay) +
                        (at(ix, iy + 1, c) * (1 - ax) + at(ix + 1, iy + 1, c) * ax) * ay;
          ASSERT_NEAR(px[(size_t(yy) * size_t(r.width) + size_t(x)) * 4 + size_t(c)], want, 1e-4)
              << "x " << x << " row " << yy;
        }
      }
  }
}

TEST(ImageCodec, GreyPngWithAlphaKeepsItsAlpha) {
  // A 2 × 1 grey + alpha PNG made by hand: (200, 255) and (100, 128), straight.
  auto chunk = [](std::vector<uint8_t>& out, const char* type, const std::vector<uint8_t>& data) {
    uint32_t n = uint32_t(data.size());
    for (int s = 24; s >= 0; s -= 8) out.push_back(uint8_t(n >> s));
    std::vector<uint8_t> body(type, type + 4);
    body.insert(body.end(), data.begin(), data.end());
    out.insert(out.end(), body.begin(), body.end());
    uint32_t crc = uint32_t(crc32(0, body.data(), uInt(body.size())));
    for (int s = 24; s >= 0; s -= 8) out.push_back(uint8_t(crc >> s));
  };
  std::vector<uint8_t> png = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1A, '\n'};
  // The header says width 2, height 1, 8 bits per sample and colour type 4, which is grey with
  // alpha.
  chunk(png, "IHDR", {0, 0, 0, 2, 0, 0, 0, 1, 8, 4, 0, 0, 0});
  std::vector<uint8_t> raw = {0, 200, 255, 100, 128};  // filter byte, then the row
  std::vector<uint8_t> z(compressBound(uLong(raw.size())));
  uLongf zn = uLongf(z.size());
  ASSERT_EQ(compress(z.data(), &zn, raw.data(), uLong(raw.size())), Z_OK);
  // compressBound gives a worst-case size and compress stores the real one in zn. Without the
  // trim, unused bytes would end up in the IDAT chunk.
  z.resize(zn);
  chunk(png, "IDAT", z);
  chunk(png, "IEND", {});
  auto img = Image::fromEncoded(png);
  ASSERT_TRUE(img);
  EXPECT_EQ(img->extent(), (Rect{0, 0, 2, 1}));
  auto px = render8(*img, Rect{0, 0, 2, 1}, PixelFormat::BGRA8, false);
  EXPECT_EQ((std::vector<uint8_t>(px.begin(), px.begin() + 4)), (std::vector<uint8_t>{200, 200, 200, 255}));
  EXPECT_EQ(px[7], 128);
  // At alpha 128 the grey may lose a level to rounding when it is multiplied by alpha and divided
  // again, while the opaque pixel above must be exact.
  EXPECT_NEAR(px[4], 100, 1);
}
