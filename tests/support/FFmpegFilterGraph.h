// A libavfilter chain over BGRA frames of one size: the reference that tests and benchmarks
// compare the engine against.
#pragma once

#include <algorithm>
#include <cstdint>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

extern "C" {
#include <libavfilter/avfilter.h>
#include <libavfilter/buffersink.h>
#include <libavfilter/buffersrc.h>
#include <libavutil/frame.h>
#include <libavutil/opt.h>
}

namespace tavelin::testing {

// One filter of the chain: its name and options, set one by one so no value needs escaping.
struct FFmpegFilter {
  std::string name;
  std::vector<std::pair<std::string, std::string>> options;
};

class FFmpegFilterGraph {
 public:
  // buffer → filters… → buffersink, BGRA in and out; throws std::runtime_error when FFmpeg refuses.
  FFmpegFilterGraph(const std::vector<FFmpegFilter>& chain, int width, int height, int threads)
      : width_(width), height_(height) {
    graph_ = avfilter_graph_alloc();
    if (!graph_) throw std::runtime_error("filter graph");
    graph_->nb_threads = threads;
    const std::string args = "video_size=" + std::to_string(width) + "x" + std::to_string(height) +
                             ":pix_fmt=" + std::to_string(AV_PIX_FMT_BGRA) + ":time_base=1/30:pixel_aspect=1/1";
    AVFilterContext* sink = nullptr;
    if (avfilter_graph_create_filter(&source_, avfilter_get_by_name("buffer"), "in", args.c_str(), nullptr, graph_) < 0 ||
        avfilter_graph_create_filter(&sink, avfilter_get_by_name("buffersink"), "out", nullptr, nullptr, graph_) < 0) {
      throw std::runtime_error("buffer filters");
    }
    sink_ = sink;
    const AVPixelFormat formats[] = {AV_PIX_FMT_BGRA, AV_PIX_FMT_NONE};
    av_opt_set_int_list(sink_, "pix_fmts", formats, AV_PIX_FMT_NONE, AV_OPT_SEARCH_CHILDREN);
    AVFilterContext* last = source_;
    int index = 0;
    for (const FFmpegFilter& f : chain) {
      const AVFilter* filter = avfilter_get_by_name(f.name.c_str());
      AVFilterContext* ctx =
          filter ? avfilter_graph_alloc_filter(graph_, filter, (f.name + std::to_string(index++)).c_str()) : nullptr;
      if (!ctx) throw std::runtime_error("no filter " + f.name);
      for (const auto& [key, value] : f.options) {
        if (av_opt_set(ctx, key.c_str(), value.c_str(), AV_OPT_SEARCH_CHILDREN) < 0)
          throw std::runtime_error(f.name + ": option " + key);
      }
      if (avfilter_init_str(ctx, nullptr) < 0 || avfilter_link(last, 0, ctx, 0) < 0)
        throw std::runtime_error(f.name + ": init");
      last = ctx;
    }
    if (avfilter_link(last, 0, sink_, 0) < 0 || avfilter_graph_config(graph_, nullptr) < 0)
      throw std::runtime_error("filter graph");
    in_ = av_frame_alloc();
    out_ = av_frame_alloc();
    in_->format = AV_PIX_FMT_BGRA;
    in_->width = width;
    in_->height = height;
    av_frame_get_buffer(in_, 64);
  }
  ~FFmpegFilterGraph() {
    av_frame_free(&in_);
    av_frame_free(&out_);
    avfilter_graph_free(&graph_);
  }
  FFmpegFilterGraph(const FFmpegFilterGraph&) = delete;
  FFmpegFilterGraph& operator=(const FFmpegFilterGraph&) = delete;

  // Copies a tightly packed BGRA frame in, so `run` measures the filters alone.
  void setInput(const uint8_t* bgra) {
    av_frame_make_writable(in_);
    for (int y = 0; y < height_; ++y)
      std::copy_n(bgra + size_t(y) * width_ * 4, width_ * 4, in_->data[0] + y * in_->linesize[0]);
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
    for (int y = 0; y < height_; ++y)
      std::copy_n(out_->data[0] + y * out_->linesize[0], width_ * 4, packed.data() + size_t(y) * width_ * 4);
    return packed;
  }

 private:
  int width_, height_;
  int64_t pts_ = 0;
  AVFilterGraph* graph_ = nullptr;
  AVFilterContext *source_ = nullptr, *sink_ = nullptr;
  AVFrame *in_ = nullptr, *out_ = nullptr;
};

}  // namespace tavelin::testing
