// What handing a 1280×720 BGRA camera frame to the app costs: lent from the stream's shared
// memory (our second mapping of its pages) against copied into a pooled buffer, as the backend
// did for every memory-pointer buffer before. Printed as ratios, with and without the one read
// the app then makes of the picture, and for a buffer seen for the first time.
#include <benchmark/benchmark.h>

#include <sys/mman.h>

#include <cstring>
#include <memory>
#include <vector>

#include <pipewire/pipewire.h>

#include "bench/support/RatioReporter.h"
#include "platform/media/FrameConverter.h"
#include "platform/media/SharedMemory.h"
#include "platform/pipewire/Buffers.h"

using namespace tavelin;

namespace {

constexpr int kWidth = 1280, kHeight = 720, kStride = kWidth * 4, kBuffers = 8;
constexpr size_t kBytes = size_t(kStride) * kHeight;

// A stream's buffers as a consumer sees them: memory-pointer blocks in one shared block of the
// daemon's, each adopted as the backend adopts it.
struct Buffers {
  std::shared_ptr<media::MemfdBuffer> pool;
  std::vector<spa_chunk> chunks = std::vector<spa_chunk>(kBuffers);
  std::vector<spa_data> datas = std::vector<spa_data>(kBuffers);
  std::vector<spa_buffer> spa = std::vector<spa_buffer>(kBuffers);
  std::vector<pw_buffer> pw = std::vector<pw_buffer>(kBuffers);
  media::VideoFormat format{media::FrameFormat::BGRA, kWidth, kHeight};

  Buffers() {
    std::string error;
    pool = media::MemfdBuffer::create("tavelin-bench", kBytes * kBuffers, error);
    for (int i = 0; i < kBuffers; ++i) {
      uint8_t* p = pool->data() + size_t(i) * kBytes;
      for (size_t j = 0; j < kBytes; ++j) p[j] = uint8_t(j * 7 + i);
      chunks[size_t(i)] = spa_chunk{0, uint32_t(kBytes), kStride, 0};
      datas[size_t(i)] = spa_data{SPA_DATA_MemPtr, SPA_DATA_FLAG_READWRITE, -1, 0, uint32_t(kBytes), p, &chunks[size_t(i)]};
      spa[size_t(i)] = spa_buffer{0, 1, nullptr, &datas[size_t(i)]};
      pw[size_t(i)].buffer = &spa[size_t(i)];
      std::string why;
      pipewire::BufferRecord::adopt(&pw[size_t(i)], why);
    }
  }
  ~Buffers() {
    for (auto& b : pw) pipewire::BufferRecord::release(&b);
  }
};

Buffers& buffers() {
  static Buffers b;
  return b;
}

// The app's one look at the picture: every pixel's green read once.
uint64_t readOnce(const media::VideoFrame& f) {
  uint64_t sum = 0;
  for (int y = 0; y < f.view.height; ++y) {
    auto* row = static_cast<const uint8_t*>(f.view.data) + y * f.view.rowBytes;
    for (int x = 0; x < f.view.width; ++x) sum += row[x * 4 + 1];
  }
  return sum;
}

// The lend branch of the backend: the checked frame, its layout, and a frame that holds the block.
media::VideoFrame lend(pw_buffer* b) {
  auto* rec = pipewire::BufferRecord::of(b);
  std::string why;
  auto raw = rec->frame(buffers().format, why);
  auto layout = media::layoutOf(*raw, why);
  auto block = rec->mapping(0);
  media::VideoFrame f;
  f.view = gfx::BitmapView{const_cast<uint8_t*>(layout->planes[0].data), kWidth, kHeight, layout->planes[0].stride,
                           gfx::PixelFormat::BGRA8, true};
  f.keepAlive = std::shared_ptr<const void>(block, block->data());
  f.lent = true;
  return f;
}

media::VideoFrame copy(media::FrameConverter& converter, pw_buffer* b) {
  std::string why;
  auto raw = pipewire::BufferRecord::of(b)->frame(buffers().format, why);
  return *converter.convert(*raw, why);
}

void BM_Lend(benchmark::State& state) {
  const bool read = state.range(0);
  int i = 0;
  for (auto _ : state) {
    auto f = lend(&buffers().pw[size_t(i++ % kBuffers)]);
    if (read) benchmark::DoNotOptimize(readOnce(f));
    benchmark::DoNotOptimize(f);
  }
}

void BM_Copy(benchmark::State& state) {
  const bool read = state.range(0);
  media::FrameConverter converter;
  int i = 0;
  for (auto _ : state) {
    auto f = copy(converter, &buffers().pw[size_t(i++ % kBuffers)]);
    if (read) benchmark::DoNotOptimize(readOnce(f));
    benchmark::DoNotOptimize(f);
  }
}

// A buffer the stream hands over for the first time: its pages mapped again and first touched.
void BM_LendNewBuffer(benchmark::State& state) {
  int i = 0;
  for (auto _ : state) {
    std::string error;
    auto m = media::SharedMapping::duplicate(buffers().datas[size_t(i++ % kBuffers)].data, kBytes, error);
    media::VideoFrame f;
    f.view = gfx::BitmapView{m->data(), kWidth, kHeight, kStride, gfx::PixelFormat::BGRA8, true};
    f.keepAlive = m;
    benchmark::DoNotOptimize(readOnce(f));
  }
}

}  // namespace

int main(int argc, char** argv) {
  for (auto* b : {benchmark::RegisterBenchmark("bgra/lend", BM_Lend)->Arg(0),
                  benchmark::RegisterBenchmark("bgra/copy", BM_Copy)->Arg(0),
                  benchmark::RegisterBenchmark("bgra/lend_read", BM_Lend)->Arg(1),
                  benchmark::RegisterBenchmark("bgra/copy_read", BM_Copy)->Arg(1),
                  benchmark::RegisterBenchmark("bgra/lend_new_buffer_read", BM_LendNewBuffer)}) {
    b->UseRealTime()->Unit(benchmark::kMicrosecond)->Repetitions(5)->ReportAggregatesOnly(true);
  }
  benchmark::Initialize(&argc, argv);
  tavelin::bench::RatioReporter reporter;
  benchmark::RunSpecifiedBenchmarks(&reporter);
  reporter.printRatio("camera bgra 1280x720 lent vs copied, handing over", "bgra/lend", "bgra/copy");
  reporter.printRatio("camera bgra 1280x720 lent vs copied, with one read", "bgra/lend_read", "bgra/copy_read");
  reporter.printRatio("camera bgra 1280x720 lent from a new buffer vs copied, with one read",
                      "bgra/lend_new_buffer_read", "bgra/copy_read");
  benchmark::Shutdown();
  return 0;
}
