// The preview's frame loop.
#include "app/PreviewFrames.h"

#include <algorithm>

#include <pthread.h>

namespace tavelin::app {

namespace {
const auto kPeriod = std::chrono::duration_cast<std::chrono::steady_clock::duration>(
    std::chrono::duration<double>(1 / kPreviewFramesPerSecond));
// Pictures kept for reuse beyond those being drawn: the one handed over and the one on screen.
constexpr size_t kSpare = 2;
}  // namespace

PreviewFrames::PreviewFrames(Draw draw, std::function<void()> ready, int inFlight)
    : draw_(std::move(draw)), ready_(std::move(ready)), inFlight_(size_t(std::max(1, inFlight))) {
  for (size_t i = 0; i < inFlight_; ++i)
    threads_.emplace_back([this](std::stop_token stop) { run(stop); });
}

PreviewFrames::~PreviewFrames() {
  for (auto& t : threads_) t.request_stop();
  wake_.notify_all();
  threads_.clear();  // joins
}

void PreviewFrames::setSize(const Size& size) {
  {
    std::lock_guard lock(mutex_);
    if (size == size_) return;
    size_ = size;
  }
  wake_.notify_all();
}

std::optional<QImage> PreviewFrames::take() {
  std::lock_guard lock(mutex_);
  std::optional<QImage> frame = std::move(finished_);
  finished_.reset();
  return frame;
}

// A pooled picture of that size that nobody else holds any more (the screen lets go of a frame
// once it is uploaded), taken out of the pool so that drawing never copies it; else a new one.
QImage PreviewFrames::takeCanvas(QSize pixels) {
  // Pictures of an earlier size are never drawn into again: kept, they would fill the pool and
  // make every frame allocate a picture of its own.
  std::erase_if(pool_, [&](const QImage& image) { return image.size() != pixels; });
  for (auto it = pool_.begin(); it != pool_.end(); ++it)
    if (it->size() == pixels && it->isDetached()) {
      QImage image = std::move(*it);
      pool_.erase(it);
      return image;
    }
  ++made_;
  return QImage(pixels, QImage::Format_ARGB32_Premultiplied);
}

void PreviewFrames::run(std::stop_token stop) {
  pthread_setname_np(pthread_self(), "tavelin.preview");
  while (!stop.stop_requested()) {
    Size size;
    uint64_t number = 0;
    QImage target;
    {
      std::unique_lock lock(mutex_);
      // Nothing to draw into: wait for a size.
      wake_.wait(lock, stop, [this] { return !size_.pixels.isEmpty(); });
      if (stop.stop_requested()) break;
      // Claim the next tick; a tick so late that it missed some moves to the next one on the grid.
      const auto now = Clock::now();
      if (due_ < now) due_ = now + (kPeriod - (now - due_) % kPeriod) % kPeriod;
      const auto due = due_;
      due_ += kPeriod;
      number = ++started_;
      wake_.wait_until(lock, stop, due, [] { return false; });
      if (stop.stop_requested()) break;
      if (size_.pixels.isEmpty()) continue;
      size = size_;
      target = takeCanvas(size.pixels);
    }
    const bool drawn = draw_(target, size);
    {
      std::lock_guard lock(mutex_);
      // The screen keeps one reference, the pool another; a frame finished after a newer one is
      // not shown.
      const bool newest = drawn && number > newest_;
      if (newest) {
        newest_ = number;
        finished_ = target;
        ++rendered_;
      }
      if (pool_.size() < inFlight_ + kSpare) pool_.push_back(std::move(target));
      if (!newest) continue;
    }
    if (ready_) ready_();
  }
}

}  // namespace tavelin::app
