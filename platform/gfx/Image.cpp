// Image handles and the recipe operations that build new nodes.
#include "platform/gfx/Image.h"

#include <cstring>

#include "platform/gfx/detail/Nodes.h"

namespace tavelin::gfx {

using detail::emptyNode;

namespace {
// Gates both pixel factories. A 10-pixel BGRA8 row needs rowBytes of at least 40, but a one-row
// view may pass less, even 0, since no second row is reached through the stride.
bool validView(const BitmapView& v) {
  if (!v.data || v.width <= 0 || v.height <= 0) return false;
  size_t bpp = bytesPerPixel(v.format);
  if (bpp == 0) return false;
  if (v.rowBytes < ptrdiff_t(bpp) * v.width && v.height > 1) return false;
  if (v.rowBytes < 0) return false;
  return true;
}
}  // namespace

size_t bytesPerPixel(PixelFormat f) {
  switch (f) {
    case PixelFormat::BGRA8: case PixelFormat::RGBA8: return 4;
    case PixelFormat::RGBAf: return 16;
    case PixelFormat::R8: return 1;
    case PixelFormat::Rf: return 4;
  }
  return 0;
}

Image::Image() : node_(emptyNode()) {}
// A null node is replaced by the empty one, so extent() and the operations can dereference node_
// without a check.
Image::Image(std::shared_ptr<const Node> node) : node_(node ? std::move(node) : emptyNode()) {}

Rect Image::extent() const { return node_->extent; }

Image Image::cropped(const Rect& r) const {
  Rect e = r.intersection(extent());
  if (e.isEmpty()) return Image();
  if (e == extent()) return *this;  // nothing outside to clear
  return Image(detail::makeCrop(node_, r));
}

Image Image::clampedToExtent() const {
  // An empty picture has no edge pixels to repeat, and an infinite one has no edges.
  if (isEmpty() || extent().isInfinite()) return *this;
  return Image(detail::makeClamp(node_));
}

Image Image::transformed(const Affine& t) const {
  if (isEmpty() || t.isIdentity()) return *this;
  if (!t.isInvertible()) return Image();
  // Whole-pixel moves need no resampling: tx = 3 becomes a translate node, while tx = 3.5 falls
  // through. The 2.5e8 limit keeps the casts to int in range.
  if (t.a == 1 && t.b == 0 && t.c == 0 && t.d == 1 && std::fabs(t.tx) < 2.5e8 && std::fabs(t.ty) < 2.5e8 &&
      t.tx == std::floor(t.tx) && t.ty == std::floor(t.ty))
    return Image(detail::makeTranslate(node_, int(t.tx), int(t.ty)));
  if (node_->uniform()) return *this;
  // A plain scale (and move) resamples separably from streamed rows, a clamped input folded in.
  const auto within = [](double s) { return s >= 1.0 / 64 && s <= 4096; };
  // Mirroring, rotation, skew and scales outside 1/64 to 4096 go to the general transform below.
  if (t.b == 0 && t.c == 0 && within(t.a) && within(t.d) && std::fabs(t.tx) < 1e9 && std::fabs(t.ty) < 1e9) {
    const bool clamped = node_->clampsInput();
    // A clamp node is bypassed: the scale is built on the clamp's own input, and the flag carries
    // the clamping.
    NodePtr n = detail::makeScale(clamped ? node_->inputs[0] : node_, t, clamped);
    if (n->extent.isEmpty()) return Image();
    return Image(n);
  }
  NodePtr n = detail::makeTransform(node_, t);
  if (n->extent.isEmpty()) return Image();
  return Image(n);
}

Image Image::composited(const Image& background) const {
  if (isEmpty()) return background;
  if (background.isEmpty()) return *this;
  return Image(detail::makeOver(node_, background.node_));
}

Image Image::color(const Vec4& c) { return Image(detail::makeConstant(c)); }

Image Image::fromPixels(const BitmapView& view, std::shared_ptr<const void> keepAlive, ColorTag tag) {
  if (!validView(view)) return Image();
  return Image(detail::makePixels(view, std::move(keepAlive), tag));
}

Image Image::fromPixelsCopy(const BitmapView& view, ColorTag tag) {
  if (!validView(view)) return Image();
  // Rows are packed without stride padding: 3 BGRA8 pixels from a 16-byte row take 12 bytes here.
  size_t rowBytes = bytesPerPixel(view.format) * size_t(view.width);
  auto store = std::make_shared<std::vector<uint8_t>>(rowBytes * size_t(view.height));
  for (int y = 0; y < view.height; ++y)
    std::memcpy(store->data() + rowBytes * size_t(y), static_cast<const uint8_t*>(view.data) + view.rowBytes * y,
                rowBytes);
  BitmapView copy = view;
  copy.data = store->data();
  copy.rowBytes = ptrdiff_t(rowBytes);
  // Passing store as keepAlive ties the buffer behind copy.data to the recipe's lifetime.
  return fromPixels(copy, store, tag);
}

}  // namespace tavelin::gfx
