// The pixel-buffer pool: a short free list per size, kept alive by the buffers it lent.
#include "platform/media/PixelBufferPool.h"

#include <cstdlib>
#include <mutex>
#include <vector>

namespace tavelin::media {

namespace {
constexpr size_t kKeptBuffers = 4;
}

struct PixelBufferPool::State {
  std::mutex mutex;
  size_t bytes = 0;
  std::vector<uint8_t*> free;
  ~State() {
    for (auto* p : free) std::free(p);
  }
};

PixelBufferPool::PixelBufferPool() : state_(std::make_shared<State>()) {}

std::shared_ptr<uint8_t> PixelBufferPool::acquire(size_t bytes) {
  uint8_t* p = nullptr;
  {
    std::lock_guard lock(state_->mutex);
    if (state_->bytes != bytes) {  // a new frame size: the old buffers are of no use
      for (auto* q : state_->free) std::free(q);
      state_->free.clear();
      state_->bytes = bytes;
    }
    if (!state_->free.empty()) {
      p = state_->free.back();
      state_->free.pop_back();
    }
  }
  if (!p) p = static_cast<uint8_t*>(std::aligned_alloc(64, (bytes + 63) / 64 * 64));
  if (!p) return nullptr;
  std::weak_ptr<State> weak = state_;
  return std::shared_ptr<uint8_t>(p, [weak, bytes](uint8_t* q) {
    if (auto s = weak.lock()) {
      std::lock_guard lock(s->mutex);
      if (s->bytes == bytes && s->free.size() < kKeptBuffers) {
        s->free.push_back(q);
        return;
      }
    }
    std::free(q);
  });
}

}  // namespace tavelin::media
