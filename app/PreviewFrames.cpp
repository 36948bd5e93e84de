// The preview's frame loop.
#include "app/PreviewFrames.h"

#include <chrono>

#include <pthread.h>

namespace tavelin::app {

namespace {
using Clock = std::chrono::steady_clock;
const auto kPeriod = std::chrono::duration_cast<Clock::duration>(std::chrono::duration<double>(1 / kPreviewFramesPerSecond));
// Pictures kept for reuse: the one being drawn, the one handed over and the one on screen.
constexpr size_t kPoolSize = 3;
}  // namespace

PreviewFrames::PreviewFrames(Draw draw, std::function<void()> ready)
    : draw_(std::move(draw)), ready_(std::move(ready)), thread_([this](std::stop_token stop) { run(stop); }) {}

PreviewFrames::~PreviewFrames() {
  thread_.request_stop();
  wake_.notify_all();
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

// A pooled picture that nobody else holds any more (the screen lets go of a frame once it is
// uploaded), else a new one.
QImage& PreviewFrames::canvas(QSize pixels) {
  for (QImage& image : pool_)
    if (image.size() == pixels && image.isDetached()) return image;
  if (pool_.size() < kPoolSize) return pool_.emplace_back(pixels, QImage::Format_ARGB32_Premultiplied);
  // All still held: replace one; its holders keep their own reference.
  QImage& image = pool_[replaced_++ % kPoolSize];
  image = QImage(pixels, QImage::Format_ARGB32_Premultiplied);
  return image;
}

void PreviewFrames::run(std::stop_token stop) {
  pthread_setname_np(pthread_self(), "tavelin.preview");
  auto due = Clock::now();
  while (!stop.stop_requested()) {
    Size size;
    {
      std::unique_lock lock(mutex_);
      // Nothing to draw into: wait for a size.
      wake_.wait(lock, stop, [this] { return !size_.pixels.isEmpty(); });
      if (stop.stop_requested()) break;
      size = size_;
      wake_.wait_until(lock, stop, due, [] { return false; });
      if (stop.stop_requested()) break;
    }
    // Deadlines on a fixed grid; a frame so late that it missed some takes the next one.
    due += kPeriod;
    if (const auto now = Clock::now(); due < now) due = now + kPeriod - (now - due) % kPeriod;

    QImage& target = canvas(size.pixels);
    if (!draw_(target, size)) continue;
    {
      std::lock_guard lock(mutex_);
      finished_ = target;  // shares the pixels; the pool reuses them once the screen is done
    }
    ++rendered_;
    if (ready_) ready_();
  }
}

}  // namespace tavelin::app
