// Planning and running one render. Regions of interest go down the graph; then each node is
// either made whole (computed once into a buffer over exactly the union of what its consumers
// ask for) or streamed (computed span by span inside its consumer's fused pass). Made: kinds
// that run whole (general kernels, blurs, whole-input filters), nodes that more than one pass
// would pull (so nothing is computed twice), and nodes some consumer samples at random. Passes
// run in an order that frees buffers early, in bands whose size depends only on the region, so
// the work is the same whatever the number of workers.
#include "platform/gfx/detail/Schedule.h"

#include <algorithm>
#include <cstring>

#include "platform/gfx/detail/Nodes.h"

namespace tavelin::gfx::detail {

namespace {

constexpr int64_t kReach = 2048;  // how far beyond the rendered rect unbounded inputs are read
constexpr int64_t kWideSide = 32768, kWideArea = int64_t(1) << 26;  // beyond this, a picture counts as unbounded
// Pixels of one band: about kBandPixels in a large pass; a smaller pass still splits into about
// kBands bands (so that it spreads over many workers), but none under kMinBandPixels, below
// which handing a band out costs more than it saves.
constexpr int64_t kBandPixels = 16384, kMinBandPixels = 1024, kBands = 48;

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
  std::vector<bool> asks;        // per input: whether this node asks anything of it
  IRect region;                  // the node's pixels this render asks for
  int pulls = 0;                 // how often streaming it would pull its pixels (2 = more than once)
  bool sampled = false;          // some consumer reads it at random
  bool made = false;             // made whole before its consumers run
  Stream* pass = nullptr;        // streaming kinds made whole: the root of their pass
  std::vector<const Stream*> inputStreams;  // running kinds: each input as they read it
  std::vector<uint32_t> reads;   // made entries its pass reads (once for each time it reads them)
  int readers = 0;               // reads still to come of what it made
};

class Schedule::NodeRun final : public Run {
 public:
  NodeRun(Schedule& s, uint32_t e) : s_(s), e_(e), entry_(s.entries_[e]) {}
  const IRect& region() const override { return entry_.region; }
  bool held() const override { return entry_.sampled || entry_.pulls > 1; }
  IRect inputRegion(size_t i) const override { return s_.entries_[entry_.inputs[i]].region; }
  Sampler sampler(size_t i) const override {
    static const float zeroPixel[4] = {0, 0, 0, 0};
    Sampler out;
    if (!heldSampler(*entry_.inputStreams[i], out)) return Sampler{zeroPixel, 0, 0, 1, 1, 4};
    return out;
  }
  Rows rows(size_t i) const override {
    return Rows(*entry_.inputStreams[i], inputRegion(i), s_.works_.get(), s_.entries_.size());
  }
  void bands(const IRect& r, const std::function<void(int64_t, int64_t)>& body, int64_t minRows = 1) const override {
    s_.bands(r, body, minRows);
  }
  void parallel(int count, const std::function<void(int)>& body) const override {
    s_.device_.parallelFor(count, body);
  }
  RenderBuffer allocate(const IRect& r) const override { return RenderBuffer::make(r, s_.budget_); }
  void keep(RenderBuffer pixels) override { s_.works_[e_].made = std::make_unique<BufferMade>(std::move(pixels)); }
  void keep(std::unique_ptr<Made> made) override { s_.works_[e_].made = std::move(made); }
  void count(uint64_t pixels) const override { s_.works_[e_].pixels.fetch_add(pixels, std::memory_order_relaxed); }
  uint32_t slot() const override { return e_; }

 private:
  Schedule& s_;
  uint32_t e_;
  Schedule::Entry& entry_;
};

Schedule::Schedule(const Node* root, const IRect& out, Device& device)
    : device_(device), out_(out), budget_(std::make_shared<BufferBudget>()) {
  collect(root);
  root_ = index_.at(root);
  works_ = std::make_unique<NodeWork[]>(entries_.size());
  plan();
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
  e.asks.assign(e.inputs.size(), false);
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

void Schedule::plan() {
  // Whole-input filters read their input wherever the rendered rect is.
  universe_ = out_.grow(kReach);
  for (const Entry& e : entries_) universe_ = universe_.unite(e.node->wholeReads());

  // Regions of interest, root first (reverse post-order visits every consumer before its inputs).
  entries_[root_].region = out_.intersect(allowedFor(entries_[root_].node));
  for (auto it = entries_.rbegin(); it != entries_.rend(); ++it) {
    Entry& e = *it;
    if (e.region.empty()) continue;
    for (size_t i = 0; i < e.inputs.size(); ++i) {
      Entry& in = entries_[e.inputs[i]];
      const IRect roi = e.node->inputRegion(i, e.region).intersect(allowedFor(in.node));
      if (roi.empty()) continue;
      in.region = in.region.unite(roi);
      e.asks[i] = true;
    }
  }

  // What is made whole, consumers first: a node streamed by a consumer that is itself streamed
  // is pulled as often as that consumer is.
  entries_[root_].pulls = 1;  // the export
  for (auto it = entries_.rbegin(); it != entries_.rend(); ++it) {
    Entry& e = *it;
    if (e.region.empty()) continue;
    const Node& n = *e.node;
    e.made = !n.streams() || (n.computes() && e.pulls > 1) || (e.sampled && !n.samplesThrough());
    for (size_t i = 0; i < e.inputs.size(); ++i) {
      if (!e.asks[i]) continue;
      Entry& in = entries_[e.inputs[i]];
      int pulls = e.made ? 1 : e.pulls;
      if (n.repeats(i, e.region)) pulls = 2;
      // A view that samples through hands its consumer's sampling on to its input.
      if (n.access(i) == Access::random || (!e.made && e.sampled)) in.sampled = true;
      in.pulls = std::min(2, in.pulls + pulls);
    }
  }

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
  order();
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

// Made nodes in an order their inputs allow that keeps few buffers alive: of the passes that
// can run, the one that adds least (its buffer, less the buffers it is the last to read).
void Schedule::order() {
  std::vector<int> pending(entries_.size(), 0);
  for (const Entry& e : entries_) pending[&e - entries_.data()] = e.readers;
  std::vector<uint32_t> todo;
  for (uint32_t i = 0; i < entries_.size(); ++i)
    if (entries_[i].made) todo.push_back(i);
  std::vector<bool> done(entries_.size(), false);
  auto bytes = [&](uint32_t i) { return entries_[i].region.area() * 16; };
  while (!todo.empty()) {
    size_t best = todo.size();
    int64_t bestCost = 0;
    for (size_t k = 0; k < todo.size(); ++k) {
      const Entry& e = entries_[todo[k]];
      bool ready = true;
      int64_t cost = bytes(todo[k]);
      std::vector<uint32_t> reads = e.reads;
      std::sort(reads.begin(), reads.end());
      for (size_t j = 0; j < reads.size() && ready; ++j) {
        const uint32_t r = reads[j];
        ready = done[r];
        if (j > 0 && reads[j - 1] == r) continue;
        const auto times = std::count(reads.begin(), reads.end(), r);
        if (pending[r] == times) cost -= bytes(r);
      }
      if (ready && (best == todo.size() || cost < bestCost)) {
        best = k;
        bestCost = cost;
      }
    }
    const uint32_t next = todo[best];
    todo.erase(todo.begin() + ptrdiff_t(best));
    done[next] = true;
    for (uint32_t r : entries_[next].reads) pending[r] -= 1;
    order_.push_back(next);
  }
}

// Rows [r.y0, r.y1) in bands (of at least minRows rows) over the pool, sized by the area alone.
void Schedule::bands(const IRect& r, const std::function<void(int64_t, int64_t)>& body, int64_t minRows) const {
  const int64_t rows = r.height();
  if (rows <= 0) return;
  const int64_t pixels = std::clamp(r.area() / kBands, kMinBandPixels, kBandPixels);
  const int64_t perBand = std::max<int64_t>({1, minRows, pixels / std::max<int64_t>(1, r.width())});
  const int64_t n = (rows + perBand - 1) / perBand;
  device_.parallelFor(int(n), [&](int b) { body(r.y0 + b * perBand, std::min(r.y1, r.y0 + (b + 1) * perBand)); });
}

void Schedule::make(uint32_t slot) {
  Entry& e = entries_[slot];
  if (e.pass) {
    RenderBuffer buf = RenderBuffer::make(e.region, budget_);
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
  for (uint32_t e : order_) make(e);
  bands(out_, [&](int64_t y0, int64_t y1) {
    Lane lane(works_.get(), entries_.size());
    body(lane, *rootStream_, y0, y1);
  });
  release(exportReads_);
}

void Schedule::report(RenderStats& stats) const {
  stats.pixelsComputed = 0;
  stats.nodes.clear();
  int made = 0;
  for (size_t i = 0; i < entries_.size(); ++i) {
    const Entry& e = entries_[i];
    const uint64_t pixels = works_[i].pixels.load(std::memory_order_relaxed);
    stats.pixelsComputed += pixels;
    made += e.made ? 1 : 0;
    stats.nodes.push_back(
        RenderStats::NodeWork{e.node, e.node->kind(), pixels, uint64_t(e.region.area()), e.made});
  }
  stats.passes = made + (entries_[root_].made ? 0 : 1);
  stats.peakBufferBytes = uint64_t(std::max<int64_t>(0, budget_->peak.load()));
}

}  // namespace tavelin::gfx::detail
