// A camera of the tests' own: a PipeWire video source node with the camera role that sends
// solid frames of a known colour, and can stop sending while staying linked.
#include <pipewire/pipewire.h>
#include <spa/param/buffers.h>
#include <spa/param/video/format-utils.h>
#include <spa/pod/builder.h>
#include <turbojpeg.h>

#include <charconv>
#include <csignal>
#include <fstream>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

namespace {

struct Options {
  std::string name = "test-camera";
  std::string description = "Cámara de prueba";
  std::string manufacturer;
  std::string model;
  std::string role = "Camera";
  std::string format = "BGRA";
  int width = 320;
  int height = 240;
  long stallAfter = -1;  // frames; -1 never
  bool split = false;    // NV12 and I420 chroma in data blocks of their own
  std::string report;    // a file that holds the number of frames sent so far
};

struct FormatEntry {
  const char* name;
  spa_video_format spa;  // SPA_VIDEO_FORMAT_UNKNOWN for MJPG
};
constexpr FormatEntry kFormats[] = {
    {"BGRA", SPA_VIDEO_FORMAT_BGRA}, {"BGRx", SPA_VIDEO_FORMAT_BGRx},
    {"YUY2", SPA_VIDEO_FORMAT_YUY2}, {"NV12", SPA_VIDEO_FORMAT_NV12},
    {"I420", SPA_VIDEO_FORMAT_I420}, {"MJPG", SPA_VIDEO_FORMAT_UNKNOWN},
    {"GRAY8", SPA_VIDEO_FORMAT_GRAY8},
};

struct App {
  Options opt;
  spa_video_format spa = SPA_VIDEO_FORMAT_BGRA;
  pw_main_loop* loop = nullptr;
  pw_stream* stream = nullptr;
  spa_source* timer = nullptr;
  long frames = 0;
  bool streaming = false;
  std::vector<uint8_t> frame;  // one whole frame in the negotiated format
  int stride = 0;
};

// The colour every frame shows: BGRA (10, 20, 200); YUV formats show mid grey.
void makeFrame(App& a) {
  int w = a.opt.width, h = a.opt.height;
  if (a.opt.format == "MJPG") {
    std::vector<uint8_t> bgra(size_t(w) * h * 4);
    for (size_t i = 0; i < bgra.size(); i += 4) {
      bgra[i] = 10;
      bgra[i + 1] = 20;
      bgra[i + 2] = 200;
      bgra[i + 3] = 255;
    }
    tjhandle tj = tjInitCompress();
    unsigned char* jpeg = nullptr;
    unsigned long size = 0;
    tjCompress2(tj, bgra.data(), w, w * 4, h, TJPF_BGRA, &jpeg, &size, TJSAMP_422, 95, 0);
    a.frame.assign(jpeg, jpeg + size);
    tjFree(jpeg);
    tjDestroy(tj);
    a.stride = 0;
    return;
  }
  if (a.opt.format == "BGRA" || a.opt.format == "BGRx") {
    a.stride = w * 4;
    a.frame.resize(size_t(a.stride) * h);
    for (size_t i = 0; i < a.frame.size(); i += 4) {
      a.frame[i] = 10;
      a.frame[i + 1] = 20;
      a.frame[i + 2] = 200;
      a.frame[i + 3] = a.opt.format == "BGRA" ? 255 : 0;
    }
  } else if (a.opt.format == "YUY2") {
    a.stride = w * 2;
    a.frame.assign(size_t(a.stride) * h, 128);
  } else if (a.opt.format == "GRAY8") {
    a.stride = w;
    a.frame.assign(size_t(a.stride) * h, 128);
  } else {  // NV12, I420: 1.5 bytes a pixel, all mid grey
    a.stride = w;
    a.frame.assign(size_t(w) * h + 2 * size_t((w + 1) / 2) * ((h + 1) / 2), 128);
  }
}

// The planes of a split frame: offset, size and stride of each, luma first.
struct PlaneLayout {
  size_t offset, size;
  int stride;
};
std::vector<PlaneLayout> planes(const App& a) {
  int w = a.opt.width, h = a.opt.height;
  size_t ySize = size_t(w) * h;
  int rows = (h + 1) / 2;
  if (a.opt.format == "NV12") return {{0, ySize, w}, {ySize, size_t(w) * rows, w}};
  int c = (w + 1) / 2;
  size_t cSize = size_t(c) * rows;
  return {{0, ySize, w}, {ySize, cSize, c}, {ySize + cSize, cSize, c}};
}
bool splitting(const App& a) { return a.opt.split && (a.opt.format == "NV12" || a.opt.format == "I420"); }

void onProcess(void* data) {
  auto* a = static_cast<App*>(data);
  pw_buffer* b = pw_stream_dequeue_buffer(a->stream);
  if (!b) return;
  spa_data& d = b->buffer->datas[0];
  if (splitting(*a)) {
    auto layout = planes(*a);
    for (size_t i = 0; i < layout.size() && i < b->buffer->n_datas; ++i) {
      spa_data& p = b->buffer->datas[i];
      if (!p.data || p.maxsize < layout[i].size) continue;
      std::memcpy(p.data, a->frame.data() + layout[i].offset, layout[i].size);
      p.chunk->offset = 0;
      p.chunk->size = uint32_t(layout[i].size);
      p.chunk->stride = layout[i].stride;
      p.chunk->flags = 0;
    }
  } else if (d.data && d.maxsize >= a->frame.size()) {
    std::memcpy(d.data, a->frame.data(), a->frame.size());
    d.chunk->offset = 0;
    d.chunk->size = uint32_t(a->frame.size());
    d.chunk->stride = a->stride;
    d.chunk->flags = 0;
  }
  pw_stream_queue_buffer(a->stream, b);
  ++a->frames;
  if (!a->opt.report.empty()) {  // whole or not at all: written aside, then renamed
    const std::string part = a->opt.report + ".part";
    std::ofstream(part) << a->frames << "\n";
    std::rename(part.c_str(), a->opt.report.c_str());
  }
}

void onTimer(void* data, uint64_t) {
  auto* a = static_cast<App*>(data);
  if (!a->streaming) return;
  if (a->opt.stallAfter >= 0 && a->frames >= a->opt.stallAfter) return;  // linked, silent
  pw_stream_trigger_process(a->stream);
}

void onState(void* data, pw_stream_state, pw_stream_state state, const char* error) {
  auto* a = static_cast<App*>(data);
  a->streaming = state == PW_STREAM_STATE_STREAMING;
  if (state == PW_STREAM_STATE_ERROR) std::fprintf(stderr, "test camera: %s\n", error ? error : "");
}

void onParam(void* data, uint32_t id, const spa_pod* param) {
  auto* a = static_cast<App*>(data);
  if (id != SPA_PARAM_Format || !param) return;
  makeFrame(*a);
  uint8_t buffer[512];
  spa_pod_builder b = SPA_POD_BUILDER_INIT(buffer, sizeof buffer);
  int size = int(a->opt.format == "MJPG" ? a->frame.size() * 2 : a->frame.size());
  int blocks = 1;
  if (splitting(*a)) {
    auto layout = planes(*a);
    blocks = int(layout.size());
    size = int(layout[0].size);  // every block as large as the largest, the luma
  }
  const spa_pod* params[1] = {static_cast<const spa_pod*>(spa_pod_builder_add_object(
      &b, SPA_TYPE_OBJECT_ParamBuffers, SPA_PARAM_Buffers, SPA_PARAM_BUFFERS_buffers,
      SPA_POD_CHOICE_RANGE_Int(8, 2, 16), SPA_PARAM_BUFFERS_blocks, SPA_POD_Int(blocks),
      SPA_PARAM_BUFFERS_size, SPA_POD_Int(size), SPA_PARAM_BUFFERS_stride, SPA_POD_Int(a->stride),
      SPA_PARAM_BUFFERS_dataType, SPA_POD_CHOICE_FLAGS_Int(1 << SPA_DATA_MemFd)))};
  pw_stream_update_params(a->stream, params, 1);
}

void onSignal(void* data, int) { pw_main_loop_quit(static_cast<App*>(data)->loop); }

int number(const char* s) {
  int v = 0;
  std::from_chars(s, s + std::strlen(s), v);
  return v;
}

}  // namespace

int main(int argc, char** argv) {
  App a;
  for (int i = 1; i + 1 < argc; i += 2) {
    std::string k = argv[i], v = argv[i + 1];
    if (k == "--name") a.opt.name = v;
    else if (k == "--description") a.opt.description = v;
    else if (k == "--manufacturer") a.opt.manufacturer = v;
    else if (k == "--model") a.opt.model = v;
    else if (k == "--role") a.opt.role = v;
    else if (k == "--format") a.opt.format = v;
    else if (k == "--width") a.opt.width = number(v.c_str());
    else if (k == "--height") a.opt.height = number(v.c_str());
    else if (k == "--stall-after") a.opt.stallAfter = number(v.c_str());
    else if (k == "--split") a.opt.split = v == "1";
    else if (k == "--report") a.opt.report = v;
  }
  bool known = false;
  for (const auto& f : kFormats)
    if (a.opt.format == f.name) {
      a.spa = f.spa;
      known = true;
    }
  if (!known) return 2;

  pw_init(&argc, &argv);
  a.loop = pw_main_loop_new(nullptr);
  pw_loop* l = pw_main_loop_get_loop(a.loop);
  pw_loop_add_signal(l, SIGTERM, onSignal, &a);
  pw_loop_add_signal(l, SIGINT, onSignal, &a);
  pw_properties* props = pw_properties_new(
      PW_KEY_MEDIA_TYPE, "Video", PW_KEY_MEDIA_CATEGORY, "Source", PW_KEY_MEDIA_CLASS, "Video/Source",
      PW_KEY_MEDIA_ROLE, a.opt.role.c_str(), PW_KEY_NODE_NAME, a.opt.name.c_str(),
      PW_KEY_NODE_DESCRIPTION, a.opt.description.c_str(), nullptr);
  if (!a.opt.manufacturer.empty()) pw_properties_set(props, PW_KEY_DEVICE_VENDOR_NAME, a.opt.manufacturer.c_str());
  if (!a.opt.model.empty()) pw_properties_set(props, PW_KEY_DEVICE_PRODUCT_NAME, a.opt.model.c_str());
  static const pw_stream_events events = [] {
    pw_stream_events e{};
    e.version = PW_VERSION_STREAM_EVENTS;
    e.state_changed = onState;
    e.param_changed = onParam;
    e.process = onProcess;
    return e;
  }();
  a.stream = pw_stream_new_simple(l, "tavelin-test-camera", props, &events, &a);

  uint8_t buffer[1024];
  spa_pod_builder b = SPA_POD_BUILDER_INIT(buffer, sizeof buffer);
  spa_rectangle size = SPA_RECTANGLE(uint32_t(a.opt.width), uint32_t(a.opt.height));
  spa_fraction rate = SPA_FRACTION(30, 1);
  const spa_pod* params[1];
  if (a.spa == SPA_VIDEO_FORMAT_UNKNOWN) {
    params[0] = static_cast<const spa_pod*>(spa_pod_builder_add_object(
        &b, SPA_TYPE_OBJECT_Format, SPA_PARAM_EnumFormat, SPA_FORMAT_mediaType,
        SPA_POD_Id(SPA_MEDIA_TYPE_video), SPA_FORMAT_mediaSubtype, SPA_POD_Id(SPA_MEDIA_SUBTYPE_mjpg),
        SPA_FORMAT_VIDEO_size, SPA_POD_Rectangle(&size), SPA_FORMAT_VIDEO_framerate,
        SPA_POD_Fraction(&rate)));
  } else {
    params[0] = static_cast<const spa_pod*>(spa_pod_builder_add_object(
        &b, SPA_TYPE_OBJECT_Format, SPA_PARAM_EnumFormat, SPA_FORMAT_mediaType,
        SPA_POD_Id(SPA_MEDIA_TYPE_video), SPA_FORMAT_mediaSubtype, SPA_POD_Id(SPA_MEDIA_SUBTYPE_raw),
        SPA_FORMAT_VIDEO_format, SPA_POD_Id(a.spa), SPA_FORMAT_VIDEO_size, SPA_POD_Rectangle(&size),
        SPA_FORMAT_VIDEO_framerate, SPA_POD_Fraction(&rate)));
  }
  // A producer must drive its graph, or it runs at the dummy driver's pace.
  pw_stream_connect(a.stream, PW_DIRECTION_OUTPUT, PW_ID_ANY,
                    pw_stream_flags(PW_STREAM_FLAG_DRIVER | PW_STREAM_FLAG_MAP_BUFFERS), params, 1);
  a.timer = pw_loop_add_timer(l, onTimer, &a);
  timespec first{0, 1000000}, every{0, 33333333};
  pw_loop_update_timer(l, a.timer, &first, &every, false);
  pw_main_loop_run(a.loop);
  pw_stream_destroy(a.stream);
  pw_main_loop_destroy(a.loop);
  pw_deinit();
  return 0;
}
