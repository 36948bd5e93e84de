// Framing geometry without pictures: crop and output sizes, the transform, pan travel, text form.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "model/Framing.h"

namespace tavelin {
namespace {

constexpr double kInf = std::numeric_limits<double>::infinity();

gfx::Point map(const gfx::Affine& t, double x, double y) { return t.apply(gfx::Point{x, y}); }

// One side stays at the full source size and the other is cut to the aspect, then down to an even
// number: 1080 * 9 / 16 = 607.5 becomes 606, and 1920 / 2.39 = 803.3 becomes 802.
TEST(Framing, CropSizePerAspect) {
  struct Case {
    FrameAspect aspect;
    FrameSize size;
  };
  const Case cases[] = {{FrameAspect::libre, {1920, 1080}}, {FrameAspect::w16h9, {1920, 1080}},
                        {FrameAspect::w9h16, {606, 1080}},  {FrameAspect::w4h3, {1440, 1080}},
                        {FrameAspect::square, {1080, 1080}}, {FrameAspect::w4h5, {864, 1080}},
                        {FrameAspect::scope, {1920, 802}}};
  for (const Case& c : cases) {
    Framing f{.aspect = c.aspect};
    EXPECT_EQ(f.cropSize(1920, 1080), c.size) << rawValue(c.aspect);
  }
  // An odd number of quarter turns swaps the sides before cropping. Six turns reduce to two, so
  // the third case keeps its orientation and only loses the odd pixel on each side.
  EXPECT_EQ((Framing{.quarter = 1}.cropSize(1920, 1080)), (FrameSize{1080, 1920}));
  EXPECT_EQ((Framing{.quarter = -1}.cropSize(1920, 1080)), (FrameSize{1080, 1920}));
  EXPECT_EQ((Framing{.quarter = 6}.cropSize(1921, 1081)), (FrameSize{1920, 1080}));
  // Two is the smallest side, even when that exceeds the source, so an empty source still gives a
  // usable size.
  EXPECT_EQ(Framing{}.cropSize(1, 1), (FrameSize{2, 2}));
  EXPECT_EQ((Framing{.aspect = FrameAspect::square}.cropSize(0, 0)), (FrameSize{2, 2}));
  // Sizes without bounds never reach the even rounding as infinities or NaN.
  for (double bad : {kInf, -kInf, std::nan("")}) {
    for (FrameAspect a : allFrameAspects()) {
      const FrameSize s = Framing{.aspect = a}.cropSize(bad, 1080);
      EXPECT_TRUE(std::isfinite(s.width) && std::isfinite(s.height)) << rawValue(a);
      EXPECT_GE(s.width, 2);
      EXPECT_GE(s.height, 2);
    }
  }
}

TEST(Framing, OutputSizeAddsTheLetterboxBands) {
  // The bands fill the 2.39 picture up to 16:9, and 1920 * 9 / 16 = 1080. The 4:3 case shows that
  // the switch alone adds nothing to another aspect.
  EXPECT_EQ((Framing{.aspect = FrameAspect::scope, .letterbox = true}.outputSize(1920, 1080)),
            (FrameSize{1920, 1080}));
  EXPECT_EQ((Framing{.aspect = FrameAspect::scope}.outputSize(1920, 1080)), (FrameSize{1920, 802}));
  EXPECT_EQ((Framing{.aspect = FrameAspect::w4h3, .letterbox = true}.outputSize(1920, 1080)),
            (FrameSize{1440, 1080}));
}

TEST(Framing, IdentityTolerances) {
  EXPECT_TRUE(Framing::identity().isIdentity());
  EXPECT_TRUE(Framing{.zoom = 1.004}.isIdentity());
  EXPECT_FALSE(Framing{.zoom = 1.006}.isIdentity());
  // Letterbox does not count as a change to the picture, so it may be on in an identity framing.
  // The bands are added separately by letterbox().
  EXPECT_TRUE((Framing{.panX = 0.0009, .straighten = -0.04, .letterbox = true}.isIdentity()));
  // Turns are reduced modulo 4 before the test: 8 becomes 0, while -3 becomes 1 and is a real
  // turn.
  EXPECT_TRUE(Framing{.quarter = 8}.isIdentity());
  EXPECT_FALSE(Framing{.quarter = -3}.isIdentity());
  EXPECT_FALSE(Framing{.flipV = true}.isIdentity());
  EXPECT_FALSE(Framing{.aspect = FrameAspect::square}.isIdentity());
  EXPECT_FALSE(Framing{.straighten = 0.05}.isIdentity());
}

TEST(Framing, GeometryZoomAndPan) {
  // The source starts away from the origin, so the transform has to remove (100, 50) for the
  // expected output points to come out.
  const gfx::Rect src{100, 50, 1920, 1080};
  Framing f;
  FramingGeometry g = f.geometry(src, 2);
  EXPECT_DOUBLE_EQ(g.scale, 2);
  // Travel is how far the centre of the view can move, in source pixels: at zoom 2 a width of 960
  // is visible, which leaves (1920 - 960) / 2 = 480 to each side.
  EXPECT_DOUBLE_EQ(g.travel.x, 480);
  EXPECT_DOUBLE_EQ(g.travel.y, 270);
  EXPECT_EQ(g.outputSize, (FrameSize{1920, 1080}));
  f.panX = 1;
  g = f.geometry(src, 2);
  // With panX at 1 the view is centred on x = 960 + 480 = 1440, and that source point must land in
  // the middle of the output.
  gfx::Point p = map(g.transform, 1440 + 100, 540 + 50);
  EXPECT_NEAR(p.x, 960, 1e-9);
  EXPECT_NEAR(p.y, 540, 1e-9);
  // Pan beyond the travel is clamped where it is used.
  f.panX = 5;
  f.panY = -9;
  g = f.geometry(src, 2);
  // The pans of 5 and -9 act as 1 and -1, so the centre is at x = 960 + 480 = 1440 and y = 540 -
  // 270 = 270.
  p = map(g.transform, 1440 + 100, 270 + 50);
  EXPECT_NEAR(p.x, 960, 1e-9);
  EXPECT_NEAR(p.y, 540, 1e-9);
}

TEST(Framing, QuarterTurnsFillThePortraitCropWithoutMagnifying) {
  // Covers reduction in both directions: 5 acts as one turn, and -1 as three.
  for (int64_t q : {int64_t{1}, int64_t{3}, int64_t{-1}, int64_t{5}}) {
    Framing f{.quarter = q};
    const FramingGeometry g = f.geometry({0, 0, 1920, 1080}, 1);
    EXPECT_EQ(g.outputSize, (FrameSize{1080, 1920})) << q;
    EXPECT_NEAR(g.scale, 1, 1e-12) << q;
    // Clockwise: one turn takes the source's top-left corner to the output's top-right corner.
    const gfx::Point topLeft = map(g.transform, 0, 1080);
    // The other counts in the list reduce to three turns, which take the top-left corner to the
    // output's bottom-left corner at (0, 0).
    const bool oneTurn = f.reducedQuarter() == 1;
    EXPECT_NEAR(topLeft.x, oneTurn ? 1080 : 0, 1e-9) << q;
    EXPECT_NEAR(topLeft.y, oneTurn ? 1920 : 0, 1e-9) << q;
  }
  // Half a turn maps the bottom-left corner to the top right.
  const gfx::Point p = map(Framing{.quarter = 2}.geometry({0, 0, 1920, 1080}, 1).transform, 0, 0);
  EXPECT_NEAR(p.x, 1920, 1e-9);
  EXPECT_NEAR(p.y, 1080, 1e-9);
}

TEST(Framing, StraightenMagnifiesAndFlipsMirror) {
  Framing f{.straighten = 5};
  const FramingGeometry g = f.geometry({0, 0, 1920, 1080}, 1);
  // A tilted frame of the same size would stick out of the source, so the picture has to be
  // enlarged to cover it. The angle is negative because y points up, where a clockwise turn is
  // negative.
  EXPECT_GT(g.scale, 1);
  EXPECT_LT(g.angle, 0);
  // The turned output corners all lie inside the source.
  const gfx::Affine inv = g.transform.inverted();
  for (auto [x, y] : {std::pair{0.0, 0.0}, {1920.0, 0.0}, {0.0, 1080.0}, {1920.0, 1080.0}}) {
    const gfx::Point s = map(inv, x, y);
    EXPECT_GE(s.x, -1e-6);
    EXPECT_LE(s.x, 1920 + 1e-6);
    EXPECT_GE(s.y, -1e-6);
    EXPECT_LE(s.y, 1080 + 1e-6);
  }
  // The enlargement is only as large as needed at zoom 1, so at least one axis fits exactly and
  // leaves no room to pan.
  EXPECT_TRUE(g.travel.x == 0 || g.travel.y == 0);

  const FramingGeometry h = Framing{.flipH = true}.geometry({0, 0, 200, 100}, 1);
  gfx::Point p = map(h.transform, 10, 20);
  // Mirroring maps x to 200 - 10 = 190 and leaves y alone; the vertical flip below maps y to 100 -
  // 20 = 80.
  EXPECT_NEAR(p.x, 190, 1e-9);
  EXPECT_NEAR(p.y, 20, 1e-9);
  const FramingGeometry v = Framing{.flipV = true}.geometry({0, 0, 200, 100}, 1);
  p = map(v.transform, 10, 20);
  EXPECT_NEAR(p.x, 10, 1e-9);
  EXPECT_NEAR(p.y, 80, 1e-9);
}

TEST(Framing, DegenerateSourcesStayFinite) {
  // An empty source, one smaller than a pixel and one with a negative width: each could bring a
  // division by zero or a negative scale into the geometry.
  for (gfx::Rect r : {gfx::Rect{0, 0, 0, 0}, gfx::Rect{0, 0, 0.5, 0.25}, gfx::Rect{0, 0, -4, 10}}) {
    const FramingGeometry g = Framing{.straighten = 10}.geometry(r, 3);
    EXPECT_TRUE(std::isfinite(g.scale) && g.scale > 0);
    EXPECT_TRUE(std::isfinite(g.transform.tx) && std::isfinite(g.transform.ty));
  }
}

// A zoom that is not finite is treated as 1. The comparison is exact, so the result has to be the
// identity itself and not merely close to it.
TEST(Framing, ZoomWithoutBoundsMagnifiesNothing) {
  for (double z : {kInf, std::nan("")}) {
    const FramingGeometry g = Framing{}.geometry({0, 0, 640, 480}, z);
    EXPECT_EQ(g.scale, 1);
    EXPECT_EQ(g.transform, gfx::Affine::identity());
  }
}

TEST(Framing, PanByFollowsTheDrag) {
  const gfx::Rect src{0, 0, 1920, 1080};
  Framing f;
  FramingGeometry g = f.geometry(src, 2);
  // The drag is in output pixels and g is the geometry from before it. 100 pixels at scale 2 are
  // 50 source pixels, and 50 / 480 of the travel moves panX to about -0.104. The sign is negative
  // because dragging the picture right moves the view left.
  f.panBy(100, 0, g);
  EXPECT_LT(f.panX, 0);
  EXPECT_EQ(f.panY, 0);
  // The dragged point follows the finger exactly: a source point under the pointer stays under it.
  const gfx::Point before = map(g.transform, 900, 500);
  // The geometry is computed again from the updated pan; g still describes the state before the
  // drag.
  const gfx::Point after = map(f.geometry(src, 2).transform, 900, 500);
  EXPECT_NEAR(after.x - before.x, 100, 1e-9);
  EXPECT_NEAR(after.y - before.y, 0, 1e-9);

  Framing m{.flipH = true};
  // In a mirrored picture the same drag runs the other way along the source axis, so the sign of
  // the pan is reversed.
  m.panBy(100, 0, m.geometry(src, 2));
  EXPECT_GT(m.panX, 0);

  // Turned a quarter, a drag up moves along the source's other axis and still follows.
  Framing q{.quarter = 1};
  g = q.geometry(src, 3);
  const gfx::Point b = map(g.transform, 900, 500);
  q.panBy(0, 50, g);
  const gfx::Point a = map(q.geometry(src, 3).transform, 900, 500);
  EXPECT_NEAR(a.x - b.x, 0, 1e-9);
  EXPECT_NEAR(a.y - b.y, 50, 1e-9);

  // Straightened at zoom 1 the tighter (vertical) axis has no travel: its pan is recentred.
  Framing s{.panX = 0.7, .panY = -0.3, .straighten = 5};
  g = s.geometry(src, 1);
  ASSERT_EQ(g.travel.y, 0);
  ASSERT_GT(g.travel.x, 0.5);
  // Pan is a fraction of the travel, so an axis without travel has nothing to divide by. Its pan
  // is set to 0, while the horizontal one follows the drag.
  s.panBy(10, 10, g);
  EXPECT_NE(s.panX, 0.7);
  EXPECT_EQ(s.panY, 0);
  Framing none{.panX = 0.7, .panY = -0.3};
  // At zoom 1 without straightening neither axis has travel, so both stored pans are cleared.
  none.panBy(10, 10, none.geometry(src, 1));
  EXPECT_EQ(none.panX, 0);
  EXPECT_EQ(none.panY, 0);
  Framing big;
  // A drag far past the edge stops at the limits of -1 and 1, so the stored pan stays in range for
  // the next drag.
  big.panBy(1e9, -1e9, big.geometry(src, 2));
  EXPECT_EQ(big.panX, -1);
  EXPECT_EQ(big.panY, 1);
}

TEST(Framing, EqualityAndHash) {
  Framing a{.panX = 0.0}, b{.panX = -0.0};
  EXPECT_EQ(a, b);
  // 0.0 and -0.0 compare equal but differ in their bits, so hashing the raw bits would give equal
  // framings different hashes.
  EXPECT_EQ(std::hash<Framing>{}(a), std::hash<Framing>{}(b));
  EXPECT_NE(a, Framing{.letterbox = true});
}

TEST(FramingText, ParseExamples) {
  struct Case {
    const char* text;
    Framing expected;
  };
  // A bad zoom, rot, straighten or aspect puts that field back to its default, even after a good
  // one: "zoom=2;zoom=x" ends unzoomed. A pan without exactly two numbers is ignored and keeps the
  // earlier pan; empty or unreadable parts are dropped before counting. Rot counts quarter turns
  // modulo 4, not degrees, so 90 gives 2. Numbers too large are rejected, while ones too small
  // become 0. Straighten is clamped to 45 degrees either way.
  const Case cases[] = {
      {"", {}},
      {";;;", {}},
      {"zoom=2;pan=0.5:-0.25;rot=1;straighten=7.5;flip=hv;aspect=4:3;letterbox=yes",
       {.zoom = 2, .panX = 0.5, .panY = -0.25, .quarter = 1, .straighten = 7.5, .flipH = true, .flipV = true,
        .aspect = FrameAspect::w4h3, .letterbox = true}},
      {"zoom=2;zoom=x", {}},
      {"zoom= 2", {}},
      {"zoom=2 ", {}},
      {"Zoom=2", {}},
      {"zoom==2", {}},
      {"==zoom=3", {.zoom = 3}},
      {"zoom=", {}},
      {"=", {}},
      {"zoom=+1.5e1", {.zoom = 15}},
      {"zoom=.5", {.zoom = 0.5}},
      {"zoom=-0.25", {.zoom = -0.25}},
      {"zoom=inf", {}},
      {"zoom=nan", {}},
      {"zoom=0x10", {}},
      {"zoom=1e400", {}},
      {"zoom=3;zoom=1e-400", {.zoom = 0}},
      {"zoom=3;zoom=0.000001e-330", {.zoom = 0}},
      {"zoom=1,5", {}},
      {"zoom=+-2", {}},
      {"pan=0.3", {}},
      {"pan=a:0.2:0.4", {.panX = 0.2, .panY = 0.4}},
      {"pan=0.1:0.2;pan=1:2:3", {.panX = 0.1, .panY = 0.2}},
      {"pan=3:4", {.panX = 3, .panY = 4}},
      {"pan=::1:::-2:", {.panX = 1, .panY = -2}},
      {"rot=-1", {.quarter = 3}},
      {"rot=6", {.quarter = 2}},
      {"rot=90", {.quarter = 2}},
      {"rot=+3", {.quarter = 3}},
      {"rot=2;rot=1.5", {}},
      {"rot=-9223372036854775808", {}},
      {"rot=-9223372036854775807", {.quarter = 1}},
      {"rot=9223372036854775808", {}},
      {"rot= 1", {}},
      {"straighten=90", {.straighten = 45}},
      {"straighten=-50", {.straighten = -45}},
      {"straighten=3;straighten=q", {}},
      {"aspect=2.39", {.aspect = FrameAspect::scope}},
      {"aspect=SCOPE", {.aspect = FrameAspect::scope}},
      {"aspect=CinemaScope", {.aspect = FrameAspect::scope}},
      {"aspect=2.39:1", {.aspect = FrameAspect::scope}},
      {"aspect=LIBRE", {}},
      {"aspect=16:10", {}},
      {"aspect=1:1;aspect=zz", {}},
      {"aspect=9:16", {.aspect = FrameAspect::w9h16}},
      {"letterbox=YES", {}},
      {"letterbox=true", {}},
      {"letterbox=1", {.letterbox = true}},
      {"flip=v;flip=h", {.flipH = true}},
      {"flip=HV", {}},
      {"flip=vertical", {.flipV = true}},
      {"unknown=1;zoom=1.5;;", {.zoom = 1.5}},
  };
  for (const Case& c : cases) EXPECT_EQ(Framing::parse(c.text), c.expected) << c.text;
  // Needs signbit because -0.0 == 0.0, so the comparison in the table could not tell whether the
  // sign was kept.
  EXPECT_TRUE(std::signbit(Framing::parse("zoom=-0").zoom));
}

TEST(FramingText, SignedDegrees) {
  struct Case {
    double in;
    const char* text;
  };
  // Halves round away from zero, and a result of zero carries no sign, so -0.4 is "0°". Negative
  // values use the minus sign U+2212, not a hyphen; the escape takes exactly four digits, so the 1
  // after it is text. The 1e20 case does not fit a 64-bit integer and still has to print in full.
  const Case cases[] = {{0.4, "0°"},  {-0.4, "0°"},     {0.5, "+1°"},      {-0.5, "\u22121°"},
                        {-12.3, "\u221212°"}, {45, "+45°"}, {1e20, "+100000000000000000000°"},
                        {kInf, "+∞°"}, {-kInf, "\u2212∞°"}};
  for (const Case& c : cases) EXPECT_EQ(signedDegreesText(c.in), c.text) << c.in;
  // NaN has no agreed wording; the call only has to return some text.
  EXPECT_FALSE(signedDegreesText(std::nan("")).empty());
}

TEST(FramingText, Summary) {
  struct Case {
    Framing f;
    const char* text;
  };
  // Parts come in the order aspect, turn, straighten, zoom, flips, and only the first three are
  // kept, which is why the last case loses its vertical arrow. Zoom is rounded to one decimal,
  // written with a comma and without a trailing zero: 2.96 reads "3×", and 1.04 rounds to 1 and is
  // left out. An angle that rounds to zero, such as -0.49, is left out too.
  const Case cases[] = {
      {{}, ""},
      {{.quarter = 1, .straighten = 3, .aspect = FrameAspect::scope}, "2,39 · 90° · +3°"},
      {{.zoom = 2, .quarter = 1, .straighten = 3, .flipH = true, .aspect = FrameAspect::scope}, "2,39 · 90° · +3°"},
      {{.zoom = 1.04}, ""},
      {{.zoom = 1.26}, "1,3×"},
      {{.zoom = 0.5}, "0,5×"},
      {{.zoom = 3}, "3×"},
      {{.zoom = 2.96}, "3×"},
      {{.zoom = 1.05}, "1,1×"},
      {{.quarter = -2}, "180°"},
      {{.quarter = 7, .straighten = -0.49}, "270°"},
      {{.straighten = -0.5, .flipV = true}, "\u22121° · ↕"},
      {{.flipH = true, .flipV = true}, "↔ · ↕"},
      {{.zoom = 1.5, .flipH = true, .flipV = true, .aspect = FrameAspect::w4h5}, "4:5 · 1,5× · ↔"},
  };
  for (const Case& c : cases) EXPECT_EQ(c.f.summary(), c.text) << c.text;
}

}  // namespace
}  // namespace tavelin
