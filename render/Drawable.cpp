// The offscreen drawable's two buffers.
#include "render/Drawable.h"

#include <memory>

namespace tavelin {

// Keeps the frame on show apart from the one being written by swapping two buffer indices:
// acquire() picks the other buffer, present() makes it the shown one, and discard() forgets it, so
// a failed render leaves the shown bytes alone.
std::optional<gfx::BitmapView> OffscreenDrawable::acquire() {
  if (size_.width <= 0 || size_.height <= 0) return std::nullopt;
  writing_ = shown_ == 0 ? 1 : 0;
  Buffer& b = buffers_[size_t(writing_)];
  // With an unchanged size the bytes of an earlier frame remain, so the renderer has to overwrite
  // the whole buffer.
  if (b.width != size_.width || b.height != size_.height) {
    b.width = size_.width;
    b.height = size_.height;
    b.bytes.assign(size_t(b.width) * size_t(b.height) * 4, 0);
  }
  return gfx::BitmapView{b.bytes.data(), b.width, b.height, ptrdiff_t(b.width) * 4, gfx::PixelFormat::BGRA8, true};
}

void OffscreenDrawable::present() {
  if (writing_ < 0) return;
  shown_ = writing_;
  writing_ = -1;
  ++presented_;
}

void OffscreenDrawable::discard() {
  if (writing_ < 0) return;
  writing_ = -1;
  ++discarded_;
}

std::optional<gfx::Image> OffscreenDrawable::shownPicture() const {
  const Buffer* b = shown();
  if (!b) return std::nullopt;
  return gfx::Image::fromPixelsCopy(
      gfx::BitmapView{const_cast<uint8_t*>(b->bytes.data()), b->width, b->height, ptrdiff_t(b->width) * 4,
                      gfx::PixelFormat::BGRA8, true});
}

}  // namespace tavelin
