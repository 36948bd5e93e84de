// Rendering: a Context pulls the requested rectangle of a recipe through the graph into a
// destination, splitting the work into row bands over the shared worker pool.
#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <vector>

#include "platform/gfx/Image.h"

namespace tavelin::gfx {

struct RenderStats {
  uint64_t pixelsComputed = 0;  // pixels produced by every node of the graph, the output included
  int passes = 0;               // materialised nodes (a fused colour chain counts once)
};

// The fixed pool of worker threads that every render shares.
class Device {
 public:
  static Device& shared();
  int threadCount() const;
  // Runs body(i) for i in [0, count) on the pool and the calling thread; returns when all ran.
  void parallelFor(int count, const std::function<void(int)>& body);

 private:
  Device();
  struct Impl;
  Impl* impl_;
};

class Context {
 public:
  // Safe to use from several threads at once.
  static Context& shared();

  // Renders `bounds` (whole pixels; its size must equal the view's) into `dest`. Row 0 of the view
  // receives the top row of `bounds`. sRGB-tagged 8-bit destinations are encoded and clamped;
  // float destinations receive working-space values (raw) or sRGB-encoded values (sRGB), unclamped.
  // False when the bounds are empty, infinite, or do not match the view.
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
  Context() = default;
};

}  // namespace tavelin::gfx
