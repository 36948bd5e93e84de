// Until the picture engine is built here, the few Image calls the camera manager makes, with
// the extent kept so tests can read a picture's size.
#include "platform/gfx/Image.h"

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
  return node_ ? Image(std::make_shared<Node>(t.apply(node_->extent))) : *this;
}
Image Image::fromPixels(const BitmapView& view, std::shared_ptr<const void>, ColorTag) {
  return Image(std::make_shared<Node>(Rect{0, 0, double(view.width), double(view.height)}));
}

}  // namespace tavelin::gfx
