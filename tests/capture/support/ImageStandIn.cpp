// Until the picture engine is built here, the few Image calls the camera manager makes, with
// the extent kept so tests can read a picture's size.
#include "platform/gfx/Image.h"

#include <algorithm>
#include <cmath>

namespace tavelin::gfx {

class Node {
 public:
  explicit Node(Rect r) : extent(r) {}
  Rect extent;
};

Image::Image() = default;
Image::Image(std::shared_ptr<const Node> node) : node_(std::move(node)) {}
Rect Image::extent() const { return node_ ? node_->extent : Rect{}; }
Image Image::transformed(const Affine& t) const {
  if (!node_) return *this;
  const Rect& r = node_->extent;
  Point a = t.apply(Point{r.x, r.y}), b = t.apply(Point{r.x + r.width, r.y + r.height});
  return Image(std::make_shared<Node>(
      Rect{std::min(a.x, b.x), std::min(a.y, b.y), std::abs(b.x - a.x), std::abs(b.y - a.y)}));
}
Image Image::fromPixels(const BitmapView& view, std::shared_ptr<const void>, ColorTag) {
  return Image(std::make_shared<Node>(Rect{0, 0, double(view.width), double(view.height)}));
}

}  // namespace tavelin::gfx
