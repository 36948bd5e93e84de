// Movie reading with libavformat and libavcodec, BGRA through libswscale, quarter turns and the
// mirror of the display matrix applied to the pixels.
#include "platform/media/VideoFileReader.h"

#include <cmath>
#include <cstring>
#include <limits>
#include <utility>

#include "platform/media/RawFrame.h"

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
#include <libavutil/display.h>
#include <libavutil/pixdesc.h>
#include <libswscale/swscale.h>
}

namespace tavelin::media {

namespace {

// Packets that fail to decode one after another before the file counts as unreadable.
constexpr int kMaxDecodeErrors = 64;

constexpr std::pair<AVPixelFormat, AVPixelFormat> kFullRangeFormats[] = {
    {AV_PIX_FMT_YUVJ420P, AV_PIX_FMT_YUV420P},
    {AV_PIX_FMT_YUVJ422P, AV_PIX_FMT_YUV422P},
    {AV_PIX_FMT_YUVJ444P, AV_PIX_FMT_YUV444P},
    {AV_PIX_FMT_YUVJ440P, AV_PIX_FMT_YUV440P},
    {AV_PIX_FMT_YUVJ411P, AV_PIX_FMT_YUV411P},
};

// The matrix of a frame without a stated one: BT.709 for HD sizes, BT.601 below.
int swsColorspace(const AVFrame* f) {
  switch (f->colorspace) {
    case AVCOL_SPC_BT709:
      return SWS_CS_ITU709;
    case AVCOL_SPC_FCC:
      return SWS_CS_FCC;
    case AVCOL_SPC_SMPTE240M:
      return SWS_CS_SMPTE240M;
    case AVCOL_SPC_BT2020_NCL:
    case AVCOL_SPC_BT2020_CL:
      return SWS_CS_BT2020;
    case AVCOL_SPC_BT470BG:
    case AVCOL_SPC_SMPTE170M:
      return SWS_CS_ITU601;
    default:
      return f->height >= 720 ? SWS_CS_ITU709 : SWS_CS_ITU601;
  }
}

// `src` (w × h) mirrored left to right when asked, then turned clockwise by q quarters into `dst`.
void orientPixels(const uint32_t* src, int w, int h, bool mirror, int q, uint32_t* dst) {
  const int dw = q % 2 ? h : w;
  for (int y = 0; y < h; ++y) {
    const uint32_t* row = src + size_t(y) * size_t(w);
    for (int x = 0; x < w; ++x) {
      const int xs = mirror ? w - 1 - x : x;
      int dx = xs, dy = y;
      switch (q) {
        case 1:
          dx = h - 1 - y, dy = xs;
          break;
        case 2:
          dx = w - 1 - xs, dy = h - 1 - y;
          break;
        case 3:
          dx = y, dy = w - 1 - xs;
          break;
        default:
          break;
      }
      dst[size_t(dy) * size_t(dw) + size_t(dx)] = row[x];
    }
  }
}

}  // namespace

DisplayOrientation displayOrientation(const int32_t m[9]) {
  double a = m[0], b = m[1];
  const double c = m[3], d = m[4];
  DisplayOrientation o;
  // A mirrored matrix is a left-to-right flip followed by a rotation.
  if (a * d - b * c < 0) {
    o.mirrored = true;
    a = -a;
    b = -b;
  }
  if (a == 0 && b == 0) return o;
  const double ccw = std::atan2(-b, a) * 180 / M_PI;
  const long turns = std::lround(-ccw / 90);
  o.quarterTurns = int(((turns % 4) + 4) % 4);
  return o;
}

struct VideoFileReader::Impl {
  AVFormatContext* format = nullptr;
  AVCodecContext* codec = nullptr;
  AVPacket* packet = nullptr;
  AVFrame* frame = nullptr;
  SwsContext* sws = nullptr;
  int stream = -1;
  AVRational timeBase{1, 1};
  bool draining = false;
  bool finished = false;
  int decodeErrors = 0;

  ~Impl() {
    if (sws) sws_freeContext(sws);
    av_frame_free(&frame);
    av_packet_free(&packet);
    avcodec_free_context(&codec);
    avformat_close_input(&format);
  }
};

VideoFileReader::~VideoFileReader() = default;

std::unique_ptr<VideoFileReader> VideoFileReader::open(const std::filesystem::path& path) {
  auto impl = std::make_unique<Impl>();
  if (avformat_open_input(&impl->format, path.c_str(), nullptr, nullptr) < 0) return nullptr;
  if (avformat_find_stream_info(impl->format, nullptr) < 0) return nullptr;
  const AVCodec* decoder = nullptr;
  impl->stream = av_find_best_stream(impl->format, AVMEDIA_TYPE_VIDEO, -1, -1, &decoder, 0);
  if (impl->stream < 0 || !decoder) return nullptr;
  AVStream* st = impl->format->streams[impl->stream];
  impl->codec = avcodec_alloc_context3(decoder);
  if (!impl->codec || avcodec_parameters_to_context(impl->codec, st->codecpar) < 0) return nullptr;
  // Two threads: the test video runs beside the renders and must not crowd them out.
  impl->codec->thread_count = 2;
  if (avcodec_open2(impl->codec, decoder, nullptr) < 0) return nullptr;
  impl->packet = av_packet_alloc();
  impl->frame = av_frame_alloc();
  if (!impl->packet || !impl->frame) return nullptr;
  impl->timeBase = st->time_base;

  std::unique_ptr<VideoFileReader> reader(new VideoFileReader());
  size_t size = 0;
  if (const uint8_t* side = av_stream_get_side_data(st, AV_PKT_DATA_DISPLAYMATRIX, &size); side && size >= 9 * sizeof(int32_t)) {
    int32_t m[9];
    std::memcpy(m, side, sizeof m);
    const DisplayOrientation o = displayOrientation(m);
    reader->quarterTurns_ = o.quarterTurns;
    reader->mirrored_ = o.mirrored;
  }
  reader->impl_ = std::move(impl);
  return reader;
}

std::optional<VideoFileFrame> VideoFileReader::next() {
  Impl& s = *impl_;
  while (!s.finished) {
    const int got = avcodec_receive_frame(s.codec, s.frame);
    if (got == 0) {
      s.decodeErrors = 0;
      std::optional<VideoFileFrame> out = convert();
      av_frame_unref(s.frame);
      if (out) return out;
      continue;  // a frame that does not convert is left out
    }
    if (got == AVERROR_EOF) break;
    if (got != AVERROR(EAGAIN)) {
      if (++s.decodeErrors > kMaxDecodeErrors) break;
      continue;
    }
    if (s.draining) break;  // nothing more will come
    const int read = av_read_frame(s.format, s.packet);
    if (read < 0) {
      // End of file or a read error: the decoder gives up what it still holds.
      s.draining = true;
      avcodec_send_packet(s.codec, nullptr);
      continue;
    }
    if (s.packet->stream_index == s.stream) {
      const int sent = avcodec_send_packet(s.codec, s.packet);
      // A damaged packet is skipped; many in a row end the file.
      if (sent < 0 && sent != AVERROR(EAGAIN) && ++s.decodeErrors > kMaxDecodeErrors) {
        av_packet_unref(s.packet);
        break;
      }
    }
    av_packet_unref(s.packet);
  }
  s.finished = true;
  return std::nullopt;
}

std::optional<VideoFileFrame> VideoFileReader::convert() {
  Impl& s = *impl_;
  const AVFrame* f = s.frame;
  const int w = f->width, h = f->height;
  if (w <= 0 || h <= 0 || w > kMaxFrameSide || h > kMaxFrameSide) return std::nullopt;
  AVPixelFormat source = AVPixelFormat(f->format);
  bool full = f->color_range == AVCOL_RANGE_JPEG;
  // The deprecated full-range formats (what JPEG decoders give) are their plain layouts at full range.
  for (auto [deprecated, plain] : kFullRangeFormats)
    if (source == deprecated) source = plain, full = true;
  s.sws = sws_getCachedContext(s.sws, w, h, source, w, h, AV_PIX_FMT_BGRA, SWS_BILINEAR, nullptr, nullptr, nullptr);
  if (!s.sws) return std::nullopt;
  // Output full-range RGB; brightness 0, contrast and saturation 1 (16.16 fixed point).
  const AVPixFmtDescriptor* desc = av_pix_fmt_desc_get(source);
  if (desc && !(desc->flags & AV_PIX_FMT_FLAG_RGB)) {
    sws_setColorspaceDetails(s.sws, sws_getCoefficients(swsColorspace(f)), full ? 1 : 0, sws_getCoefficients(SWS_CS_DEFAULT), 1, 0,
                             1 << 16, 1 << 16);
  }
  const size_t bytes = size_t(w) * size_t(h) * 4;
  std::shared_ptr<uint8_t> decoded = pool_.acquire(bytes);
  if (!decoded) return std::nullopt;
  uint8_t* dst[4] = {decoded.get(), nullptr, nullptr, nullptr};
  int dstStrides[4] = {w * 4, 0, 0, 0};
  if (sws_scale(s.sws, f->data, f->linesize, 0, h, dst, dstStrides) != h) return std::nullopt;

  std::shared_ptr<uint8_t> pixels = decoded;
  int outW = w, outH = h;
  if (quarterTurns_ != 0 || mirrored_) {
    pixels = pool_.acquire(bytes);
    if (!pixels) return std::nullopt;
    orientPixels(reinterpret_cast<const uint32_t*>(decoded.get()), w, h, mirrored_, quarterTurns_,
                 reinterpret_cast<uint32_t*>(pixels.get()));
    if (quarterTurns_ % 2) std::swap(outW, outH);
  }

  VideoFileFrame out;
  out.frame.view = gfx::BitmapView{pixels.get(), outW, outH, ptrdiff_t(outW) * 4, gfx::PixelFormat::BGRA8, true};
  out.frame.keepAlive = pixels;
  const int64_t stamp = f->best_effort_timestamp;
  out.pts = stamp == AV_NOPTS_VALUE ? std::numeric_limits<double>::quiet_NaN() : double(stamp) * av_q2d(s.timeBase);
  return out;
}

}  // namespace tavelin::media
