// The PipeWire helpers without a daemon: format params both ways, and buffers from a peer checked
// against the memory that really exists.
#include <cstring>
#include <vector>

#include <gtest/gtest.h>
#include <pipewire/pipewire.h>
#include <spa/param/video/format-utils.h>

#include "platform/media/SharedMemory.h"
#include "platform/pipewire/Buffers.h"
#include "platform/pipewire/VideoFormats.h"

using namespace tavelin;
using namespace tavelin::pipewire;
using media::ColorMatrix;
using media::ColorRange;
using media::FrameFormat;

namespace {

// A producer's single offer, read back the way a negotiated Format param is.
std::optional<media::VideoFormat> roundTrip(const VideoOffer& offer) {
  // The builder stays in scope until the param has been parsed, since the params are plain
  // pointers to pods built with it.
  PodBuilder pods;
  auto params = enumFormats(pods, offer);
  // One fixed format should give one param; any other count is reported as no format.
  if (params.size() != 1) return std::nullopt;
  return parseVideoFormat(params[0]);
}

VideoOffer producer(FrameFormat f, uint32_t w, uint32_t h) {
  VideoOffer o;
  o.formats = {f};
  // Equal default, minimum and maximum leave a single size instead of a range, as a negotiated
  // param has.
  o.size = o.minSize = o.maxSize = spa_rectangle{w, h};
  o.minRate = o.maxRate = o.rate;
  return o;
}

// formatsMeet() takes one side as Pod objects and the other as raw pointers; this converts the
// first side.
std::vector<Pod> copies(const std::vector<const spa_pod*>& params) {
  std::vector<Pod> out;
  for (auto* p : params) out.emplace_back(p);
  return out;
}

}  // namespace

TEST(VideoFormats, ANegotiatedFormatCarriesItsColourAndCamerasThatSayNothingAreBt601) {
  auto plain = roundTrip(producer(FrameFormat::YUY2, 640, 480));
  ASSERT_TRUE(plain);
  EXPECT_EQ(*plain, (media::VideoFormat{FrameFormat::YUY2, 640, 480, ColorMatrix::BT601, ColorRange::Limited}));

  auto hd = producer(FrameFormat::I420, 1280, 720);
  hd.matrix = ColorMatrix::BT709;
  hd.range = ColorRange::Full;
  auto parsed = roundTrip(hd);
  ASSERT_TRUE(parsed);
  EXPECT_EQ(*parsed, (media::VideoFormat{FrameFormat::I420, 1280, 720, ColorMatrix::BT709, ColorRange::Full}));

  auto jpeg = roundTrip(producer(FrameFormat::MJPEG, 320, 240));
  ASSERT_TRUE(jpeg);
  EXPECT_EQ(jpeg->format, FrameFormat::MJPEG);
  EXPECT_EQ(jpeg->width, 320);

  // A format we do not take, and an impossible size, give nothing.
  PodBuilder pods;
  // Built with SPA directly, because producer() can only name formats that FrameFormat has.
  spa_video_info_raw gray{};
  gray.format = SPA_VIDEO_FORMAT_GRAY8;
  gray.size = SPA_RECTANGLE(64, 64);
  EXPECT_FALSE(parseVideoFormat(spa_format_video_raw_build(pods.get(), SPA_PARAM_Format, &gray)));
  // The width alone is at fault: 20000 × 10 is 200000 pixels, fewer than the 640 × 480 picture
  // accepted above.
  EXPECT_FALSE(roundTrip(producer(FrameFormat::BGRA, 20000, 10)));
}

TEST(VideoFormats, FormatsMeetOnlyWhereNegotiationWouldFindOne) {
  VideoOffer consumer;
  consumer.formats = {FrameFormat::BGRA, FrameFormat::YUY2, FrameFormat::MJPEG};
  PodBuilder ours;
  auto accepted = enumFormats(ours, consumer);
  // BGRA and YUY2 are raw video and share a param, while MJPEG is a different media subtype and
  // needs its own.
  ASSERT_EQ(accepted.size(), 2u);

  struct Case {
    const char* what;
    VideoOffer theirs;
    bool meets;
  };
  // Each refused case differs in one respect: NV12 comes at a size that YUY2 is accepted with, and
  // the oversized offer uses BGRA, which is listed.
  const Case cases[] = {
      {"a format we take", producer(FrameFormat::YUY2, 320, 240), true},
      {"MJPEG", producer(FrameFormat::MJPEG, 1920, 1080), true},
      {"a format we do not list", producer(FrameFormat::NV12, 320, 240), false},
      {"too large", producer(FrameFormat::BGRA, 9000, 9000), false},
  };
  for (const auto& c : cases) {
    PodBuilder theirs;
    EXPECT_EQ(formatsMeet(copies(enumFormats(theirs, c.theirs)), accepted), c.meets) << c.what;
  }
  EXPECT_FALSE(formatsMeet({}, accepted));
}

namespace {

// A buffer as a peer hands it over: blocks of one memfd, chunks the test sets.
struct PeerBuffer {
  std::shared_ptr<media::MemfdBuffer> memory;
  std::vector<spa_data> datas;
  std::vector<spa_chunk> chunks;
  // The structs point at one another: pw to spa, spa to datas, and each data to its chunk. A
  // copied object or a resized vector would leave those pointers aimed at the old storage.
  spa_buffer spa{};
  pw_buffer pw{};

  // Blocks are laid end to end from maxsize without regard to fileBytes, so a test can claim more
  // than exists: with (4096, 2, 4096) block 1 starts exactly where the file ends.
  PeerBuffer(size_t fileBytes, uint32_t blocks, uint32_t maxsize) : datas(blocks), chunks(blocks) {
    std::string error;
    memory = media::MemfdBuffer::create("tavelin-test", fileBytes, error);
    for (uint32_t i = 0; i < blocks; ++i) {
      datas[i] = spa_data{SPA_DATA_MemFd, SPA_DATA_FLAG_READWRITE, memory->fd(), i * maxsize, maxsize, nullptr, &chunks[i]};
      // Offset, size, stride and flags: each chunk first covers its whole block, and tests
      // overwrite it as needed.
      chunks[i] = spa_chunk{0, maxsize, 0, 0};
    }
    spa = spa_buffer{0, blocks, nullptr, datas.data()};
    pw.buffer = &spa;
  }
  // The destructor's body runs before the members go, so the record is released while the memory
  // and block descriptions still exist.
  ~PeerBuffer() { BufferRecord::release(&pw); }
};

}  // namespace

TEST(BufferRecord, RefusesChunksThatDisagreeWithTheirBlock) {
  // 16 × 8 BGRA needs 64 * 8 = 512 bytes, exactly one block, so the valid cases have no slack.
  const media::VideoFormat bgra{FrameFormat::BGRA, 16, 8};
  struct Case {
    const char* what;
    spa_chunk chunk;
    bool ok;
  };
  // The bounds are checked against 512: 100 + 500 = 600 runs over, and 8 + 0xFFFFFFF8 is 0 in 32
  // bits, so a plain 32-bit sum would let it through.
  const Case cases[] = {
      {"the whole block", {0, 512, 64, 0}, true},
      {"size left unsaid: the rest of the block", {0, 0, 64, 0}, true},
      {"offset past the end", {600, 10, 64, 0}, false},
      {"size past the end", {100, 500, 64, 0}, false},
      {"offset and size that wrap around", {8, 0xFFFFFFF8u, 64, 0}, false},
      {"negative stride", {0, 512, -64, 0}, false},
      {"marked corrupted", {0, 512, 64, SPA_CHUNK_FLAG_CORRUPTED}, false},
  };
  for (const auto& c : cases) {
    // The file is larger than the block, so offset 600 lies inside the file and only the block's
    // own limit can refuse it.
    PeerBuffer b(4096, 1, 512);
    std::string why;
    auto* rec = BufferRecord::adopt(&b.pw, why);
    ASSERT_TRUE(rec);
    EXPECT_TRUE(why.empty()) << why;
    // Set after adoption, as a peer rewrites the chunk for every frame; frame() has to read it
    // afresh.
    b.chunks[0] = c.chunk;
    auto frame = rec->frame(bgra, why);
    EXPECT_EQ(bool(frame), c.ok) << c.what << ": " << why;
    if (frame) {
      EXPECT_EQ(frame->planes[0].size, 512u);
      EXPECT_EQ(frame->planes[0].stride, 64);
    }
  }
}

TEST(BufferRecord, NeverMapsMoreThanTheFileHoldsAndReadsEachPlaneFromItsOwnBlock) {
  // A peer that claims 4096-byte blocks in a file of 4096 bytes: the second block is not there.
  PeerBuffer lying(4096, 2, 4096);
  std::string why;
  // A bad block does not cost the record: adopt() still returns one, gives the reason in why, and
  // leaves only that block unmapped.
  auto* rec = BufferRecord::adopt(&lying.pw, why);
  ASSERT_TRUE(rec);
  EXPECT_EQ(why, "la memoria compartida es más pequeña de lo que dice el búfer");
  EXPECT_TRUE(rec->mapping(0));
  EXPECT_FALSE(rec->mapping(1));
  // Luma would fit, as 64 * 64 = 4096 fills block 0, but the chroma plane needs the block that is
  // missing.
  EXPECT_FALSE(rec->frame({FrameFormat::NV12, 64, 64}, why));

  // Three blocks make three planes of an I420 frame, each where its chunk says.
  PeerBuffer planes(3 * 4096, 3, 4096);
  // A different fill value in each block shows which one a plane was read from.
  std::memset(planes.memory->data(), 1, 4096);
  std::memset(planes.memory->data() + 4096, 2, 4096);
  std::memset(planes.memory->data() + 8192, 3, 4096);
  rec = BufferRecord::adopt(&planes.pw, why);
  // Chroma of a 64 × 48 frame is 32 × 24, so 24 rows of 40 bytes take 960 of the 1000, and 16 +
  // 1000 stays inside the block.
  planes.chunks[1] = spa_chunk{16, 1000, 40, 0};
  auto frame = rec->frame({FrameFormat::I420, 64, 48}, why);
  ASSERT_TRUE(frame) << why;
  EXPECT_EQ(frame->planeCount, 3);
  EXPECT_EQ(frame->planes[1].data[0], 2);
  EXPECT_EQ(frame->planes[1].size, 1000u);
  EXPECT_EQ(frame->planes[1].stride, 40);
  EXPECT_EQ(frame->planes[2].data[0], 3);

  // With no blocks at all, adoption still gives a record to ask, and it yields no frame.
  spa_buffer none{0, 0, nullptr, nullptr};
  pw_buffer empty{&none, nullptr, 0, 0};
  rec = BufferRecord::adopt(&empty, why);
  EXPECT_FALSE(rec->frame({FrameFormat::BGRA, 4, 4}, why));
  // Released by hand, since this buffer has no PeerBuffer destructor to do it.
  BufferRecord::release(&empty);
}
