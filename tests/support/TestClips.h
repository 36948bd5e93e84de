// Small QuickTime movies written by the tests through libavformat: a quadrant pattern (red top
// left, green top right, blue bottom left, a grey of the frame's index bottom right), with a
// display matrix, a jump in the stamps, or frames that do not decode.
#pragma once

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
#include <libavutil/display.h>
#include <libavutil/imgutils.h>
#include <libswscale/swscale.h>
}

namespace tavelin::test {

struct ClipSpec {
  int width = 64, height = 48;
  int frames = 8;
  double fps = 30;
  double rotation = 0;     // display matrix, as av_display_rotation_set takes it; 0 writes none
  int jumpAt = -1;         // frames from this index on are stamped `jumpSeconds` later
  double jumpSeconds = 0;
  bool damaged = false;    // every frame's data zeroed: the file opens, no frame decodes
};

// Grey level of frame i in the bottom-right quadrant.
inline int clipFrameLevel(int i) { return 40 + (i * 23) % 180; }

// The RGB colour the pattern has at (x, y) (top row 0) of frame i.
inline std::array<int, 3> clipColorAt(const ClipSpec& c, int i, int x, int y) {
  const bool left = x < c.width / 2, top = y < c.height / 2;
  if (top && left) return {220, 30, 30};
  if (top) return {30, 200, 30};
  if (left) return {30, 30, 220};
  const int g = clipFrameLevel(i);
  return {g, g, g};
}

// Writes the movie; false with `error` on any failure.
inline bool writeClip(const std::filesystem::path& path, const ClipSpec& c, std::string* error = nullptr) {
  auto fail = [&](const char* what) {
    if (error) *error = what;
    return false;
  };
  AVFormatContext* fmt = nullptr;
  if (avformat_alloc_output_context2(&fmt, nullptr, "mov", path.c_str()) < 0 || !fmt) return fail("no muxer");
  const AVCodec* codec = avcodec_find_encoder(AV_CODEC_ID_MJPEG);
  AVCodecContext* enc = codec ? avcodec_alloc_context3(codec) : nullptr;
  AVStream* st = avformat_new_stream(fmt, nullptr);
  bool ok = false;
  AVFrame* frame = av_frame_alloc();
  AVPacket* pkt = av_packet_alloc();
  SwsContext* sws = nullptr;
  do {
    if (!enc || !st || !frame || !pkt) break;
    enc->width = c.width;
    enc->height = c.height;
    enc->pix_fmt = AV_PIX_FMT_YUVJ420P;
    enc->time_base = AVRational{1, 1000};
    enc->framerate = AVRational{int(std::lround(c.fps)), 1};
    enc->global_quality = FF_QP2LAMBDA * 2;
    enc->flags |= AV_CODEC_FLAG_QSCALE;
    if (fmt->oformat->flags & AVFMT_GLOBALHEADER) enc->flags |= AV_CODEC_FLAG_GLOBAL_HEADER;
    if (avcodec_open2(enc, codec, nullptr) < 0) break;
    if (avcodec_parameters_from_context(st->codecpar, enc) < 0) break;
    st->time_base = enc->time_base;
    if (c.rotation != 0) {
      auto* m = reinterpret_cast<int32_t*>(av_stream_new_side_data(st, AV_PKT_DATA_DISPLAYMATRIX, 9 * sizeof(int32_t)));
      if (!m) break;
      av_display_rotation_set(m, c.rotation);
    }
    if (avio_open(&fmt->pb, path.c_str(), AVIO_FLAG_WRITE) < 0) break;
    if (avformat_write_header(fmt, nullptr) < 0) break;
    frame->format = enc->pix_fmt;
    frame->width = c.width;
    frame->height = c.height;
    if (av_frame_get_buffer(frame, 0) < 0) break;
    // The full-range planar layout of YUVJ420P, named without the deprecated format.
    sws = sws_getContext(c.width, c.height, AV_PIX_FMT_RGB24, c.width, c.height, AV_PIX_FMT_YUV420P, SWS_BILINEAR,
                         nullptr, nullptr, nullptr);
    if (!sws) break;
    sws_setColorspaceDetails(sws, sws_getCoefficients(SWS_CS_ITU601), 1, sws_getCoefficients(SWS_CS_ITU601), 1, 0,
                             1 << 16, 1 << 16);
    std::vector<uint8_t> rgb(size_t(c.width) * c.height * 3);
    bool failed = false;
    auto drain = [&](AVFrame* f) {
      if (avcodec_send_frame(enc, f) < 0) return false;
      while (avcodec_receive_packet(enc, pkt) == 0) {
        pkt->stream_index = st->index;
        if (c.damaged) std::fill(pkt->data, pkt->data + pkt->size, uint8_t(0));
        pkt->duration = std::max<int64_t>(1, std::lround(1000 / c.fps));  // before rescaling
        av_packet_rescale_ts(pkt, enc->time_base, st->time_base);
        if (av_interleaved_write_frame(fmt, pkt) < 0) return false;
      }
      return true;
    };
    for (int i = 0; i < c.frames && !failed; ++i) {
      for (int y = 0; y < c.height; ++y)
        for (int x = 0; x < c.width; ++x) {
          auto px = clipColorAt(c, i, x, y);
          uint8_t* p = rgb.data() + (size_t(y) * c.width + x) * 3;
          p[0] = uint8_t(px[0]);
          p[1] = uint8_t(px[1]);
          p[2] = uint8_t(px[2]);
        }
      if (av_frame_make_writable(frame) < 0) break;
      const uint8_t* src[1] = {rgb.data()};
      int srcStride[1] = {c.width * 3};
      sws_scale(sws, src, srcStride, 0, c.height, frame->data, frame->linesize);
      double t = i / c.fps + (c.jumpAt >= 0 && i >= c.jumpAt ? c.jumpSeconds : 0);
      frame->pts = std::llround(t * 1000);
      failed = !drain(frame);
    }
    if (failed || !drain(nullptr)) break;
    if (av_write_trailer(fmt) < 0) break;
    ok = true;
  } while (false);
  sws_freeContext(sws);
  av_packet_free(&pkt);
  av_frame_free(&frame);
  avcodec_free_context(&enc);
  if (fmt && fmt->pb) avio_closep(&fmt->pb);
  avformat_free_context(fmt);
  return ok || fail("writing the movie failed");
}

// The clip written as `name` in `dir` (made when missing); a failure fails the calling test.
inline std::filesystem::path testClip(const std::filesystem::path& dir, const std::string& name, const ClipSpec& spec) {
  std::filesystem::create_directories(dir);
  auto path = dir / name;
  std::string error;
  EXPECT_TRUE(writeClip(path, spec, &error)) << error;
  return path;
}

// A file with a movie's name that holds no movie.
inline void writeNotAMovie(const std::filesystem::path& path) {
  std::ofstream(path) << "not a movie\n";
}

}  // namespace tavelin::test
