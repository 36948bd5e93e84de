// What FFmpeg's own demuxer and decoders, opened fresh, find in a movie file: its tracks, every
// packet's time, the frames and samples that decode, and the sound's loudness over time.
#pragma once

#include <cmath>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
}

namespace tavelin::test {

struct ProbedTrack {
  std::string type;   // "video", "audio"
  std::string tag;    // "hvc1", "avc1", "mp4a"
  std::string codec;  // "hevc", "h264", "aac"
  int width = 0, height = 0;
  int sampleRate = 0, channels = 0;
  double startTime = NAN;          // seconds of the first frame shown or sample heard
  std::vector<double> pts;         // every packet's presentation time in file order, seconds
  std::vector<double> durations;   // every packet's duration, seconds
  int decodedFrames = 0;           // video frames that decoded
  int64_t decodedSamples = 0;      // sound samples that decoded
  std::vector<float> samples;      // the decoded sound (first channel) when asked for
  double end() const {             // time at which the last packet ends
    double e = 0;
    for (size_t i = 0; i < pts.size(); ++i) e = std::fmax(e, pts[i] + durations[i]);
    return e;
  }
};

struct ProbedMovie {
  bool opened = false;
  std::string error;
  std::string format;
  std::vector<ProbedTrack> tracks;
  const ProbedTrack* track(const std::string& type) const {
    for (auto& t : tracks)
      if (t.type == type) return &t;
    return nullptr;
  }
  int count(const std::string& type) const {
    int n = 0;
    for (auto& t : tracks) n += t.type == type;
    return n;
  }
};

inline std::string fourccText(uint32_t tag) {
  std::string s;
  for (int i = 0; i < 4; ++i) s += char((tag >> (8 * i)) & 0xff);
  return s;
}

// Opens the file, reads every packet and decodes every track.
inline ProbedMovie probeMovie(const std::filesystem::path& path, bool keepSamples = false) {
  ProbedMovie movie;
  AVFormatContext* fmt = nullptr;
  int rc = avformat_open_input(&fmt, path.c_str(), nullptr, nullptr);
  if (rc < 0) {
    movie.error = "open failed " + std::to_string(rc);
    return movie;
  }
  if (avformat_find_stream_info(fmt, nullptr) < 0) {
    movie.error = "no stream info";
    avformat_close_input(&fmt);
    return movie;
  }
  movie.opened = true;
  movie.format = fmt->iformat->name;
  std::vector<AVCodecContext*> decoders(fmt->nb_streams, nullptr);
  for (unsigned i = 0; i < fmt->nb_streams; ++i) {
    AVStream* st = fmt->streams[i];
    ProbedTrack t;
    t.type = av_get_media_type_string(st->codecpar->codec_type) ? av_get_media_type_string(st->codecpar->codec_type) : "";
    t.tag = fourccText(st->codecpar->codec_tag);
    t.codec = avcodec_get_name(st->codecpar->codec_id);
    t.width = st->codecpar->width;
    t.height = st->codecpar->height;
    t.sampleRate = st->codecpar->sample_rate;
    t.channels = st->codecpar->ch_layout.nb_channels;
    movie.tracks.push_back(t);
    if (const AVCodec* c = avcodec_find_decoder(st->codecpar->codec_id)) {
      AVCodecContext* d = avcodec_alloc_context3(c);
      if (d && avcodec_parameters_to_context(d, st->codecpar) >= 0 && avcodec_open2(d, c, nullptr) >= 0)
        decoders[i] = d;
      else
        avcodec_free_context(&d);
    }
  }
  AVPacket* pkt = av_packet_alloc();
  AVFrame* frame = av_frame_alloc();
  auto receive = [&](unsigned i) {
    ProbedTrack& t = movie.tracks[i];
    AVStream* st = fmt->streams[i];
    while (avcodec_receive_frame(decoders[i], frame) >= 0) {
      if (st->codecpar->codec_type == AVMEDIA_TYPE_VIDEO) {
        ++t.decodedFrames;
      } else if (st->codecpar->codec_type == AVMEDIA_TYPE_AUDIO) {
        t.decodedSamples += frame->nb_samples;
        if (keepSamples && frame->format == AV_SAMPLE_FMT_FLTP)
          t.samples.insert(t.samples.end(), reinterpret_cast<float*>(frame->data[0]),
                           reinterpret_cast<float*>(frame->data[0]) + frame->nb_samples);
      }
      av_frame_unref(frame);
    }
  };
  while (av_read_frame(fmt, pkt) >= 0) {
    const unsigned i = unsigned(pkt->stream_index);
    AVStream* st = fmt->streams[i];
    ProbedTrack& t = movie.tracks[i];
    const double tb = av_q2d(st->time_base);
    if (pkt->pts != AV_NOPTS_VALUE) {
      // Samples the edit list drops (sound priming) are not heard.
      const bool discarded = pkt->flags & AV_PKT_FLAG_DISCARD;
      t.pts.push_back(pkt->pts * tb);
      t.durations.push_back(pkt->duration * tb);
      if (!discarded && (std::isnan(t.startTime) || pkt->pts * tb < t.startTime)) t.startTime = pkt->pts * tb;
    }
    if (decoders[i] && avcodec_send_packet(decoders[i], pkt) >= 0) receive(i);
    av_packet_unref(pkt);
  }
  for (unsigned i = 0; i < fmt->nb_streams; ++i)
    if (decoders[i] && avcodec_send_packet(decoders[i], nullptr) >= 0) receive(i);
  for (auto& d : decoders) avcodec_free_context(&d);
  av_frame_free(&frame);
  av_packet_free(&pkt);
  avformat_close_input(&fmt);
  return movie;
}

}  // namespace tavelin::test
