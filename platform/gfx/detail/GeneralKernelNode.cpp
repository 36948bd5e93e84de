// General kernels: output tiles computed from samplers over the inputs' held regions of interest.
#include "platform/gfx/detail/Nodes.h"

namespace tavelin::gfx::detail {

namespace {

class GeneralKernelNode final : public Node {
 public:
  GeneralKernelNode(const Rect& e, std::vector<NodePtr> in, GeneralKernelBody b, RoiRule r, std::vector<double> a,
                    std::shared_ptr<const void> u, int tileRows)
      : Node(e, std::move(in)), body_(b), roi_(std::move(r)), args_(std::move(a)), user_(std::move(u)),
        askedRows_(tileRows) {}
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
      const int64_t rows = tileRows(area);
      const int64_t tiles = (area.height() + rows - 1) / rows;
      run.parallel(int(tiles), [&](int i) {
        const int64_t y0 = area.y0 + i * rows, y1 = std::min(area.y1, y0 + rows);
        body_(GeneralTile{int(area.x0), int(y0), int(area.width()), int(y1 - y0), out.at(area.x0, y0), out.stride,
                          samplers.data(), int(samplers.size()), args_.data(), user_.get()});
        run.count(uint64_t((y1 - y0) * area.width()));
      });
    }
    run.keep(std::move(out));
  }

 private:
  // Rows of one tile: about kTilePixels, and at least twice what the kernel reads beyond a tile,
  // so that a body which reads its margins afresh for each tile reads more tile than margin; but
  // no fewer than kTiles tiles where the area has the rows for them: workers claim tiles as they
  // finish, so with many tiles the last round leaves few of 8 to 32 workers idle (32 tiles
  // kept 13 of 15 waiting through a third round). Depends on the area alone, never on the
  // number of workers. A kernel that asks for taller tiles gets them, up to kMaxRows.
  int64_t tileRows(const IRect& area) const {
    constexpr int64_t kTilePixels = 32768, kTiles = 96, kMinRows = 8, kMaxRows = 256;
    int64_t margin = 0;
    for (size_t i = 0; i < inputs.size(); ++i) {
      const IRect roi = pixelRect(roi_(int(i), area.toRect()));
      if (!roi.empty()) margin = std::max({margin, area.y0 - roi.y0, roi.y1 - area.y1});
    }
    const int64_t rows = std::max(kTilePixels / std::max<int64_t>(1, area.width()), 2 * std::min(margin, kMaxRows));
    const int64_t forTiles = (area.height() + kTiles - 1) / kTiles;
    return std::clamp(std::max<int64_t>(std::min(rows, forTiles), askedRows_), kMinRows, kMaxRows);
  }

  GeneralKernelBody body_;
  RoiRule roi_;
  std::vector<double> args_;
  std::shared_ptr<const void> user_;
  int askedRows_;
};

}  // namespace

NodePtr makeGeneralKernel(const Rect& extent, std::vector<NodePtr> inputs, GeneralKernelBody body, RoiRule roi,
                          std::vector<double> args, std::shared_ptr<const void> user, int tileRows) {
  return std::make_shared<GeneralKernelNode>(extent, std::move(inputs), body, std::move(roi), std::move(args),
                                             std::move(user), tileRows);
}

}  // namespace tavelin::gfx::detail
