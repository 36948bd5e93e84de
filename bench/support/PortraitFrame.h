// What the capture benchmarks run on: the test portrait at 640×640 in a 1280×720 camera frame (a
// face about a sixth of the frame's height), and a scheduler whose timers never fire, so that a
// benchmark drives each step itself.
#pragma once

#include <memory>
#include <string>

#include <opencv2/imgcodecs.hpp>
#include <opencv2/imgproc.hpp>

#include "capture/CaptureScheduler.h"
#include "platform/gfx/Image.h"

namespace tavelin::bench {

// Where the portrait sits in the frame: its top-left corner and its scale.
inline constexpr int kPortraitX = 420, kPortraitY = 40;
inline constexpr double kPortraitScale = 640.0 / 512;

inline gfx::Image portraitFrame() {
  static const gfx::Image picture = [] {
    cv::Mat bgr = cv::imread(std::string(TAVELIN_FIXTURES) + "/portrait.png", cv::IMREAD_COLOR);
    cv::Mat f(720, 1280, CV_8UC4, cv::Scalar(110, 120, 100, 255));
    if (!bgr.empty()) {
      cv::Mat bgra, big;
      cv::cvtColor(bgr, bgra, cv::COLOR_BGR2BGRA);
      cv::resize(bgra, big, {640, 640}, 0, 0, cv::INTER_LINEAR);
      big.copyTo(f(cv::Rect(kPortraitX, kPortraitY, 640, 640)));
    }
    return gfx::Image::fromPixelsCopy(gfx::BitmapView{f.data, f.cols, f.rows, ptrdiff_t(f.step), gfx::PixelFormat::BGRA8, true});
  }();
  return picture;
}

class IdleScheduler final : public CaptureScheduler {
 public:
  double now() override { return 0; }
  void async(base::Task) override {}
  void asyncAfter(double, base::Task) override {}
  void sync(const base::Task& t) override { t(); }
  std::shared_ptr<void> repeating(double, double, base::Task) override { return nullptr; }
  void toMain(base::Task) override {}
};

}  // namespace tavelin::bench
