// The face tracker with the real detector and tracker on a test video: the portrait moving across a
// larger frame along a known path, turning by a known roll, then leaving; detection fails on
// purpose for a stretch that the tracking bridge must cover.
#include <cmath>
#include <filesystem>
#include <numbers>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include <opencv2/imgcodecs.hpp>
#include <opencv2/imgproc.hpp>

#include "capture/FaceTracker.h"
#include "platform/base/Resources.h"
#include "tests/capture/support/ManualScheduler.h"
#include "tests/support/Fixture.h"

using namespace tavelin;
using tavelin::testing::ManualScheduler;

namespace {

constexpr int kW = 960, kH = 540;      // the video frame
constexpr double kRate = 15;           // frames a second, as the tracker measures
constexpr double kSprite = 448;        // side of the portrait in the frame
constexpr double kLeaveAt = 3.6;       // s: the portrait starts to leave
constexpr double kEnd = 7.5;           // s of video
constexpr double kFailFrom = 1.5, kFailTo = 2.2;  // s: the detector is made to find nothing
// The face in portrait.png marked by hand (pixels of the 512 × 512 file, y down).
const cv::Point2d kHandFaceCentre{225, 133.5};

// Where the portrait's centre is at time t (pixels, y down) and how far it is turned
// (counter-clockwise as seen, degrees).
cv::Point2d spriteCentre(double t) {
  if (t < kLeaveAt) return {330 + 100 * t, 270 + 30 * std::sin(1.2 * t)};
  return {330 + 100 * kLeaveAt + 600 * (t - kLeaveAt), 270 + 30 * std::sin(1.2 * kLeaveAt)};
}
double spriteTurn(double t) { return -8 + 24 * std::min(t, kLeaveAt) / kLeaveAt; }

// The known path of the face centre, in pixels, and its roll (clockwise as seen, degrees).
cv::Point2d faceCentre(double t) {
  const double k = kSprite / 512, a = spriteTurn(t) * std::numbers::pi / 180;
  const cv::Point2d d = kHandFaceCentre * k - cv::Point2d(kSprite / 2, kSprite / 2);
  return spriteCentre(t) + cv::Point2d(d.x * std::cos(a) + d.y * std::sin(a), -d.x * std::sin(a) + d.y * std::cos(a));
}
bool faceInFrame(double t) { return faceCentre(t).x < kW - 40; }

cv::Mat background() {
  cv::Mat bg(kH, kW, CV_8UC4);
  for (int y = 0; y < kH; ++y)
    for (int x = 0; x < kW; ++x)
      bg.at<cv::Vec4b>(y, x) = cv::Vec4b(uchar(120 + 40 * x / kW), uchar(110 + 30 * y / kH), uchar(100), 255);
  return bg;
}

cv::Mat frameAt(const cv::Mat& portrait, const cv::Mat& bg, double t, bool turned = true) {
  cv::Mat frame = bg.clone();
  const cv::Point2d c = spriteCentre(t);
  // Portrait pixels → frame pixels: scaled about its centre, turned, moved to c.
  cv::Mat m = cv::getRotationMatrix2D({256, 256}, turned ? spriteTurn(t) : 0, kSprite / 512);
  m.at<double>(0, 2) += c.x - 256;
  m.at<double>(1, 2) += c.y - 256;
  cv::warpAffine(portrait, frame, m, frame.size(), cv::INTER_LINEAR, cv::BORDER_TRANSPARENT);
  return frame;
}

// The real detector, blind while the test says so.
class Blindable final : public vision::FaceDetector {
 public:
  Blindable(std::unique_ptr<vision::FaceDetector> real, const bool* blind) : real_(std::move(real)), blind_(blind) {}
  std::vector<vision::FaceObservation> detect(const gfx::BitmapView& p) override {
    if (*blind_) return {};
    return real_->detect(p);
  }

 private:
  std::unique_ptr<vision::FaceDetector> real_;
  const bool* blind_;
};

struct Sample {
  double t;
  FaceEvaluation r;
};

}  // namespace

TEST(FaceVideo, FollowsThePortraitAcrossTheFrameBridgesTheBlindStretchAndSeesItLeave) {
  const auto model = base::resourcePath(vision::kFaceModelResource);
  ASSERT_TRUE(model) << "the face model is not in the bundle resources: run scripts/install-models.sh and build";
  auto network = vision::makeNetworkFaceDetector(*model);
  ASSERT_TRUE(network);
  cv::Mat bgr = cv::imread(test::fixturePath("portrait.png").string(), cv::IMREAD_COLOR);
  ASSERT_FALSE(bgr.empty());
  cv::Mat portrait;
  cv::cvtColor(bgr, portrait, cv::COLOR_BGR2BGRA);
  const cv::Mat bg = background();
  auto image = [](const cv::Mat& f) {
    return gfx::Image::fromPixelsCopy(gfx::BitmapView{f.data, f.cols, f.rows, ptrdiff_t(f.step), gfx::PixelFormat::BGRA8, true});
  };
  std::vector<gfx::Image> video;
  for (int i = 0; i < int(kEnd * kRate); ++i) video.push_back(image(frameAt(portrait, bg, i / kRate)));

  // The roll of the upright portrait as the eyes are found at the video's scale is the zero of the
  // known roll (3 to 4 degrees below the 6.6 of the eyes marked by hand on the full-size file).
  double uprightRoll = 0;
  {
    FaceTracker::Services s;
    s.scheduler = std::make_unique<ManualScheduler>(std::make_shared<ManualScheduler::Clock>());
    s.detector = vision::makeNetworkFaceDetector(*model);
    s.console = [](std::string_view) {};
    FaceTracker still(std::move(s));
    const FaceFrame f = still.detect(image(frameAt(portrait, bg, 1.0, false)), 0);
    ASSERT_EQ(f.faces.size(), 1u);
    uprightRoll = f.faces[0].angle;
    EXPECT_NEAR(uprightRoll, std::atan2(105.0 - 100.0, 245.0 - 202.0) * 180 / std::numbers::pi, 5);
  }
  auto faceRoll = [&](double t) { return uprightRoll - spriteTurn(t); };

  auto clock = std::make_shared<ManualScheduler::Clock>();
  bool blind = false;
  std::vector<std::string> lines;
  FaceTracker::Services s;
  s.scheduler = std::make_unique<ManualScheduler>(clock);
  s.detector = std::make_unique<Blindable>(std::move(network), &blind);
  s.console = [&](std::string_view l) { lines.emplace_back(l); };
  s.faceDebug = s.faceLight = false;
  FaceTracker ft(std::move(s));
  std::vector<std::pair<double, int>> counts;
  const double t0 = clock->now + 0.2;  // the first tick sees the first frame
  ft.onCount = [&](int n) { counts.emplace_back(clock->now - t0, n); };
  Look look;
  look.setValue(Param::chiaro, 0.5);
  ft.start([&] { return look; }, [&]() -> std::optional<gfx::Image> {
    const double t = clock->now - t0;
    blind = t >= kFailFrom && t < kFailTo;
    const int i = std::clamp(int(std::floor(t * kRate + 1e-6)), 0, int(video.size()) - 1);
    return video[size_t(i)];
  });

  // Renders at 30 a second, as the preview asks.
  std::vector<Sample> samples;
  for (int k = 0; k <= int(kEnd * 30) + 90; ++k) {
    const double t = k / 30.0;
    clock->advanceTo(t0 + t);
    samples.push_back({t, ft.evaluate(t0 + t)});
  }

  double worstCentre = 0, worstRoll = 0, worstBridged = 0;
  for (const Sample& smp : samples) {
    if (smp.t < 0.6 || smp.t > kLeaveAt) continue;  // after the lead-in, while the portrait is whole
    const cv::Point2d want = faceCentre(smp.t) / double(kH);
    const double err = std::hypot(smp.r.principal.cx - want.x, smp.r.principal.cy - want.y);
    worstCentre = std::max(worstCentre, err);
    if (smp.t >= kFailFrom && smp.t < kFailTo + 0.2) worstBridged = std::max(worstBridged, err);
    else worstRoll = std::max(worstRoll, std::abs(smp.r.principal.angle - faceRoll(smp.t)));
  }
  EXPECT_LT(worstCentre, 0.03) << "short sides";
  EXPECT_LT(worstBridged, 0.03) << "short sides, bridged";
  EXPECT_LT(worstRoll, 5) << "degrees";
  std::printf("worst centre error %.4f short sides (bridged %.4f), worst roll error %.2f° (upright %.2f°)\n",
              worstCentre, worstBridged, worstRoll, uprightRoll);

  // The blind stretch is bridged: every tick in it found the face through the tracker.
  auto total = ft.stats();
  total.bridged += ft.totalStats().bridged;
  const int blindTicks = int(std::round((kFailTo - kFailFrom) * kRate));
  EXPECT_GE(total.bridged, blindTicks - 1);
  for (auto [t, n] : counts)
    if (t > 0.3 && t < kLeaveAt) {
      EXPECT_EQ(n, 1) << "count at " << t;
    }

  // Leaving: the count drops to 0 soon after the face is gone, and the weight fades.
  double gone = 0;
  for (double t = kLeaveAt; t < kEnd; t += 0.01)
    if (!faceInFrame(t)) {
      gone = t;
      break;
    }
  ASSERT_GT(gone, 0);
  ASSERT_FALSE(counts.empty());
  EXPECT_EQ(counts.back().second, 0);
  EXPECT_LT(counts.back().first, gone + 1.3);  // a bridge may carry it up to its window
  EXPECT_LT(samples.back().r.weight, 0.05);

  // Frames with the known path (cross) and the smoothed centre (circle), to look at.
  const auto dir = std::filesystem::path(TAVELIN_TEST_OUTPUT) / "faces";
  std::filesystem::create_directories(dir);
  for (double t : {0.8, 1.9, 3.0, 3.9}) {
    cv::Mat f = frameAt(portrait, bg, std::floor(t * kRate) / kRate);
    const Sample& smp = samples[size_t(std::lround(t * 30))];
    const cv::Point2d want = faceCentre(t);
    cv::drawMarker(f, want, {0, 255, 0, 255}, cv::MARKER_CROSS, 24, 2);
    const cv::Point2d got(smp.r.principal.cx * kH, smp.r.principal.cy * kH);
    const double half = smp.r.principal.h * kH / 2;
    cv::circle(f, got, int(half), {0, 0, 255, 255}, 2);
    const double a = smp.r.principal.angle * std::numbers::pi / 180;
    cv::line(f, got, got + cv::Point2d(std::sin(a), -std::cos(a)) * half * 1.4, {0, 0, 255, 255}, 2);
    char name[64];
    std::snprintf(name, sizeof name, "video-%.1fs.png", t);
    cv::imwrite((dir / name).string(), f);
  }
}
