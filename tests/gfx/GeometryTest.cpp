// Rect and Affine arithmetic, including the infinite, empty and non-finite cases.
#include <gtest/gtest.h>

#include <limits>

#include "platform/gfx/Geometry.h"

using namespace tavelin::gfx;

TEST(Rect, InfiniteIsTheLargeFiniteRect) {
  Rect inf = Rect::infinite();
  // The origin is minus half the largest double and the width is the largest double, so the far
  // edge is plus half of it and stays finite.
  EXPECT_DOUBLE_EQ(inf.x, -8.988465674311579e307);
  EXPECT_EQ(inf.width, std::numeric_limits<double>::max());  // 1.797693134862316e308
  EXPECT_TRUE(std::isfinite(inf.width));
  EXPECT_TRUE(inf.isInfinite());
  EXPECT_FALSE(inf.isEmpty());
  EXPECT_EQ(inf.integral(), inf);
  EXPECT_EQ(inf.intersection(Rect{1, 2, 3, 4}), (Rect{1, 2, 3, 4}));
  EXPECT_TRUE(inf.unionWith(Rect{1, 2, 3, 4}).isInfinite());
  // At this magnitude adding 10 or 5 is lost to rounding, so the rectangle still counts as
  // infinite.
  EXPECT_TRUE(inf.insetBy(-10, -10).isInfinite());
  EXPECT_TRUE(inf.offsetBy(5, 5).isInfinite());
}

TEST(Rect, EmptyAndNonFiniteRects) {
  double nan = std::numeric_limits<double>::quiet_NaN();
  double inf = std::numeric_limits<double>::infinity();
  // A width that is negative, NaN or truly infinite makes a rectangle empty, as does a NaN origin.
  // In a union such a rectangle adds nothing.
  for (Rect r : {Rect{}, Rect{0, 0, -1, 5}, Rect{0, 0, nan, 1}, Rect{nan, 0, 1, 1}, Rect{0, 0, inf, 1},
                 Rect{0, 0, 1, 0}}) {
    EXPECT_TRUE(r.isEmpty());
    EXPECT_TRUE(r.integral().isEmpty());
    EXPECT_TRUE(r.intersection(Rect::infinite()).isEmpty());
    EXPECT_EQ(r.unionWith(Rect{1, 1, 2, 2}), (Rect{1, 1, 2, 2}));
  }
  EXPECT_TRUE((Rect{0, 0, 2, 2}).intersection(Rect{5, 5, 1, 1}).isEmpty());
  // The inset is taken from both sides, leaving a width of 2 − 3 = −1.
  EXPECT_TRUE((Rect{0, 0, 2, 2}).insetBy(1.5, 0).isEmpty());
}

TEST(Rect, IntegralRoundsOutAndSurvivesHugeValues) {
  // The edges 0.5 … 2.5 round out to 0 … 3, and −0.25 … 0.75 to −1 … 1.
  EXPECT_EQ((Rect{0.5, -0.25, 2, 1}).integral(), (Rect{0, -1, 3, 2}));
  EXPECT_EQ((Rect{3, 4, 5, 6}).integral(), (Rect{3, 4, 5, 6}));
  // These coordinates fit no integer type, so rounding must not pass through one.
  Rect huge{-1e300, -1e300, 1.5e300, 1e300};
  Rect h = huge.integral();
  EXPECT_FALSE(h.isEmpty());
  EXPECT_TRUE(h.contains(huge));
}

TEST(Affine, ComposeInvertAndBoundingBox) {
  // The scale applies first: (1, 1) becomes (2, 3), then (12, −1).
  Affine t = Affine::scale(2, 3).then(Affine::translation(10, -4));
  Point p = t.apply(Point{1, 1});
  EXPECT_DOUBLE_EQ(p.x, 12);
  EXPECT_DOUBLE_EQ(p.y, -1);
  Point back = t.inverted().apply(p);
  EXPECT_NEAR(back.x, 1, 1e-12);
  EXPECT_NEAR(back.y, 1, 1e-12);
  // A quarter turn maps (x, y) to (−y, x), so the box spans −1 … 0 by 0 … 2.
  Rect r = Affine::rotation(M_PI / 2).apply(Rect{0, 0, 2, 1});
  EXPECT_NEAR(r.x, -1, 1e-12);
  EXPECT_NEAR(r.width, 1, 1e-12);
  EXPECT_NEAR(r.height, 2, 1e-12);
  EXPECT_FALSE(Affine::scale(0, 1).isInvertible());
  // A transform without an inverse yields the identity, so callers who care must ask isInvertible
  // first.
  EXPECT_TRUE(Affine::scale(0, 1).inverted().isIdentity());
  EXPECT_TRUE(Affine::scale(2, 2).apply(Rect::infinite()).isInfinite());
}
