// Frame formats as data, and the checks that place every plane of a frame inside its memory.
#include "platform/media/RawFrame.h"

namespace tavelin::media {

namespace {

struct FormatInfo {
  FrameFormat format;
  const char* name;
  int bytesPerPixel;  // of the first plane
  int planes;
  int chromaBytesPerPair;  // bytes of chroma a plane row holds for two pixels (0: none)
};
constexpr FormatInfo kFormats[] = {
    {FrameFormat::BGRA, "BGRA", 4, 1, 0},  {FrameFormat::BGRx, "BGRx", 4, 1, 0},
    {FrameFormat::RGBA, "RGBA", 4, 1, 0},  {FrameFormat::RGBx, "RGBx", 4, 1, 0},
    {FrameFormat::BGR24, "BGR", 3, 1, 0},  {FrameFormat::YUY2, "YUY2", 2, 1, 0},
    {FrameFormat::NV12, "NV12", 1, 2, 2},  {FrameFormat::I420, "I420", 1, 3, 1},
    {FrameFormat::MJPEG, "MJPG", 0, 1, 0},
};
static_assert(sizeof kFormats / sizeof kFormats[0] == size_t(FrameFormat::MJPEG) + 1);

constexpr const FormatInfo& info(FrameFormat f) { return kFormats[size_t(f)]; }

int roundUp(int v, int to) { return (v + to - 1) / to * to; }

// Bytes `rows` rows of `rowBytes` need at `stride` apart (the last row may end unpadded).
size_t span(int rows, int stride, int rowBytes) {
  return rows <= 0 ? 0 : size_t(rows - 1) * size_t(stride) + size_t(rowBytes);
}

// Common layouts of a planar frame in one block of memory, tried in order.
struct BlockLayout {
  int (*lumaStride)(int width, int given);
  int (*chromaStride)(FrameFormat f, int width, int lumaStride);
  int (*lumaRows)(int height);
};
constexpr BlockLayout kBlockLayouts[] = {
    // Chroma rows half the luma stride long (NV12: as long), right after the luma rows.
    {[](int w, int s) { return s ? s : w; },
     [](FrameFormat f, int, int s) { return f == FrameFormat::NV12 ? s : (s + 1) / 2; },
     [](int h) { return h; }},
    // Every row padded to 4 bytes and the luma rows to an even count.
    {[](int w, int s) { return s ? s : roundUp(w, 4); },
     [](FrameFormat f, int w, int) { return roundUp(chromaRowBytes(f, w), 4); },
     [](int h) { return roundUp(h, 2); }},
};

struct Placed {
  int lumaStride, chromaStride, lumaRows;
  size_t bytes;  // what the whole block must hold
};

std::optional<Placed> place(const BlockLayout& l, FrameFormat f, int w, int h, int given) {
  Placed p{l.lumaStride(w, given), 0, l.lumaRows(h), 0};
  p.chromaStride = l.chromaStride(f, w, p.lumaStride);
  if (p.lumaStride < w || p.chromaStride < chromaRowBytes(f, w)) return std::nullopt;
  const size_t chroma = size_t(p.chromaStride) * size_t((h + 1) / 2);
  p.bytes = size_t(p.lumaStride) * size_t(p.lumaRows) + chroma * size_t(info(f).planes - 1);
  return p;
}

}  // namespace

const char* frameFormatName(FrameFormat f) { return info(f).name; }
bool isPlanar(FrameFormat f) { return info(f).planes > 1; }
int planeCount(FrameFormat f) { return info(f).planes; }

int packedStride(FrameFormat f, int width) { return info(f).bytesPerPixel * width; }

int chromaRowBytes(FrameFormat f, int width) {
  return info(f).chromaBytesPerPair * ((width + 1) / 2);
}

size_t blockBytes(FrameFormat f, int width, int height, int stride) {
  if (f == FrameFormat::MJPEG || width <= 0 || height <= 0 || width > kMaxFrameSide ||
      height > kMaxFrameSide)
    return 0;
  if (stride == 0) stride = packedStride(f, width);
  if (stride < packedStride(f, width)) return 0;
  if (!isPlanar(f)) return size_t(stride) * size_t(height);
  auto p = place(kBlockLayouts[0], f, width, height, stride);
  return p ? p->bytes : 0;
}

std::optional<FrameLayout> layoutOf(const RawFrame& frame, std::string& why) {
  const VideoFormat& fmt = frame.format;
  const int w = fmt.width, h = fmt.height;
  if (fmt.format == FrameFormat::MJPEG || w <= 0 || h <= 0 || w > kMaxFrameSide || h > kMaxFrameSide) {
    why = "fotograma de tamaño imposible";
    return std::nullopt;
  }
  const int planes = info(fmt.format).planes;
  if (frame.planeCount != 1 && frame.planeCount != planes) {
    why = "fotograma con un número de planos que no es el de su formato";
    return std::nullopt;
  }
  for (int i = 0; i < frame.planeCount; ++i)
    if (!frame.planes[size_t(i)].data || frame.planes[size_t(i)].stride < 0) {
      why = "fotograma incompleto";
      return std::nullopt;
    }
  FrameLayout out;
  out.count = planes;
  const Plane& first = frame.planes[0];
  const int packed = packedStride(fmt.format, w);
  if (planes == 1 || frame.planeCount == planes) {
    // Every plane on its own, with its own stride.
    for (int i = 0; i < planes; ++i) {
      const Plane& p = frame.planes[size_t(i)];
      const int rowBytes = i == 0 ? packed : chromaRowBytes(fmt.format, w);
      const int rows = i == 0 ? h : (h + 1) / 2;
      const int stride = p.stride ? p.stride : rowBytes;
      if (stride < rowBytes) {
        why = "fotograma con filas más cortas que su anchura";
        return std::nullopt;
      }
      if (p.size < span(rows, stride, rowBytes)) {
        why = "fotograma incompleto";
        return std::nullopt;
      }
      out.planes[size_t(i)] = PlaneView{p.data, stride, rows, rowBytes};
    }
    return out;
  }
  if (first.stride && first.stride < packed) {
    why = "fotograma con filas más cortas que su anchura";
    return std::nullopt;
  }
  // A planar frame in one block: the layout whose size is the block's, else the first that fits.
  std::optional<Placed> chosen;
  for (const auto& l : kBlockLayouts)
    if (auto p = place(l, fmt.format, w, h, first.stride); p && p->bytes == first.size) {
      chosen = p;
      break;
    }
  if (!chosen) chosen = place(kBlockLayouts[0], fmt.format, w, h, first.stride);
  if (!chosen || chosen->bytes > first.size) {
    why = "fotograma incompleto";
    return std::nullopt;
  }
  const int chromaRows = (h + 1) / 2;
  const uint8_t* chroma = first.data + size_t(chosen->lumaStride) * size_t(chosen->lumaRows);
  out.planes[0] = PlaneView{first.data, chosen->lumaStride, h, packed};
  for (int i = 1; i < planes; ++i)
    out.planes[size_t(i)] = PlaneView{chroma + size_t(i - 1) * size_t(chosen->chromaStride) * size_t(chromaRows),
                                      chosen->chromaStride, chromaRows, chromaRowBytes(fmt.format, w)};
  return out;
}

}  // namespace tavelin::media
