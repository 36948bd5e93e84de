// The tracking bridge: OpenCV's correlation-filter tracker started on the seeded picture, its
// confidence the likeness of each tracked box to the seeded one.
#include "platform/vision/ObjectTracker.h"

#include <cmath>

#include <opencv2/core.hpp>
#include <opencv2/imgproc.hpp>
#include <opencv2/tracking.hpp>

#include "platform/vision/PictureScale.h"

namespace tavelin::vision {

namespace {

constexpr int kPatchSide = 24;   // side of the grey patches compared for the confidence
constexpr int kMinBoxSide = 4;   // pixels; smaller boxes hold nothing to follow

// The picture in BGR, averaged down by `k` (a whole number).
cv::Mat bgr(const gfx::BitmapView& p, int k) {
  const cv::Mat pixels(p.height, p.width, CV_8UC4, p.data, size_t(p.rowBytes));
  cv::Mat small, out;
  if (k > 1) cv::resize(pixels, small, {std::max(1, p.width / k), std::max(1, p.height / k)}, 0, 0, cv::INTER_AREA);
  cv::cvtColor(k > 1 ? small : pixels, out, cv::COLOR_BGRA2BGR);
  return out;
}

// The tracker's cost grows with the box's area; it follows as well at about two dozen pixels.
int workingScale(const cv::Rect& box) {
  return std::clamp(int(std::lround(std::max(box.width, box.height) / 24.0)), 1, 4);
}

cv::Rect scaled(const cv::Rect& r, double f) {
  return cv::Rect(cv::Point(int(std::lround(r.x * f)), int(std::lround(r.y * f))),
                  cv::Point(int(std::lround((r.x + r.width) * f)), int(std::lround((r.y + r.height) * f))));
}

// The box in pixels (y down) of a picture of `size`, cut to the picture.
cv::Rect pixelsOf(const NormalizedRect& b, cv::Size size) {
  if (!std::isfinite(b.x) || !std::isfinite(b.y) || !std::isfinite(b.width) || !std::isfinite(b.height)) return {};
  const double w = size.width, h = size.height;
  const double x0 = std::clamp(b.x * w, 0.0, w), x1 = std::clamp((b.x + b.width) * w, 0.0, w);
  const double y0 = std::clamp((1 - b.y - b.height) * h, 0.0, h), y1 = std::clamp((1 - b.y) * h, 0.0, h);
  return cv::Rect(cv::Point(int(std::lround(x0)), int(std::lround(y0))),
                  cv::Point(int(std::lround(x1)), int(std::lround(y1))));
}

NormalizedRect normalised(const cv::Rect2d& r, cv::Size size) {
  return {r.x / size.width, 1 - (r.y + r.height) / size.height, r.width / size.width, r.height / size.height};
}

// The grey patch under `r`, scaled to a fixed size with its mean taken out.
cv::Mat patch(const cv::Mat& picture, const cv::Rect& r) {
  const cv::Rect cut = r & cv::Rect(0, 0, picture.cols, picture.rows);
  if (cut.width < kMinBoxSide || cut.height < kMinBoxSide) return {};
  cv::Mat grey, small, out;
  cv::cvtColor(picture(cut), grey, cv::COLOR_BGR2GRAY);
  cv::resize(grey, small, {kPatchSide, kPatchSide}, 0, 0, cv::INTER_AREA);
  small.convertTo(out, CV_32F);
  out -= cv::mean(out)[0];
  return out;
}

// Normalised cross-correlation of two patches, negative values read as 0.
double likeness(const cv::Mat& a, const cv::Mat& b) {
  if (a.empty() || b.empty()) return 0;
  const double norm = std::sqrt(a.dot(a) * b.dot(b));
  if (!(norm > 1e-6)) return 0;
  return std::clamp(a.dot(b) / norm, 0.0, 1.0);
}

class CorrelationTracker final : public ObjectTracker {
 public:
  bool seed(const gfx::BitmapView& picture, const NormalizedRect& box) override {
    kcf_.reset();
    seedPicture_.release();
    if (!usableBGRA(picture)) return false;
    try {
      size_ = {picture.width, picture.height};
      const cv::Rect r = pixelsOf(box, size_);
      if (r.width < kMinBoxSide || r.height < kMinBoxSide) return false;
      k_ = workingScale(r);
      seedPicture_ = bgr(picture, k_);
      seedBox_ = scaled(r, 1.0 / k_) & cv::Rect(0, 0, seedPicture_.cols, seedPicture_.rows);
      template_ = patch(seedPicture_, seedBox_);
      return !template_.empty();
    } catch (const cv::Exception&) {
      seedPicture_.release();
      return false;
    }
  }

  std::optional<TrackedObject> track(const gfx::BitmapView& picture) override {
    if (!usableBGRA(picture) || template_.empty() || cv::Size(picture.width, picture.height) != size_) return std::nullopt;
    try {
      const cv::Mat now = bgr(picture, k_);
      if (!kcf_) {
        // Started on the picture the box came from, so the first step already moves.
        if (seedPicture_.empty()) return std::nullopt;
        kcf_ = cv::TrackerKCF::create();
        kcf_->init(seedPicture_, seedBox_);
        // Its first update only learns the box it was given; on the seed picture that costs nothing
        // in position, and the next one moves.
        cv::Rect learned;
        kcf_->update(seedPicture_, learned);
        seedPicture_.release();
      }
      cv::Rect r;
      const bool found = kcf_->update(now, r);
      TrackedObject out;
      out.box = normalised(cv::Rect2d(r.x * k_, r.y * k_, r.width * k_, r.height * k_), size_);
      out.confidence = found ? likeness(template_, patch(now, r)) : 0;
      return out;
    } catch (const cv::Exception&) {
      return std::nullopt;
    }
  }

 private:
  cv::Size size_;
  int k_ = 1;  // the tracker works on the pictures averaged down by this
  cv::Mat seedPicture_, template_;
  cv::Rect seedBox_;
  cv::Ptr<cv::TrackerKCF> kcf_;
};

}  // namespace

std::unique_ptr<ObjectTracker> makeObjectTracker() { return std::make_unique<CorrelationTracker>(); }

}  // namespace tavelin::vision
