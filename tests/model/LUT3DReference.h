// References for applying a 3D LUT to BGRA8 frames: FFmpeg's lut3d filter and a plain loop.
#pragma once

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <filesystem>
#include <stdexcept>
#include <string>
#include <vector>

extern "C" {
#include <libavfilter/avfilter.h>
#include <libavfilter/buffersink.h>
#include <libavfilter/buffersrc.h>
#include <libavutil/frame.h>
#include <libavutil/opt.h>
#include <libavutil/pixdesc.h>
}

namespace tavelin::testing {

// A filter graph buffer → lut3d (trilinear) → buffersink over BGRA frames of one size.
class FFmpegLUT3D {
 public:
  FFmpegLUT3D(const std::filesystem::path& cube, int width, int height, int threads)
      : width_(width), height_(height) {
    graph_ = avfilter_graph_alloc();
    graph_->nb_threads = threads;
    const std::string args = "video_size=" + std::to_string(width) + "x" + std::to_string(height) +
                             ":pix_fmt=" + std::to_string(AV_PIX_FMT_BGRA) + ":time_base=1/30:pixel_aspect=1/1";
    if (avfilter_graph_create_filter(&source_, avfilter_get_by_name("buffer"), "in", args.c_str(), nullptr, graph_) < 0 ||
        avfilter_graph_create_filter(&sink_, avfilter_get_by_name("buffersink"), "out", nullptr, nullptr, graph_) < 0) {
      throw std::runtime_error("buffer filters");
    }
    const AVPixelFormat formats[] = {AV_PIX_FMT_BGRA, AV_PIX_FMT_NONE};
    av_opt_set_int_list(sink_, "pix_fmts", formats, AV_PIX_FMT_NONE, AV_OPT_SEARCH_CHILDREN);
    lut_ = avfilter_graph_alloc_filter(graph_, avfilter_get_by_name("lut3d"), "lut");
    if (!lut_ || av_opt_set(lut_, "file", cube.c_str(), AV_OPT_SEARCH_CHILDREN) < 0 ||
        av_opt_set(lut_, "interp", "trilinear", AV_OPT_SEARCH_CHILDREN) < 0 || avfilter_init_str(lut_, nullptr) < 0) {
      throw std::runtime_error("lut3d filter");
    }
    if (avfilter_link(source_, 0, lut_, 0) < 0 || avfilter_link(lut_, 0, sink_, 0) < 0 ||
        avfilter_graph_config(graph_, nullptr) < 0) {
      throw std::runtime_error("filter graph");
    }
    in_ = av_frame_alloc();
    out_ = av_frame_alloc();
    in_->format = AV_PIX_FMT_BGRA;
    in_->width = width;
    in_->height = height;
    av_frame_get_buffer(in_, 64);
  }
  ~FFmpegLUT3D() {
    av_frame_free(&in_);
    av_frame_free(&out_);
    avfilter_graph_free(&graph_);
  }
  FFmpegLUT3D(const FFmpegLUT3D&) = delete;
  FFmpegLUT3D& operator=(const FFmpegLUT3D&) = delete;

  // Copies a tightly packed BGRA frame in, so `run` measures the filter alone.
  void setInput(const uint8_t* bgra) {
    av_frame_make_writable(in_);
    for (int y = 0; y < height_; ++y) std::copy_n(bgra + size_t(y) * width_ * 4, width_ * 4, in_->data[0] + y * in_->linesize[0]);
  }

  // Filters the input frame; the result stays in the output frame until the next run.
  void run() {
    in_->pts = pts_++;
    if (av_buffersrc_add_frame_flags(source_, in_, AV_BUFFERSRC_FLAG_KEEP_REF) < 0) throw std::runtime_error("push");
    av_frame_unref(out_);
    if (av_buffersink_get_frame(sink_, out_) < 0) throw std::runtime_error("pull");
  }

  std::vector<uint8_t> output() const {
    std::vector<uint8_t> packed(size_t(width_) * height_ * 4);
    for (int y = 0; y < height_; ++y) {
      std::copy_n(out_->data[0] + y * out_->linesize[0], width_ * 4, packed.data() + size_t(y) * width_ * 4);
    }
    return packed;
  }

 private:
  int width_, height_;
  int64_t pts_ = 0;
  AVFilterGraph* graph_ = nullptr;
  AVFilterContext *source_ = nullptr, *lut_ = nullptr, *sink_ = nullptr;
  AVFrame *in_ = nullptr, *out_ = nullptr;
};

// The standard reading of a 3D LUT on sRGB-encoded BGRA8: trilinear, red index fastest; the
// result in 0 … 1 per channel (B, G, R), before rounding.
inline void trilinearPixel(const float* cube, int n, const uint8_t* bgra, float out[3]) {
  float pos[3] = {bgra[2] / 255.0f * (n - 1), bgra[1] / 255.0f * (n - 1), bgra[0] / 255.0f * (n - 1)};
  int i0[3];
  float f[3];
  for (int k = 0; k < 3; ++k) {
    i0[k] = std::min(static_cast<int>(pos[k]), n - 2);
    f[k] = pos[k] - i0[k];
  }
  float rgb[3] = {0, 0, 0};
  for (int dz = 0; dz < 2; ++dz) {
    for (int dy = 0; dy < 2; ++dy) {
      for (int dx = 0; dx < 2; ++dx) {
        const float w = (dx ? f[0] : 1 - f[0]) * (dy ? f[1] : 1 - f[1]) * (dz ? f[2] : 1 - f[2]);
        const float* e = cube + 4 * ((i0[0] + dx) + n * ((i0[1] + dy) + size_t(n) * (i0[2] + dz)));
        for (int k = 0; k < 3; ++k) rgb[k] += w * e[k];
      }
    }
  }
  out[0] = std::clamp(rgb[2], 0.0f, 1.0f);
  out[1] = std::clamp(rgb[1], 0.0f, 1.0f);
  out[2] = std::clamp(rgb[0], 0.0f, 1.0f);
}

inline float srgbToLinear(float c) { return c <= 0.04045f ? c / 12.92f : std::pow((c + 0.055f) / 1.055f, 2.4f); }
inline float linearToSRGB(float c) { return c <= 0.0031308f ? c * 12.92f : 1.055f * std::pow(c, 1 / 2.4f) - 0.055f; }

}  // namespace tavelin::testing
