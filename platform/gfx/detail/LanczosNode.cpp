// High-quality scaling: the whole input resampled at once (OpenCV's Lanczos, area when shrinking).
#include <cstring>

#include <opencv2/imgproc.hpp>

#include "platform/gfx/detail/Nodes.h"

namespace tavelin::gfx::detail {

namespace {

// Resizes the whole input with OpenCV in one go and copies out the rows that were asked for. It
// does not stream: run needs a sampler over the input, and inputRegion asks for the full extent
// whatever the output region is.
class LanczosNode final : public Node {
 public:
  LanczosNode(const NodePtr& in, const Rect& e, double sx, double sy) : Node(e, {in}), scaleX_(sx), scaleY_(sy) {}
  const char* kind() const override { return "lanczos"; }
  bool streams() const override { return false; }
  Access access(size_t) const override { return Access::random; }
  IRect inputRegion(size_t, const IRect&) const override { return pixelRect(inputs[0]->extent); }
  IRect wholeReads() const override { return pixelRect(inputs[0]->extent).grow(1); }
  void run(Run& run) const override {
    RenderBuffer out = run.allocate(run.region());
    const IRect ext = pixelRect(extent);
    // An empty keep clears the entire buffer, so pixels outside the extent, or all of them when
    // there is no source, read as zero.
    zeroOutside(out, IRect{});
    const Sampler b = run.sampler(0);
    const IRect src = pixelRect(inputs[0]->extent).intersect(IRect{b.x0, b.y0, b.x0 + b.width, b.y0 + b.height});
    const IRect part = out.rect.intersect(ext);
    if (!src.empty() && !part.empty()) {
      // Wraps the sampler's memory without copying, so it must only be read; the step is in bytes,
      // hence stride times 4.
      cv::Mat in(int(src.height()), int(src.width()), CV_32FC4, const_cast<float*>(b.pixel(int(src.x0), int(src.y0))),
                 size_t(b.stride) * 4);
      cv::Mat scaled;
      // Area averaging needs both axes to shrink; 0.5 by 2 still uses Lanczos.
      const int interp = (scaleX_ < 1 && scaleY_ < 1) ? cv::INTER_AREA : cv::INTER_LANCZOS4;
      // Scales to the full extent, not just `part`, so the sampling grid does not depend on the
      // region requested.
      cv::resize(in, scaled, cv::Size(int(ext.width()), int(ext.height())), 0, 0, interp);
      for (int64_t y = part.y0; y < part.y1; ++y)
        std::memcpy(out.at(part.x0, y), scaled.ptr<float>(int(y - ext.y0)) + (part.x0 - ext.x0) * 4,
                    size_t(part.width()) * 16);
      run.count(uint64_t(part.area()));
    }
    run.keep(std::move(out));
  }

 private:
  double scaleX_, scaleY_;
};

}  // namespace

NodePtr makeLanczos(const NodePtr& input, const Rect& extent, double scaleX, double scaleY) {
  return std::make_shared<LanczosNode>(input, extent, scaleX, scaleY);
}

}  // namespace tavelin::gfx::detail
