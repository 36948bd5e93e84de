// Raw frames and their conversion against plain per-pixel formulas, pixel-buffer pools and
// shared memory.
#include <sys/mman.h>
#include <unistd.h>

#include <array>
#include <cmath>
#include <cstring>
#include <vector>

#include <gtest/gtest.h>
#include <turbojpeg.h>

#include "platform/media/FrameConverter.h"
#include "platform/media/PixelBufferPool.h"
#include "platform/media/RawFrame.h"
#include "platform/media/SharedMemory.h"

using namespace tavelin::media;

namespace {

// One block of memory as a frame of `f`.
RawFrame block(FrameFormat f, const uint8_t* data, size_t size, int w, int h, int stride) {
  // The frame has one plane that points at the caller's bytes, so any chroma must be found further
  // along the same block. A stride of 0 leaves the row length unsaid.
  RawFrame r;
  r.format = VideoFormat{f, w, h};
  r.planes[0] = Plane{data, size, stride};
  return r;
}

// Clamping comes before rounding, so the cast to a byte cannot wrap: 260.2 gives 255, -3 gives 0
// and 127.5 rounds up to 128.
uint8_t clamp8(double v) { return uint8_t(std::lround(std::fmin(255.0, std::fmax(0.0, v)))); }

// Y'CbCr to R'G'B' by the matrix's definition, one pixel at a time.
void naiveYuv(int y, int u, int v, uint8_t* bgra, ColorMatrix m = ColorMatrix::BT601,
              ColorRange range = ColorRange::Limited) {
  // The weights of red and blue in luma; a matrix that is neither BT709 nor BT2020 takes the BT601
  // pair.
  const double kr = m == ColorMatrix::BT709 ? 0.2126 : m == ColorMatrix::BT2020 ? 0.2627 : 0.299;
  const double kb = m == ColorMatrix::BT709 ? 0.0722 : m == ColorMatrix::BT2020 ? 0.0593 : 0.114;
  const bool full = range == ColorRange::Full;
  // Limited luma runs from 16 to 235, so 235 gives 219 / 219 = 1. Chroma is centred on 128 and
  // limited chroma spans 224 steps, so 240 gives 112 / 224 = 0.5.
  const double ey = full ? y / 255.0 : (y - 16) / 219.0;
  const double pb = (u - 128) / (full ? 255.0 : 224.0), pr = (v - 128) / (full ? 255.0 : 224.0);
  const double r = ey + 2 * (1 - kr) * pr, b = ey + 2 * (1 - kb) * pb;
  // Luma is kr·R + kg·G + kb·B with weights that sum to 1, so green is what remains once red and
  // blue are taken out. With both chroma values at 128, r, g and b all equal ey.
  const double g = (ey - kr * r - kb * b) / (1 - kr - kb);
  bgra[0] = clamp8(255 * b);
  bgra[1] = clamp8(255 * g);
  bgra[2] = clamp8(255 * r);
  bgra[3] = 255;
}

// A frame with smooth luma and chroma that changes only between 2×2 blocks, so chroma
// interpolation cannot matter much.
struct Synthetic {
  FrameFormat format;
  int width, height, stride;
  std::vector<uint8_t> bytes;
  // Rows here are packed at width × 4 bytes, whatever stride `bytes` has.
  std::vector<uint8_t> expected;  // BGRA by the naive formulas
};

// Stays within 40 to 199, inside the 16 to 235 that limited range allows, so one pattern serves
// both ranges.
int lumaAt(int x, int y) { return 40 + (x * 3 + y * 2) % 160; }
// The integer divisions give the four pixels of a 2×2 block one value: (4, 2) and (5, 3) both give
// 100 + 4 + 1 = 105. u climbs faster across and v faster down, so exchanging the two planes
// changes the colours.
int uAt(int x, int y) { return 100 + (x / 2) * 2 + (y / 2); }
int vAt(int x, int y) { return 110 + (x / 2) + (y / 2) * 2; }

// Fills the source bytes and the expected BGRA in one pass. The matrix and range shape only the
// expected pixels; the source bytes are the same for each of them, so a caller must also put them
// in the frame's format.
Synthetic makeFrame(FrameFormat f, int w, int h, int padding, ColorMatrix m = ColorMatrix::BT601,
                    ColorRange range = ColorRange::Limited) {
  Synthetic s{f, w, h, packedStride(f, w) + padding, {}, {}};
  s.expected.resize(size_t(w) * h * 4);
  // Row padding is never written below and keeps 0xEE, a value that shows up as a difference if a
  // converter takes padding for pixels.
  s.bytes.assign(blockBytes(f, w, h, s.stride), 0xEE);
  // I420 chroma rows take half the luma stride, rounded up: 46 gives 23.
  const int cstride = (s.stride + 1) / 2;
  const size_t ySize = size_t(s.stride) * h;
  for (int y = 0; y < h; ++y)
    for (int x = 0; x < w; ++x) {
      uint8_t* e = &s.expected[(size_t(y) * w + x) * 4];
      uint8_t* row = &s.bytes[size_t(y) * s.stride];
      switch (f) {
        case FrameFormat::BGRx:
        case FrameFormat::RGBx:
        case FrameFormat::RGBA: {
          uint8_t r = uint8_t(x * 5), g = uint8_t(y * 7), b = uint8_t(x + y), a = uint8_t(200);
          bool rgb = f != FrameFormat::BGRx;
          row[x * 4 + 0] = rgb ? r : b;
          row[x * 4 + 1] = g;
          row[x * 4 + 2] = rgb ? b : r;
          row[x * 4 + 3] = a;
          e[0] = b;
          e[1] = g;
          e[2] = r;
          // The source's fourth byte is 200 in all three formats. RGBA must carry it through as
          // alpha, while the other two must ignore it and come out opaque.
          e[3] = f == FrameFormat::RGBA ? a : 255;
          break;
        }
        case FrameFormat::BGR24:
          row[x * 3] = e[0] = uint8_t(x + y);
          row[x * 3 + 1] = e[1] = uint8_t(y * 7);
          row[x * 3 + 2] = e[2] = uint8_t(x * 5);
          e[3] = 255;
          break;
        case FrameFormat::YUY2:
          row[x * 2] = uint8_t(lumaAt(x, y));
          // Two neighbouring pixels share four bytes, in the order Y U Y V. Pixel x = 5 has its
          // luma in byte 10, and its pair keeps U in byte 9 and V in byte 11.
          row[(x / 2) * 4 + 1] = uint8_t(uAt(x, y));
          row[(x / 2) * 4 + 3] = uint8_t(vAt(x, y));
          naiveYuv(lumaAt(x, y), uAt(x, y), vAt(x, y), e, m, range);
          break;
        case FrameFormat::NV12:
          row[x] = uint8_t(lumaAt(x, y));
          // One plane of U, V pairs follows the luma, with rows of the luma stride and one row for
          // every two of luma. Pixel (5, 3) uses bytes 4 and 5 of chroma row 1. The four pixels of
          // a block write the same pair, so their order does not matter.
          s.bytes[ySize + size_t(y / 2) * s.stride + (x / 2) * 2] = uint8_t(uAt(x, y));
          s.bytes[ySize + size_t(y / 2) * s.stride + (x / 2) * 2 + 1] = uint8_t(vAt(x, y));
          naiveYuv(lumaAt(x, y), uAt(x, y), vAt(x, y), e, m, range);
          break;
        case FrameFormat::I420: {
          row[x] = uint8_t(lumaAt(x, y));
          // The bytes of one chroma plane, with an odd last luma row given a chroma row of its
          // own. The V plane starts this far after the U plane.
          size_t chroma = size_t(cstride) * ((h + 1) / 2);
          s.bytes[ySize + size_t(y / 2) * cstride + x / 2] = uint8_t(uAt(x, y));
          s.bytes[ySize + chroma + size_t(y / 2) * cstride + x / 2] = uint8_t(vAt(x, y));
          naiveYuv(lumaAt(x, y), uAt(x, y), vAt(x, y), e, m, range);
          break;
        }
        // A format without a pattern keeps its 0xEE bytes and an expected image of zeros, so it is
        // fit for size checks but not for comparing pixels.
        default:
          break;
      }
    }
  return s;
}

// The largest difference of any one byte, alpha included. The frame is walked by its own rowBytes
// and `expected` by width × 4, so the two must have the same size: check the frame's width and
// height first.
int maxDifference(const VideoFrame& f, const std::vector<uint8_t>& expected) {
  int worst = 0;
  for (int y = 0; y < f.view.height; ++y) {
    auto* row = static_cast<const uint8_t*>(f.view.data) + y * f.view.rowBytes;
    for (int i = 0; i < f.view.width * 4; ++i) {
      worst = std::max(worst, std::abs(int(row[i]) - int(expected[size_t(y) * f.view.width * 4 + i])));
    }
  }
  return worst;
}

}  // namespace

TEST(FrameConverter, AgreesWithPlainFormulasForEveryFormatAndStride) {
  struct Case {
    FrameFormat format;
    int tolerance;  // swscale rounds YUV a little differently from the plain formula
  };
  const Case cases[] = {{FrameFormat::BGRx, 0}, {FrameFormat::RGBx, 0}, {FrameFormat::RGBA, 0},
                        {FrameFormat::BGR24, 0}, {FrameFormat::YUY2, 4}, {FrameFormat::NV12, 4},
                        {FrameFormat::I420, 4}};
  FrameConverter converter;
  for (const auto& c : cases)
    for (int padding : {0, 8}) {
      SCOPED_TRACE(std::string(frameFormatName(c.format)) + " padding " + std::to_string(padding));
      // Both sides are even, so every 2×2 chroma block is complete.
      auto s = makeFrame(c.format, 38, 22, padding);
      std::string error;
      auto frame = converter.convert(block(c.format, s.bytes.data(), s.bytes.size(), 38, 22, s.stride), error);
      ASSERT_TRUE(frame) << error;
      EXPECT_EQ(frame->view.width, 38);
      EXPECT_EQ(frame->view.height, 22);
      EXPECT_EQ(frame->view.format, tavelin::gfx::PixelFormat::BGRA8);
      EXPECT_LE(maxDifference(*frame, s.expected), c.tolerance);
    }
}

TEST(FrameConverter, DecodesYCbCrWithTheMatrixAndRangeItsFormatSays) {
  struct Case {
    ColorMatrix matrix;
    ColorRange range;
  };
  // The pair left out, BT601 with limited range, is what the test above expects of frames whose
  // matrix and range are left unset.
  const Case cases[] = {{ColorMatrix::BT601, ColorRange::Full}, {ColorMatrix::BT709, ColorRange::Limited},
                        {ColorMatrix::BT709, ColorRange::Full}, {ColorMatrix::BT2020, ColorRange::Limited}};
  FrameConverter converter;  // one converter: its cached context must follow each frame's colour
  // 48 pixels take the fast converters, 38 the exact ones.
  for (FrameFormat f : {FrameFormat::YUY2, FrameFormat::I420})
    for (int width : {38, 48})
    for (const auto& c : cases) {
      SCOPED_TRACE(std::string(frameFormatName(f)) + " width " + std::to_string(width) + " matrix " +
                   std::to_string(int(c.matrix)) + " range " + std::to_string(int(c.range)));
      auto s = makeFrame(f, width, 22, 0, c.matrix, c.range);
      auto in = block(f, s.bytes.data(), s.bytes.size(), width, 22, s.stride);
      // block() sets only the format and size, so without these two lines the converter would not
      // learn which matrix and range the expected pixels were made with.
      in.format.matrix = c.matrix;
      in.format.range = c.range;
      std::string error;
      auto frame = converter.convert(in, error);
      ASSERT_TRUE(frame) << error;
      EXPECT_LE(maxDifference(*frame, s.expected), 4);
    }
}

TEST(RawFrame, PlacesEachPlaneOfAOneBlockFrameByTheLayoutItsSizeTells) {
  struct Case {
    const char* what;
    FrameFormat format;
    int width, height, stride;
    size_t size;
    // Entries past the layout's plane count are not compared, hence the zeros in the third place
    // for NV12.
    std::array<int, 3> strides;   // of the planes found
    std::array<size_t, 3> offsets;
  };
  // With no stride said, the size alone tells layouts apart. For 324 × 240 I420, chroma rows of
  // 162 bytes make 77760 + 38880 = 116640 bytes, and rows padded to 164 make 77760 + 39360 =
  // 117120. At 321 × 241 the luma pads to 324 × 242 and the chroma rows go from 161 to 164.
  const Case cases[] = {
      {"chroma rows half the luma stride", FrameFormat::I420, 324, 240, 0, 324 * 240 + 2 * 162 * 120,
       {324, 162, 162}, {0, 324 * 240, 324 * 240 + 162 * 120}},
      {"rows padded to 4 bytes", FrameFormat::I420, 324, 240, 0, 324 * 240 + 2 * 164 * 120,
       {324, 164, 164}, {0, 324 * 240, 324 * 240 + 164 * 120}},
      {"rows padded to 4 bytes, an even number of luma rows", FrameFormat::I420, 321, 241, 0,
       324 * 242 + 2 * 164 * 121, {324, 164, 164}, {0, 324 * 242, 324 * 242 + 164 * 121}},
      {"a stride said, spare bytes at the end", FrameFormat::I420, 320, 240, 336, 400000,
       {336, 168, 168}, {0, 336 * 240, 336 * 240 + 168 * 120}},
      {"NV12 padded to 4 bytes", FrameFormat::NV12, 321, 241, 0, 324 * 242 + 324 * 121, {324, 324, 0},
       {0, 324 * 242, 0}},
  };
  // Larger than the biggest size claimed below, 400000, so each plane pointer falls inside this
  // buffer and its offset can be taken by subtraction.
  std::vector<uint8_t> memory(500000);
  for (const auto& c : cases) {
    RawFrame f = block(c.format, memory.data(), c.size, c.width, c.height, c.stride);
    std::string why;
    auto layout = layoutOf(f, why);
    ASSERT_TRUE(layout) << c.what << ": " << why;
    for (int i = 0; i < layout->count; ++i) {
      EXPECT_EQ(layout->planes[size_t(i)].stride, c.strides[size_t(i)]) << c.what << " plane " << i;
      EXPECT_EQ(size_t(layout->planes[size_t(i)].data - memory.data()), c.offsets[size_t(i)]) << c.what << " plane " << i;
    }
  }
  // Refused: a block too small for any layout, a stride below the width, planes of another count.
  std::string why;
  // 324 × 240 bytes hold the luma and nothing of the chroma.
  EXPECT_FALSE(layoutOf(block(FrameFormat::I420, memory.data(), 324 * 240, 324, 240, 0), why));
  EXPECT_EQ(why, "fotograma incompleto");
  // A row of 64 BGRA pixels needs 256 bytes, more than the stride of 100.
  EXPECT_FALSE(layoutOf(block(FrameFormat::BGRA, memory.data(), memory.size(), 64, 32, 100), why));
  EXPECT_EQ(why, "fotograma con filas más cortas que su anchura");
  RawFrame two = block(FrameFormat::I420, memory.data(), 1000, 16, 16, 0);
  two.planes[1] = Plane{memory.data(), 100, 8};
  two.planeCount = 2;
  EXPECT_FALSE(layoutOf(two, why));
}

// The same frame with its chroma in planes of their own, rows padded by 4 bytes.
struct SplitFrame {
  std::vector<uint8_t> planes[2];
  // Points into `planes` for chroma and into the Synthetic's bytes for luma. Moving a SplitFrame
  // keeps those pointers good, since a moved vector keeps its storage, but a copy's input would
  // still point at the original's planes.
  RawFrame input;
};
// The luma stays where it is in `s`, so `s` must outlive the result; the chroma is copied out row
// by row.
SplitFrame split(const Synthetic& s) {
  SplitFrame out;
  const int rows = (s.height + 1) / 2;
  const bool nv12 = s.format == FrameFormat::NV12;
  const int srcStride = nv12 ? s.stride : (s.stride + 1) / 2;
  // An NV12 row holds whole U, V pairs, so its width rounds up to even; an I420 row holds one byte
  // for two pixels. A width of 37 gives 38 and 19.
  const int rowBytes = nv12 ? (s.width + 1) / 2 * 2 : (s.width + 1) / 2;
  const size_t ySize = size_t(s.stride) * s.height;
  // The size stops at the end of the luma, so the chroma still lying behind it in the same memory
  // is not part of this plane.
  out.input = block(s.format, s.bytes.data(), ySize, s.width, s.height, s.stride);
  out.input.planeCount = nv12 ? 2 : 3;
  for (int i = 0; i < (nv12 ? 1 : 2); ++i) {
    const int stride = rowBytes + 4;
    out.planes[i].assign(size_t(stride) * rows, 0x11);
    // For I420 the second turn skips the U plane to reach V; NV12 has a single turn, as its one
    // plane holds both.
    const uint8_t* src = s.bytes.data() + ySize + size_t(i) * srcStride * rows;
    for (int y = 0; y < rows; ++y)
      std::memcpy(&out.planes[i][size_t(y) * stride], src + size_t(y) * srcStride, size_t(rowBytes));
    out.input.planes[size_t(i) + 1] = Plane{out.planes[i].data(), out.planes[i].size(), stride};
  }
  return out;
}

TEST(FrameConverter, ReadsChromaSentInPlanesOfItsOwn) {
  FrameConverter converter;
  for (FrameFormat f : {FrameFormat::NV12, FrameFormat::I420}) {
    SCOPED_TRACE(frameFormatName(f));
    auto s = makeFrame(f, 38, 22, 0);
    auto sp = split(s);
    std::string error;
    auto frame = converter.convert(sp.input, error);
    ASSERT_TRUE(frame) << error;
    EXPECT_LE(maxDifference(*frame, s.expected), 4);
    // A chroma plane one row short is refused, not read past its end.
    sp.input.planes[1].size -= size_t(sp.input.planes[1].stride);
    // For NV12 the plane has 11 rows of 38 + 4 = 42 bytes, and the cut takes it from 462 bytes to
    // 420.
    EXPECT_FALSE(converter.convert(sp.input, error));
  }
}

TEST(FrameConverter, RefusesShortImpossibleAndCorruptFrames) {
  FrameConverter converter;
  std::string error;
  for (FrameFormat f : {FrameFormat::BGRA, FrameFormat::YUY2, FrameFormat::NV12, FrameFormat::I420}) {
    SCOPED_TRACE(frameFormatName(f));
    // makeFrame has no BGRA pattern, so a BGRx block, also four bytes a pixel, provides the size.
    auto s = makeFrame(f == FrameFormat::BGRA ? FrameFormat::BGRx : f, 16, 8, 0);
    EXPECT_FALSE(converter.convert(block(f, s.bytes.data(), s.bytes.size() - 1, 16, 8, 0), error));
    EXPECT_FALSE(error.empty());
    EXPECT_FALSE(converter.convert(block(f, s.bytes.data(), s.bytes.size(), 0, 8, 0), error));
    EXPECT_FALSE(converter.convert(block(f, s.bytes.data(), s.bytes.size(), 16, 8, 3), error));  // stride < row
  }
  std::vector<uint8_t> junk(300, 0x42);
  // FF D8 is the marker that opens every JPEG, so the data starts like one and the rest is not a
  // valid stream.
  junk[0] = 0xFF;
  junk[1] = 0xD8;
  // The refusals above left text here; clearing it makes the last check speak for the JPEG alone.
  error.clear();
  EXPECT_FALSE(converter.convert(block(FrameFormat::MJPEG, junk.data(), junk.size(), 0, 0, 0), error));
  EXPECT_FALSE(error.empty());
}

TEST(FrameConverter, DecodesJpegFramesOfTheNegotiatedSizeAndRefusesOthers) {
  // One flat colour, so that halved chroma and lossy coding move the values by no more than a few
  // steps.
  std::vector<uint8_t> bgra(64 * 48 * 4);
  for (size_t i = 0; i < bgra.size(); i += 4) {
    bgra[i] = 10;
    bgra[i + 1] = 20;
    bgra[i + 2] = 200;
    bgra[i + 3] = 255;
  }
  tjhandle tj = tjInitCompress();
  unsigned char* jpeg = nullptr;
  unsigned long size = 0;
  // Given a null buffer and no flags, TurboJPEG allocates the output itself. It must go back
  // through tjFree, after the bytes have been copied out.
  ASSERT_EQ(tjCompress2(tj, bgra.data(), 64, 64 * 4, 48, TJPF_BGRA, &jpeg, &size, TJSAMP_422, 95, 0), 0);
  std::vector<uint8_t> bytes(jpeg, jpeg + size);
  tjFree(jpeg);
  tjDestroy(tj);
  FrameConverter converter;
  std::string error;
  auto frame = converter.convert(block(FrameFormat::MJPEG, bytes.data(), bytes.size(), 64, 48, 0), error);
  ASSERT_TRUE(frame) << error;
  EXPECT_EQ(frame->view.width, 64);
  EXPECT_EQ(frame->view.height, 48);
  // The pixel at x = 30, y = 20, well inside the picture, reached by the frame's own rowBytes.
  auto* p = static_cast<const uint8_t*>(frame->view.data) + 20 * frame->view.rowBytes + 30 * 4;
  EXPECT_NEAR(p[0], 10, 4);
  EXPECT_NEAR(p[1], 20, 4);
  EXPECT_NEAR(p[2], 200, 4);
  EXPECT_EQ(p[3], 255);
  // A header that claims another size than the stream agreed on is never decoded.
  EXPECT_FALSE(converter.convert(block(FrameFormat::MJPEG, bytes.data(), bytes.size(), 1280, 720, 0), error));
  EXPECT_EQ(error, "fotograma JPEG de 64×48 en un flujo de 1280×720");
}

TEST(PixelBufferPool, HandsBackReleasedBuffersAndDropsOnesOfAnOldSize) {
  PixelBufferPool pool;
  // Kept only to compare addresses: the buffer goes back to the pool when `a` leaves the block.
  uint8_t* first;
  {
    auto a = pool.acquire(4096);
    first = a.get();
  }
  auto again = pool.acquire(4096);
  EXPECT_EQ(again.get(), first);
  auto other = pool.acquire(8192);  // a new size; `again` must still be valid memory
  // Both buffers are filled to their last byte, so the check below would see a 2 if the larger one
  // lay over the end of the first.
  std::memset(again.get(), 1, 4096);
  std::memset(other.get(), 2, 8192);
  EXPECT_EQ(again.get()[4095], 1);
}


TEST(SharedMapping, MapsOnlyWhatTheFileHolds) {
  std::string error;
  auto mem = MemfdBuffer::create("tavelin-test", 8192, error);
  ASSERT_TRUE(mem) << error;
  std::memset(mem->data(), 7, mem->size());
  // A peer's offset and size are checked against the file's real size.
  EXPECT_TRUE(SharedMapping::map(mem->fd(), 4096, 4096, false, error));
  // 4096 + 4097 is 8193, one byte more than the file holds.
  EXPECT_FALSE(SharedMapping::map(mem->fd(), 4096, 4097, false, error));
  EXPECT_FALSE(SharedMapping::map(mem->fd(), 9000, 1, false, error));
  // The sum of offset and size wraps past 2^64 to 89, which looks in range, so a check that merely
  // adds the two would let it through.
  EXPECT_FALSE(SharedMapping::map(mem->fd(), ~uint64_t(0) - 10, 100, false, error));
  EXPECT_FALSE(error.empty());
  // mmap takes only offsets that are multiples of the page size, so the mapping has to begin
  // earlier than byte 100. data() and size() must still describe the 50 bytes asked for.
  auto m = SharedMapping::map(mem->fd(), 100, 50, false, error);  // an offset inside a page
  ASSERT_TRUE(m) << error;
  EXPECT_EQ(m->size(), 50u);
  EXPECT_EQ(m->data()[0], 7);
  // The seals keep a reader's mapping whole: the writer cannot shrink the file under it.
  EXPECT_NE(ftruncate(mem->fd(), 10), 0);
}

TEST(SharedMapping, ADuplicateOutlivesTheOriginalMappingAndPrivateMemoryIsRefused) {
  std::string error;
  auto mem = MemfdBuffer::create("tavelin-test", 3 * 4096, error);
  ASSERT_TRUE(mem) << error;
  std::shared_ptr<SharedMapping> copy;
  {
    auto original = SharedMapping::map(mem->fd(), 0, 3 * 4096, true, error);
    ASSERT_TRUE(original) << error;
    original->data()[5000] = 42;
    // The range starts inside the first page and crosses into the second, so its start is not on a
    // page boundary. Byte 5000 of the file becomes byte 5000 - 4000 = 1000 of the copy.
    copy = SharedMapping::duplicate(original->data() + 4000, 2000, error);
    ASSERT_TRUE(copy) << error;
  }  // the original is unmapped here
  EXPECT_EQ(copy->data()[1000], 42);
  mem->data()[5001] = 43;  // the same pages, not a snapshot
  EXPECT_EQ(copy->data()[1001], 43);

  std::vector<uint8_t> heap(3 * 4096);
  // The 100 bytes lie well within the vector, so it is the kind of memory that is refused, not the
  // range.
  EXPECT_FALSE(SharedMapping::duplicate(heap.data() + 4096, 100, error));
}
