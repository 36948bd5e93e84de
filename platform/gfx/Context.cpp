// Rendering: checks the request, plans the render's schedule and runs it into the destination.
#include "platform/gfx/Context.h"

#include <cmath>

#include "platform/gfx/detail/Export.h"
#include "platform/gfx/detail/Schedule.h"

namespace tavelin::gfx {

using detail::IRect;

namespace {

// Twice 2^29 is 2^30, so a region of interest may reach another 2^29 pixels past an accepted
// rectangle before it meets the limit.
static_assert(Context::kMaxCoordinate * 2 <= double(detail::kCoordinateLimit),
              "regions of interest need room beyond the rendered rect");

bool validDest(const BitmapView& d) {
  size_t bpp = bytesPerPixel(d.format);
  // A format with zero bytes per pixel is refused here. The cast keeps the comparison signed, so a
  // negative rowBytes fails instead of wrapping to a huge value.
  return d.data && d.width > 0 && d.height > 0 && bpp && d.rowBytes >= ptrdiff_t(bpp) * d.width;
}

// Why `bounds` cannot be rendered into `dest`, or nothing.
const char* refusal(const Rect& bounds, const BitmapView& dest) {
  if (bounds.isEmpty()) return "empty bounds";
  if (bounds.isInfinite()) return "infinite bounds";
  if (!validDest(dest)) return "no destination pixels, or rows too short for its width";
  const double m = Context::kMaxCoordinate;
  // Negating the whole condition makes a NaN edge fail too. It runs before pixelRect, which
  // therefore sees only bounded coordinates.
  if (!(bounds.minX() >= -m && bounds.maxX() <= m && bounds.minY() >= -m && bounds.maxY() <= m))
    return "bounds reach beyond +-2^29 pixels (Context::kMaxCoordinate)";
  const IRect out = detail::pixelRect(bounds);
  // Whole-pixel bounds survive the trip through integers unchanged; a left edge of 0.5 cannot, so
  // it is refused rather than rounded.
  if (out.toRect() != bounds) return "bounds are not whole pixels";
  // The row arithmetic in render relies on this exact match to stay inside the destination.
  if (out.width() != dest.width || out.height() != dest.height) return "bounds and destination differ in size";
  return nullptr;
}

}  // namespace

Context::Context(Device& device) : device_(&device) {}

Context& Context::shared() {
  // Never deleted, so renders still running at exit keep a valid context.
  static Context* context = new Context(Device::shared());
  return *context;
}

const RenderStats::NodeWork* RenderStats::find(const Image& picture) const {
  // Matches by node identity, not by content. The result points into nodes, so it lasts only until
  // that vector changes or the stats are reused.
  for (const NodeWork& n : nodes)
    if (n.node == picture.node().get()) return &n;
  return nullptr;
}

bool Context::render(const Image& image, const Rect& bounds, const BitmapView& dest, ColorTag tag,
                     RenderStats* stats) {
  // Clears what an earlier render left, so failure is empty after a success.
  if (stats) *stats = RenderStats{};
  if (const char* why = refusal(bounds, dest)) {
    if (stats) stats->failure = why;
    return false;
  }
  // A picture that decodes sRGB values, rendered to sRGB, is its encoded values written as they are.
  if (tag == ColorTag::sRGB)
    if (NodePtr e = image.node()->encoded()) return render(Image(e), bounds, dest, ColorTag::raw, stats);
  const IRect out = detail::pixelRect(bounds);
  Device& device = *device_;
  const Node& root = *image.node();
  if (detail::copyDirect(root, out, dest, tag, device)) {
    if (stats) {
      stats->pixelsComputed = uint64_t(out.area());
      stats->passes = 1;
      stats->nodes.push_back({&root, root.kind(), uint64_t(out.area()), uint64_t(out.area()), false});
    }
    return true;
  }
  detail::Schedule schedule(&root, out, device);
  const size_t bpp = bytesPerPixel(dest.format);
  schedule.run([&](detail::Lane& lane, const detail::Stream& rootStream, int64_t y0, int64_t y1) {
    float* tmp = lane.scratch();
    // Image y grows upwards while destination rows run down: for y from 10 to 14 exclusive, y = 13
    // goes to row 0 and y = 10 to row 3. Bands cover separate rows, so their writes do not
    // overlap.
    for (int64_t y = y0; y < y1; ++y) {
      auto* row = static_cast<uint8_t*>(dest.data) + dest.rowBytes * (out.y1 - 1 - y);
      for (int64_t x = out.x0; x < out.x1; x += detail::kChunk) {
        const int n = int(std::min<int64_t>(detail::kChunk, out.x1 - x));
        const float* p = lane.read(rootStream, y, x, n, tmp);
        detail::exportRow(p, n, dest, tag, row + (x - out.x0) * int64_t(bpp));
      }
    }
    lane.release();
  });
  if (stats) schedule.report(*stats);
  return true;
}

std::optional<std::vector<uint8_t>> Context::renderToBytes(const Image& image, const Rect& bounds,
                                                           PixelFormat format, ColorTag tag) {
  IRect r = detail::pixelRect(bounds);
  if (bounds.isEmpty() || bounds.isInfinite() || r.toRect() != bounds || r.width() > 65536 || r.height() > 65536)
    return std::nullopt;
  size_t bpp = bytesPerPixel(format);
  std::vector<uint8_t> bytes(bpp * size_t(r.area()));
  BitmapView v{bytes.data(), int(r.width()), int(r.height()), ptrdiff_t(bpp * size_t(r.width())), format, true};
  // render checks the bounds again, so a rectangle past kMaxCoordinate also ends as nullopt.
  if (!render(image, bounds, v, tag)) return std::nullopt;
  return bytes;
}

}  // namespace tavelin::gfx
