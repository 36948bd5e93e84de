// The movie writer: a hand-off queue in front of one encoder thread that converts (to BT.709
// video range, as the stream is tagged), encodes and muxes; the muxer writes a fragment a second
// so that a crash keeps what came before it.
#include "platform/media/MovieWriter.h"

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
#include <libavutil/audio_fifo.h>
#include <libavutil/channel_layout.h>
#include <libavutil/opt.h>
#include <libswresample/swresample.h>
}

#include <algorithm>
#include <array>
#include <cmath>
#include <condition_variable>
#include <deque>
#include <mutex>
#include <thread>
#include <vector>

#include <pthread.h>
#include <sys/stat.h>
#include <unistd.h>

#include "platform/base/Runtime.h"
#include "platform/media/PixelBufferPool.h"
#include "platform/media/YuvConversion.h"

namespace tavelin::media {

namespace {

// Measured here at 1920×1080 (bench/studio): libx265 costs about 60 ms of CPU a frame even at
// ultrafast, so only ultrafast with six frames in flight gets well ahead of 30 frames a second
// (45 against 30 with three); libx264's superfast makes about 58 a second, veryfast only 36.
constexpr std::array<VideoEncoderChoice, 2> kVideoEncoders{{
    {"libx265", "hvc1", "ultrafast", "x265-params", "log-level=error:frame-threads=6"},
    {"libx264", "avc1", "superfast", "", ""},
}};

constexpr int kVideoTicks = 90000;  // the video time base: 1/90000 s
constexpr int kAudioRate = 44100;
constexpr int64_t kAudioBitRate = 96000;
// Sound whose clock strays further than this from where the samples so far put it is mended
// (silence for a gap, samples dropped for an overlap); smaller strays are the latency's jitter.
constexpr double kAudioTolerance = 0.04;
constexpr size_t kMaxQueuedAudio = 500;  // buffers (about 10 s of 20 ms buffers)

std::string avError(int code) {
  char text[AV_ERROR_MAX_STRING_SIZE] = {};
  av_strerror(code, text, sizeof text);
  return text;
}

uint32_t fourcc(const char* tag) {
  return MKTAG(tag[0], tag[1], tag[2], tag[3]);
}

// What the encoder thread is handed: a frame, or microphone samples; times from the first frame.
struct Item {
  bool video = true;
  std::shared_ptr<uint8_t> pixels;
  std::vector<float> samples;
  int sampleRate = 0;
  double time = 0;
};

}  // namespace

std::span<const VideoEncoderChoice> defaultVideoEncoders() { return kVideoEncoders; }

struct MovieWriter::Impl {
  ~Impl() { release(); }

  // --- fixed after create ---
  std::filesystem::path path;
  int width = 0, height = 0;
  double frameRate = 30;
  int queueCapacity = 6;
  AVFormatContext* format = nullptr;
  AVCodecContext* video = nullptr;
  AVStream* videoStream = nullptr;
  AVCodecContext* audio = nullptr;
  AVStream* audioStream = nullptr;
  PixelBufferPool pool;

  // --- shared with the producers, under mutex ---
  mutable std::mutex mutex;
  std::condition_variable wake;
  std::deque<Item> items;
  int queuedVideo = 0;
  size_t queuedAudio = 0;
  bool started = false;  // the first frame has fixed t0
  double t0 = 0;
  double lastVideoTime = 0;
  bool finishing = false;
  bool failed = false;   // the encoder thread met an error; it drops what follows
  MovieStats stats;
  std::thread thread;
  bool finished = false;
  bool complete = false;
  bool opened = false;  // the file is ours: created or truncated by this writer
  std::string failure;

  // --- encoder thread only ---
  AVFrame* yuv = nullptr;
  AVPacket* packet = nullptr;
  int64_t lastPts = -1;
  int64_t frameTicks = 3000;
  SwrContext* swr = nullptr;
  int swrRate = 0;
  AVAudioFifo* fifo = nullptr;
  AVFrame* audioFrame = nullptr;
  bool audioBegun = false;
  double audioNext = 0;  // seconds from t0 at which the next input sample belongs
  int64_t audioPts = 0;  // 44100 Hz position of the next sound frame
  std::vector<float> silence;

  void release() {
    av_frame_free(&yuv);
    av_packet_free(&packet);
    swr_free(&swr);
    if (fifo) av_audio_fifo_free(fifo);
    fifo = nullptr;
    av_frame_free(&audioFrame);
    avcodec_free_context(&video);
    avcodec_free_context(&audio);
    if (format) {
      if (format->pb) avio_closep(&format->pb);
      avformat_free_context(format);
      format = nullptr;
    }
  }

  bool openVideo(const MovieSettings& s, std::string& tag, std::string& name, std::string& error) {
    for (const VideoEncoderChoice& choice : s.encoders) {
      const AVCodec* codec = avcodec_find_encoder_by_name(choice.encoder);
      if (!codec) {
        error = std::string("no hay codificador ") + choice.encoder;
        continue;
      }
      AVCodecContext* c = avcodec_alloc_context3(codec);
      if (!c) continue;
      c->width = width;
      c->height = height;
      c->pix_fmt = AV_PIX_FMT_YUV420P;
      c->time_base = AVRational{1, kVideoTicks};
      c->framerate = AVRational{int(std::lround(frameRate * 1000)), 1000};
      c->color_range = AVCOL_RANGE_MPEG;
      c->colorspace = AVCOL_SPC_BT709;
      c->color_primaries = AVCOL_PRI_BT709;
      c->color_trc = AVCOL_TRC_BT709;
      if (format->oformat->flags & AVFMT_GLOBALHEADER) c->flags |= AV_CODEC_FLAG_GLOBAL_HEADER;
      AVDictionary* options = nullptr;
      av_dict_set(&options, "preset", choice.preset, 0);
      if (*choice.paramsOption) av_dict_set(&options, choice.paramsOption, choice.params, 0);
      const int rc = avcodec_open2(c, codec, &options);
      av_dict_free(&options);
      if (rc < 0) {
        error = std::string(choice.encoder) + ": " + avError(rc);
        avcodec_free_context(&c);
        continue;
      }
      video = c;
      tag = choice.tag;
      name = choice.encoder;
      return true;
    }
    if (s.encoders.empty()) error = "ningún codificador de vídeo";
    return false;
  }

  // The AAC encoder; none when it cannot open (the movie then has no sound).
  void openAudio() {
    const AVCodec* codec = avcodec_find_encoder(AV_CODEC_ID_AAC);
    if (!codec) return;
    AVCodecContext* c = avcodec_alloc_context3(codec);
    if (!c) return;
    c->sample_fmt = AV_SAMPLE_FMT_FLTP;
    c->sample_rate = kAudioRate;
    av_channel_layout_default(&c->ch_layout, 1);
    c->bit_rate = kAudioBitRate;
    c->time_base = AVRational{1, kAudioRate};
    if (format->oformat->flags & AVFMT_GLOBALHEADER) c->flags |= AV_CODEC_FLAG_GLOBAL_HEADER;
    if (avcodec_open2(c, codec, nullptr) < 0) {
      avcodec_free_context(&c);
      return;
    }
    audio = c;
  }

  // --- encoder thread ---

  void fail(const std::string& why) {
    std::lock_guard lock(mutex);
    if (!failed) failure = why;
    failed = true;
  }
  bool hasFailed() {
    std::lock_guard lock(mutex);
    return failed;
  }

  bool drain(AVCodecContext* codec, AVStream* stream, int64_t duration) {
    for (;;) {
      const int rc = avcodec_receive_packet(codec, packet);
      if (rc == AVERROR(EAGAIN) || rc == AVERROR_EOF) return true;
      if (rc < 0) {
        fail("codificar: " + avError(rc));
        return false;
      }
      // The encoders leave durations at 0, and the last sample would come out a frame short.
      if (packet->duration <= 0) packet->duration = duration;
      av_packet_rescale_ts(packet, codec->time_base, stream->time_base);
      packet->stream_index = stream->index;
      const int wrote = av_interleaved_write_frame(format, packet);
      if (wrote < 0) {
        fail("escribir: " + avError(wrote));
        return false;
      }
    }
  }

  void encodeVideo(const Item& item) {
    const double began = base::mediaTime();
    if (av_frame_make_writable(yuv) < 0) return fail("sin memoria para un fotograma");
    bgraToYuv420(item.pixels.get(), ptrdiff_t(width) * 4, width, height,
                 YuvPlanes{yuv->data[0], yuv->data[1], yuv->data[2], yuv->linesize[0], yuv->linesize[1],
                           yuv->linesize[2]});
    int64_t pts = std::llround(item.time * kVideoTicks);
    if (pts <= lastPts) pts = lastPts + 1;
    lastPts = pts;
    yuv->pts = pts;
    const int rc = avcodec_send_frame(video, yuv);
    if (rc < 0) return fail("codificar: " + avError(rc));
    drain(video, videoStream, frameTicks);
    std::lock_guard lock(mutex);
    ++stats.framesEncoded;
    stats.videoSeconds += base::mediaTime() - began;
  }

  bool ensureResampler(int rate) {
    if (swr && swrRate == rate) return true;
    swr_free(&swr);
    AVChannelLayout mono = AV_CHANNEL_LAYOUT_MONO;
    if (swr_alloc_set_opts2(&swr, &mono, AV_SAMPLE_FMT_FLTP, kAudioRate, &mono, AV_SAMPLE_FMT_FLT, rate,
                            0, nullptr) < 0 ||
        swr_init(swr) < 0) {
      swr_free(&swr);
      fail("sin conversión de sonido");
      return false;
    }
    swrRate = rate;
    return true;
  }

  // Resamples `count` samples (null: flushes the resampler) into the fifo and encodes whole frames.
  bool feedSound(const float* samples, int count) {
    const int room = swr_get_out_samples(swr, count) + 32;
    std::vector<float> out(size_t(std::max(room, 1)));
    uint8_t* outPlanes[1] = {reinterpret_cast<uint8_t*>(out.data())};
    const uint8_t* inPlanes[1] = {reinterpret_cast<const uint8_t*>(samples)};
    const int made = swr_convert(swr, outPlanes, room, samples ? inPlanes : nullptr, samples ? count : 0);
    if (made < 0) {
      fail("convertir sonido: " + avError(made));
      return false;
    }
    void* data[1] = {out.data()};
    if (made > 0 && av_audio_fifo_write(fifo, data, made) < made) {
      fail("sin memoria para el sonido");
      return false;
    }
    return encodeSoundFrames(false);
  }

  bool encodeSoundFrames(bool last) {
    const int frameSize = audio->frame_size > 0 ? audio->frame_size : 1024;
    while (av_audio_fifo_size(fifo) >= frameSize || (last && av_audio_fifo_size(fifo) > 0)) {
      const int n = std::min(frameSize, av_audio_fifo_size(fifo));
      av_frame_unref(audioFrame);
      audioFrame->nb_samples = n;
      audioFrame->format = AV_SAMPLE_FMT_FLTP;
      audioFrame->sample_rate = kAudioRate;
      av_channel_layout_copy(&audioFrame->ch_layout, &audio->ch_layout);
      if (av_frame_get_buffer(audioFrame, 0) < 0) {
        fail("sin memoria para el sonido");
        return false;
      }
      av_audio_fifo_read(fifo, reinterpret_cast<void**>(audioFrame->data), n);
      audioFrame->pts = audioPts;
      audioPts += n;
      const int rc = avcodec_send_frame(audio, audioFrame);
      if (rc < 0) {
        fail("codificar sonido: " + avError(rc));
        return false;
      }
      {
        std::lock_guard lock(mutex);
        stats.audioSamples += n;
      }
      if (!drain(audio, audioStream, n)) return false;
    }
    return true;
  }

  void encodeAudio(const Item& item) {
    if (item.samples.empty() || item.sampleRate <= 0 || !ensureResampler(item.sampleRate)) return;
    const double rate = item.sampleRate;
    size_t skip = 0;
    double start = item.time;
    if (!audioBegun) {
      // Sound captured before the first frame is cut: the movie starts with its first picture.
      if (start < 0) {
        skip = size_t(std::ceil(-start * rate));
        if (skip >= item.samples.size()) return;
        start += double(skip) / rate;
      }
      audioBegun = true;
      audioNext = start;
      audioPts = std::llround(start * kAudioRate);
    } else {
      const double gap = start - audioNext;
      if (gap > kAudioTolerance) {  // samples went missing: silence keeps the rest in step
        const int fill = int(std::lround(gap * rate));
        silence.assign(size_t(fill), 0.0f);
        if (!feedSound(silence.data(), fill)) return;
        audioNext += fill / rate;
      } else if (gap < -kAudioTolerance) {  // the clock went back: what overlaps is heard already
        skip = size_t(std::lround(-gap * rate));
        if (skip >= item.samples.size()) return;
      }
    }
    const int count = int(item.samples.size() - skip);
    if (feedSound(item.samples.data() + skip, count)) audioNext += count / rate;
  }

  void flushAndClose() {
    if (!hasFailed()) {
      if (avcodec_send_frame(video, nullptr) >= 0) drain(video, videoStream, frameTicks);
    }
    if (!hasFailed() && audio) {
      if (swr && feedSound(nullptr, 0) && encodeSoundFrames(true) && avcodec_send_frame(audio, nullptr) >= 0)
        drain(audio, audioStream, audio->frame_size);
    }
    if (lastPts < 0 && !hasFailed()) fail("sin fotogramas");
    if (!hasFailed()) {
      const int rc = av_write_trailer(format);
      if (rc < 0) fail("cerrar: " + avError(rc));
    }
    if (format->pb) {
      avio_flush(format->pb);
      const int ioError = format->pb->error;
      const int closed = avio_closep(&format->pb);
      if (ioError < 0) fail("escribir: " + avError(ioError));
      else if (closed < 0) fail("cerrar: " + avError(closed));
    }
  }

  void run() {
    pthread_setname_np(pthread_self(), "tavelin.encoder");
    for (;;) {
      Item item;
      {
        std::unique_lock lock(mutex);
        wake.wait(lock, [&] { return !items.empty() || finishing; });
        if (items.empty()) break;
        item = std::move(items.front());
        items.pop_front();
        if (item.video) --queuedVideo;
        else --queuedAudio;
        if (failed) continue;
      }
      if (item.video) encodeVideo(item);
      else if (audio) encodeAudio(item);
    }
    flushAndClose();
  }
};

MovieWriter::MovieWriter() : impl_(std::make_unique<Impl>()) {}

MovieWriter::~MovieWriter() {
  std::string ignored;
  finish(ignored);
}

std::unique_ptr<MovieWriter> MovieWriter::create(const std::filesystem::path& path, const MovieSettings& s,
                                                 std::string& error) {
  if (s.width < 2 || s.height < 2 || s.width % 2 || s.height % 2 || s.width > 16384 || s.height > 16384) {
    error = "tamaño de vídeo imposible: " + std::to_string(s.width) + "×" + std::to_string(s.height);
    return nullptr;
  }
  if (!(s.frameRate > 0 && s.frameRate <= 1000)) {
    error = "frecuencia de fotogramas imposible";
    return nullptr;
  }
  // Encoder chatter at the information level would fill standard error at every close.
  if (av_log_get_level() >= AV_LOG_INFO) av_log_set_level(AV_LOG_WARNING);

  std::unique_ptr<MovieWriter> w(new MovieWriter());
  Impl& m = *w->impl_;
  m.path = path;
  m.width = s.width;
  m.height = s.height;
  m.frameRate = s.frameRate;
  m.queueCapacity = std::max(1, s.queuedFrames);
  m.frameTicks = std::max<int64_t>(1, std::llround(kVideoTicks / s.frameRate));

  int rc = avformat_alloc_output_context2(&m.format, nullptr, "mov", path.c_str());
  if (rc < 0 || !m.format) {
    error = "sin formato QuickTime: " + avError(rc);
    return nullptr;
  }
  if (!m.openVideo(s, w->tag_, w->encoder_, error)) return nullptr;
  if (s.audio) m.openAudio();

  m.videoStream = avformat_new_stream(m.format, nullptr);
  if (!m.videoStream || avcodec_parameters_from_context(m.videoStream->codecpar, m.video) < 0) {
    error = "sin pista de vídeo";
    return nullptr;
  }
  m.videoStream->codecpar->codec_tag = fourcc(w->tag_.c_str());
  m.videoStream->time_base = m.video->time_base;
  if (m.audio) {
    m.audioStream = avformat_new_stream(m.format, nullptr);
    if (!m.audioStream || avcodec_parameters_from_context(m.audioStream->codecpar, m.audio) < 0) {
      avcodec_free_context(&m.audio);
      m.audioStream = nullptr;  // a stream without parameters cannot be removed: give up on sound
      if (m.format->nb_streams > 1) {
        error = "sin pista de sonido";
        return nullptr;
      }
    } else {
      m.audioStream->time_base = m.audio->time_base;
    }
  }

  rc = avio_open(&m.format->pb, path.c_str(), AVIO_FLAG_WRITE);
  if (rc < 0) {
    error = avError(rc);
    return nullptr;
  }
  m.opened = true;
  // Fragments: everything up to the last one is playable whatever happens to the process. The
  // header waits for the first fragment, so that its edit lists know where each track starts.
  AVDictionary* options = nullptr;
  av_dict_set(&options, "movflags", "empty_moov+delay_moov", 0);
  av_dict_set_int(&options, "frag_duration", int64_t(std::max(0.1, s.fragmentSeconds) * 1e6), 0);
  m.format->max_interleave_delta = 2 * AV_TIME_BASE;  // a silent microphone holds no frame back long
  m.format->flags |= AVFMT_FLAG_FLUSH_PACKETS;          // each fragment reaches the file at once
  rc = avformat_write_header(m.format, &options);
  av_dict_free(&options);
  if (rc < 0) {
    error = "cabecera: " + avError(rc);
    return nullptr;
  }

  m.yuv = av_frame_alloc();
  m.packet = av_packet_alloc();
  if (!m.yuv || !m.packet) {
    error = "sin memoria";
    return nullptr;
  }
  m.yuv->format = AV_PIX_FMT_YUV420P;
  m.yuv->width = s.width;
  m.yuv->height = s.height;
  if (av_frame_get_buffer(m.yuv, 0) < 0) {
    error = "sin memoria";
    return nullptr;
  }
  if (m.audio) {
    m.fifo = av_audio_fifo_alloc(AV_SAMPLE_FMT_FLTP, 1, 4096);
    m.audioFrame = av_frame_alloc();
    if (!m.fifo || !m.audioFrame) {
      error = "sin memoria";
      return nullptr;
    }
  }
  w->width_ = s.width;
  w->height_ = s.height;
  m.thread = std::thread([&m] { m.run(); });
  return w;
}

bool MovieWriter::hasAudio() const { return impl_->audioStream != nullptr; }

bool MovieWriter::readyForVideo() const {
  std::lock_guard lock(impl_->mutex);
  return !impl_->finishing && !impl_->failed && impl_->queuedVideo < impl_->queueCapacity;
}

std::shared_ptr<uint8_t> MovieWriter::frameBuffer() {
  return impl_->pool.acquire(size_t(width_) * size_t(height_) * 4);
}

bool MovieWriter::appendVideo(std::shared_ptr<uint8_t> bgra, double time) {
  Impl& m = *impl_;
  std::lock_guard lock(m.mutex);
  if (!bgra || m.finishing || m.failed || m.queuedVideo >= m.queueCapacity || !std::isfinite(time)) {
    ++m.stats.framesDropped;
    return false;
  }
  if (!m.started) {
    m.started = true;
    m.t0 = time;
  }
  time = std::max(time, m.lastVideoTime);
  m.lastVideoTime = time;
  Item item;
  item.pixels = std::move(bgra);
  item.time = time - m.t0;
  m.items.push_back(std::move(item));
  ++m.queuedVideo;
  ++m.stats.framesTaken;
  m.wake.notify_one();
  return true;
}

bool MovieWriter::appendAudio(const AudioBuffer& buffer) {
  Impl& m = *impl_;
  std::lock_guard lock(m.mutex);
  if (!m.audioStream || !m.started || m.finishing || m.failed || m.queuedAudio >= kMaxQueuedAudio ||
      !std::isfinite(buffer.captureTime))
    return false;
  Item item;
  item.video = false;
  item.samples = buffer.samples;
  item.sampleRate = buffer.sampleRate;
  item.time = buffer.captureTime - m.t0;
  m.items.push_back(std::move(item));
  ++m.queuedAudio;
  m.wake.notify_one();
  return true;
}

bool MovieWriter::finish(std::string& error) {
  Impl& m = *impl_;
  {
    std::unique_lock lock(m.mutex);
    if (m.finished) {
      error = m.failure;
      return m.complete;
    }
    m.finishing = true;
    m.wake.notify_one();
  }
  if (m.thread.joinable()) m.thread.join();
  std::lock_guard lock(m.mutex);
  m.finished = true;
  m.complete = !m.failed;
  // A movie without a frame is no movie: the file this writer made goes.
  struct stat st {};
  if (m.opened && m.lastPts < 0 && ::stat(m.path.c_str(), &st) == 0 && S_ISREG(st.st_mode))
    ::unlink(m.path.c_str());
  m.release();
  error = m.failure;
  return m.complete;
}

MovieStats MovieWriter::stats() const {
  std::lock_guard lock(impl_->mutex);
  return impl_->stats;
}

}  // namespace tavelin::media
