// The preview's frame loop: threads of its own render the live picture 30 times a second into
// pictures of the view's pixel size and hand the newest one over; the GUI thread only ever
// takes a finished frame and never waits on a render. Two frames may be under way at once, each
// started on its own tick, so a look that takes longer than a tick to render still shows at the
// full rate (a frame later than a newer one is dropped).
#pragma once

#include <QImage>
#include <QSize>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <functional>
#include <mutex>
#include <optional>
#include <thread>
#include <vector>

namespace tavelin::app {

inline constexpr double kPreviewFramesPerSecond = 30;
inline constexpr int kPreviewFramesInFlight = 2;

class PreviewFrames {
 public:
  // The view's size: pixels, and points (pixels per point = pixels.height / pointsHeight).
  struct Size {
    QSize pixels;
    double pointsHeight = 0;
    bool operator==(const Size&) const = default;
  };
  // Renders one frame into `target` (BGRA, premultiplied, of the view's pixel size); false when
  // there was nothing to draw. Runs on a loop thread, possibly on two at once.
  using Draw = std::function<bool(QImage& target, const Size& size)>;

  // `ready` runs on a loop thread after each frame handed over.
  PreviewFrames(Draw draw, std::function<void()> ready, int inFlight = kPreviewFramesInFlight);
  ~PreviewFrames();  // stops the loop and waits for the frames in progress
  PreviewFrames(const PreviewFrames&) = delete;
  PreviewFrames& operator=(const PreviewFrames&) = delete;

  // An empty size stops the rendering until a size comes again.
  void setSize(const Size& size);
  // The newest finished frame not taken yet.
  std::optional<QImage> take();
  // Frames handed over so far.
  int64_t rendered() const { return rendered_; }
  // Pictures allocated so far; the other frames were drawn into pictures used before.
  int64_t canvasesMade() const { return made_; }

 private:
  using Clock = std::chrono::steady_clock;
  void run(std::stop_token stop);
  QImage takeCanvas(QSize pixels);  // under mutex_

  Draw draw_;
  std::function<void()> ready_;
  const size_t inFlight_;
  std::mutex mutex_;  // guards every field below up to the threads
  std::condition_variable_any wake_;
  Size size_;
  Clock::time_point due_ = Clock::now();  // the start of the next frame not yet claimed
  uint64_t started_ = 0;                  // frames claimed so far
  uint64_t newest_ = 0;                   // the number of the newest frame handed over
  std::optional<QImage> finished_;
  std::vector<QImage> pool_;  // pictures to draw into again once nobody else holds them
  std::atomic<int64_t> rendered_{0};
  std::atomic<int64_t> made_{0};
  std::vector<std::jthread> threads_;  // last: stopped and joined first
};

}  // namespace tavelin::app
