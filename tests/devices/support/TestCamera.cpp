// A camera of the tests' own, made of the PipeWire helpers a producer uses: a video source node
// with the camera role that drives its graph and sends a known picture in the format, colour
// encoding and memory layout asked for; it can also lie about its strides, fall silent while
// staying linked, and report how many frames it sent. It ends when its daemon goes away.
#include <pipewire/pipewire.h>
#include <spa/param/video/format-utils.h>
#include <turbojpeg.h>

#include <algorithm>
#include <atomic>
#include <charconv>
#include <cmath>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <string>
#include <vector>

#include "platform/media/RawFrame.h"
#include "platform/pipewire/Buffers.h"
#include "platform/pipewire/Connection.h"
#include "platform/pipewire/Stream.h"
#include "platform/pipewire/VideoFormats.h"

using namespace tavelin;
using media::FrameFormat;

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
  long stallAfter = -1;       // frames; -1 never
  std::string layout = "packed";  // planar formats: "packed" (one block, chroma rows half the
                                  // luma stride), "aligned" (one block, rows padded to 4 bytes,
                                  // strides unsaid), "split" (a block per plane)
  int pad = 0;                // bytes added to every row of "packed" and "split"
  int lieStride = -1;         // the stride the chunk claims, whatever the rows really are
  std::string matrix = "601"; // "601", "709": what the Y'CbCr values encode, and what is said
  std::string range = "limited";
  std::string pattern = "solid";  // "solid" (200, 20, 10) or "quadrants"
  bool alloc = false;         // memfd buffers of our own instead of the daemon's
  std::string report;         // a file that holds the number of frames sent so far
};

struct Rgb {
  double r, g, b;
};

Rgb colourAt(const Options& o, int x, int y) {
  // Red, green, blue and yellow quadrants show any shear of the chroma planes.
  static const Rgb quadrants[4] = {{200, 30, 30}, {30, 200, 30}, {30, 30, 200}, {200, 200, 30}};
  if (o.pattern == "quadrants") return quadrants[(y >= o.height / 2) * 2 + (x >= o.width / 2)];
  return {200, 20, 10};
}

struct Ycc {
  uint8_t y, cb, cr;
};

Ycc encode(const Options& o, Rgb c) {
  const double kr = o.matrix == "709" ? 0.2126 : 0.299, kb = o.matrix == "709" ? 0.0722 : 0.114;
  const double r = c.r / 255, g = c.g / 255, b = c.b / 255;
  const double ey = kr * r + (1 - kr - kb) * g + kb * b;
  const double pb = (b - ey) / (2 * (1 - kb)), pr = (r - ey) / (2 * (1 - kr));
  const bool full = o.range == "full";
  auto q = [](double v) { return uint8_t(std::lround(std::clamp(v, 0.0, 255.0))); };
  return full ? Ycc{q(255 * ey), q(128 + 255 * pb), q(128 + 255 * pr)}
              : Ycc{q(16 + 219 * ey), q(128 + 224 * pb), q(128 + 224 * pr)};
}

int roundUp(int v, int to) { return (v + to - 1) / to * to; }

// One block of a frame and what its chunk says of it.
struct Block {
  std::vector<uint8_t> bytes;
  int stride = 0;  // what the chunk claims
};

struct App {
  Options opt;
  FrameFormat format = FrameFormat::BGRA;
  std::shared_ptr<pipewire::Connection> conn;
  std::unique_ptr<pipewire::Stream> stream;
  std::unique_ptr<pipewire::LoopTimer> timer;
  std::vector<Block> blocks;  // the frame every buffer carries
  size_t blockBytes = 0;      // what each block of a buffer holds
  long frames = 0;
  bool streaming = false;
  std::string failure;
};

std::vector<Block> makeFrame(const Options& o, FrameFormat f) {
  const int w = o.width, h = o.height;
  if (f == FrameFormat::MJPEG) {
    std::vector<uint8_t> bgra(size_t(w) * h * 4);
    for (int y = 0; y < h; ++y)
      for (int x = 0; x < w; ++x) {
        Rgb c = colourAt(o, x, y);
        uint8_t* p = &bgra[(size_t(y) * w + x) * 4];
        p[0] = uint8_t(c.b), p[1] = uint8_t(c.g), p[2] = uint8_t(c.r), p[3] = 255;
      }
    tjhandle tj = tjInitCompress();
    unsigned char* jpeg = nullptr;
    unsigned long size = 0;
    tjCompress2(tj, bgra.data(), w, w * 4, h, TJPF_BGRA, &jpeg, &size, TJSAMP_422, 95, 0);
    Block b{std::vector<uint8_t>(jpeg, jpeg + size), 0};
    tjFree(jpeg);
    tjDestroy(tj);
    return {b};
  }
  if (!media::isPlanar(f)) {
    Block b;
    b.stride = media::packedStride(f, w) + o.pad;
    b.bytes.assign(size_t(b.stride) * h, 0xEE);
    for (int y = 0; y < h; ++y)
      for (int x = 0; x < w; ++x) {
        uint8_t* row = &b.bytes[size_t(y) * b.stride];
        Rgb c = colourAt(o, x, y);
        if (f == FrameFormat::YUY2) {
          row[x * 2] = encode(o, c).y;
          Ycc pair = encode(o, colourAt(o, x & ~1, y));
          row[(x / 2) * 4 + 1] = pair.cb;
          row[(x / 2) * 4 + 3] = pair.cr;
        } else {
          row[x * 4] = uint8_t(c.b), row[x * 4 + 1] = uint8_t(c.g), row[x * 4 + 2] = uint8_t(c.r);
          row[x * 4 + 3] = f == FrameFormat::BGRA ? 255 : 0;
        }
      }
    return {b};
  }
  // NV12 and I420: where each plane goes, as the layout says.
  const bool nv12 = f == FrameFormat::NV12;
  const int cw = (w + 1) / 2, ch = (h + 1) / 2, chromaRow = media::chromaRowBytes(f, w);
  int ys, cs, yRows = h;
  if (o.layout == "aligned") {
    ys = roundUp(w, 4), cs = roundUp(chromaRow, 4), yRows = roundUp(h, 2);
  } else if (o.layout == "split") {
    ys = w + o.pad, cs = chromaRow + o.pad;
  } else {
    ys = w + o.pad, cs = nv12 ? ys : (ys + 1) / 2;
  }
  const int chromaPlanes = nv12 ? 1 : 2;
  std::vector<std::vector<uint8_t>> planes(size_t(1 + chromaPlanes));
  planes[0].assign(size_t(ys) * yRows, 0xEE);
  for (int i = 1; i <= chromaPlanes; ++i) planes[size_t(i)].assign(size_t(cs) * ch, 0xEE);
  for (int y = 0; y < h; ++y)
    for (int x = 0; x < w; ++x) planes[0][size_t(y) * ys + x] = encode(o, colourAt(o, x, y)).y;
  for (int y = 0; y < ch; ++y)
    for (int x = 0; x < cw; ++x) {
      Ycc c = encode(o, colourAt(o, x * 2, y * 2));
      if (nv12) {
        planes[1][size_t(y) * cs + x * 2] = c.cb;
        planes[1][size_t(y) * cs + x * 2 + 1] = c.cr;
      } else {
        planes[1][size_t(y) * cs + x] = c.cb;
        planes[2][size_t(y) * cs + x] = c.cr;
      }
    }
  if (o.layout == "split") {
    std::vector<Block> out;
    for (size_t i = 0; i < planes.size(); ++i) out.push_back({std::move(planes[i]), i == 0 ? ys : cs});
    return out;
  }
  Block one;
  for (auto& p : planes) one.bytes.insert(one.bytes.end(), p.begin(), p.end());
  one.stride = o.layout == "aligned" ? 0 : ys;  // as a producer that leaves its strides unsaid
  return {one};
}

void writeReport(const App& a) {
  if (a.opt.report.empty()) return;
  // Whole or not at all: written aside, then renamed.
  const std::string part = a.opt.report + ".part";
  std::ofstream(part) << a.frames << "\n";
  std::rename(part.c_str(), a.opt.report.c_str());
}

void onProcess(App& a) {
  pw_buffer* b = a.stream->dequeue();
  if (!b) return;
  auto* rec = pipewire::BufferRecord::of(b);
  for (size_t i = 0; rec && i < a.blocks.size() && i < b->buffer->n_datas; ++i) {
    size_t room = 0;
    uint8_t* p = rec->writable(uint32_t(i), &room);
    const Block& block = a.blocks[i];
    if (!p || room < block.bytes.size()) continue;
    std::memcpy(p, block.bytes.data(), block.bytes.size());
    rec->setChunk(uint32_t(i), 0, uint32_t(block.bytes.size()),
                  a.opt.lieStride >= 0 ? a.opt.lieStride : block.stride);
  }
  a.stream->queue(b);
  ++a.frames;
  writeReport(a);
}

void onParam(App& a, uint32_t id, const spa_pod* param) {
  if (id != SPA_PARAM_Format || !param) return;
  a.blocks = makeFrame(a.opt, a.format);
  size_t largest = 0;
  for (auto& b : a.blocks) largest = std::max(largest, b.bytes.size());
  pipewire::BufferRequest r;
  r.buffers = 8, r.maxBuffers = 16;
  r.blocks = int(a.blocks.size());
  a.blockBytes = a.format == FrameFormat::MJPEG ? largest * 2 : largest;
  r.size = int(a.blockBytes);
  r.stride = a.blocks[0].stride;
  r.dataTypes = 1u << SPA_DATA_MemFd;
  pipewire::PodBuilder pods(512);
  a.stream->updateParams({pipewire::bufferParam(pods, r)});
}

bool formatNamed(const std::string& name, FrameFormat& out) {
  for (FrameFormat f : {FrameFormat::BGRA, FrameFormat::BGRx, FrameFormat::YUY2, FrameFormat::NV12,
                        FrameFormat::I420, FrameFormat::MJPEG})
    if (name == media::frameFormatName(f)) {
      out = f;
      return true;
    }
  return false;
}

int number(const std::string& s) {
  int v = 0;
  std::from_chars(s.data(), s.data() + s.size(), v);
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
    else if (k == "--width") a.opt.width = number(v);
    else if (k == "--height") a.opt.height = number(v);
    else if (k == "--stall-after") a.opt.stallAfter = number(v);
    else if (k == "--layout") a.opt.layout = v;
    else if (k == "--pad") a.opt.pad = number(v);
    else if (k == "--lie-stride") a.opt.lieStride = number(v);
    else if (k == "--matrix") a.opt.matrix = v;
    else if (k == "--range") a.opt.range = v;
    else if (k == "--pattern") a.opt.pattern = v;
    else if (k == "--alloc") a.opt.alloc = v == "1";
    else if (k == "--report") a.opt.report = v;
  }
  const bool gray = a.opt.format == "GRAY8";  // a format nobody takes
  if (!gray && !formatNamed(a.opt.format, a.format)) return 2;

  // Every thread starts with these blocked; the main thread waits for them.
  sigset_t stop;
  sigemptyset(&stop);
  sigaddset(&stop, SIGTERM);
  sigaddset(&stop, SIGINT);
  pthread_sigmask(SIG_BLOCK, &stop, nullptr);

  std::string error;
  a.conn = pipewire::Connection::open("test-camera", 10, error);
  if (!a.conn) {
    std::fprintf(stderr, "test camera: %s\n", error.c_str());
    return 1;
  }
  {
    pipewire::Lock lock(*a.conn);
    a.conn->setLostHandler([](const std::string&) { kill(getpid(), SIGTERM); });
    pipewire::Properties props{{PW_KEY_MEDIA_TYPE, "Video"},        {PW_KEY_MEDIA_CATEGORY, "Source"},
                               {PW_KEY_MEDIA_CLASS, "Video/Source"}, {PW_KEY_MEDIA_ROLE, a.opt.role},
                               {PW_KEY_NODE_NAME, a.opt.name},       {PW_KEY_NODE_DESCRIPTION, a.opt.description}};
    if (!a.opt.manufacturer.empty()) props[PW_KEY_DEVICE_VENDOR_NAME] = a.opt.manufacturer;
    if (!a.opt.model.empty()) props[PW_KEY_DEVICE_PRODUCT_NAME] = a.opt.model;
    a.stream = pipewire::Stream::create(
        a.conn, "tavelin-test-camera", props,
        {[&a](pw_stream_state, pw_stream_state state, const char* e) {
           a.streaming = state == PW_STREAM_STATE_STREAMING;
           if (state == PW_STREAM_STATE_ERROR) std::fprintf(stderr, "test camera: %s\n", e ? e : "");
         },
         [&a](uint32_t id, const spa_pod* p) { onParam(a, id, p); },
         [&a](pw_buffer* b) {
           if (a.opt.alloc) {
             if (!pipewire::BufferRecord::allocate(b, a.blockBytes, a.failure))
               std::fprintf(stderr, "test camera: %s\n", a.failure.c_str());
           } else {
             std::string why;
             pipewire::BufferRecord::adopt(b, why);
           }
         },
         [](pw_buffer* b) { pipewire::BufferRecord::release(b); }, [&a] { onProcess(a); }},
        error);
    if (!a.stream) return 1;
    pipewire::VideoOffer offer;
    offer.size = offer.minSize = offer.maxSize = spa_rectangle{uint32_t(a.opt.width), uint32_t(a.opt.height)};
    offer.minRate = offer.maxRate = offer.rate;
    pipewire::PodBuilder pods;
    std::vector<const spa_pod*> params;
    if (gray) {
      spa_video_info_raw info{};
      info.format = SPA_VIDEO_FORMAT_GRAY8;
      info.size = offer.size;
      info.framerate = offer.rate;
      params.push_back(spa_format_video_raw_build(pods.get(), SPA_PARAM_EnumFormat, &info));
    } else {
      offer.formats = {a.format};
      if (a.opt.matrix == "709") offer.matrix = media::ColorMatrix::BT709;
      if (a.opt.range == "full") offer.range = media::ColorRange::Full;
      params = pipewire::enumFormats(pods, offer);
    }
    // A producer must drive its graph, or it runs at the dummy driver's pace.
    auto flags = PW_STREAM_FLAG_DRIVER | PW_STREAM_FLAG_MAP_BUFFERS;
    if (a.opt.alloc) flags = flags | PW_STREAM_FLAG_ALLOC_BUFFERS;
    a.stream->connect(PW_DIRECTION_OUTPUT, params, pw_stream_flags(flags));
    a.timer = std::make_unique<pipewire::LoopTimer>(a.conn, [&a] {
      if (!a.streaming) return;
      if (a.opt.stallAfter >= 0 && a.frames >= a.opt.stallAfter) return;  // linked, silent
      a.stream->trigger();
    });
    a.timer->arm(0.001, 1.0 / 30);
  }
  int signal = 0;
  sigwait(&stop, &signal);
  {
    pipewire::Lock lock(*a.conn);
    a.timer.reset();
    a.stream.reset();
  }
  a.conn.reset();
  return 0;
}
