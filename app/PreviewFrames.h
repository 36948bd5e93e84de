// The preview's frame loop: a thread of its own renders the live picture 30 times a second into
// pictures of the view's pixel size and hands the newest one over; the GUI thread only ever
// takes a finished frame and never waits on a render.
#pragma once

#include <QImage>
#include <QSize>

#include <atomic>
#include <condition_variable>
#include <functional>
#include <mutex>
#include <optional>
#include <thread>
#include <vector>

namespace tavelin::app {

inline constexpr double kPreviewFramesPerSecond = 30;

class PreviewFrames {
 public:
  // The view's size: pixels, and points (pixels per point = pixels.height / pointsHeight).
  struct Size {
    QSize pixels;
    double pointsHeight = 0;
    bool operator==(const Size&) const = default;
  };
  // Renders one frame into `target` (BGRA, premultiplied, of the view's pixel size); false when
  // there was nothing to draw. Runs on the loop's thread.
  using Draw = std::function<bool(QImage& target, const Size& size)>;

  // `ready` runs on the loop's thread after each finished frame.
  PreviewFrames(Draw draw, std::function<void()> ready);
  ~PreviewFrames();  // stops the loop and waits for the frame in progress
  PreviewFrames(const PreviewFrames&) = delete;
  PreviewFrames& operator=(const PreviewFrames&) = delete;

  void setSize(const Size& size);
  // The newest finished frame not taken yet.
  std::optional<QImage> take();
  // Frames rendered so far.
  int64_t rendered() const { return rendered_; }

 private:
  void run(std::stop_token stop);
  QImage& canvas(QSize pixels);

  Draw draw_;
  std::function<void()> ready_;
  std::mutex mutex_;  // guards size_, ready frame
  std::condition_variable_any wake_;
  Size size_;
  std::optional<QImage> finished_;
  std::vector<QImage> pool_;  // loop thread only
  size_t replaced_ = 0;
  std::atomic<int64_t> rendered_{0};
  std::jthread thread_;  // last: stopped and joined first
};

}  // namespace tavelin::app
