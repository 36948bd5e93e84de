// Planning and running one render: regions of interest down the graph, the choice of what to
// make whole, fused row passes over the rest, and buffers released as soon as their last reader
// is done.
#include "platform/gfx/detail/Schedule.h"

#include <cstring>

#include "platform/gfx/detail/Nodes.h"

namespace tavelin::gfx::detail {

namespace {

constexpr int64_t kReach = 2048;  // how far beyond the rendered rect unbounded inputs are read
constexpr int64_t kWideSide = 32768, kWideArea = int64_t(1) << 26;  // beyond this, a picture counts as unbounded

// Made pixels held in a buffer.
class BufferMade final : public Made {
 public:
  explicit BufferMade(RenderBuffer b) : buffer_(std::move(b)) {}
  const float* span(Lane&, int64_t y, int64_t x0, int n, float* out) const override {
    return readBuffer(buffer_, y, x0, n, out);
  }
  const RenderBuffer* buffer() const override { return &buffer_; }

 private:
  RenderBuffer buffer_;
};

}  // namespace

struct Schedule::Entry {
  const Node* node = nullptr;
  std::vector<uint32_t> inputs;  // entries, one per input
  IRect region;                  // the node's pixels this render asks for
  int edges = 0;                 // consumers that ask for some of it
  bool sampled = false;          // some consumer reads it at random
  bool made = false;             // made whole before its consumers run
  Stream* pass = nullptr;        // streaming kinds made whole: the root of their pass
  std::vector<const Stream*> inputStreams;  // running kinds: each input as they read it
  std::vector<uint32_t> reads;   // made entries the node's pass reads
  int readers = 0;               // passes still to read what it made
};

class Schedule::NodeRun final : public Run {
 public:
  NodeRun(Schedule& s, uint32_t e) : s_(s), e_(e), entry_(s.entries_[e]) {}
  const IRect& region() const override { return entry_.region; }
  bool sampled() const override { return entry_.sampled; }
  IRect inputRegion(size_t i) const override { return s_.entries_[entry_.inputs[i]].region; }
  Sampler sampler(size_t i) const override {
    static const float zeroPixel[4] = {0, 0, 0, 0};
    Sampler out;
    if (!heldSampler(*entry_.inputStreams[i], out)) return Sampler{zeroPixel, 0, 0, 1, 1, 4};
    return out;
  }
  const RenderBuffer* inputBuffer(size_t i) const override {
    const Stream& in = *entry_.inputStreams[i];
    return in.source && in.source->made ? in.source->made->buffer() : nullptr;
  }
  Rows rows(size_t i) const override {
    return Rows(*entry_.inputStreams[i], inputRegion(i), s_.works_.get(), s_.entries_.size());
  }
  void bands(const IRect& r, const std::function<void(int64_t, int64_t)>& body) const override { s_.bands(r, body); }
  void parallel(int count, const std::function<void(int)>& body) const override {
    s_.device_.parallelFor(count, body);
  }
  RenderBuffer allocate(const IRect& r) const override { return RenderBuffer::make(r); }
  void keep(RenderBuffer pixels) override { s_.works_[e_].made = std::make_unique<BufferMade>(std::move(pixels)); }
  void keep(std::unique_ptr<Made> made) override { s_.works_[e_].made = std::move(made); }
  void count(uint64_t pixels) const override { s_.works_[e_].pixels.fetch_add(pixels, std::memory_order_relaxed); }
  uint32_t slot() const override { return e_; }

 private:
  Schedule& s_;
  uint32_t e_;
  Schedule::Entry& entry_;
};

Schedule::Schedule(const Node* root, const IRect& out, Device& device) : device_(device), out_(out) {
  collect(root);
  root_ = index_.at(root);
  works_ = std::make_unique<NodeWork[]>(entries_.size());
  plan(out);
}

Schedule::~Schedule() = default;

void Schedule::collect(const Node* n) {
  if (index_.count(n)) return;
  Entry e;
  e.node = n;
  for (const NodePtr& in : n->inputs) {
    collect(in.get());
    e.inputs.push_back(index_.at(in.get()));
  }
  index_.emplace(n, uint32_t(entries_.size()));
  entries_.push_back(std::move(e));
}

// Where a node's pixels may be asked for: its extent with a zero border (so clamped samplers
// read zeros outside it); infinite and oversized extents only near what is being rendered.
IRect Schedule::allowedFor(const Node* n) const {
  IRect e = pixelRect(n->extent);
  if (n->extent.isInfinite()) return e.intersect(universe_);
  e = e.grow(1);
  if (e.width() > kWideSide || e.height() > kWideSide || e.area() > kWideArea) return e.intersect(universe_);
  return e;
}

void Schedule::plan(const IRect& out) {
  // Whole-input filters read their input wherever the rendered rect is.
  universe_ = out.grow(kReach);
  for (const Entry& e : entries_) universe_ = universe_.unite(e.node->wholeReads());

  // Regions of interest, root first (reverse post-order visits every consumer before its inputs).
  entries_[root_].region = out.intersect(allowedFor(entries_[root_].node));
  for (auto it = entries_.rbegin(); it != entries_.rend(); ++it) {
    Entry& e = *it;
    if (e.region.empty()) continue;
    for (size_t i = 0; i < e.inputs.size(); ++i) {
      Entry& in = entries_[e.inputs[i]];
      const IRect roi = e.node->inputRegion(i, e.region).intersect(allowedFor(in.node));
      if (roi.empty()) continue;
      in.region = in.region.unite(roi);
      in.edges += 1;
      if (e.node->access(i) == Access::random) in.sampled = true;
    }
  }
  for (Entry& e : entries_) {
    if (e.region.empty()) continue;
    const bool leaf = e.inputs.empty();
    e.made = !e.node->streams() || e.sampled || (e.edges > 1 && !leaf);
  }
  if (entries_[root_].node->streams()) entries_[root_].made = false;

  // Passes: every made node (its inputs compiled as it reads them), then the export.
  for (uint32_t i = 0; i < entries_.size(); ++i) {
    Entry& e = entries_[i];
    if (!e.made) continue;
    if (e.node->streams()) {
      e.pass = compile(i, true, e.reads);
    } else {
      for (uint32_t in : e.inputs) e.inputStreams.push_back(compile(in, false, e.reads));
    }
  }
  rootStream_ = compile(root_, false, exportReads_);
}

Stream* Schedule::compile(uint32_t e, bool passRoot, std::vector<uint32_t>& reads) {
  Entry& entry = entries_[e];
  Stream& s = streams_.emplace_back();
  s.node = entry.node;
  s.slot = e;
  s.ext = pixelRect(entry.node->extent);
  if (!passRoot && entry.made) {
    s.source = &works_[e];
    reads.push_back(e);
    entry.readers += 1;
    return &s;
  }
  if (entry.region.empty()) {
    s.node = emptyNode().get();
    s.ext = {};
    return &s;
  }
  for (uint32_t in : entry.inputs) s.in.push_back(compile(in, false, reads));
  return &s;
}

// Runs rows [r.y0, r.y1) in bands over the pool, each band at least `perBand` pixels.
void Schedule::bands(const IRect& r, const std::function<void(int64_t, int64_t)>& body, int64_t perBand) const {
  const int64_t rows = r.height();
  if (rows <= 0) return;
  const int threads = device_.threadCount();
  const int64_t n = std::min<int64_t>(rows, std::max<int64_t>(1, std::min<int64_t>(threads * 4, r.area() / perBand)));
  device_.parallelFor(int(n), [&](int b) { body(r.y0 + rows * b / n, r.y0 + rows * (b + 1) / n); });
}

void Schedule::make(Entry& e) {
  const uint32_t slot = uint32_t(&e - entries_.data());
  if (e.pass) {
    RenderBuffer buf = RenderBuffer::make(e.region);
    const Stream& root = *e.pass;
    bands(buf.rect, [&](int64_t y0, int64_t y1) {
      Lane lane(works_.get(), entries_.size());
      for (int64_t y = y0; y < y1; ++y)
        for (int64_t x = buf.rect.x0; x < buf.rect.x1; x += kChunk) {
          const int n = int(std::min<int64_t>(kChunk, buf.rect.x1 - x));
          float* dst = buf.at(x, y);
          const float* p = lane.read(root, y, x, n, dst);
          if (p != dst) std::memcpy(dst, p, size_t(n) * 16);
        }
    });
    works_[slot].made = std::make_unique<BufferMade>(std::move(buf));
  } else {
    NodeRun run(*this, slot);
    e.node->run(run);
  }
  release(e.reads);
}

void Schedule::release(const std::vector<uint32_t>& reads) {
  for (uint32_t r : reads)
    if (--entries_[r].readers == 0) works_[r].made.reset();
}

void Schedule::run(const std::function<void(Lane&, const Stream&, int64_t, int64_t)>& body) {
  for (Entry& e : entries_)
    if (e.made) make(e);
  bands(out_, [&](int64_t y0, int64_t y1) {
    Lane lane(works_.get(), entries_.size());
    body(lane, *rootStream_, y0, y1);
  });
  release(exportReads_);
}

void Schedule::report(RenderStats& stats) const {
  stats.pixelsComputed = 0;
  int made = 0;
  for (size_t i = 0; i < entries_.size(); ++i) {
    stats.pixelsComputed += works_[i].pixels.load(std::memory_order_relaxed);
    made += entries_[i].made ? 1 : 0;
  }
  stats.passes = made + (entries_[root_].made ? 0 : 1);
}

}  // namespace tavelin::gfx::detail
