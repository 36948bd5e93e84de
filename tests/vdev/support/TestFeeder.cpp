// The tests' stand-in for the app: a driving producer linked to the sink node "Tavelin.Sink" that
// sends pattern frames, and on request misbehaves (wrong format or size, short buffers, memory that
// can shrink, floods, ending in the middle of a frame).
#include <fcntl.h>
#include <sys/mman.h>
#include <unistd.h>

#include <pipewire/pipewire.h>
#include <spa/buffer/meta.h>
#include <spa/param/buffers.h>
#include <spa/param/video/format-utils.h>
#include <spa/pod/builder.h>

#include <charconv>
#include <cmath>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <fstream>
#include <string>
#include <vector>

#include "tests/vdev/support/FramePattern.h"

namespace {

using tavelin::testing::fillPattern;

struct Options {
  std::string target = "Tavelin.Sink";
  std::string format = "BGRA";
  int width = 1280;
  int height = 720;
  long frames = -1;      // stop sending after this many, staying linked; -1 never
  long first = 1;        // number of the first frame
  double rate = 30;      // frames a second; 0 floods (one a millisecond)
  bool shortChunk = false;  // says a frame is half as long as it is
  bool unsealed = false;    // memory of its own that it could shrink
  bool noHeader = false;    // no presentation time
  long endMidFrame = -1;    // after this many frames, hands one more over and ends at once
  std::string report;       // file: frames sent, frames dropped (no free buffer)
};

struct Format {
  const char* name;
  spa_video_format spa;
  int bytesPerPixelTimes2;  // NV12: 3
};
constexpr Format kFormats[] = {
    {"BGRA", SPA_VIDEO_FORMAT_BGRA, 8}, {"RGBA", SPA_VIDEO_FORMAT_RGBA, 8}, {"NV12", SPA_VIDEO_FORMAT_NV12, 3}};

struct App {
  Options opt;
  const Format* format = nullptr;
  pw_main_loop* loop = nullptr;
  pw_stream* stream = nullptr;
  spa_source* timer = nullptr;
  int64_t intervalNs = 0;
  int64_t gridStartNs = 0;  // the first tick's time: every frame is stamped with its tick's time
  uint64_t ticks = 0;       // since the first, late ones included
  bool streaming = false;
  long sent = 0, dropped = 0;
  size_t frameBytes = 0;
  int stride = 0;
  std::vector<std::pair<void*, size_t>> mapped;  // unsealed memory of our own
};

int64_t nowNs() {
  timespec ts{};
  clock_gettime(CLOCK_MONOTONIC, &ts);
  return int64_t(ts.tv_sec) * 1000000000 + ts.tv_nsec;
}

void writeReport(const App& a) {
  if (a.opt.report.empty()) return;
  const std::string part = a.opt.report + ".part";  // whole or not at all
  std::ofstream(part) << a.sent << " " << a.dropped << "\n";
  std::rename(part.c_str(), a.opt.report.c_str());
}

void sendOne(App& a) {
  pw_buffer* b = pw_stream_dequeue_buffer(a.stream);
  if (!b) {  // every buffer is still with the sink: the frame is dropped
    ++a.dropped;
    writeReport(a);
    return;
  }
  spa_data& d = b->buffer->datas[0];
  const uint32_t n = uint32_t(a.opt.first + a.sent);
  const bool ending = a.opt.endMidFrame >= 0 && a.sent >= a.opt.endMidFrame;
  if (d.data && d.maxsize >= a.frameBytes) {
    auto* px = static_cast<uint8_t*>(d.data);
    if (a.format->spa == SPA_VIDEO_FORMAT_BGRA && a.opt.width == 1280 && a.opt.height == 720) {
      // A flood writes its number only: the frames are not what is under test.
      fillPattern(px, a.stride, n, a.opt.rate == 0);
      if (ending) std::memset(px + a.frameBytes / 2, 0, a.frameBytes / 2);  // half written
    } else {
      std::memset(px, 128, a.frameBytes);
    }
    d.chunk->offset = 0;
    d.chunk->size = uint32_t(a.opt.shortChunk ? a.frameBytes / 2 : a.frameBytes);
    d.chunk->stride = a.stride;
    d.chunk->flags = 0;
  }
  if (auto* h = static_cast<spa_meta_header*>(spa_buffer_find_meta_data(b->buffer, SPA_META_Header, sizeof(spa_meta_header)));
      h && !a.opt.noHeader) {
    h->flags = 0;
    h->pts = a.gridStartNs + int64_t(a.ticks) * a.intervalNs;  // like a camera's capture times
    h->seq = n;
  }
  pw_stream_queue_buffer(a.stream, b);
  pw_stream_trigger_process(a.stream);
  ++a.sent;
  writeReport(a);
  if (ending) _exit(0);  // gone while the sink holds its frame
}

void onTimer(void* data, uint64_t expirations) {
  auto* a = static_cast<App*>(data);
  if (a->gridStartNs == 0)
    a->gridStartNs = nowNs();
  else
    a->ticks += expirations;
  if (!a->streaming) return;
  if (a->opt.frames >= 0 && a->sent >= a->opt.frames) return;  // linked, silent
  sendOne(*a);
}

void onState(void* data, pw_stream_state, pw_stream_state state, const char* error) {
  auto* a = static_cast<App*>(data);
  a->streaming = state == PW_STREAM_STATE_STREAMING;
  if (state == PW_STREAM_STATE_ERROR) std::fprintf(stderr, "test feeder: %s\n", error ? error : "");
}

void onParam(void* data, uint32_t id, const spa_pod* param) {
  auto* a = static_cast<App*>(data);
  if (id != SPA_PARAM_Format || !param) return;
  uint8_t buffer[1024];
  spa_pod_builder b = SPA_POD_BUILDER_INIT(buffer, sizeof buffer);
  const spa_pod* params[2];
  params[0] = static_cast<const spa_pod*>(spa_pod_builder_add_object(
      &b, SPA_TYPE_OBJECT_ParamBuffers, SPA_PARAM_Buffers, SPA_PARAM_BUFFERS_buffers,
      SPA_POD_CHOICE_RANGE_Int(4, 2, 4), SPA_PARAM_BUFFERS_blocks, SPA_POD_Int(1),
      SPA_PARAM_BUFFERS_size, SPA_POD_Int(int(a->frameBytes)), SPA_PARAM_BUFFERS_stride,
      SPA_POD_Int(a->stride), SPA_PARAM_BUFFERS_dataType, SPA_POD_CHOICE_FLAGS_Int(1 << SPA_DATA_MemFd)));
  params[1] = static_cast<const spa_pod*>(spa_pod_builder_add_object(
      &b, SPA_TYPE_OBJECT_ParamMeta, SPA_PARAM_Meta, SPA_PARAM_META_type, SPA_POD_Id(SPA_META_Header),
      SPA_PARAM_META_size, SPA_POD_Int(int(sizeof(spa_meta_header)))));
  pw_stream_update_params(a->stream, params, 2);
}

// Memory of our own that is not sealed: the sink must not read it.
void onAddBuffer(void* data, pw_buffer* b) {
  auto* a = static_cast<App*>(data);
  if (!a->opt.unsealed) return;
  spa_data& d = b->buffer->datas[0];
  int fd = memfd_create("tavelin-test-unsealed", MFD_CLOEXEC);
  if (fd < 0 || ftruncate(fd, off_t(a->frameBytes)) != 0) return;
  void* p = mmap(nullptr, a->frameBytes, PROT_READ | PROT_WRITE, MAP_SHARED, fd, 0);
  if (p == MAP_FAILED) return;
  a->mapped.emplace_back(p, a->frameBytes);
  d.type = SPA_DATA_MemFd;
  d.flags = SPA_DATA_FLAG_READWRITE;
  d.fd = fd;
  d.mapoffset = 0;
  d.maxsize = uint32_t(a->frameBytes);
  d.data = p;
}

void onSignal(void* data, int) { pw_main_loop_quit(static_cast<App*>(data)->loop); }

double number(const std::string& s) {
  double v = 0;
  std::from_chars(s.data(), s.data() + s.size(), v);
  return v;
}

}  // namespace

int main(int argc, char** argv) {
  App a;
  for (int i = 1; i + 1 < argc; i += 2) {
    const std::string k = argv[i], v = argv[i + 1];
    if (k == "--target") a.opt.target = v;
    else if (k == "--format") a.opt.format = v;
    else if (k == "--width") a.opt.width = int(number(v));
    else if (k == "--height") a.opt.height = int(number(v));
    else if (k == "--frames") a.opt.frames = long(number(v));
    else if (k == "--first") a.opt.first = long(number(v));
    else if (k == "--rate") a.opt.rate = number(v);
    else if (k == "--short") a.opt.shortChunk = v == "1";
    else if (k == "--unsealed") a.opt.unsealed = v == "1";
    else if (k == "--no-header") a.opt.noHeader = v == "1";
    else if (k == "--end-mid-frame") a.opt.endMidFrame = long(number(v));
    else if (k == "--report") a.opt.report = v;
  }
  for (const auto& f : kFormats)
    if (a.opt.format == f.name) a.format = &f;
  if (!a.format || a.opt.width <= 0 || a.opt.height <= 0) return 2;
  a.stride = a.format->spa == SPA_VIDEO_FORMAT_NV12 ? a.opt.width : a.opt.width * 4;
  a.frameBytes = size_t(a.opt.width) * size_t(a.opt.height) * size_t(a.format->bytesPerPixelTimes2) / 2;

  pw_init(&argc, &argv);
  a.loop = pw_main_loop_new(nullptr);
  pw_loop* l = pw_main_loop_get_loop(a.loop);
  pw_loop_add_signal(l, SIGTERM, onSignal, &a);
  pw_loop_add_signal(l, SIGINT, onSignal, &a);
  pw_properties* props = pw_properties_new(
      PW_KEY_MEDIA_TYPE, "Video", PW_KEY_MEDIA_CATEGORY, "Playback", PW_KEY_MEDIA_ROLE, "Camera",
      PW_KEY_NODE_NAME, "tavelin-test-feeder", PW_KEY_TARGET_OBJECT, a.opt.target.c_str(),
      PW_KEY_NODE_DONT_RECONNECT, "true", "node.dont-fallback", "true", nullptr);
  static const pw_stream_events events = [] {
    pw_stream_events e{};
    e.version = PW_VERSION_STREAM_EVENTS;
    e.state_changed = onState;
    e.param_changed = onParam;
    e.add_buffer = onAddBuffer;
    return e;
  }();
  a.stream = pw_stream_new_simple(l, "tavelin-test-feeder", props, &events, &a);

  uint8_t buffer[1024];
  spa_pod_builder b = SPA_POD_BUILDER_INIT(buffer, sizeof buffer);
  spa_rectangle size = SPA_RECTANGLE(uint32_t(a.opt.width), uint32_t(a.opt.height));
  spa_fraction rate = SPA_FRACTION(30, 1);
  const spa_pod* params[1] = {static_cast<const spa_pod*>(spa_pod_builder_add_object(
      &b, SPA_TYPE_OBJECT_Format, SPA_PARAM_EnumFormat, SPA_FORMAT_mediaType, SPA_POD_Id(SPA_MEDIA_TYPE_video),
      SPA_FORMAT_mediaSubtype, SPA_POD_Id(SPA_MEDIA_SUBTYPE_raw), SPA_FORMAT_VIDEO_format,
      SPA_POD_Id(a.format->spa), SPA_FORMAT_VIDEO_size, SPA_POD_Rectangle(&size),
      SPA_FORMAT_VIDEO_framerate, SPA_POD_Fraction(&rate)))};
  // The app drives the graph to the sink: each frame it sends runs one cycle.
  pw_stream_flags flags = pw_stream_flags(PW_STREAM_FLAG_DRIVER | PW_STREAM_FLAG_AUTOCONNECT | PW_STREAM_FLAG_MAP_BUFFERS);
  if (a.opt.unsealed) flags = pw_stream_flags(flags | PW_STREAM_FLAG_ALLOC_BUFFERS);
  pw_stream_connect(a.stream, PW_DIRECTION_OUTPUT, PW_ID_ANY, flags, params, 1);
  a.timer = pw_loop_add_timer(l, onTimer, &a);
  const double interval = a.opt.rate > 0 ? 1.0 / a.opt.rate : 0.001;
  a.intervalNs = int64_t(std::llround(interval * 1e9));
  timespec first{0, 1000000};
  timespec every{time_t(interval), long((interval - double(time_t(interval))) * 1e9)};
  pw_loop_update_timer(l, a.timer, &first, &every, false);
  writeReport(a);
  pw_main_loop_run(a.loop);
  pw_stream_destroy(a.stream);
  for (auto [p, n] : a.mapped) munmap(p, n);
  pw_main_loop_destroy(a.loop);
  pw_deinit();
  return 0;
}
