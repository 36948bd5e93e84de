// BGRA conversion of camera frames: row loops for packed RGB, libswscale for YUV, TurboJPEG.
#include "platform/devices/FrameConverter.h"

#include <cstdlib>
#include <cstring>

#include <turbojpeg.h>
extern "C" {
#include <libavutil/pixfmt.h>
#include <libswscale/swscale.h>
}

namespace tavelin::devices {

namespace {
// Turns one camera frame into a BGRA picture in a recycled buffer. convert() first checks the
// input against its format and size, then takes a buffer from the pool and fills it by copying
// rows, reordering bytes, or calling libswscale or TurboJPEG. The checks must come first, since
// the row loops and convertYuv() read by width, height and stride without testing the data size.
// The scaler context and JPEG handle carry state from frame to frame, so one converter must not
// run on two threads at once.
constexpr int kMaxSide = 16384;

struct FormatInfo {
  FrameFormat format;
  const char* name;
  int packedBytesPerPixel;  // of the first plane
};
// MJPEG has 0 because its compressed data has no fixed row length; packedStride() is then 0 for it
// too.
constexpr FormatInfo kFormats[] = {
    {FrameFormat::BGRA, "BGRA", 4}, {FrameFormat::BGRx, "BGRx", 4}, {FrameFormat::RGBA, "RGBA", 4},
    {FrameFormat::RGBx, "RGBx", 4}, {FrameFormat::YUY2, "YUY2", 2}, {FrameFormat::NV12, "NV12", 1},
    {FrameFormat::I420, "I420", 1}, {FrameFormat::MJPEG, "MJPG", 0},
};
// A format without a row would be treated as BGRA, so a new enumerator needs its own entry in the
// table.
const FormatInfo& info(FrameFormat f) {
  for (const auto& i : kFormats)
    if (i.format == f) return i;
  return kFormats[0];
}
}  // namespace

const char* frameFormatName(FrameFormat f) { return info(f).name; }

// Held by shared_ptr so that the deleters of buffers on loan can refer to it weakly: a picture may
// outlive the pool.
struct FramePool::State {
  std::mutex mutex;
  size_t bytes = 0;
  std::vector<uint8_t*> free;
  ~State() {
    for (auto* p : free) std::free(p);
  }
};

FramePool::FramePool() : state_(std::make_shared<State>()) {}

std::shared_ptr<uint8_t> FramePool::acquire(size_t bytes) {
  uint8_t* p = nullptr;
  {
    std::lock_guard lock(state_->mutex);
    if (state_->bytes != bytes) {  // a new frame size: the old buffers are of no use
      for (auto* q : state_->free) std::free(q);
      state_->free.clear();
      state_->bytes = bytes;
    }
    if (!state_->free.empty()) {
      p = state_->free.back();
      state_->free.pop_back();
    }
  }
  // aligned_alloc is given a multiple of the alignment: 48 bytes become (48 + 63) / 64 * 64 = 64.
  if (!p) p = static_cast<uint8_t*>(std::aligned_alloc(64, (bytes + 63) / 64 * 64));
  if (!p) return nullptr;
  std::weak_ptr<State> weak = state_;
  // The buffer is kept if the pool still exists, still hands out this size and has fewer than four
  // idle buffers; otherwise it is freed. The size test keeps buffers from before a size change out
  // of the list, where acquire() would hand them out with the wrong length.
  return std::shared_ptr<uint8_t>(p, [weak, bytes](uint8_t* q) {
    if (auto s = weak.lock()) {
      std::lock_guard lock(s->mutex);
      if (s->bytes == bytes && s->free.size() < 4) {
        s->free.push_back(q);
        return;
      }
    }
    std::free(q);
  });
}

FrameConverter::FrameConverter() : jpeg_(tjInitDecompress()) {}

FrameConverter::~FrameConverter() {
  if (sws_) sws_freeContext(sws_);
  if (jpeg_) tjDestroy(static_cast<tjhandle>(jpeg_));
}

int FrameConverter::packedStride(FrameFormat f, int width) {
  return info(f).packedBytesPerPixel * width;
}

size_t FrameConverter::requiredBytes(FrameFormat f, int width, int height, int stride) {
  if (width <= 0 || height <= 0 || width > kMaxSide || height > kMaxSide) return 0;
  if (f == FrameFormat::MJPEG) return 0;
  if (stride == 0) stride = packedStride(f, width);
  if (stride < packedStride(f, width)) return 0;
  size_t rows = size_t(stride) * size_t(height);
  // Rounded up, so an odd last row still has chroma: 3 luma rows need 2 chroma rows.
  size_t chromaRows = size_t(height + 1) / 2;
  switch (f) {
    case FrameFormat::NV12:
      // A tight 640 by 480 frame needs 640 * 480 = 307200 bytes of luma and 640 * 240 = 153600 of
      // chroma, 460800 in all.
      return rows + size_t(stride) * chromaRows;
    case FrameFormat::I420:
      // A chroma row is half the luma stride, rounded up: stride 5 and height 3 give 15 + 2 * 3 *
      // 2 = 27 bytes. convertYuv() places the planes with the same sums, so the two must change
      // together.
      return rows + 2 * size_t((stride + 1) / 2) * chromaRows;
    default:
      return rows;
  }
}

// Checks each plane against its own stride and size, as the planes may lie in unrelated memory.
// Other formats that arrive with a chroma plane are refused.
bool FrameConverter::separatePlanesFit(const FrameInput& in) {
  if (in.format != FrameFormat::NV12 && in.format != FrameFormat::I420) return false;
  if (in.width <= 0 || in.height <= 0 || in.width > kMaxSide || in.height > kMaxSide) return false;
  const int stride = in.stride ? in.stride : in.width;
  if (!in.data || stride < in.width || in.size < size_t(stride) * size_t(in.height)) return false;
  const size_t rows = size_t(in.height + 1) / 2;
  const int count = in.format == FrameFormat::NV12 ? 1 : 2;
  // NV12 interleaves U and V, so a row of width 5 takes 3 pairs, 6 bytes; an I420 row takes 3.
  const int rowBytes = in.format == FrameFormat::NV12 ? (in.width + 1) / 2 * 2 : (in.width + 1) / 2;
  for (int i = 0; i < count; ++i) {
    const FramePlane& p = in.chroma[i];
    if (!p.data || p.stride < rowBytes || p.size < size_t(p.stride) * rows) return false;
  }
  return true;
}

bool FrameConverter::convertYuv(const FrameInput& in, uint8_t* out, int outStride) {
  AVPixelFormat src = in.format == FrameFormat::YUY2   ? AV_PIX_FMT_YUYV422
                      : in.format == FrameFormat::NV12 ? AV_PIX_FMT_NV12
                                                       : AV_PIX_FMT_YUV420P;
  // Reuses the context while size and format stay the same, else frees it and builds another, so
  // the result must replace `sws_`. Source and target have the same size: just the pixel format
  // changes.
  sws_ = sws_getCachedContext(sws_, in.width, in.height, src, in.width, in.height, AV_PIX_FMT_BGRA,
                              SWS_BILINEAR, nullptr, nullptr, nullptr);
  if (!sws_) return false;
  int stride = in.stride ? in.stride : packedStride(in.format, in.width);
  const uint8_t* planes[4] = {in.data, nullptr, nullptr, nullptr};
  int strides[4] = {stride, 0, 0, 0};
  size_t ySize = size_t(stride) * size_t(in.height);
  size_t chromaRows = size_t(in.height + 1) / 2;
  // The first chroma entry decides the layout for the whole frame; without it the chroma is found
  // behind the luma.
  if (in.chroma[0].data) {
    for (int i = 0; i < 2; ++i) {
      planes[1 + i] = in.chroma[i].data;
      strides[1 + i] = in.chroma[i].stride;
    }
  } else if (in.format == FrameFormat::NV12) {
    planes[1] = in.data + ySize;
    strides[1] = stride;
  } else if (in.format == FrameFormat::I420) {
    int c = (stride + 1) / 2;
    planes[1] = in.data + ySize;
    planes[2] = planes[1] + size_t(c) * chromaRows;
    strides[1] = strides[2] = c;
  }
  uint8_t* dst[4] = {out, nullptr, nullptr, nullptr};
  int dstStrides[4] = {outStride, 0, 0, 0};
  // sws_scale returns the number of rows it wrote, so a short or negative result counts as
  // failure.
  return sws_scale(sws_, planes, strides, 0, in.height, dst, dstStrides) == in.height;
}

std::optional<VideoFrame> FrameConverter::convert(const FrameInput& in, std::string& error) {
  int width = in.width, height = in.height;
  if (in.format == FrameFormat::MJPEG) {
    int sub = 0, space = 0;
    // The size in the JPEG header replaces the caller's, so the buffer and the view match what the
    // decoder writes.
    if (!jpeg_ || !in.data ||
        tjDecompressHeader3(static_cast<tjhandle>(jpeg_), in.data, (unsigned long)in.size, &width,
                            &height, &sub, &space) != 0) {
      error = "fotograma JPEG ilegible";
      return std::nullopt;
    }
    if (width <= 0 || height <= 0 || width > kMaxSide || height > kMaxSide) {
      error = "fotograma JPEG de tamaño imposible";
      return std::nullopt;
    }
  } else if (!in.chroma[0].data) {
    size_t need = requiredBytes(in.format, width, height, in.stride);
    if (need == 0 || !in.data || in.size < need) {
      error = "fotograma incompleto";
      return std::nullopt;
    }
  } else if (!separatePlanesFit(in)) {
    error = "fotograma incompleto";
    return std::nullopt;
  }
  // With sides of at most 16384 a row is at most 65536 bytes and fits an int; the total is worked
  // out in size_t.
  const int outStride = width * 4;
  // The failing returns below drop this reference, which runs the pool's deleter.
  auto buffer = pool_.acquire(size_t(outStride) * size_t(height));
  if (!buffer) {
    error = "sin memoria para el fotograma";
    return std::nullopt;
  }
  uint8_t* out = buffer.get();
  const int stride = in.stride ? in.stride : packedStride(in.format, width);
  switch (in.format) {
    case FrameFormat::BGRA:
      // Row by row, since the source stride may include padding that the output does not have.
      for (int y = 0; y < height; ++y)
        std::memcpy(out + size_t(y) * outStride, in.data + size_t(y) * stride, size_t(outStride));
      break;
    case FrameFormat::BGRx:
    case FrameFormat::RGBA:
    case FrameFormat::RGBx: {
      // BGRx already has blue first; the two RGB orders trade bytes 0 and 2.
      const bool swap = in.format != FrameFormat::BGRx;
      // The x byte is not alpha, so 255 replaces it, while RGBA keeps its own.
      const bool opaque = in.format != FrameFormat::RGBA;
      for (int y = 0; y < height; ++y) {
        const uint8_t* s = in.data + size_t(y) * stride;
        uint8_t* d = out + size_t(y) * outStride;
        for (int x = 0; x < width; ++x, s += 4, d += 4) {
          d[0] = swap ? s[2] : s[0];
          d[1] = s[1];
          d[2] = swap ? s[0] : s[2];
          d[3] = opaque ? 255 : s[3];
        }
      }
      break;
    }
    case FrameFormat::YUY2:
    case FrameFormat::NV12:
    case FrameFormat::I420:
      if (!convertYuv(in, out, outStride)) {
        error = "conversión de color fallida";
        return std::nullopt;
      }
      break;
    case FrameFormat::MJPEG:
      // TurboJPEG also returns nonzero for warnings, as with damaged data it could still decode;
      // such a picture is kept, and a fatal error alone drops it.
      if (tjDecompress2(static_cast<tjhandle>(jpeg_), in.data, (unsigned long)in.size, out, width,
                        outStride, height, TJPF_BGRA, 0) != 0 &&
          tjGetErrorCode(static_cast<tjhandle>(jpeg_)) == TJERR_FATAL) {
        error = "fotograma JPEG ilegible";
        return std::nullopt;
      }
      break;
  }
  VideoFrame frame;
  frame.view = gfx::BitmapView{out, width, height, outStride, gfx::PixelFormat::BGRA8, true};
  frame.keepAlive = std::move(buffer);
  return frame;
}

}  // namespace tavelin::devices
