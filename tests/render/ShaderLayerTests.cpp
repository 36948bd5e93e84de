// The shader layer over the picture engine with the kernel library present: the working space,
// what each kind hands its kernel, the glyph atlas, the noise texture, bad parameters, and
// pictures that come out the same however they are rendered.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <limits>
#include <string>

#include "model/AsciiCharsets.h"
#include "model/FXCatalogue.h"
#include "platform/gfx/Context.h"
#include "platform/gfx/KernelLibrary.h"
#include "render/GlyphAtlas.h"
#include "render/ShaderLayer.h"
#include "tests/render/ShaderSupport.h"

namespace tavelin {
namespace {

using gfx::Image;
using gfx::Rect;
using gfx::Vec4;
using namespace testing;

// Kinds the every-kind loops below run through. The list is written by hand and not taken from the
// catalogue, so a new shader kind goes untested in those loops until it is added here.
constexpr LayerKind kKinds[] = {LayerKind::papel, LayerKind::cristal, LayerKind::agua,  LayerKind::tramado,
                                LayerKind::semitono, LayerKind::cmyk, LayerKind::lente, LayerKind::ascii,
                                LayerKind::crt,    LayerKind::pixel};

// A plain colour alone has no finite extent, so the crop is what gives the picture its size, with
// its corner at the origin.
Image flat(double w, double h, const Vec4& c = {0.3, 0.4, 0.5, 1}) { return Image::color(c).cropped({0, 0, w, h}); }

// Working-space floats of a picture over `r`, top row first.
std::vector<float> floats(const Image& img, const Rect& r) {
  // Asked for raw, so the values skip the sRGB encoding and can be compared exactly. Four floats
  // make a pixel: channel c of pixel i is at i * 4 + c.
  auto bytes = gfx::Context::shared().renderToBytes(img, r, gfx::PixelFormat::RGBAf, gfx::ColorTag::raw);
  // A failed render gives an empty vector. A loop over it would run zero times and pass, which is
  // why tests assert the size or non-emptiness before such loops.
  if (!bytes) return {};
  std::vector<float> out(bytes->size() / sizeof(float));
  // Copied rather than cast, because the buffer holds bytes and reading it through a float pointer
  // would break aliasing rules.
  std::memcpy(out.data(), bytes->data(), bytes->size());
  return out;
}

// Both at() and std::get throw, so an argument that moved or changed type fails the test instead
// of yielding a wrong vector.
Vec4 vec(const ShaderCall& c, size_t i) { return std::get<Vec4>(c.args.at(i)); }
bool same(const Vec4& a, const Vec4& b) { return a.x == b.x && a.y == b.y && a.z == b.z && a.w == b.w; }

// The kind must have a catalogue entry, since the spec is dereferenced unchecked.
FXValues merged(LayerKind kind, const FXValues& over = {}) {
  FXValues v = fxSpec(kind)->defaults;
  // Plain insert would keep the default wherever the key already exists; the override has to win.
  for (const auto& [k, x] : over) v.insert_or_assign(k, x);
  return v;
}

TEST(ShaderLayer, WorkingSpaceCapsTheLongSideAndKeepsTheExtent) {
  auto ws = shaderWorkspace({0, 0, 3840, 2160}, std::nullopt);
  ASSERT_TRUE(ws);
  EXPECT_EQ(ws->s, 0.5);
  EXPECT_EQ(ws->w, 1920);
  EXPECT_EQ(ws->h, 1080);
  // The unit matches twice the working height over 1000: 2 · 1080 / 1000 = 2.16. It follows the
  // capped size, not the 2160 of the picture.
  EXPECT_NEAR(ws->u, 2.16, 1e-12);
  ws = shaderWorkspace({0, 0, 1280, 720}, std::nullopt);
  ASSERT_TRUE(ws);
  EXPECT_EQ(ws->s, 1);
  EXPECT_EQ(ws->w, 1280);
  EXPECT_EQ(ws->h, 720);
  ws = shaderWorkspace({0, 0, 1080, 1920}, 3.0);
  ASSERT_TRUE(ws);
  // A unit passed in replaces the one worked out from the size.
  EXPECT_EQ(ws->u, 3.0);
  // A side of one pixel, an infinite rectangle and a NaN side have no working space; callers must
  // be ready for the empty optional.
  EXPECT_FALSE(shaderWorkspace({0, 0, 1000, 1}, std::nullopt));
  EXPECT_FALSE(shaderWorkspace(Rect::infinite(), std::nullopt));
  EXPECT_FALSE(shaderWorkspace({0, 0, NAN, 100}, std::nullopt));

  // Moved off the origin and twice the working size, so the extent survives only if both the scale
  // of 0.5 and the offset are undone on the way out.
  const Image big = flat(3840, 2160).transformed(gfx::Affine::translation(-100, 50));
  for (LayerKind kind : kKinds) EXPECT_EQ(applyShaderLayer(kind, big, {}, std::nullopt, 0).extent(), big.extent());
}

// Compares recipes, not pixels: the very picture handed in must come back, and an infinite plane
// or an empty image could not sensibly be compared by rendering.
TEST(ShaderLayer, PicturesWithoutAWorkingSpacePassThrough) {
  const Image line = flat(1000, 1);
  const Image plane = Image::color({0.2, 0.3, 0.4, 1});
  const Image empty;
  for (LayerKind kind : kKinds) {
    EXPECT_TRUE(applyShaderLayer(kind, line, {}, std::nullopt, 0).sameRecipe(line));
    EXPECT_TRUE(applyShaderLayer(kind, plane, {}, std::nullopt, 0).sameRecipe(plane));
    EXPECT_TRUE(applyShaderLayer(kind, empty, {}, std::nullopt, 0).sameRecipe(empty));
  }
  // Kinds without a catalogue entry are not shaders.
  const Image pic = flat(64, 64);
  EXPECT_TRUE(applyShaderLayer(LayerKind::grano, pic, {}, std::nullopt, 0).sameRecipe(pic));
  EXPECT_FALSE(shaderCall(LayerKind::banknote, pic, {}, {0, 0, 64, 64}, 0, 1));
}

TEST(ShaderLayer, ArgumentsFollowTheUnitTimeAndClamps) {
  const Rect r1080{0, 0, 1920, 1080};
  const Image pic = flat(1920, 1080);
  const double u = shaderWorkspace(r1080, std::nullopt)->u;

  auto dither = shaderCall(LayerKind::tramado, pic, merged(LayerKind::tramado, {{"size", 2}}), r1080, 0, u);
  ASSERT_TRUE(dither);
  EXPECT_STREQ(dither->kernel.name, "ps_dither");
  // The size is multiplied by the unit, 2 · 2.16 = 4.32.
  EXPECT_NEAR(vec(*dither, 5).y, 4.32, 1e-12);

  FXValues water = merged(LayerKind::agua, {{"speed", 0.5}});
  auto withSpeed = shaderCall(LayerKind::agua, pic, water, r1080, 10, u);
  ASSERT_TRUE(withSpeed);
  // The water's time is the clock times its speed: 10 · 0.5 = 5.
  EXPECT_EQ(vec(*withSpeed, 5).z, 5);
  // Erased after merging, because merged() would put the catalogue's default speed back. Without
  // the key the clock passes through unscaled.
  water.erase("speed");
  EXPECT_EQ(vec(*shaderCall(LayerKind::agua, pic, water, r1080, 10, u), 5).z, 10);

  auto crt = shaderCall(LayerKind::crt, pic, merged(LayerKind::crt, {{"lineSize", 0.5}}), r1080, 0, u);
  ASSERT_TRUE(crt);
  EXPECT_EQ(vec(*crt, 3).x, 1);                   // 0.5 · 1.08 is raised to one pixel
  EXPECT_NEAR(vec(*crt, 3).y, 1.2 * 1.08, 1e-12);  // maskSize

  auto pixel = shaderCall(LayerKind::pixel, pic, merged(LayerKind::pixel, {{"size", 14}}), r1080, 0, u);
  ASSERT_TRUE(pixel);
  // Blocks scale with the height over 1000, not with the unit: 14 · 1080 / 1000 = 15.12.
  EXPECT_NEAR(vec(*pixel, 2).x, 15.12, 1e-12);
  EXPECT_EQ(pixel->rule, ShaderRoi::cells);

  // Each kind's kernel name, argument count and rule.
  const struct {
    LayerKind kind;
    const char* kernel;
    // Length of the kernel's argument list, images included. Arguments are matched by position, so
    // adding or moving one also shifts the indices used with vec() in these tests.
    size_t args;
    ShaderRoi rule;
  } table[] = {{LayerKind::papel, "ps_paper", 11, ShaderRoi::noise},      {LayerKind::cristal, "ps_fluted", 10, ShaderRoi::whole},
               {LayerKind::agua, "ps_water", 6, ShaderRoi::whole},        {LayerKind::tramado, "ps_dither", 7, ShaderRoi::whole},
               {LayerKind::semitono, "ps_halftone", 7, ShaderRoi::whole}, {LayerKind::cmyk, "ps_cmyk", 12, ShaderRoi::noise},
               {LayerKind::lente, "ps_lens", 7, ShaderRoi::whole},        {LayerKind::ascii, "rt_ascii", 8, ShaderRoi::cellsAndAtlas},
               {LayerKind::crt, "rt_crt", 4, ShaderRoi::whole},           {LayerKind::pixel, "rt_pixel", 3, ShaderRoi::cells}};
  for (const auto& row : table) {
    auto call = shaderCall(row.kind, pic, merged(row.kind), r1080, 0, u);
    ASSERT_TRUE(call) << row.kernel;
    EXPECT_STREQ(call->kernel.name, row.kernel);
    EXPECT_EQ(call->args.size(), row.args) << row.kernel;
    EXPECT_EQ(call->rule, row.rule) << row.kernel;
    EXPECT_EQ(call->extent, r1080);
    // The extent vector normally follows the source picture at index 1. The two kinds under the
    // noise rule carry it at index 2, and the two cell-based kinds are left out of this check.
    if (row.kind != LayerKind::ascii && row.kind != LayerKind::pixel) {
      EXPECT_TRUE(same(vec(*call, row.kind == LayerKind::papel || row.kind == LayerKind::cmyk ? 2 : 1), {0, 0, 1920, 1080}));
    }
  }
  // The unit reaches only the fluted glass and the dither; the time only the water.
  EXPECT_EQ(vec(*shaderCall(LayerKind::cristal, pic, merged(LayerKind::cristal), r1080, 0, 7.5), 7).w, 7.5);
}

TEST(ShaderLayer, RegionsOfInterestAreFixedRectangles) {
  const Rect r{0, 0, 640, 360};
  const Image pic = flat(640, 360);
  // A small area well inside the picture. The answers below do not shrink to it: a request for a
  // few output pixels still asks for the same fixed input rectangle.
  const Rect asked{100, 100, 10, 10};
  auto paper = shaderCall(LayerKind::papel, pic, merged(LayerKind::papel), r, 0, 0.72);
  EXPECT_EQ(paper->roi(0, asked), r);
  // Input 1 is the 128-pixel noise square, asked for with two pixels around it: 128 + 2 · 2 = 132.
  EXPECT_EQ(paper->roi(1, asked), (Rect{-2, -2, 132, 132}));
  auto lens = shaderCall(LayerKind::lente, pic, merged(LayerKind::lente), r, 0, 0.72);
  EXPECT_EQ(lens->roi(0, asked), r);

  // size 14 · 0.36 = 5.04-pixel blocks: 126 × 71 cells, asked for with a pixel around them.
  auto pixel = shaderCall(LayerKind::pixel, pic, merged(LayerKind::pixel), r, 0, 0.72);
  // 640 / 5.04 = 126.98 and 360 / 5.04 = 71.4 are rounded down, then the border adds two to each:
  // 128 × 73.
  EXPECT_EQ(pixel->roi(0, asked), (Rect{-1, -1, 128, 73}));
  auto ascii = shaderCall(LayerKind::ascii, pic, merged(LayerKind::ascii), r, 0, 0.72);
  const Glyphs::Atlas atlas = makeGlyphAtlas(asciiCharsets()[0].characters);
  EXPECT_EQ(ascii->roi(1, asked), atlas.image.extent());
  const Vec4 cell = vec(*ascii, 3);
  // Same rule as the pixel blocks, but the cell is read back from the call because its height
  // depends on the measured glyph.
  EXPECT_EQ(ascii->roi(0, asked), (Rect{-1, -1, std::floor(640 / cell.x) + 2, std::floor(360 / cell.y) + 2}));
}

TEST(ShaderLayer, AsciiPicksItsCharsetAndCellSize) {
  const Rect r{0, 0, 1500, 1000};
  const Image pic = flat(1500, 1000);
  // 1.9 must be cut down to row 1; rounding would pick row 2, whose count is 70. A size of 0 must
  // still give a cell with some width.
  auto call = shaderCall(LayerKind::ascii, pic, merged(LayerKind::ascii, {{"charset", 1.9}, {"size", 0}}), r, 0, 2);
  ASSERT_TRUE(call);
  const Vec4 cell = vec(*call, 3), glyph = vec(*call, 4);
  EXPECT_EQ(cell.z, 5);  // "bloques"
  EXPECT_EQ(cell.x, 2);
  // Cells keep the glyph's proportions, so the height follows from the width.
  EXPECT_NEAR(cell.y, 2 * glyph.y / glyph.x, 1e-12);
  // Rows outside the table land on the nearest row; so does a value that is not finite.
  EXPECT_EQ(vec(*shaderCall(LayerKind::ascii, pic, {{"charset", 9}}, r, 0, 2), 3).z, 4);
  // The z component is the number of characters in the chosen set, which identifies the row here:
  // 10 for row 0, 5 for row 1, 70 for row 2 and 4 for row 4.
  EXPECT_EQ(vec(*shaderCall(LayerKind::ascii, pic, {{"charset", -3}}, r, 0, 2), 3).z, 10);
  EXPECT_EQ(vec(*shaderCall(LayerKind::ascii, pic, {{"charset", NAN}}, r, 0, 2), 3).z, 10);
  EXPECT_EQ(vec(*shaderCall(LayerKind::ascii, pic, {{"charset", 2}}, r, 0, 2), 3).z, 70);
}

TEST(ShaderLayer, CrtBloomRunsOnlyAboveItsThreshold) {
  const Rect r{0, 0, 96, 64};
  const Image pic = shaderChart(96, 64);
  // Reads the picture handed to the kernel, not the kernel's output, so the scan lines and mask
  // cannot hide whether bloom was applied beforehand.
  auto source = [&](double bloom) {
    auto call = shaderCall(LayerKind::crt, pic, merged(LayerKind::crt, {{"bloom", bloom}}), r, 0, 0.128);
    return floats(std::get<Image>(call->args[0]), r);
  };
  const auto plain = floats(pic, r);
  // Exact equality: below the threshold the source must be left alone, not blurred by an invisible
  // amount.
  EXPECT_EQ(source(0.001), plain);
  EXPECT_NE(source(0.5), plain);
}

TEST(ShaderLayer, DownsampledCellsAndColourVectors) {
  const Image pic = shaderChart(1000, 500);
  // Partial cells are dropped: 1000 / 7 = 142.86 gives 142 and 500 / 7 = 71.4 gives 71.
  EXPECT_EQ(downsampleToCells(pic, 7, 7).extent(), (Rect{0, 0, 142, 71}));
  // Cells larger than the picture would round down to none, so the result is held at one by one.
  EXPECT_EQ(downsampleToCells(pic, 3000, 3000).extent(), (Rect{0, 0, 1, 1}));
  // The missing green reads as 0, while alpha is 1 even with no keys at all.
  EXPECT_TRUE(same(colorVector("ink", {{"ink.r", 0.5}, {"ink.b", 0.25}}), {0.5, 0, 0.25, 1}));
  EXPECT_TRUE(same(colorVector("ink", {}), {0, 0, 0, 1}));
}

TEST(ShaderLayer, TransparentPicturesComeBackOpaque) {
  const Image half = Image::color({0.1, 0.2, 0.3, 0.5}).cropped({0, 0, 64, 48});
  for (LayerKind kind : kKinds) {
    const auto px = floats(applyShaderLayer(kind, half, {}, std::nullopt, 1), {0, 0, 64, 48});
    ASSERT_EQ(px.size(), size_t(64 * 48 * 4));
    // Starts at 3 and steps by 4 to visit the alpha channel alone.
    for (size_t i = 3; i < px.size(); i += 4) ASSERT_EQ(px[i], 1) << rawValue(kind);
  }
}

// Stored looks may hold anything: every kind keeps its numbers finite before they reach a kernel,
// and draws finite pixels whatever its parameters are.
TEST(ShaderLayer, NonFiniteAndOutOfRangeParametersAreTamed) {
  const double inf = std::numeric_limits<double>::infinity();
  const Rect r{0, 0, 96, 64};
  const Image pic = shaderChart(96, 64);
  for (LayerKind kind : kKinds) {
    // The finite values matter too: 1e300 fits a double but overflows to infinity once narrowed to
    // float, and -7 is an ordinary number below zero, which no size can be.
    for (double bad : {double(NAN), inf, -inf, 1e300, -1e300, 1e12, -7.0}) {
      FXValues params = fxSpec(kind)->defaults;
      for (auto& [key, value] : params) value = bad;
      // The loop above reaches just the keys present in the defaults; this one is set whether or
      // not the kind lists it.
      params["charset"] = bad;
      // Time and unit are bad here as well, so clamping the parameters alone would not be enough.
      auto call = shaderCall(kind, pic, params, r, bad, bad);
      ASSERT_TRUE(call);
      for (const gfx::Arg& a : call->args) {
        if (const Vec4* v = std::get_if<Vec4>(&a)) {
          for (double x : {v->x, v->y, v->z, v->w}) ASSERT_TRUE(std::isfinite(x)) << rawValue(kind) << " " << bad;
        }
      }
      // The second half goes through the whole layer, where the unit comes from the picture's size
      // but the time is still bad.
      const auto px = floats(applyShaderLayer(kind, pic, params, std::nullopt, bad), r);
      ASSERT_EQ(px.size(), size_t(96 * 64 * 4)) << rawValue(kind);
      // The small allowance above 1 is for float rounding.
      for (float v : px) ASSERT_TRUE(std::isfinite(v) && v >= 0 && v <= 1.0001f) << rawValue(kind) << " " << bad;
    }
  }
}

// Every kind gives the same pixels whether the picture is rendered whole or a piece at a time.
TEST(ShaderLayer, PiecesOfARenderMatchTheWholeRender) {
  const Image pic = shaderPortrait().cropped({0, 0, 400, 300});
  const Rect whole{0, 0, 400, 300};
  for (LayerKind kind : kKinds) {
    const FXSpec* spec = fxSpec(kind);
    // One recipe with a fixed time serves all the renders below, so a difference can come only
    // from the region asked for.
    const Image out = applyShaderLayer(kind, pic, spec->presetValues(spec->presets.back().name), std::nullopt, 2.5);
    const auto all = floats(out, whole);
    ASSERT_FALSE(all.empty());
    // The bottom row, an interior block, the single top right corner pixel and the top band, with
    // y counted upwards. A kernel that measured from the requested region instead of the picture's
    // extent would shift its pattern in those away from the origin.
    for (const Rect& piece : {Rect{0, 0, 400, 1}, Rect{13, 70, 150, 130}, Rect{399, 299, 1, 1}, Rect{0, 200, 400, 100}}) {
      const auto part = floats(out, piece);
      ASSERT_EQ(part.size(), size_t(piece.width * piece.height * 4));
      // Mismatches are counted so a broken kind reports once per piece and not once per channel.
      int bad = 0;
      for (int y = 0; y < int(piece.height); ++y)
        for (int x = 0; x < int(piece.width) * 4; ++x) {
          // Rows come top first: piece row y is picture row (300 − piece.maxY) + y.
          const size_t row = size_t(300 - piece.maxY() + y);
          // For the piece at 13, 70 sized 150 × 130, maxY is 200, so its first row is picture row
          // 100 and its first float is (100 · 400 + 13) · 4. x already counts channels, so it is
          // added after the multiplication.
          const float want = all[(row * 400 + size_t(piece.x)) * 4 + size_t(x)];
          bad += part[size_t(y) * size_t(piece.width) * 4 + size_t(x)] != want;
        }
      EXPECT_EQ(bad, 0) << rawValue(kind) << " piece " << piece.x << "," << piece.y;
    }
  }
}

TEST(GlyphAtlas, BlocksAreDrawnAsSquarePatterns) {
  const Glyphs::Atlas atlas = makeGlyphAtlas(asciiCharsets()[1].characters);
  ASSERT_EQ(atlas.count, 5);
  const int cw = int(atlas.glyph.width), ch = int(atlas.glyph.height);
  EXPECT_GT(cw, 20);
  EXPECT_GT(ch, cw);
  // Glyphs lie side by side in one row without gaps, so glyph g starts at column g · cw.
  ASSERT_EQ(atlas.image.extent(), (Rect{0, 0, 5.0 * cw, double(ch)}));
  auto px = floats(atlas.image, atlas.image.extent());
  // Pixel (x, y) with y counted up from the bottom.
  auto at = [&](int x, int y) { return px[(size_t(ch - 1 - y) * size_t(5 * cw) + size_t(x)) * 4]; };
  // Lit pixels per glyph, used below to check that the shades grow denser along the strip.
  int lit[5] = {0, 0, 0, 0, 0};
  for (int g = 0; g < 5; ++g)
    for (int y = 0; y < ch; ++y)
      for (int x = 0; x < cw; ++x) lit[g] += at(g * cw + x, y) > 0.5f;
  EXPECT_EQ(lit[0], 0);        // the space
  EXPECT_EQ(lit[4], cw * ch);  // the full block
  for (int y = 0; y < ch; ++y)
    for (int x = 0; x < cw; ++x) {
      // Squares of four pixels: (0, 0) is white, (4, 0) sums to 1 and is black, (4, 4) sums to 2
      // and is white again.
      const bool white = ((y / 4) + (x / 4)) % 2 == 0;
      ASSERT_EQ(at(2 * cw + x, y), white ? 1.0f : 0.0f) << x << "," << y;  // "▒", white at the origin
      // Lit where both square indices are even, about a quarter of the cell; (4, 4), white in the
      // denser pattern, is dark here.
      ASSERT_EQ(at(cw + x, y), (y / 4) % 2 == 0 && (x / 4) % 2 == 0 ? 1.0f : 0.0f);  // "░"
    }
  EXPECT_LT(lit[1], lit[2]);
  EXPECT_LT(lit[2], lit[3]);
  // Cached: the same strip again.
  EXPECT_TRUE(makeGlyphAtlas(asciiCharsets()[1].characters).image.sameRecipe(atlas.image));
}

TEST(GlyphAtlas, TextGlyphsFillTheirCellsByDensity) {
  const Glyphs::Atlas atlas = makeGlyphAtlas(asciiCharsets()[0].characters);
  ASSERT_EQ(atlas.count, 10);
  const int cw = int(atlas.glyph.width), ch = int(atlas.glyph.height);
  auto px = floats(atlas.image, atlas.image.extent());
  // Sums the red channel over one glyph's columns. The row order does not affect a total, so there
  // is no flip as in the block test; 10 * cw is the strip's width and relies on the count asserted
  // above.
  auto ink = [&](int g) {
    double s = 0;
    for (int y = 0; y < ch; ++y)
      for (int x = 0; x < cw; ++x) s += px[(size_t(y) * size_t(10 * cw) + size_t(g * cw + x)) * 4];
    return s;
  };
  EXPECT_EQ(ink(0), 0);
  EXPECT_GT(ink(1), 0);           // "."
  // Asks for a wide margin rather than exact coverage, which would depend on the font.
  EXPECT_GT(ink(9), 3 * ink(1));  // "@"
  EXPECT_EQ(makeGlyphAtlas(asciiCharsets()[2].characters).count, 70);
  EXPECT_EQ(makeGlyphAtlas(asciiCharsets()[4].characters).count, 4);
}

TEST(GlyphAtlas, AStripThatCannotBeDrawnIsOneBlackCell) {
  // No characters, far too many for a strip, and two bytes that never occur in valid UTF-8.
  for (const std::string& text : {std::string(), std::string(1200, 'x'), std::string("\xff\xfe")}) {
    const Glyphs::Atlas a = makeGlyphAtlas(text);
    EXPECT_EQ(a.count, 1);
    // A one by one glyph, not an empty one, keeps the height-to-width ratio that sizes the ascii
    // cells defined.
    EXPECT_EQ(a.glyph.width, 1);
    EXPECT_EQ(a.glyph.height, 1);
    EXPECT_EQ(a.image.extent(), (Rect{0, 0, 1, 1}));
    // Black but opaque: the last value is alpha.
    EXPECT_EQ(floats(a.image, {0, 0, 1, 1}), (std::vector<float>{0, 0, 0, 1}));
    // Not kept: asking again draws again (and fails again).
    EXPECT_FALSE(makeGlyphAtlas(text).image.sameRecipe(a.image));
  }
}

TEST(PaperNoise, TheBundleTextureOrAFlatGreySquare) {
  const Image& tex = paperNoiseTexture();
  // This is what tells the loaded texture from the fallback: the grey square is bounded at 128 ×
  // 128 and would pass the mean check below as well.
  EXPECT_TRUE(tex.extent().isInfinite());  // clamped: its edge pixels repeat
  const auto px = floats(tex, {0, 0, 128, 128});
  double mean = 0;
  // Red alone stands for the brightness.
  for (size_t i = 0; i < px.size(); i += 4) mean += px[i];
  mean /= 128 * 128;
  EXPECT_NEAR(mean, 0.5, 0.02);

  const auto dir = std::filesystem::path(TAVELIN_TEST_OUTPUT) / "paper-noise";
  std::filesystem::create_directories(dir);
  { std::ofstream(dir / "broken.png") << "not a picture"; }
  // No path, a path with no file, and a file that does not decode must end in the same grey
  // square.
  for (const auto& file : {std::optional<std::filesystem::path>(), std::optional(dir / "missing.png"),
                           std::optional(dir / "broken.png")}) {
    const Image grey = loadPaperNoise(file);
    EXPECT_EQ(grey.extent(), (Rect{0, 0, 128, 128}));
    const auto g = floats(grey, {0, 0, 128, 128});
    EXPECT_EQ(g[0], 0.5f);
    // The blue of the last pixel, since size - 1 would be its alpha. With the first pixel's red it
    // checks both ends of the square.
    EXPECT_EQ(g[g.size() - 2], 0.5f);
  }
}

}  // namespace
}  // namespace tavelin
