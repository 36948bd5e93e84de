// Pixels in memory: 8-bit or float rows decoded into the working space as they are read.
#include "platform/gfx/SRGBTables.h"
#include "platform/gfx/detail/Nodes.h"

namespace tavelin::gfx::detail {

namespace {

// Writes n premultiplied RGBA float pixels. Nothing here checks bounds: the caller must clip x0, n
// and y to the bitmap first, as span does.
void importRow(const BitmapView& v, ColorTag tag, int64_t y, int64_t x0, int n, float* out) {
  // The first row in memory is the highest y: with height 10, y = 0 reads row 9.
  const auto* row = static_cast<const uint8_t*>(v.data) + v.rowBytes * (v.height - 1 - y);
  const SRGBTables& t = SRGBTables::get();
  const bool srgb = tag == ColorTag::sRGB;
  switch (v.format) {
    case PixelFormat::BGRA8:
    case PixelFormat::RGBA8: {
      const uint8_t* s = row + x0 * 4;
      const int ri = v.format == PixelFormat::BGRA8 ? 2 : 0, bi = 2 - ri;
      for (int i = 0; i < n; ++i, s += 4, out += 4) {
        const int a8 = s[3];
        if (a8 == 255) {  // an opaque run: straight from the table or scaled, a block at a time
          // The helper returns how many pixels it consumed, and the loop header steps past the
          // last one: a run of 5 adds 4 here. It must consume at least one, or the loop would
          // never advance.
          const int run = srgb ? t.decodeOpaque8(s, n - i, out, ri == 2) : SRGBTables::decodeRawOpaque8(s, n - i, out, ri == 2);
          i += run - 1;
          s += (run - 1) * 4;
          out += (run - 1) * 4;
          continue;
        }
        const float a = float(a8) * (1.0f / 255);
        if (srgb) {
          if (!v.premultiplied) {  // opaque pixels went through the runs above
            out[0] = t.decode[s[ri]] * a;
            out[1] = t.decode[s[1]] * a;
            out[2] = t.decode[s[bi]] * a;
          } else if (a8 == 0) {
            out[0] = out[1] = out[2] = 0;
          } else {
            // The curve applies to unpremultiplied colour, so alpha is divided out, the value
            // decoded, and alpha multiplied back in: byte 64 at alpha 128 decodes 0.5, then scales
            // by 128/255. The cap at 1 handles colour bytes larger than alpha.
            const float inv = 1.0f / float(a8);
            out[0] = t.decodeFast(std::min(1.0f, s[ri] * inv)) * a;
            out[1] = t.decodeFast(std::min(1.0f, s[1] * inv)) * a;
            out[2] = t.decodeFast(std::min(1.0f, s[bi] * inv)) * a;
          }
        } else {
          // Straight alpha is premultiplied here too: byte 200 at alpha 51 gives 200 * 0.2 / 255,
          // about 0.157.
          const float k = v.premultiplied ? 1.0f / 255 : a / 255;
          out[0] = s[ri] * k;
          out[1] = s[1] * k;
          out[2] = s[bi] * k;
        }
        out[3] = a;
      }
      break;
    }
    case PixelFormat::RGBAf: {
      const float* s = reinterpret_cast<const float*>(row) + x0 * 4;
      for (int i = 0; i < n; ++i, s += 4, out += 4) {
        const float a = s[3];
        if (!srgb) {
          const float k = v.premultiplied ? 1.0f : a;
          out[0] = s[0] * k;
          out[1] = s[1] * k;
          out[2] = s[2] * k;
        } else {
          // Zero alpha takes inv = 0 to avoid dividing by zero; the final multiply by a then
          // leaves the colour at 0.
          const float inv = v.premultiplied ? (a != 0 ? 1.0f / a : 0.0f) : 1.0f;
          for (int c = 0; c < 3; ++c) out[c] = t.decodeFast(s[c] * inv) * a;
        }
        out[3] = a;
      }
      break;
    }
    case PixelFormat::R8: {
      const uint8_t* s = row + x0;
      for (int i = 0; i < n; ++i, out += 4) {
        const float g = srgb ? t.decode[s[i]] : s[i] * (1.0f / 255);
        out[0] = out[1] = out[2] = g;
        out[3] = 1;
      }
      break;
    }
    case PixelFormat::Rf: {
      const float* s = reinterpret_cast<const float*>(row) + x0;
      for (int i = 0; i < n; ++i, out += 4) {
        const float g = srgb ? t.decodeFast(s[i]) : s[i];
        out[0] = out[1] = out[2] = g;
        out[3] = 1;
      }
      break;
    }
  }
}

class PixelsNode final : public Node {
 public:
  PixelsNode(const BitmapView& v, std::shared_ptr<const void> keep, ColorTag t)
      : Node(Rect{0, 0, double(v.width), double(v.height)}), view_(v), keepAlive_(std::move(keep)), tag_(t) {}
  const char* kind() const override { return "pixels"; }
  IRect inputRegion(size_t, const IRect&) const override { return {}; }
  const float* span(Lane& lane, const Stream& s, int64_t y, int64_t x0, int n, float* out) const override {
    int64_t xs, xe;
    if (!clipSpan(s.ext, y, x0, n, out, xs, xe)) return out;
    // For x0 = -2 and n = 8 on a bitmap 4 wide, xs = 0 and xe = 4, so writing starts 2 pixels into
    // out; clipSpan has cleared the rest.
    importRow(view_, tag_, y, xs, int(xe - xs), out + (xs - x0) * 4);
    lane.count(s.slot, xe - xs);
    return out;
  }
  NodePtr encoded() const override {
    // Same memory and same owner under the raw tag, so importRow skips the curve.
    return tag_ == ColorTag::sRGB ? makePixels(view_, keepAlive_, ColorTag::raw) : nullptr;
  }
  bool directPixels(const IRect& r, DirectPixels& out) const override {
    // A region reaching past the bitmap needs zeros the view does not hold, so it cannot be copied
    // directly.
    if (!IRect{0, 0, view_.width, view_.height}.contains(r)) return false;
    out = DirectPixels{view_, tag_};
    return true;
  }

 private:
  BitmapView view_;
  // Shared with the node encoded() makes, since view_ only points at the pixels.
  std::shared_ptr<const void> keepAlive_;
  ColorTag tag_;
};

}  // namespace

NodePtr makePixels(const BitmapView& view, std::shared_ptr<const void> keepAlive, ColorTag tag) {
  return std::make_shared<PixelsNode>(view, std::move(keepAlive), tag);
}

}  // namespace tavelin::gfx::detail
