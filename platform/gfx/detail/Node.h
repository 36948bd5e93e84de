// The recipe graph's node and what a node kind sees of a render: a Lane when its pixels are
// pulled span by span inside a consumer's fused pass, a Run when it is made whole into a buffer.
// Each kind (one file each, made through detail/Nodes.h) owns its region-of-interest rule and
// its evaluation; the schedule knows nodes only through this interface.
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <vector>

#include "platform/gfx/Image.h"
#include "platform/gfx/KernelABI.h"
#include "platform/gfx/detail/Buffers.h"

namespace tavelin::gfx {

class Device;
class Node;
using NodePtr = std::shared_ptr<const Node>;

namespace detail {

class Lane;
class Run;
struct Stream;

// Pixels of one scratch row: four of them fit in L1.
inline constexpr int kChunk = 256;

// How a node reads one of its inputs.
enum class Access {
  span,    // span by span as it computes: the input fuses into the node's pass
  rows,    // each row of the input's region once, in bands: the input fuses into those reads
  random,  // anywhere inside the region: the input is held in a buffer
};

// A materialised node's pixels in this render, made before any consumer reads them.
class Made {
 public:
  virtual ~Made() = default;
  // n pixels of row y from x0 (zero outside what was made): a pointer into held pixels or `out`.
  virtual const float* span(Lane& lane, int64_t y, int64_t x0, int n, float* out) const = 0;
  // The pixels as a buffer, when they are held as one.
  virtual const RenderBuffer* buffer() const { return nullptr; }
};

// One node's state in one render: its work counter and, once made, its pixels.
struct NodeWork {
  std::atomic<uint64_t> pixels{0};
  std::unique_ptr<Made> made;
};

// A node as a fused pass evaluates it.
struct Stream {
  const Node* node = nullptr;
  IRect ext;                      // the node's pixels
  uint32_t slot = 0;              // its NodeWork in the render
  const NodeWork* source = nullptr;  // set: read what was made instead of evaluating the node
  std::vector<const Stream*> in;  // one per input
};

// The part [xs, xe) of span [x0, x0+n) of row y that lies in `ext`, the rest of `out` cleared;
// false (all of it cleared) when none does.
bool clipSpan(const IRect& ext, int64_t y, int64_t x0, int n, float* out, int64_t& xs, int64_t& xe);

// A sampler of the pixels a stream reads from held buffers (through views that allow it); false
// when nothing is held.
bool heldSampler(const Stream& s, Sampler& out);
// A sampler over a buffer's pixels.
Sampler samplerOf(const RenderBuffer& b);

// The state of one band of a pass on one thread: scratch rows and work counts, added to the
// render's counters when the lane ends.
class Lane {
 public:
  Lane(NodeWork* works, size_t count);
  ~Lane();
  Lane(const Lane&) = delete;
  Lane& operator=(const Lane&) = delete;

  // The stream's n pixels of row y from x0: a pointer to them (in `out` or in held pixels).
  const float* read(const Stream& s, int64_t y, int64_t x0, int n, float* out);
  // A scratch row of kChunk pixels, valid until released (last taken, first released).
  float* scratch();
  void release(size_t n = 1);
  void count(uint32_t slot, int64_t pixels) { counts_[slot] += uint64_t(pixels); }

 private:
  NodeWork* works_;
  std::vector<uint64_t> counts_;
  size_t base_;  // scratch rows in use on this thread when the lane began
};

// Rows of one input pulled through its stream, for a node that reads its input by rows. One per
// band: it holds that band's lane.
class Rows {
 public:
  Rows(const Stream& s, const IRect& region, NodeWork* works, size_t count)
      : stream_(s), region_(region), lane_(works, count) {}
  // Row y over [x0, x0+n), zero outside the input's region.
  void read(int64_t y, int64_t x0, int64_t n, float* out);

 private:
  const Stream& stream_;
  IRect region_;
  Lane lane_;
};

// What a materialised node's run sees: the region to make, its inputs as the schedule holds
// them, the worker pool, and where its pixels go.
class Run {
 public:
  virtual ~Run() = default;
  virtual const IRect& region() const = 0;
  // Whether the node's pixels must be held whole: a consumer samples them at random, or several
  // read them (else a node may keep a form that makes pixels as they are read).
  virtual bool held() const = 0;
  virtual IRect inputRegion(size_t i) const = 0;
  // Inputs read at random: a sampler over the held pixels (zero picture when nothing is held).
  virtual Sampler sampler(size_t i) const = 0;
  // Inputs read by rows; safe from any thread, one per band.
  virtual Rows rows(size_t i) const = 0;
  // body(y0, y1) over row bands of `r` on the pool, of at least minRows rows each; band sizes
  // depend only on `r` and minRows, never on the number of workers.
  virtual void bands(const IRect& r, const std::function<void(int64_t y0, int64_t y1)>& body,
                     int64_t minRows = 1) const = 0;
  // body(i) for i in [0, count) on the pool.
  virtual void parallel(int count, const std::function<void(int)>& body) const = 0;
  virtual RenderBuffer allocate(const IRect& r) const = 0;
  virtual void keep(RenderBuffer pixels) = 0;
  virtual void keep(std::unique_ptr<Made> made) = 0;
  // Pixels of this node computed (output pixels, each counted once).
  virtual void count(uint64_t pixels) const = 0;
  virtual uint32_t slot() const = 0;
};

// 8-bit pixels a render may copy straight to an 8-bit destination.
struct DirectPixels {
  BitmapView view;
  ColorTag tag = ColorTag::sRGB;
};

}  // namespace detail

class Node {
 public:
  explicit Node(Rect extent, std::vector<NodePtr> inputs = {}) : extent(extent), inputs(std::move(inputs)) {}
  virtual ~Node() = default;
  Node(const Node&) = delete;
  Node& operator=(const Node&) = delete;

  const Rect extent;
  const std::vector<NodePtr> inputs;

  // The kind's name, for work counts.
  virtual const char* kind() const = 0;
  // Kinds that stream are computed span by span and fuse into their consumer's pass; the others
  // run whole into a buffer (or a held form that serves spans).
  virtual bool streams() const { return true; }
  // False for views and constants: nothing is computed, so nothing is worth holding when shared.
  virtual bool computes() const { return true; }
  // The same colour everywhere (blurring or resampling it changes nothing).
  virtual bool uniform() const { return false; }
  // A clamp to extent of its one input (consumers that clamp their reads may read that instead).
  virtual bool clampsInput() const { return false; }
  // The node's pixels as the linear-to-sRGB curve would encode them, as a node that reads them
  // so without converting (a source's own encoded values, a decoding curve's input); or nothing.
  virtual NodePtr encoded() const { return nullptr; }
  virtual detail::Access access(size_t input) const { (void)input; return detail::Access::span; }
  // The part of input `i` that producing `r` (whole pixels) needs.
  virtual detail::IRect inputRegion(size_t i, const detail::IRect& r) const = 0;
  // What the node reads whatever is rendered (whole-input filters), so it is kept in reach.
  virtual detail::IRect wholeReads() const { return {}; }
  // Whether producing `r` reads some pixels of input `i` more than once (a clamp beyond its
  // input's edges).
  virtual bool repeats(size_t i, const detail::IRect& r) const { (void)i; (void)r; return false; }
  // Views that can hand a consumer a sampler of their input's held pixels instead of a copy.
  virtual bool samplesThrough() const { return false; }
  virtual Sampler through(const Sampler& input) const { return input; }
  // Streaming kinds: n pixels of row y from x0 (see Lane::read).
  virtual const float* span(detail::Lane& lane, const detail::Stream& s, int64_t y, int64_t x0, int n,
                            float* out) const;
  // Running kinds: make run.region().
  virtual void run(detail::Run& run) const;
  // 8-bit pixels that `r` of this node is an exact copy of.
  virtual bool directPixels(const detail::IRect& r, detail::DirectPixels& out) const {
    (void)r;
    (void)out;
    return false;
  }
};

}  // namespace tavelin::gfx
