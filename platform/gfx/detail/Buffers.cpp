// Pixel rectangles and the buffer pool.
#include "platform/gfx/detail/Buffers.h"

#include <sys/mman.h>

#include <chrono>
#include <cmath>
#include <mutex>
#include <new>
#include <vector>

namespace tavelin::gfx::detail {

namespace {

#if defined(__SANITIZE_ADDRESS__)
constexpr bool kSanitized = true;
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
constexpr bool kSanitized = true;
#else
constexpr bool kSanitized = false;
#endif
#else
constexpr bool kSanitized = false;
#endif

// Blocks of floats kept for reuse between renders. Fresh blocks are mapped and faulted in by
// the kernel in one go: first touches spread over every worker contend for the page tables and
// cost far more than the work. What the pool keeps follows what renders recently held at once,
// and blocks idle for a while go back to the system. Sanitised builds take exact blocks and
// return them at once, so that every overrun is seen.
class BufferPool {
 public:
  static BufferPool& get() {
    static BufferPool* pool = new BufferPool();
    return *pool;
  }

  // A block of at least `floats` floats and its capacity.
  std::pair<float*, size_t> take(size_t floats) {
    {
      std::lock_guard lock(m_);
      size_t best = free_.size();
      for (size_t i = 0; i < free_.size(); ++i) {
        const size_t cap = free_[i].floats;
        if (cap >= floats && cap <= floats + floats / 4 + kGrain &&
            (best == free_.size() || cap < free_[best].floats))
          best = i;
      }
      if (best != free_.size()) {
        Block b = free_[best];
        free_.erase(free_.begin() + ptrdiff_t(best));
        held_ -= b.floats;
        use(b.floats);
        return {b.data, b.floats};
      }
    }
    const size_t cap = kSanitized ? floats : roundUp(floats);
    float* data = allocate(cap);
    std::lock_guard lock(m_);
    use(cap);
    return {data, cap};
  }

  void give(float* data, size_t floats) {
    std::lock_guard lock(m_);
    inUse_ -= floats;
    if (kSanitized) {
      release(data, floats);
      return;
    }
    free_.push_back(Block{data, floats, Clock::now()});
    held_ += floats;
    trim();
  }

 private:
  using Clock = std::chrono::steady_clock;
  struct Block {
    float* data;
    size_t floats;
    Clock::time_point idleSince;
  };
  static constexpr size_t kGrain = size_t(1) << 14;            // floats (64 KiB)
  static constexpr size_t kMapped = size_t(1) << 18;           // floats from which blocks are mapped (1 MiB)
  static constexpr size_t kKeepAlways = size_t(64) << 20;      // floats kept whatever (256 MiB)
  static constexpr auto kWindow = std::chrono::seconds(10);

  // Sizes grow in steps of at most 1/16, so that a render's slightly different regions reuse
  // each other's blocks.
  static size_t roundUp(size_t floats) {
    size_t step = kGrain;
    while (step * 16 < floats) step *= 2;
    return (floats + step - 1) / step * step;
  }
  static float* allocate(size_t floats) {
    if (kSanitized || floats < kMapped) return new float[floats];
    const size_t bytes = floats * sizeof(float);
    void* p = mmap(nullptr, bytes, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    if (p == MAP_FAILED) throw std::bad_alloc();
    madvise(p, bytes, MADV_HUGEPAGE);
#ifdef MADV_POPULATE_WRITE
    if (madvise(p, bytes, MADV_POPULATE_WRITE) == 0) return static_cast<float*>(p);
#endif
    std::memset(p, 0, bytes);  // one thread faults the pages in
    return static_cast<float*>(p);
  }
  static void release(float* data, size_t floats) {
    if (kSanitized || floats < kMapped)
      delete[] data;
    else
      munmap(data, floats * sizeof(float));
  }
  void use(size_t floats) {
    inUse_ += floats;
    roll();
    highWater_ = std::max(highWater_, inUse_);
  }
  // The high-water mark covers the last one or two windows.
  void roll() {
    const Clock::time_point now = Clock::now();
    if (now - windowStart_ < kWindow) return;
    previousHighWater_ = highWater_;
    highWater_ = inUse_;
    windowStart_ = now;
  }
  // Keeps what recent renders held at once; blocks idle longer than a window go.
  void trim() {
    roll();
    const size_t keep = std::max(kKeepAlways, std::max(highWater_, previousHighWater_));
    const Clock::time_point now = Clock::now();
    for (size_t i = 0; i < free_.size();) {
      const bool stale = now - free_[i].idleSince > kWindow;
      if (stale || held_ + inUse_ > keep) {
        release(free_[i].data, free_[i].floats);
        held_ -= free_[i].floats;
        free_.erase(free_.begin() + ptrdiff_t(i));
      } else {
        ++i;
      }
    }
  }

  std::mutex m_;
  std::vector<Block> free_;  // oldest first
  size_t held_ = 0, inUse_ = 0, highWater_ = 0, previousHighWater_ = 0;
  Clock::time_point windowStart_ = Clock::now();
};

}  // namespace

void BufferBudget::add(int64_t bytes) {
  const int64_t now = live.fetch_add(bytes, std::memory_order_relaxed) + bytes;
  int64_t seen = peak.load(std::memory_order_relaxed);
  while (now > seen && !peak.compare_exchange_weak(seen, now, std::memory_order_relaxed)) {
  }
}

IRect pixelRect(const Rect& r) {
  if (r.isEmpty()) return {};
  auto edge = [](double v, bool up) {
    double e = up ? std::ceil(v) : std::floor(v);
    if (!(e > -double(kCoordinateLimit))) return -kCoordinateLimit;  // NaN lands here as well
    if (e > double(kCoordinateLimit)) return kCoordinateLimit;
    return int64_t(e);
  };
  IRect out{edge(r.x, false), edge(r.y, false), edge(r.x + r.width, true), edge(r.y + r.height, true)};
  return out.empty() ? IRect{} : out;
}

RenderBuffer RenderBuffer::make(const IRect& r, const std::shared_ptr<BufferBudget>& budget) {
  RenderBuffer b;
  b.rect = r;
  b.stride = r.width() * 4;
  // Rows a multiple of 1 KiB apart fall into the same few cache sets, and a pass that reads many
  // rows at once (a blur down its columns) would thrash them: such rows get a line of padding.
  if (b.stride % 256 == 0) b.stride += 16;
  auto [data, floats] = BufferPool::get().take(size_t(std::max<int64_t>(1, r.height() * b.stride)));
  const int64_t bytes = int64_t(floats * sizeof(float));
  if (budget) budget->add(bytes);
  b.storage = std::shared_ptr<float>(data, [floats, budget, bytes](float* p) {
    if (budget) budget->add(-bytes);
    BufferPool::get().give(p, floats);
  });
  b.data = data;
  return b;
}

void zeroOutside(const RenderBuffer& buf, const IRect& keep) {
  IRect in = buf.rect.intersect(keep);
  for (int64_t y = buf.rect.y0; y < buf.rect.y1; ++y) {
    float* row = buf.row(y);
    if (in.empty() || y < in.y0 || y >= in.y1) {
      zeroPixels(row, buf.rect.width());
      continue;
    }
    zeroPixels(row, in.x0 - buf.rect.x0);
    zeroPixels(row + (in.x1 - buf.rect.x0) * 4, buf.rect.x1 - in.x1);
  }
}

const float* readBuffer(const RenderBuffer& b, int64_t y, int64_t x0, int64_t n, float* out) {
  if (!b.data || y < b.rect.y0 || y >= b.rect.y1) {
    zeroPixels(out, n);
    return out;
  }
  if (x0 >= b.rect.x0 && x0 + n <= b.rect.x1) return b.at(x0, y);
  int64_t xs = std::max(x0, b.rect.x0), xe = std::min(x0 + n, b.rect.x1);
  if (xs >= xe) {
    zeroPixels(out, n);
    return out;
  }
  zeroPixels(out, xs - x0);
  std::memcpy(out + (xs - x0) * 4, b.at(xs, y), size_t(xe - xs) * 16);
  zeroPixels(out + (xe - x0) * 4, x0 + n - xe);
  return out;
}

}  // namespace tavelin::gfx::detail
