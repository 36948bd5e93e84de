// Face smoothing on exact numbers: the union, the angle unwrap, the filter step, the weight's
// rise, hold and fall, the lead, the focus zone, the chiaroscuro vector and render-time resolution.
#include <cmath>
#include <numbers>
#include <optional>
#include <vector>

#include <gtest/gtest.h>

#include "capture/FaceTracker.h"
#include "model/FXTables.h"
#include "model/LayerDefaults.h"
#include "tests/capture/support/FaceFakes.h"

using namespace tavelin;
using tavelin::testing::FaceRig;

namespace {

// The face's own height also fills fh, and the count is 1, so a single face is a union of itself.
FaceGeom face(double cx, double cy, double w, double h, double angle = 0) {
  return FaceGeom{cx, cy, w, h, angle, h, 1};
}

// The size is the picture the faces were measured in. It matters later: a render with other
// proportions gets no face placed, so the default is 16:9 like most render sizes used here.
FaceFrame measured(std::vector<FaceGeom> faces, double t, PictureSize size = {1920, 1080}) {
  FaceFrame f;
  f.faces = std::move(faces);
  f.size = size;
  f.t = t;
  return f;
}

// Lengths and the angle may differ by tol, but the number of faces must match exactly.
void expectGeom(const FaceGeom& g, const FaceGeom& want, double tol = 1e-9) {
  EXPECT_NEAR(g.cx, want.cx, tol);
  EXPECT_NEAR(g.cy, want.cy, tol);
  EXPECT_NEAR(g.w, want.w, tol);
  EXPECT_NEAR(g.h, want.h, tol);
  EXPECT_NEAR(g.angle, want.angle, tol);
  EXPECT_NEAR(g.fh, want.fh, tol);
  EXPECT_EQ(g.count, want.count);
}

// The id is left as Layer makes it; the resolution test uses it to look up what was resolved for a
// layer.
Layer layer(LayerKind kind, ParamValues params = {}, bool enabled = true) {
  Layer l;
  l.kind = kind;
  l.enabled = enabled;
  l.params = std::move(params);
  return l;
}

}  // namespace

TEST(FaceGeometry, UnionIsTheBoxAroundAllFacesWithTheirMeanHeight) {
  // The boxes span x 0.4 … 0.6 and 1.1 … 1.3, y 0.35 … 0.65 and 0.5 … 0.7. The box around both is
  // 0.4 … 1.3 by 0.35 … 0.7: centre (0.85, 0.525), size 0.9 × 0.35. fh is the mean (0.3 + 0.2) / 2
  // = 0.25, not the height of that box.
  const FaceGeom faces[] = {face(0.5, 0.5, 0.2, 0.3), face(1.2, 0.6, 0.2, 0.2)};
  expectGeom(unionGeom(faces), FaceGeom{0.85, 0.525, 0.9, 0.35, 0, 0.25, 2});
  const FaceGeom one[] = {face(0.3, 0.4, 0.1, 0.2, 12)};
  // One face comes back whole, its 12° angle included.
  EXPECT_EQ(unionGeom(one), one[0]);
  EXPECT_EQ(unionGeom({}), FaceGeom{});
  EXPECT_EQ(pickPrincipal({}, std::nullopt, 640, 360), FaceGeom{});
  const FaceGeom two[] = {face(0.3, 0.4, 0.1, 0.2), face(0.5, 0.4, 0.3, 0.3)};
  EXPECT_EQ(pickPrincipal(two, std::nullopt, 0, 0), two[0]);  // no picture to weigh against
}

TEST(FaceGeometry, PrincipalIsTheBestScoreFirstOnTiesAndKeepsItsRoleNearThePrevious) {
  // A square picture: the centre is (0.5, 0.5), and these two lie as far from it.
  const double W = 1000, H = 1000;
  // Equal sizes, each 0.25 from the centre, give equal scores, so only the order in the list can
  // decide between them.
  const FaceGeom a = face(0.25, 0.5, 0.2, 0.2), b = face(0.75, 0.5, 0.2, 0.2);
  const FaceGeom tie[] = {a, b};
  EXPECT_EQ(pickPrincipal(tie, std::nullopt, W, H), a);
  const FaceGeom tie2[] = {b, a};
  EXPECT_EQ(pickPrincipal(tie2, std::nullopt, W, H), b);
  // A face 1.7 times larger in score after the previous principal does not take over; 1.9 does.
  const FaceGeom previous = a;
  // Only the width grows, so the area grows by the same factor. Face a sits exactly where the
  // previous principal was and holds the role until a rival clearly outweighs it; the limit lies
  // between the two factors.
  for (auto [factor, takes] : {std::pair{1.7, false}, std::pair{1.9, true}}) {
    FaceGeom big = b;
    big.w = b.w * factor;
    const FaceGeom faces[] = {a, big};
    EXPECT_EQ(pickPrincipal(faces, previous, W, H) == big, takes) << factor;
  }
  // A small previous face reaches only 0.03.
  const FaceGeom tiny = face(0.3, 0.5, 0.04, 0.04);
  // The candidates lie 0.029 and 0.031 from the previous face, on either side of the 0.03 reach.
  // The other face is larger and central, so it wins as soon as the candidate no longer inherits
  // the role.
  const FaceGeom near = face(0.329, 0.5, 0.04, 0.04), far = face(0.331, 0.5, 0.04, 0.04);
  const FaceGeom other = face(0.5, 0.5, 0.045, 0.045);
  for (auto [candidate, keeps] : {std::pair{near, true}, std::pair{far, false}}) {
    const FaceGeom faces[] = {other, candidate};
    EXPECT_EQ(pickPrincipal(faces, tiny, W, H) == candidate, keeps) << candidate.cx;
  }
}

TEST(FaceSmoothing, AnglesAreUnwrappedAcrossTheHalfTurn) {
  FaceChannelTrack track;
  // −175° is the same direction as 185°, so going on from 175° the turn is +10° and not −350°. The
  // unwrapped angle may therefore leave the ±180° range.
  track.feed(face(0.5, 0.5, 0.2, 0.2, 175), false, 1);
  track.feed(face(0.5, 0.5, 0.2, 0.2, -175), true, 1.1);  // a reset shows the fed value unfiltered
  EXPECT_DOUBLE_EQ(track.filtered().angle, 185);
  EXPECT_DOUBLE_EQ(track.current().angle, 185);
}

TEST(FaceSmoothing, OneEuroStepFollowsItsFormulaWithAMillisecondFloor) {
  FaceChannelTrack track;
  track.feed(face(0.5, 0.5, 0.2, 0.2), false, 10);
  track.feed(face(0.6, 0.5, 0.2, 0.2), false, 10.0005);
  // The feeds are 0.5 ms apart, but the step counts as 1 ms, so the raw speed is 0.1 / 0.001 = 100
  // and not 200.
  const double dt = 0.001, pi = std::numbers::pi;
  // The speed is smoothed first, starting from 0: ad ≈ 0.00748 gives dx ≈ 0.748. That speed raises
  // the cutoff to 0.8 + 24 × 0.748 ≈ 18.8, so a ≈ 0.105 and the filtered cx lands near 0.5105. A
  // faster face is smoothed less.
  const double ad = 1 / (1 + 1 / (2 * pi * 1.2 * dt));
  const double dx = ad * (0.1 / dt);
  const double a = 1 / (1 + 1 / (2 * pi * (0.8 + 24 * std::abs(dx)) * dt));
  EXPECT_NEAR(track.filtered().cx, 0.5 + a * 0.1, 1e-12);
  EXPECT_NEAR(track.filters[0].dx, dx, 1e-9);
  // The floor applies to the step only; the time kept is the one that was fed.
  EXPECT_DOUBLE_EQ(track.filters[0].t, 10.0005);
  EXPECT_DOUBLE_EQ(track.current().cx, 0.5);  // feeding never moves the springs
}

TEST(FaceSmoothing, BrokenMeasurementsLeaveTheTrackAlone) {
  FaceChannelTrack track;
  // A good measurement comes first, so a NaN or infinity reaching the filter state would show in
  // the values read below.
  track.feed(face(0.5, 0.5, 0.2, 0.2), false, 1);
  track.feed(face(NAN, 0.5, 0.2, 0.2), false, 1.1);
  track.feed(face(0.5, INFINITY, 0.2, 0.2), false, 1.2);
  EXPECT_DOUBLE_EQ(track.filtered().cx, 0.5);
  EXPECT_DOUBLE_EQ(track.filtered().cy, 0.5);
}

TEST(FaceWeight, RisesOnTheFirstFaceHoldsASecondThenFalls) {
  FaceRig rig;
  FaceTracker& ft = rig.tracker();
  ft.update(measured({face(0.9, 0.5, 0.25, 0.25)}, 100));
  // These fit a rise constant of 0.15 s: one step of 1/30 s gives 1 − exp(−0.222) ≈ 0.199, two
  // give 1 − exp(−0.444) ≈ 0.359.
  const double renders[] = {0.199, 0.36};
  double t = 100;
  for (double want : renders) {
    t += 1.0 / 30;
    EXPECT_NEAR(ft.evaluate(t).weight, want, 0.002);
  }
  // Raise it to 1, then let the face go at t = 101.
  for (; t < 101; t += 1.0 / 30) ft.evaluate(t);
  ft.update(measured({face(0.9, 0.5, 0.25, 0.25)}, 101));
  const double w1 = ft.evaluate(101).weight;
  EXPECT_GT(ft.evaluate(102.0).weight, w1 - 1e-12);  // still aiming at 1 a second later
  // Keeps the first time the weight is under 0.05, counted from the last measurement at 101.
  double below = 0;
  for (t = 102.0; t < 106; t += 1.0 / 30)
    if (ft.evaluate(t).weight < 0.05 && below == 0) below = t - 101;
  // One second of hold, then a fall with constant 0.4 s: 0.4 × ln(1 / 0.05) ≈ 1.2 s, together 2.2
  // s.
  EXPECT_NEAR(below, 2.2, 0.05);
  // The next face primes afresh: the output jumps to it.
  ft.update(measured({face(0.3, 0.4, 0.2, 0.2)}, 106));
  EXPECT_DOUBLE_EQ(ft.evaluate(106).principal.cx, 0.3);
}

TEST(FaceWeight, AnEvaluationSevenSecondsLaterAdvancesFiveAndAnEarlierOneNothing) {
  FaceRig rig;
  FaceTracker& ft = rig.tracker();
  ft.update(measured({face(0.9, 0.5, 0.25, 0.25)}, 100));
  ft.evaluate(100.5);
  const double w = ft.weight();
  // Target 0 after the hold; dt = 5 with the fall constant.
  EXPECT_NEAR(ft.evaluate(107.5).weight, w * std::exp(-5 / 0.4), 1e-12);
  const double later = ft.weight();
  // Time running backwards counts as a step of 0.
  EXPECT_DOUBLE_EQ(ft.evaluate(103).weight, later);
  // The step is 0.1 s from 107.5, so the call at 103 did not set the clock back; otherwise 4.6 s
  // would pass here.
  EXPECT_NEAR(ft.evaluate(107.6).weight, later * std::exp(-0.1 / 0.4), 1e-15);
  // A broken clock reading moves nothing.
  const double before = ft.weight();
  // NaN is not kept as the last evaluation time either, or every later step would be broken.
  EXPECT_EQ(ft.evaluate(NAN).weight, before);
  EXPECT_NEAR(ft.evaluate(107.7).weight, before * std::exp(-0.1 / 0.4), 1e-15);  // lastEval stayed at 107.5
}

TEST(FaceLead, SpringsAimAheadByTheLeadOfTheMeasurementsAge) {
  struct Case {
    double age, lead;
  };
  // The lead is the age plus 2/30 s, held at 0.09: 0 gives 0.0667, 0.0234 just reaches 0.09, 0.1
  // is held there. A measurement 0.25 s old gets no lead, so a stale speed does not carry the face
  // on.
  const Case cases[] = {{0, 2.0 / 30}, {0.0234, 0.09}, {0.1, 0.09}, {0.25, 0}};
  const FaceGeom a = face(0.5, 0.5, 0.2, 0.2), b = face(0.56, 0.52, 0.21, 0.2);
  for (const Case& c : cases) {
    FaceRig rig;
    FaceTracker& ft = rig.tracker();
    ft.update(measured({a}, 10));
    ft.evaluate(10.5);
    ft.update(measured({b}, 10.55));
    const FaceGeom got = ft.evaluate(10.55 + c.age).principal;
    // The same steps by hand.
    FaceChannelTrack twin;
    twin.feed(a, false, 10);
    // At 10.5 the first measurement is 0.5 s old, too old for a lead.
    twin.advance(0.5, 0, 30);
    twin.feed(b, false, 10.55);
    // The springs advance by the time since the last evaluation, 10.55 + age − 10.5, while the
    // lead depends on the age of the measurement alone.
    twin.advance(0.05 + c.age, c.lead, 30);
    expectGeom(got, twin.current(), 1e-12);
    // With no speed every lead would give the same result and the comparison would prove nothing.
    EXPECT_GT(std::abs(twin.filters[0].dx), 0.05);  // the lead shows
  }
}

TEST(FocusZone, MovesOntoTheFaceAsTheCasesSay) {
  struct Case {
    const char* name;
    ParamValues params;
    FaceGeom principal, unionFace;
    double weight;
    ParamValues want;  // only the keys checked
  };
  const FaceGeom one{0.8889, 0.5, 0.25, 0.25, 30, 0.25, 1};
  const FaceGeom two{0.8889, 0.5, 0.9, 0.35, 0, 0.25, 2};
  // Face positions are in picture heights on both axes, while a zone's x is a fraction of the
  // width: 0.8889 × 1080 / 1920 ≈ 0.5.
  const double x16 = 1.0 / (1920.0 / 1080.0);
  // In the first case the centre rises by 0.1 × 0.25 = 0.025 to y = 0.475, and the size is 0.025 +
  // 0.125 = 0.15. With roll, that same 0.025 is laid along the tilted face, so part of it goes
  // into x. Weight 0.5 moves x from 0.1 halfway to 0.5, which is 0.3.
  const Case cases[] = {
      {"fitted, roll off", {{"shape", 1}, {"margin", 0}, {"roll", 0}}, one, two, 1,
       {{"x", 0.8889 * x16}, {"y", 0.475}, {"size", 0.15}, {"aspect", 1.6 * 0.125 / 0.15}, {"angle", 0}}},
      {"fitted, rolled 30°", {{"shape", 1}, {"margin", 0}}, one, two, 1,
       {{"x", (0.8889 + 0.5 * 0.025) * x16}, {"y", 0.5 - std::cos(std::numbers::pi / 6) * 0.025}, {"angle", 30}}},
      {"fitted union", {{"shape", 1}, {"margin", 0.5}, {"faces", 1}}, one, two, 1,
       {{"x", 0.8889 * x16}, {"size", (0.025 + 0.5 * 0.35 * 1.5) * 1.2},
        {"aspect", std::clamp(1.6 * (0.5 * 0.9 * 1.5 * 1.2) / ((0.025 + 0.5 * 0.35 * 1.5) * 1.2), 0.3, 4.0)}}},
      {"free zone, roll off", {{"roll", 0}, {"size", 0.2}, {"aspect", 2}}, one, two, 1,
       {{"x", 0.8889 * x16}, {"y", 0.5 - 0.22 * 0.25}, {"size", 0.2}, {"aspect", 2}}},
      {"free union grows by the spread", {{"faces", 1}, {"size", 0.2}}, one, two, 1,
       {{"size", 0.2 + 0.5 * (0.35 - 0.25)}}},
      {"half weight leans halfway", {{"shape", 1}, {"margin", 0}, {"roll", 0}, {"x", 0.1}}, one, two, 0.5,
       {{"x", 0.1 + (0.8889 * x16 - 0.1) * 0.5}, {"y", 0.5 + (0.475 - 0.5) * 0.5}}},
      {"no weight: unchanged", {{"x", 0.1}}, one, two, 0.001, {{"x", 0.1}}},
  };
  for (const Case& c : cases) {
    FaceEvaluation r;
    r.principal = c.principal;
    r.unionFace = c.unionFace;
    r.weight = c.weight;
    const ParamValues out = zoneToFace(c.params, r, 1920, 1080);
    for (const auto& [key, value] : c.want) {
      ASSERT_TRUE(out.count(key)) << c.name << " " << key;
      EXPECT_NEAR(out.at(key), value, 1e-9) << c.name << " " << key;
    }
  }
  FaceEvaluation r;
  r.weight = 1;
  // Without a picture width the parameters return as given, even at full weight, and no defaults
  // are added.
  EXPECT_EQ(zoneToFace({{"x", 0.3}}, r, 0, 1080), (ParamValues{{"x", 0.3}}));
}

TEST(ChiaroscuroFace, SitsOnTheFaceWithItsRadiusKeptInRange) {
  FaceEvaluation r;
  r.principal = FaceGeom{0.8889, 0.5, 0.1, 0.1, 0, 0.1, 1};
  r.weight = 0.001;
  EXPECT_FALSE(makeChiaroFace(r, 1920, 1080));
  r.weight = 0.8;
  auto v = makeChiaroFace(r, 1920, 1080);
  ASSERT_TRUE(v);
  EXPECT_NEAR(v->x, 0.8889 * 1080 / 1920, 1e-12);
  // The point lies 0.05 × 0.1 = 0.005 above the face's centre, and y is then counted from the
  // bottom, hence the 1 − ….
  EXPECT_NEAR(v->y, 1 - (0.5 - 0.005), 1e-12);
  EXPECT_DOUBLE_EQ(v->z, 0.14);  // 0.075 raised to the minimum
  EXPECT_DOUBLE_EQ(v->w, 0.8);
  r.principal.fh = 0.6;
  // 0.75 × 0.6 = 0.45 is held at the maximum, 0.36.
  EXPECT_DOUBLE_EQ(makeChiaroFace(r, 1920, 1080)->z, 0.36);
  EXPECT_FALSE(makeChiaroFace(r, 1920, NAN));
}

TEST(FaceResolution, WritesTheFaceKeysOfTrackingLayersOnly) {
  FaceRig rig;
  FaceTracker& ft = rig.tracker();
  Look look;
  // The first two layers track without a "track" key, so tracking is on by default. The other
  // three must stay untouched: one has tracking off, one is disabled, one is of a kind that takes
  // no face.
  look.layers = {layer(LayerKind::desenfoque, {{"shape", 1}, {"blur", 0.9}}),
                 layer(LayerKind::luz, {{"k.az", 0.3}}),
                 layer(LayerKind::luz, {{"track", 0}}),
                 layer(LayerKind::desenfoque, {}, false),
                 layer(LayerKind::grano)};
  // Never seen: nothing is placed.
  auto none = ft.resolveLayers(look, 1920, 1080, 99);
  EXPECT_EQ(none.look, look);
  EXPECT_FALSE(none.face);
  EXPECT_FALSE(ft.resolvedParams(look.layers[1].id));

  ft.update(measured({face(0.8889, 0.5, 0.25, 0.25, 10)}, 100));
  // A second of evaluations brings the weight to about 0.999, close enough to 1 for the 0.01
  // tolerances below.
  for (double t = 100; t < 101; t += 1.0 / 30) ft.evaluate(t);
  look.setValue(Param::chiaro, 0.5);
  auto r = ft.resolveLayers(look, 1920, 1080, 101);
  const Layer& zone = r.look.layers[0];
  EXPECT_EQ(zone.params.size(), desenfoqueDefaults().size());  // completed from the defaults
  EXPECT_DOUBLE_EQ(zone.params.at("blur"), 0.9);
  EXPECT_NEAR(zone.params.at("x"), 0.5, 0.01);
  const Layer& light = r.look.layers[1];
  EXPECT_NEAR(light.params.at("fx"), 0.5, 0.01);
  EXPECT_NEAR(light.params.at("fy"), 0.5, 0.01);
  EXPECT_NEAR(light.params.at("fh"), 0.25, 0.01);
  EXPECT_NEAR(light.params.at("froll"), 10, 0.1);
  EXPECT_NEAR(light.params.at("fw"), ft.weight(), 1e-12);
  EXPECT_DOUBLE_EQ(light.params.at("k.az"), 0.3);
  for (int i : {2, 3, 4}) EXPECT_EQ(r.look.layers[i], look.layers[i]) << i;
  ASSERT_TRUE(r.face);
  EXPECT_EQ(ft.resolvedParams(look.layers[0].id), zone.params);
  EXPECT_EQ(ft.resolvedParams(look.layers[1].id), light.params);
  EXPECT_FALSE(ft.resolvedParams(look.layers[2].id));

  // Without the look copy: only the keys the face set, by layer index, in layer order.
  auto keys = ft.resolveFaces(look, 1920, 1080, 101);
  ASSERT_EQ(keys.layers.size(), 2u);
  EXPECT_EQ(keys.layers[0].layer, 0u);
  EXPECT_EQ(keys.layers[1].layer, 1u);
  EXPECT_FALSE(keys.layers[0].values.contains("blur"));
  EXPECT_DOUBLE_EQ(keys.layers[0].values.at("x"), zone.params.at("x"));
  // fx, fy, fh, froll and fw; the layer's own k.az is not among them.
  EXPECT_EQ(keys.layers[1].values.size(), 5u);
  EXPECT_DOUBLE_EQ(keys.layers[1].values.at("froll"), light.params.at("froll"));
  ASSERT_TRUE(keys.face);

  // Rendered at 4:3 while measured at 16:9: unchanged, no vector, the old parameters kept.
  auto other = ft.resolveLayers(look, 1440, 1080, 101.05);
  EXPECT_EQ(other.look, look);
  EXPECT_FALSE(other.face);
  EXPECT_EQ(ft.resolvedParams(look.layers[1].id), light.params);

  // A layer that stops tracking loses its entry at the next resolution.
  look.layers[1].params["track"] = 0;
  ft.resolveLayers(look, 1920, 1080, 101.1);
  EXPECT_FALSE(ft.resolvedParams(look.layers[1].id));
  EXPECT_TRUE(ft.resolvedParams(look.layers[0].id));

  // "-faceLight" keeps the chiaroscuro vector out.
  FaceRig lit(FaceRig::Options{.faceLight = true});
  lit.tracker().update(measured({face(0.8889, 0.5, 0.25, 0.25)}, 100));
  // The look still has chiaro at 0.5 and the picture size matches, so it is the option that leaves
  // the vector out.
  EXPECT_FALSE(lit.tracker().resolveLayers(look, 1920, 1080, 100.5).face);
}
