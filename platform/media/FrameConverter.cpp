// BGRA conversion of raw frames: row loops for packed RGB, libswscale for Y'CbCr, TurboJPEG.
#include "platform/media/FrameConverter.h"

#include <cstring>

#include <turbojpeg.h>
extern "C" {
#include <libavutil/pixfmt.h>
#include <libswscale/swscale.h>
}

namespace tavelin::media {

namespace {

// Turns one raw frame into tightly packed BGRA rows. convert() settles the size first, from the
// JPEG header for MJPEG and from the frame's format and layout otherwise, then takes a pooled
// buffer and fills it in the branch for the format. convertYuv() does the Y'CbCr branch and keeps
// its scaling context for the next frame. That context and the JPEG handle change as frames are
// converted, so calls on one converter must not overlap.
int swsColorspace(ColorMatrix m) {
  switch (m) {
    case ColorMatrix::BT709:
      return SWS_CS_ITU709;
    case ColorMatrix::BT2020:
      return SWS_CS_BT2020;
    case ColorMatrix::SMPTE240M:
      return SWS_CS_SMPTE240M;
    case ColorMatrix::FCC:
      return SWS_CS_FCC;
    case ColorMatrix::BT601:
      break;
  }
  // BT.601 leaves the switch and ends here, as would a value with no case of its own.
  return SWS_CS_ITU601;
}

std::string sizeText(int w, int h) { return std::to_string(w) + "×" + std::to_string(h); }

}  // namespace

// The handle may be null if TurboJPEG cannot start; convert() then refuses MJPEG frames, while the
// other formats still work.
FrameConverter::FrameConverter() : jpeg_(tjInitDecompress()) {}

FrameConverter::~FrameConverter() {
  if (sws_) sws_freeContext(sws_);
  if (jpeg_) tjDestroy(static_cast<tjhandle>(jpeg_));
}

bool FrameConverter::convertYuv(const RawFrame& in, const FrameLayout& layout, uint8_t* out,
                                int outStride) {
  const VideoFormat& f = in.format;
  AVPixelFormat src = f.format == FrameFormat::YUY2   ? AV_PIX_FMT_YUYV422
                      : f.format == FrameFormat::NV12 ? AV_PIX_FMT_NV12
                                                      : AV_PIX_FMT_YUV420P;
  // A context made anew may sit where the old one was: what it was made for tells them apart.
  const VideoFormat key{f.format, f.width, f.height, f.matrix, f.range};
  // The key holds matrix and range too, which the cached context is not compared on: a stream that
  // changes only its range still gets its colour details set again.
  const bool remade = !sws_ || !(key == swsFormat_);
  // The fast converters get the last pixels of a row wrong at full range unless the width is a
  // multiple of 16: other widths take the exact path.
  const int flags = SWS_BILINEAR | (f.width % 16 ? SWS_ACCURATE_RND | SWS_FULL_CHR_H_INT : 0);
  // This call returns the old context when the parameters match and otherwise frees it, so the
  // result must replace sws_ even when it is null. Source and target sizes are equal: only the
  // pixel format changes.
  sws_ = sws_getCachedContext(sws_, f.width, f.height, src, f.width, f.height, AV_PIX_FMT_BGRA,
                              flags, nullptr, nullptr, nullptr);
  if (!sws_) return false;
  if (remade) {
    const int matrix = swsColorspace(f.matrix), range = f.range == ColorRange::Full ? 1 : 0;
    // Output is full-range RGB; brightness 0, contrast and saturation 1 (16.16 fixed point).
    sws_setColorspaceDetails(sws_, sws_getCoefficients(matrix), range,
                             sws_getCoefficients(SWS_CS_DEFAULT), 1, 0, 1 << 16, 1 << 16);
    swsFormat_ = key;
  }
  const uint8_t* planes[4] = {};
  int strides[4] = {};
  for (int i = 0; i < layout.count; ++i) {
    planes[i] = layout.planes[size_t(i)].data;
    strides[i] = layout.planes[size_t(i)].stride;
  }
  uint8_t* dst[4] = {out, nullptr, nullptr, nullptr};
  int dstStrides[4] = {outStride, 0, 0, 0};
  // The return value is the number of rows written; anything but the full height counts as
  // failure.
  return sws_scale(sws_, planes, strides, 0, f.height, dst, dstStrides) == f.height;
}

std::optional<VideoFrame> FrameConverter::convert(const RawFrame& in, std::string& error) {
  const VideoFormat& f = in.format;
  // MJPEG replaces these with the size in the picture's own header; a format size of 0 there means
  // none was agreed, and the header's size stands.
  int width = f.width, height = f.height;
  std::optional<FrameLayout> layout;
  if (f.format == FrameFormat::MJPEG) {
    const Plane& p = in.planes[0];
    int sub = 0, space = 0;
    if (!jpeg_ || !p.data || p.size == 0 ||
        tjDecompressHeader3(static_cast<tjhandle>(jpeg_), p.data, (unsigned long)p.size, &width,
                            &height, &sub, &space) != 0) {
      error = "fotograma JPEG ilegible";
      return std::nullopt;
    }
    // Checked before the buffer is taken, so a header cannot ask for an enormous allocation.
    if (width <= 0 || height <= 0 || width > kMaxFrameSide || height > kMaxFrameSide) {
      error = "fotograma JPEG de tamaño imposible";
      return std::nullopt;
    }
    // A stream that agreed on a size sends pictures of that size, and nothing larger is decoded.
    if (f.width > 0 && f.height > 0 && (width != f.width || height != f.height)) {
      error = "fotograma JPEG de " + sizeText(width, height) + " en un flujo de " +
              sizeText(f.width, f.height);
      return std::nullopt;
    }
  } else {
    layout = layoutOf(in, error);
    if (!layout) return std::nullopt;
  }
  // Output rows have no padding: a width of 1920 gives 7680 bytes.
  const int outStride = width * 4;
  auto buffer = pool_.acquire(size_t(outStride) * size_t(height));
  if (!buffer) {
    error = "sin memoria para el fotograma";
    return std::nullopt;
  }
  uint8_t* out = buffer.get();
  switch (f.format) {
    case FrameFormat::BGRA: {
      const PlaneView& p = layout->planes[0];
      // Copied row by row because the source stride may be longer than the pixels in a row.
      for (int y = 0; y < height; ++y)
        std::memcpy(out + size_t(y) * outStride, p.data + size_t(y) * p.stride, size_t(outStride));
      break;
    }
    case FrameFormat::BGRx:
    case FrameFormat::RGBA:
    case FrameFormat::RGBx:
    case FrameFormat::BGR24: {
      const PlaneView& p = layout->planes[0];
      // RGBA bytes 10, 20, 30, 40 come out as 30, 20, 10, 40; the same bytes as RGBx end in 255,
      // since their fourth byte carries no alpha.
      const bool swap = f.format == FrameFormat::RGBA || f.format == FrameFormat::RGBx;
      const bool opaque = f.format != FrameFormat::RGBA;
      const int step = f.format == FrameFormat::BGR24 ? 3 : 4;
      for (int y = 0; y < height; ++y) {
        const uint8_t* s = p.data + size_t(y) * p.stride;
        uint8_t* d = out + size_t(y) * outStride;
        for (int x = 0; x < width; ++x, s += step, d += 4) {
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
      if (!convertYuv(in, *layout, out, outStride)) {
        error = "conversión de color fallida";
        return std::nullopt;
      }
      break;
    case FrameFormat::MJPEG: {
      const Plane& p = in.planes[0];
      // A nonzero result can be a mere warning, such as a truncated picture. Only a fatal error
      // refuses the frame; otherwise what was decoded is kept.
      if (tjDecompress2(static_cast<tjhandle>(jpeg_), p.data, (unsigned long)p.size, out, width,
                        outStride, height, TJPF_BGRA, 0) != 0 &&
          tjGetErrorCode(static_cast<tjhandle>(jpeg_)) == TJERR_FATAL) {
        error = "fotograma JPEG ilegible";
        return std::nullopt;
      }
      break;
    }
  }
  VideoFrame frame;
  frame.view = gfx::BitmapView{out, width, height, outStride, gfx::PixelFormat::BGRA8, true};
  // The view holds a bare pointer into the buffer, so the frame must carry its ownership. Moving
  // the owner leaves the pixels where they are.
  frame.keepAlive = std::move(buffer);
  return frame;
}

}  // namespace tavelin::media
