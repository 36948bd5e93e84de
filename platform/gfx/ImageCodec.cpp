// Picture files: decoding with EXIF orientation, PNG and JPEG encoding, atomic file writes.
#include <turbojpeg.h>

#include <cstdio>
#include <cstring>
#include <fstream>
#include <iterator>

#include <opencv2/core.hpp>
#include <opencv2/imgcodecs.hpp>
#include <opencv2/imgproc.hpp>

#include "platform/base/Files.h"
#include "platform/gfx/Context.h"
#include "platform/gfx/Image.h"

namespace tavelin::gfx {

namespace {

// The EXIF orientation (1 … 8) of a JPEG, 1 when absent or unreadable.
int jpegOrientation(std::span<const uint8_t> b) {
  // Data without the JPEG start marker FF D8, such as a PNG, counts as upright.
  if (b.size() < 4 || b[0] != 0xFF || b[1] != 0xD8) return 1;
  size_t p = 2;
  while (p + 4 <= b.size()) {
    if (b[p] != 0xFF) return 1;
    uint8_t marker = b[p + 1];
    // These markers stand alone with no length field, so only their two bytes are skipped.
    if (marker == 0xD8 || marker == 0x01 || (marker >= 0xD0 && marker <= 0xD7)) {
      p += 2;
      continue;
    }
    // Compressed scan data or the end of the picture follows, so the header search stops.
    if (marker == 0xDA || marker == 0xD9) return 1;
    // The big-endian length counts its own two bytes: 00 10 means 16, so 14 bytes of payload, and
    // the next marker is at p + 18.
    size_t len = (size_t(b[p + 2]) << 8) | b[p + 3];
    if (len < 2 || p + 2 + len > b.size()) return 1;
    const uint8_t* seg = b.data() + p + 4;
    size_t segLen = len - 2;
    // The minimum of 14 is the 6-byte Exif signature plus the 8-byte TIFF header, which makes the
    // reads of t[0] to t[7] below stay in bounds. Other APP1 data, such as XMP, is stepped over.
    if (marker == 0xE1 && segLen >= 14 && std::memcmp(seg, "Exif\0\0", 6) == 0) {
      const uint8_t* t = seg + 6;
      size_t tl = segLen - 6;
      bool le = t[0] == 'I' && t[1] == 'I';
      if (!le && !(t[0] == 'M' && t[1] == 'M')) return 1;
      auto u16 = [&](size_t o) -> uint32_t { return le ? t[o] | (t[o + 1] << 8) : (t[o] << 8) | t[o + 1]; };
      auto u32 = [&](size_t o) -> uint32_t {
        return le ? uint32_t(t[o]) | (uint32_t(t[o + 1]) << 8) | (uint32_t(t[o + 2]) << 16) | (uint32_t(t[o + 3]) << 24)
                  : (uint32_t(t[o]) << 24) | (uint32_t(t[o + 1]) << 16) | (uint32_t(t[o + 2]) << 8) | uint32_t(t[o + 3]);
      };
      // Offsets count from the TIFF header at t, not from the start of the file.
      size_t ifd = u32(4);
      if (ifd + 2 > tl) return 1;
      size_t count = u16(ifd);
      for (size_t i = 0; i < count; ++i) {
        // The directory is a 2-byte count followed by 12-byte entries: tag, type, count, then the
        // value at byte 8.
        size_t e = ifd + 2 + i * 12;
        if (e + 12 > tl) return 1;
        if (u16(e) == 0x0112) {
          // A 16-bit value sits in the first two bytes of its 4-byte field in either byte order,
          // so u16 is right for both: 00 06 in an MM file gives 6.
          uint32_t v = u16(e + 8);
          return v >= 1 && v <= 8 ? int(v) : 1;
        }
      }
      return 1;
    }
    p += 2 + len;
  }
  return 1;
}

// Flip code 1 mirrors left to right, 0 top to bottom, -1 both. Case 6 turns the picture clockwise:
// a row A B transposes to A above B. Cases 5 to 8 swap width and height, and every case that
// changes m gives it a new buffer.
void orient(cv::Mat& m, int o) {
  cv::Mat t;
  switch (o) {
    case 2: cv::flip(m, t, 1); break;
    case 3: cv::flip(m, t, -1); break;
    case 4: cv::flip(m, t, 0); break;
    case 5: cv::transpose(m, t); break;
    case 6: cv::transpose(m, t); cv::flip(t, t, 1); break;
    case 7: cv::transpose(m, t); cv::flip(t, t, -1); break;
    case 8: cv::transpose(m, t); cv::flip(t, t, 0); break;
    default: return;
  }
  m = t;
}

}  // namespace

std::optional<Image> Image::fromEncoded(std::span<const uint8_t> bytes, ColorTag tag) {
  if (bytes.empty()) return std::nullopt;
  cv::Mat decoded;
  try {
    cv::Mat buf(1, int(bytes.size()), CV_8UC1, const_cast<uint8_t*>(bytes.data()));
    // IMREAD_UNCHANGED keeps alpha and bit depth and ignores EXIF orientation, so orient() below
    // applies it just once.
    decoded = cv::imdecode(buf, cv::IMREAD_UNCHANGED);
  } catch (const cv::Exception&) {
    return std::nullopt;
  }
  if (decoded.empty() || decoded.dims != 2) return std::nullopt;
  // Dividing by 257 maps 65535 to exactly 255. Float samples are scaled by 255 and saturate, so
  // 1.5 also ends at 255.
  if (decoded.depth() == CV_16U) decoded.convertTo(decoded, CV_8U, 1.0 / 257);
  else if (decoded.depth() == CV_32F) decoded.convertTo(decoded, CV_8U, 255);
  else if (decoded.depth() != CV_8U) return std::nullopt;
  auto mat = std::make_shared<cv::Mat>();
  switch (decoded.channels()) {
    case 1: cv::cvtColor(decoded, *mat, cv::COLOR_GRAY2BGRA); break;
    case 3: cv::cvtColor(decoded, *mat, cv::COLOR_BGR2BGRA); break;
    case 4: *mat = decoded; break;
    default: return std::nullopt;
  }
  orient(*mat, jpegOrientation(bytes));
  if (!mat->isContinuous()) *mat = mat->clone();
  // Built only after orient() and clone(), since both can replace the buffer and orient() can swap
  // the dimensions. The shared mat then keeps the pixels alive for the recipe.
  BitmapView v{mat->data, mat->cols, mat->rows, ptrdiff_t(mat->step[0]), PixelFormat::BGRA8, false};
  return fromPixels(v, mat, tag);
}

std::optional<Image> Image::fromFile(const std::filesystem::path& path, ColorTag tag) {
  std::ifstream f(path, std::ios::binary);
  if (!f) return std::nullopt;
  std::vector<uint8_t> bytes((std::istreambuf_iterator<char>(f)), std::istreambuf_iterator<char>());
  if (f.bad()) return std::nullopt;
  return fromEncoded(bytes, tag);
}

bool Context::writePNG(const Image& image, const Rect& bounds, const std::filesystem::path& path) {
  // The size cap and the infinity test come before the casts to int, which could not hold such
  // values.
  if (bounds.isEmpty() || bounds.isInfinite() || bounds.width > 65536 || bounds.height > 65536) return false;
  int w = int(bounds.width), h = int(bounds.height);
  cv::Mat m(h, w, CV_8UC4);
  // PNG stores straight alpha, so the render is asked for colours not multiplied by it.
  BitmapView v{m.data, w, h, ptrdiff_t(m.step[0]), PixelFormat::BGRA8, false};
  if (!render(image, bounds, v, ColorTag::sRGB)) return false;
  std::vector<uint8_t> out;
  try {
    if (!cv::imencode(".png", m, out)) return false;
  } catch (const cv::Exception&) {
    return false;
  }
  // The write's result converts to true on failure, hence the negation.
  return !base::writeFileAtomically(path, std::span<const uint8_t>(out));
}

std::optional<std::vector<uint8_t>> Context::encodeJPEG(const Image& image, const Rect& bounds, int quality) {
  if (bounds.isEmpty() || bounds.isInfinite() || bounds.width > 65536 || bounds.height > 65536) return std::nullopt;
  int w = int(bounds.width), h = int(bounds.height);
  std::vector<uint8_t> px(size_t(w) * size_t(h) * 4);
  // JPEG has no alpha and the encoder ignores the fourth byte, so with premultiplied colours fully
  // transparent areas come out black.
  BitmapView v{px.data(), w, h, ptrdiff_t(w) * 4, PixelFormat::BGRA8, true};
  if (!render(image, bounds, v, ColorTag::sRGB)) return std::nullopt;
  tjhandle tj = tjInitCompress();
  if (!tj) return std::nullopt;
  // A null pointer with size 0 lets tjCompress2 allocate the output, which must be released with
  // tjFree.
  unsigned char* jpeg = nullptr;
  unsigned long size = 0;
  int rc = tjCompress2(tj, px.data(), w, w * 4, h, TJPF_BGRA, &jpeg, &size, TJSAMP_420,
                       std::clamp(quality, 1, 100), TJFLAG_ACCURATEDCT);
  std::optional<std::vector<uint8_t>> result;
  // The bytes are copied out before the library's buffer is freed. That buffer is released
  // whatever rc says, as a failed call may still have allocated it.
  if (rc == 0 && jpeg) result.emplace(jpeg, jpeg + size);
  if (jpeg) tjFree(jpeg);
  tjDestroy(tj);
  return result;
}

bool Context::writeJPEG(const Image& image, const Rect& bounds, const std::filesystem::path& path, int quality) {
  auto bytes = encodeJPEG(image, bounds, quality);
  // When encoding fails, the && stops before the write, so the target path is left untouched.
  return bytes && !base::writeFileAtomically(path, std::span<const uint8_t>(*bytes));
}

}  // namespace tavelin::gfx
