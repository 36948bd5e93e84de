// Clamp to extent: the input's edge pixels repeated to infinity; a view of the input.
#include <cstring>

#include "platform/gfx/detail/Nodes.h"

namespace tavelin::gfx::detail {

namespace {

// Answers requests beyond the input's whole-pixel extent with the nearest edge pixel. inputRegion
// folds a region back into that extent, and span does the same for a row: it reads the one stretch
// the input can give, then copies its end pixels outwards. A sampler is only narrowed by through,
// and encoded moves the clamp onto the input's encoded form if there is one.
class ClampNode final : public Node {
 public:
  explicit ClampNode(const NodePtr& in) : Node(Rect::infinite(), {in}) {}
  const char* kind() const override { return "clamp"; }
  bool computes() const override { return false; }
  bool clampsInput() const override { return true; }
  NodePtr encoded() const override {
    NodePtr e = inputs[0]->encoded();
    return e ? makeClamp(e) : nullptr;
  }
  IRect inputRegion(size_t, const IRect& r) const override {
    const IRect e = pixelRect(inputs[0]->extent);
    if (e.empty() || r.empty()) return {};
    // The far edges are clamped as last pixels, then made exclusive again, so the result is never
    // empty. With e spanning x 0 to 10, a request for [20, 30) becomes [9, 10), the last column.
    return {std::clamp(r.x0, e.x0, e.x1 - 1), std::clamp(r.y0, e.y0, e.y1 - 1), std::clamp(r.x1 - 1, e.x0, e.x1 - 1) + 1,
            std::clamp(r.y1 - 1, e.y0, e.y1 - 1) + 1};
  }
  bool repeats(size_t, const IRect& r) const override { return !pixelRect(inputs[0]->extent).contains(r); }
  // A sampler already clamps its reads into what it holds: hold it to the input's extent.
  bool samplesThrough() const override { return true; }
  Sampler through(const Sampler& in) const override {
    const IRect e = pixelRect(inputs[0]->extent);
    const int64_t x0 = std::max<int64_t>(in.x0, e.x0), y0 = std::max<int64_t>(in.y0, e.y0);
    const int64_t x1 = std::min<int64_t>(in.x0 + in.width, e.x1), y1 = std::min<int64_t>(in.y0 + in.height, e.y1);
    // With no overlap there is no pixel to narrow to, so the sampler stays as it was.
    if (x1 <= x0 || y1 <= y0) return in;
    return Sampler{in.data + (y0 - in.y0) * in.stride + (x0 - in.x0) * 4, int(x0), int(y0), int(x1 - x0),
                   int(y1 - y0), in.stride};
  }
  const float* span(Lane& lane, const Stream& s, int64_t y, int64_t x0, int n, float* out) const override {
    const IRect& e = s.in[0]->ext;
    if (e.empty()) {
      zeroPixels(out, n);
      return out;
    }
    const int64_t yy = std::clamp(y, e.y0, e.y1 - 1);
    const int64_t xs = std::clamp(x0, e.x0, e.x1 - 1), xe = std::clamp(x0 + n, e.x0 + 1, e.x1);
    // off counts the pixels left of the extent and len those read. For an extent [0, 10), x0 = -3
    // and n = 8 give xs 0, xe 5, off 3, len 5. A span wholly to the left, x0 = -20 and n = 4,
    // gives off 3 and len 1, so one edge pixel fills it all.
    const int64_t off = std::clamp(xs - x0, int64_t(0), int64_t(n - 1));
    const int64_t len = std::max<int64_t>(std::min<int64_t>(xe - xs, n - off), 1);
    float* dst = out + off * 4;
    const float* p = lane.read(*s.in[0], yy, xs, int(len), dst);
    if (off == 0 && len == n) return p;  // wholly inside: the input's pixels as they are
    // read may answer with a pointer elsewhere, but the stretch has to sit in `out` beside its
    // repeated ends.
    if (p != dst) std::memmove(dst, p, size_t(len) * 16);
    float first[4], last[4];
    std::memcpy(first, dst, 16);
    std::memcpy(last, dst + (len - 1) * 4, 16);
    for (int64_t i = 0; i < off; ++i) std::memcpy(out + i * 4, first, 16);
    for (int64_t i = off + len; i < n; ++i) std::memcpy(out + i * 4, last, 16);
    return out;
  }
};

}  // namespace

NodePtr makeClamp(const NodePtr& input) { return std::make_shared<ClampNode>(input); }

}  // namespace tavelin::gfx::detail
