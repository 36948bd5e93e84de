// The surface the preview draws into: one BGRA8 buffer handed out a frame, shown only when the
// frame was wholly rendered into it; and an offscreen one for tests and benchmarks.
#pragma once

#include <cstdint>
#include <optional>
#include <vector>

#include "platform/gfx/Image.h"

namespace tavelin {

struct DrawableSize {
  int width = 0, height = 0;  // pixels
  double pointsHeight = 0;    // the view's bounds height in points (pixels per point = height / this)
  bool operator==(const DrawableSize&) const = default;
};

class Drawable {
 public:
  virtual ~Drawable() = default;
  // The size the next frame is drawn at.
  virtual DrawableSize size() const = 0;
  // A premultiplied BGRA8 buffer for this frame that nothing shows while it is written; nothing
  // when none is free (the frame is skipped).
  virtual std::optional<gfx::BitmapView> acquire() = 0;
  // Shows the buffer `acquire` handed out, wholly rendered.
  virtual void present() = 0;
  // Gives that buffer back unshown (its render failed): what is on screen stays as it was.
  virtual void discard() = 0;
};

// Two buffers: one shown, the other written. The shown frame is kept as bytes for tests and
// benchmarks to read.
class OffscreenDrawable final : public Drawable {
 public:
  struct Buffer {
    int width = 0, height = 0;
    std::vector<uint8_t> bytes;
  };

  explicit OffscreenDrawable(DrawableSize size) : size_(size) {}

  void resize(DrawableSize size) { size_ = size; }
  DrawableSize size() const override { return size_; }
  std::optional<gfx::BitmapView> acquire() override;
  void present() override;
  void discard() override;

  // The frame on show (top row first, width × 4 bytes a row); nothing before the first present.
  const Buffer* shown() const { return shown_ < 0 ? nullptr : &buffers_[size_t(shown_)]; }
  // The frame on show as a picture (extent at (0, 0)); nothing before the first present.
  std::optional<gfx::Image> shownPicture() const;
  int64_t presented() const { return presented_; }
  int64_t discarded() const { return discarded_; }

 private:
  DrawableSize size_;
  Buffer buffers_[2];
  int shown_ = -1;    // the buffer on show
  int writing_ = -1;  // the buffer handed out
  int64_t presented_ = 0, discarded_ = 0;
};

}  // namespace tavelin
