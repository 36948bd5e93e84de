// Area average: the mean colour of a rectangle of the input as one pixel.
#include <array>

#include "platform/gfx/detail/Nodes.h"

namespace tavelin::gfx::detail {

namespace {

class AreaAverageNode final : public Node {
 public:
  AreaAverageNode(const NodePtr& in, const Rect& r) : Node(Rect{r.x, r.y, 1, 1}, {in}), area_(r) {}
  const char* kind() const override { return "areaAverage"; }
  bool streams() const override { return false; }
  Access access(size_t) const override { return Access::rows; }
  IRect inputRegion(size_t, const IRect& r) const override {
    return r.intersect(pixelRect(extent)).empty() ? IRect{} : pixelRect(area_);
  }
  IRect wholeReads() const override { return pixelRect(area_).grow(1); }
  void run(Run& run) const override {
    RenderBuffer out = run.allocate(run.region());
    zeroOutside(out, IRect{});
    const IRect area = pixelRect(area_);
    const IRect dst = out.rect.intersect(pixelRect(extent));
    if (!dst.empty() && !area.empty()) {
      double sum[4] = {0, 0, 0, 0};
      const IRect part = area.intersect(run.inputRegion(0));
      if (!part.empty()) {
        // Bands of rows summed on the pool, then added in band order: the same total whatever
        // the number of workers.
        constexpr int64_t kBandRows = 16;
        const int64_t bands = (part.height() + kBandRows - 1) / kBandRows;
        std::vector<std::array<double, 4>> partial(size_t(bands), std::array<double, 4>{0, 0, 0, 0});
        run.parallel(int(bands), [&](int i) {
          Rows rows = run.rows(0);
          std::vector<float> line(size_t(part.width()) * 4);
          // Even and odd pixels in sums of their own, so two additions are in flight at once.
          double even[4] = {0, 0, 0, 0}, odd[4] = {0, 0, 0, 0};
          const int64_t y0 = part.y0 + i * kBandRows, y1 = std::min(part.y1, y0 + kBandRows);
          const int64_t n = part.width() * 4;
          for (int64_t y = y0; y < y1; ++y) {
            rows.read(y, part.x0, part.width(), line.data());
            const float* p = line.data();
            int64_t x = 0;
            for (; x + 8 <= n; x += 8)
              for (int c = 0; c < 4; ++c) {
                even[c] += p[x + c];
                odd[c] += p[x + 4 + c];
              }
            for (; x < n; x += 4)
              for (int c = 0; c < 4; ++c) even[c] += p[x + c];
          }
          for (int c = 0; c < 4; ++c) partial[size_t(i)][size_t(c)] = even[c] + odd[c];
        });
        for (const auto& band : partial)
          for (int c = 0; c < 4; ++c) sum[c] += band[size_t(c)];
      }
      float* o = out.at(dst.x0, dst.y0);
      for (int c = 0; c < 4; ++c) o[c] = float(sum[c] / double(area.area()));
      run.count(1);
    }
    run.keep(std::move(out));
  }

 private:
  Rect area_;  // whole pixels
};

}  // namespace

NodePtr makeAreaAverage(const NodePtr& input, const Rect& area) {
  return std::make_shared<AreaAverageNode>(input, area);
}

}  // namespace tavelin::gfx::detail
