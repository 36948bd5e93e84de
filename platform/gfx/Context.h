// Rendering: a Context pulls the requested rectangle of a recipe through the graph into a
// destination, splitting the work into row bands over the shared worker pool.
#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "platform/gfx/Image.h"

namespace tavelin::gfx {

// The work of one render, as tests and benchmarks read it.
struct RenderStats {
  uint64_t pixelsComputed = 0;  // pixels produced by every node of the graph, the output included
  int passes = 0;               // nodes made whole, plus the export pass (a fused chain counts once)
  uint64_t peakBufferBytes = 0;  // most bytes of intermediate buffers the render held at once

  // One node of the recipe: the pixels it computed and the pixels the render asked of it. A node
  // computes each pixel it is asked for at most once, so pixels <= region.
  struct NodeWork {
    const void* node = nullptr;  // the node behind Image::node()
    const char* kind = "";
    uint64_t pixels = 0;
    uint64_t region = 0;
    bool materialised = false;   // made whole into a buffer (else streamed through its consumers)
  };
  std::vector<NodeWork> nodes;   // leaves first
  const NodeWork* find(const Image& picture) const;

  std::string failure;  // why render returned false
};

// A fixed pool of worker threads; the thread that calls parallelFor works too.
class Device {
 public:
  // The pool every render shares by default: one worker for each CPU the process may run on.
  static Device& shared();
  // A pool of its own with `workers` workers (at least 1, the caller counted).
  explicit Device(int workers);
  ~Device();
  Device(const Device&) = delete;
  Device& operator=(const Device&) = delete;

  int threadCount() const;
  // Runs body(i) for i in [0, count) on the pool and the calling thread; returns when all ran.
  void parallelFor(int count, const std::function<void(int)>& body);

  // The CPUs this process may run on: its affinity mask, held to its cgroup's CPU quota (what a
  // container or `taskset` grants, rather than the machine's core count).
  static int availableCPUs();

 private:
  struct Impl;
  Impl* impl_;
};

// Renders recipes. Safe to use from several threads at once.
class Context {
 public:
  // The context on the shared device.
  static Context& shared();
  // A context that renders on `device` (which must outlive it).
  explicit Context(Device& device);
  Device& device() const { return *device_; }

  // Pixel coordinates a render may reach: every pixel of `bounds` lies within ±2^29 of the
  // origin (kernels see 32-bit coordinates, and regions of interest reach further than the
  // rendered rect).
  static constexpr double kMaxCoordinate = double(1 << 29);

  // Renders `bounds` (whole pixels; its size must equal the view's) into `dest`. Row 0 of the view
  // receives the top row of `bounds`. sRGB-tagged 8-bit destinations are encoded and clamped;
  // float destinations receive working-space values (raw) or sRGB-encoded values (sRGB), unclamped.
  // False, with the reason in stats->failure, when the bounds are empty or infinite, reach beyond
  // ±kMaxCoordinate, are not whole pixels, or do not match the view.
  bool render(const Image& image, const Rect& bounds, const BitmapView& dest,
              ColorTag tag = ColorTag::sRGB, RenderStats* stats = nullptr);

  // Convenience: a tightly packed buffer of `bounds` in the given format.
  std::optional<std::vector<uint8_t>> renderToBytes(const Image& image, const Rect& bounds,
                                                    PixelFormat format, ColorTag tag = ColorTag::sRGB);

  // PNG (straight alpha) and JPEG files of `bounds`, sRGB. Written to a temporary file and renamed,
  // so a failure never leaves a half-written file. False on failure.
  bool writePNG(const Image& image, const Rect& bounds, const std::filesystem::path& path);
  bool writeJPEG(const Image& image, const Rect& bounds, const std::filesystem::path& path,
                 int quality = 90);
  std::optional<std::vector<uint8_t>> encodeJPEG(const Image& image, const Rect& bounds, int quality = 90);

 private:
  Device* device_;
};

}  // namespace tavelin::gfx
