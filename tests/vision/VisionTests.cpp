// Face detection and tracking: the network's tiles, anchors, decoding, merging and roll on exact
// numbers; the network and the cascade on the portrait fixture; the tracker following it.
#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <numbers>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include <opencv2/imgcodecs.hpp>
#include <opencv2/imgproc.hpp>

#include "platform/base/Resources.h"
#include "platform/vision/BlazeFace.h"
#include "platform/vision/FaceDetector.h"
#include "platform/vision/ObjectTracker.h"
#include "tests/support/Fixture.h"

using namespace tavelin::vision;
namespace bf = tavelin::vision::blazeface;
namespace gfx = tavelin::gfx;

namespace {

// The face in portrait.png, marked by hand (pixels, y down): cheek to cheek, forehead to chin.
const cv::Rect2d kHandFace{182, 80, 86, 107};
// The eyes marked by hand: the one on the picture's left, then the other.
const cv::Point2d kHandEyes[2] = {{202, 100}, {245, 105}};

// An unreadable picture comes back as an empty Mat, because cvtColor would throw on one.
cv::Mat portraitBGRA() {
  cv::Mat bgr = cv::imread(tavelin::test::fixturePath("portrait.png").string(), cv::IMREAD_COLOR);
  cv::Mat out;
  if (!bgr.empty()) cv::cvtColor(bgr, out, cv::COLOR_BGR2BGRA);
  return out;
}

// The view borrows the Mat's pixels and row step, so the Mat must outlive every use of the view.
gfx::BitmapView viewOf(cv::Mat& m) {
  return gfx::BitmapView{m.data, m.cols, m.rows, ptrdiff_t(m.step), gfx::PixelFormat::BGRA8, true};
}

// A normalised, y-up box in pixels, y down.
cv::Rect2d pixelsOf(const NormalizedRect& b, double w, double h) {
  // In y-up terms the box's top edge is y + height, so that is what gets measured down from the
  // top. With y 0.2 and height 0.3 in a picture 100 high, the top row is 50.
  return {b.x * w, (1 - b.y - b.height) * h, b.width * w, b.height * h};
}

// Near the marked box: centre within a tenth of its size on each axis, area within a tenth.
void expectNearHandBox(const cv::Rect2d& r, const cv::Rect2d& hand) {
  // For the marked face of 86 × 107 this allows the centre 8.6 pixels sideways and 10.7 up or
  // down, and an area from 0.9 to 1.1 of the marked one.
  EXPECT_NEAR(r.x + r.width / 2, hand.x + hand.width / 2, 0.1 * hand.width);
  EXPECT_NEAR(r.y + r.height / 2, hand.y + hand.height / 2, 0.1 * hand.height);
  EXPECT_NEAR(r.area() / hand.area(), 1, 0.1);
}

// A missing model fails the test here and gives null; callers must assert the pointer before using
// it.
std::unique_ptr<FaceDetector> network() {
  auto path = tavelin::base::resourcePath(kFaceModelResource);
  if (!path) {
    ADD_FAILURE() << "the face model is not in the bundle resources: run scripts/install-models.sh and build";
    return nullptr;
  }
  return makeNetworkFaceDetector(*path);
}

}  // namespace

// A tile is x, y and side in picture pixels, and may reach outside the picture. For 512 × 288 the
// side is 328, so y is (288 − 328) / 2 = −20 and the last tile starts at 512 − 328 = 184, sharing
// 144 columns with the first.
TEST(FaceNetworkTiles, CoverTheLongSideWithFewOverlappingSquaresNearTheShortOne) {
  struct Case {
    int w, h;
    std::vector<bf::Tile> tiles;
  };
  const Case cases[] = {
      {512, 288, {{0, -20, 328}, {184, -20, 328}}},  // 16:9: two squares a seventh taller
      {288, 512, {{-20, 0, 328}, {-20, 184, 328}}},
      {400, 300, {{0, 0, 300}, {100, 0, 300}}},
      {512, 256, {{0, 0, 256}, {128, 0, 256}, {256, 0, 256}}},
      {300, 300, {{0, 0, 300}}},
      {330, 300, {{0, -15, 330}}},    // near square: one padded input
      {1300, 300, {{0, -500, 1300}}}, // past four to one: one padded input
      {16, 16, {{0, 0, 16}}},
      {0, 5, {}},
  };
  for (const Case& c : cases) EXPECT_EQ(bf::tilesFor(c.w, c.h), c.tiles) << c.w << "×" << c.h;
}

// The count is 16 · 16 · 2 + 8 · 8 · 6 = 512 + 384 = 896. Decoding pairs scores and boxes with
// anchors by index, so the order matters as much as the positions.
TEST(FaceNetworkAnchors, TwoPerCellOnSixteenThenSixPerCellOnEight) {
  auto a = bf::anchors();
  ASSERT_EQ(a.size(), 896u);
  auto at = [&](size_t i, double x, double y) {
    EXPECT_DOUBLE_EQ(a[i].x, x) << i;
    EXPECT_DOUBLE_EQ(a[i].y, y) << i;
  };
  // Anchors sit at cell centres, (column + 0.5) / 16, and run along a row before going down: index
  // 32 is 16 cells of two, the start of the second row.
  at(0, 1.0 / 32, 1.0 / 32);
  at(1, 1.0 / 32, 1.0 / 32);
  at(2, 3.0 / 32, 1.0 / 32);
  at(32, 1.0 / 32, 3.0 / 32);
  at(511, 31.0 / 32, 31.0 / 32);
  // The coarse grid starts here. Indices 512 to 517 share its first cell, so 518 is the first to
  // move right.
  at(512, 1.0 / 16, 1.0 / 16);
  at(517, 1.0 / 16, 1.0 / 16);
  at(518, 3.0 / 16, 1.0 / 16);
  at(895, 15.0 / 16, 15.0 / 16);
}

TEST(FaceNetworkDecoding, MapsOffsetsFromTheAnchorIntoThePictureAboveTheScore) {
  std::vector<float> scores(896, -10.f), boxes(896 * 16, 0.f);
  // Cell 9 is row 1, column 1 of the 8-wide grid, and + 1 picks its second anchor, giving index
  // 567.
  const size_t i = 512 + 6 * 9 + 1;  // second layer, cell (1, 1): anchor (3/16, 3/16)
  scores[i] = 2;
  scores[3] = 0;  // exactly one half: left out
  float* v = boxes.data() + i * 16;
  // Offsets are in pixels of the 128-pixel input, so a tile of side 256 doubles them. The anchor
  // lies at 3/16 · 256 = 48 in the tile, and the centre's x becomes 100 + 48 + 25.6 = 173.6.
  v[0] = 12.8f, v[1] = -6.4f, v[2] = 32, v[3] = 25.6f;
  v[4] = -8, v[5] = 0, v[6] = 8, v[7] = 4;
  std::vector<bf::Face> out;
  bf::decode(scores, boxes, bf::Tile{100, 0, 256}, bf::kMinScore, out);
  ASSERT_EQ(out.size(), 1u);
  const bf::Face& f = out[0];
  EXPECT_NEAR(f.cx, 100 + 48 + 25.6, 1e-4);
  EXPECT_NEAR(f.cy, 48 - 12.8, 1e-4);
  EXPECT_NEAR(f.w, 64, 1e-4);
  EXPECT_NEAR(f.h, 51.2, 1e-4);
  // Keypoints are offsets from the same anchor, not from the decoded box centre: 100 + 48 − 2 · 8
  // = 132.
  EXPECT_NEAR(f.keypoints[0].x, 148 - 16, 1e-4);
  EXPECT_NEAR(f.keypoints[1].y, 48 + 8, 1e-4);
  EXPECT_NEAR(f.score, 1 / (1 + std::exp(-2.0)), 1e-9);
  // A broken output (no size, not a number) gives no face.
  v[2] = 0;
  // A high score takes this anchor past the threshold, so only the NaN can rule it out. Anchor 567
  // likewise keeps its score of 2 and loses only its width.
  scores[100] = 5;
  boxes[100 * 16] = NAN;
  out.clear();
  bf::decode(scores, boxes, bf::Tile{0, 0, 128}, bf::kMinScore, out);
  EXPECT_TRUE(out.empty());
}

TEST(FaceNetworkMerging, BlendsOverlapsByScoreAndKeepsSeparateFaces) {
  auto face = [](double cx, double score) {
    bf::Face f;
    f.cx = cx, f.cy = 50, f.w = 40, f.h = 40, f.score = score;
    f.keypoints[0] = {cx - 10, 45};
    return f;
  };
  EXPECT_DOUBLE_EQ(bf::iou(face(100, 1), face(100, 1)), 1);
  EXPECT_DOUBLE_EQ(bf::iou(face(100, 1), face(200, 1)), 0);
  // Shifted by 20, two 40 × 40 boxes share 20 · 40 = 800 of a union of 3200 − 800 = 2400.
  EXPECT_NEAR(bf::iou(face(100, 1), face(120, 1)), 800.0 / 2400, 1e-12);
  // The faces go in unsorted and must come out best score first. Those at 100 and 104 overlap by
  // 1440 / 1760, about 0.82, and become one; the one at 300 touches neither.
  auto merged = bf::mergeOverlaps({face(300, 0.7), face(104, 0.6), face(100, 0.9)});
  ASSERT_EQ(merged.size(), 2u);
  // Box and keypoints are averaged with the scores as weights, here (90 + 62.4) / 1.5 = 101.6,
  // while the score stays the best of the group instead of being averaged.
  EXPECT_NEAR(merged[0].cx, (0.9 * 100 + 0.6 * 104) / 1.5, 1e-9);
  EXPECT_NEAR(merged[0].keypoints[0].x, (0.9 * 90 + 0.6 * 94) / 1.5, 1e-9);
  EXPECT_DOUBLE_EQ(merged[0].score, 0.9);
  EXPECT_DOUBLE_EQ(merged[1].cx, 300);
}

// Points have y down, so the eye line's angle must change sign to count counter-clockwise as
// positive. Keypoint 0 is the eye on the picture's left.
TEST(FaceNetworkRoll, ComesFromTheEyeLineCounterClockwiseAsSeen) {
  struct Case {
    gfx::Point left, right;
    double roll;
  };
  const double pi = std::numbers::pi;
  const Case cases[] = {
      {{0, 0}, {10, 0}, 0},
      {{0, 0}, {10, 10}, -pi / 4},  // the right eye lower: turned clockwise
      {{0, 10}, {10, 0}, pi / 4},
  };
  for (const Case& c : cases) {
    bf::Face f;
    f.keypoints[0] = c.left, f.keypoints[1] = c.right;
    EXPECT_NEAR(bf::roll(f), c.roll, 1e-12);
  }
  bf::Face f;
  f.cx = 50, f.cy = 20, f.w = 20, f.h = 10, f.score = 0.7;
  const FaceObservation o = bf::observation(f, 100, 200);
  // The box spans rows 15 to 25 of 200. Its y-up origin is the bottom edge, hence 1 − 25 / 200 =
  // 0.875, and its left edge is (50 − 10) / 100 = 0.4.
  EXPECT_EQ(o.box, (NormalizedRect{0.4, 1 - 25.0 / 200, 0.2, 0.05}));
  EXPECT_DOUBLE_EQ(o.confidence, 0.7);
}

TEST(FaceNetwork, FindsThePortraitsFaceWhereItIsWithItsRoll) {
  auto detector = network();
  ASSERT_TRUE(detector);
  cv::Mat pic = portraitBGRA();
  ASSERT_FALSE(pic.empty());
  auto faces = detector->detect(viewOf(pic));
  ASSERT_EQ(faces.size(), 1u);
  EXPECT_GT(faces[0].confidence, 0.8);
  expectNearHandBox(pixelsOf(faces[0].box, pic.cols, pic.rows), kHandFace);
  ASSERT_TRUE(faces[0].roll);
  // The marked eyes are 43 apart and 5 down, a roll of about −6.6°. With 5° of tolerance, neither
  // a roll of zero nor one of the wrong sign passes.
  const double handRoll = -std::atan2(kHandEyes[1].y - kHandEyes[0].y, kHandEyes[1].x - kHandEyes[0].x);
  EXPECT_NEAR(*faces[0].roll, handRoll, 5 * std::numbers::pi / 180);

  // Turned by a quarter of a right angle the other way, the roll follows.
  cv::Mat turned;
  const cv::Point2f centre(225, 133);
  // A positive angle turns the picture counter-clockwise in OpenCV, so the expected roll rises to
  // about 15.9°. The turn is about the middle of the face, which keeps it in place, and replicated
  // borders avoid black corners.
  cv::warpAffine(pic, turned, cv::getRotationMatrix2D(centre, 22.5, 1), pic.size(), cv::INTER_LINEAR,
                 cv::BORDER_REPLICATE);
  auto again = detector->detect(viewOf(turned));
  ASSERT_EQ(again.size(), 1u);
  EXPECT_NEAR(*again[0].roll, handRoll + 22.5 * std::numbers::pi / 180, 5 * std::numbers::pi / 180);
}

TEST(FaceNetwork, FindsNothingInABlankOrUnusablePictureAndRefusesABrokenModel) {
  auto detector = network();
  ASSERT_TRUE(detector);
  cv::Mat grey(288, 512, CV_8UC4, cv::Scalar(128, 128, 128, 255));
  EXPECT_TRUE(detector->detect(viewOf(grey)).empty());
  gfx::BitmapView wrong = viewOf(grey);
  // Only the label changes, not the bytes: the detector has to refuse by format and answer with an
  // empty list.
  wrong.format = gfx::PixelFormat::RGBAf;
  EXPECT_TRUE(detector->detect(wrong).empty());
  EXPECT_TRUE(detector->detect(gfx::BitmapView{}).empty());
  const auto junk = std::filesystem::temp_directory_path() / "tavelin-junk-model.onnx";
  // The stream is a temporary, so the file is flushed and closed before the detector opens it.
  std::ofstream(junk) << "not a network";
  EXPECT_FALSE(makeNetworkFaceDetector(junk));
  EXPECT_FALSE(makeNetworkFaceDetector("/nonexistent/model.onnx"));
  std::filesystem::remove(junk);
}

TEST(FaceCascade, StandsInWhenTheModelIsMissingAndSaysSoOnce) {
  const char* saved = std::getenv("TAVELIN_RESOURCES");
  // Copied, because changing the environment may invalidate the pointer getenv returned.
  const std::string keep = saved ? saved : "";
  const auto empty = std::filesystem::temp_directory_path() / "tavelin-no-models";
  std::filesystem::create_directories(empty);
  setenv("TAVELIN_RESOURCES", empty.c_str(), 1);
  std::vector<std::string> lines;
  // The resource folder must point at the empty directory during this call, as the model is looked
  // for here. The variable is restored before the first assertion, so a failure can't leave it
  // changed for later tests.
  auto detector = makeFaceDetector([&](std::string_view l) { lines.emplace_back(l); });
  if (saved) setenv("TAVELIN_RESOURCES", keep.c_str(), 1); else unsetenv("TAVELIN_RESOURCES");
  ASSERT_TRUE(detector);
  EXPECT_EQ(lines, std::vector<std::string>{"tavelin: caras · falta el modelo face_detection_front_128x128_barracuda.onnx: "
                                            "detecta la cascada frontal de OpenCV"});
  cv::Mat pic = portraitBGRA();
  auto faces = detector->detect(viewOf(pic));
  ASSERT_GE(faces.size(), 1u);
  const cv::Rect2d r = pixelsOf(faces[0].box, pic.cols, pic.rows);
  // The cascade frames faces differently from the hand marking, so only its centre is checked, not
  // its size.
  EXPECT_TRUE(kHandFace.contains({r.x + r.width / 2, r.y + r.height / 2}));
  EXPECT_GT(faces[0].confidence, 0.5);
  EXPECT_FALSE(faces[0].roll);

  lines.clear();
  // With the variable restored the model is found again, and a detector that has its network must
  // log nothing.
  auto real = makeFaceDetector([&](std::string_view l) { lines.emplace_back(l); });
  EXPECT_TRUE(lines.empty());
}

TEST(ObjectTracking, FollowsTheFaceAcrossShiftedPicturesAndLosesItWhenItGoes) {
  cv::Mat portrait = portraitBGRA();
  ASSERT_FALSE(portrait.empty());
  cv::Mat small;
  cv::resize(portrait, small, {256, 256}, 0, 0, cv::INTER_AREA);
  // The portrait is halved from 512 to 256, and the marked face with it.
  const cv::Rect2d face{kHandFace.x / 2, kHandFace.y / 2, kHandFace.width / 2, kHandFace.height / 2};
  auto frameAt = [&](int dx, bool withFace) {
    cv::Mat f(288, 512, CV_8UC4, cv::Scalar(90, 110, 120, 255));
    // The region shares f's memory and has exactly the source's size, so copyTo writes into f.
    // With another size it would allocate a new Mat and leave f blank.
    if (withFace) small(cv::Rect(0, 0, 256, 256)).copyTo(f(cv::Rect(40 + dx, 16, 256, 256)));
    return f;
  };
  // The inverse of pixelsOf for a 512 × 288 picture.
  auto norm = [](const cv::Rect2d& r) {
    return NormalizedRect{r.x / 512, 1 - (r.y + r.height) / 288, r.width / 512, r.height / 288};
  };
  auto tracker = makeObjectTracker();
  cv::Mat first = frameAt(0, true);
  ASSERT_TRUE(tracker->seed(viewOf(first), norm(face + cv::Point2d(40, 16))));
  // The face moves 6 pixels a step and 48 in all. The tolerance of 4 is below a single step, so a
  // tracker that stays put fails at once.
  for (int step = 1; step <= 8; ++step) {
    cv::Mat f = frameAt(6 * step, true);
    auto r = tracker->track(viewOf(f));
    ASSERT_TRUE(r) << step;
    EXPECT_GT(r->confidence, 0.6) << step;
    const cv::Rect2d px = pixelsOf(r->box, 512, 288);
    EXPECT_NEAR(px.x + px.width / 2, 40 + 6 * step + face.x + face.width / 2, 4) << step;
    EXPECT_NEAR(px.y + px.height / 2, 16 + face.y + face.height / 2, 4) << step;
  }
  cv::Mat gone = frameAt(0, false);
  auto lost = tracker->track(viewOf(gone));
  // Losing the face may show as no result or as a low confidence. The bound lies well under the
  // 0.6 asked while the face is there.
  EXPECT_TRUE(!lost || lost->confidence <= 0.45);

  cv::Mat other(100, 100, CV_8UC4, cv::Scalar::all(0));
  EXPECT_FALSE(tracker->track(viewOf(other)));  // not the seeded size
  // A new tracker for each refusal, so that none can come from the state of the one seeded above.
  EXPECT_FALSE(makeObjectTracker()->seed(viewOf(first), {1.2, 0.2, 0.3, 0.3}));  // outside the picture
  EXPECT_FALSE(makeObjectTracker()->seed(viewOf(first), {NAN, 0.2, 0.3, 0.3}));
  EXPECT_FALSE(makeObjectTracker()->track(viewOf(first)));  // never seeded
}
