// General kernels: output tiles computed from samplers over the inputs' held regions of interest.
#include "platform/gfx/detail/Nodes.h"

namespace tavelin::gfx::detail {

namespace {

class GeneralKernelNode final : public Node {
 public:
  GeneralKernelNode(const Rect& e, std::vector<NodePtr> in, GeneralKernelBody b, RoiRule r, std::vector<double> a,
                    std::shared_ptr<const void> u)
      : Node(e, std::move(in)), body_(b), roi_(std::move(r)), args_(std::move(a)), user_(std::move(u)) {}
  const char* kind() const override { return "generalKernel"; }
  bool streams() const override { return false; }
  Access access(size_t) const override { return Access::random; }
  IRect inputRegion(size_t i, const IRect& r) const override {
    const IRect d = r.intersect(pixelRect(extent));
    if (d.empty()) return {};
    return pixelRect(roi_(int(i), d.toRect()));
  }
  void run(Run& run) const override {
    std::vector<Sampler> samplers;
    for (size_t i = 0; i < inputs.size(); ++i) samplers.push_back(run.sampler(i));
    RenderBuffer out = run.allocate(run.region());
    const IRect ext = pixelRect(extent);
    const IRect area = out.rect.intersect(ext);
    zeroOutside(out, ext);
    if (!area.empty()) {
      constexpr int64_t kTileRows = 64;
      const int64_t tiles = (area.height() + kTileRows - 1) / kTileRows;
      run.parallel(int(tiles), [&](int i) {
        const int64_t y0 = area.y0 + i * kTileRows, y1 = std::min(area.y1, y0 + kTileRows);
        body_(GeneralTile{int(area.x0), int(y0), int(area.width()), int(y1 - y0), out.at(area.x0, y0), out.stride,
                          samplers.data(), int(samplers.size()), args_.data(), user_.get()});
        run.count(uint64_t((y1 - y0) * area.width()));
      });
    }
    run.keep(std::move(out));
  }

 private:
  GeneralKernelBody body_;
  RoiRule roi_;
  std::vector<double> args_;
  std::shared_ptr<const void> user_;
};

}  // namespace

NodePtr makeGeneralKernel(const Rect& extent, std::vector<NodePtr> inputs, GeneralKernelBody body, RoiRule roi,
                          std::vector<double> args, std::shared_ptr<const void> user) {
  return std::make_shared<GeneralKernelNode>(extent, std::move(inputs), body, std::move(roi), std::move(args),
                                             std::move(user));
}

}  // namespace tavelin::gfx::detail
