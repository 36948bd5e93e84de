// Zip archive reading: end record search, central directory walk, stored and inflated members.
#include "model/ZipReader.h"

#include <algorithm>
#include <limits>
#include <optional>

#include <zlib.h>

#include "platform/base/Files.h"
#include "platform/base/Text.h"

namespace tavelin {

namespace {

// Turns a zip archive into a list of its members by trusting the central directory for order and
// sizes. The path overload of entries() loads the bytes and passes them to the span overload,
// which scans backwards for the end record, walks the central records and follows each to its
// local header and data. A refused member is returned with an error and empty data, while an
// unusable one is left out. u16() and u32() check bounds on each read, so the walk can probe an
// offset before knowing that it is valid.
class FileReadErrorCategory : public std::error_category {
 public:
  const char* name() const noexcept override { return "tavelin.file-read"; }
  std::string message(int c) const override {
    switch (static_cast<FileReadError>(c)) {
      case FileReadError::corruptFile: return "the file is corrupt or not in the expected format";
      case FileReadError::memberTooLarge: return "an archive member is larger than allowed";
      case FileReadError::sizeMismatch: return "an archive member does not match its declared size";
      case FileReadError::checksumMismatch: return "an archive member fails its CRC-32 check";
      case FileReadError::invalidName: return "the name cannot name a file in its folder";
    }
    return "unknown file read error";
  }
};

// Signatures are compared after a little-endian read: the bytes 50 4b 05 06 give 0x4b50 for the
// low half and 0x0605 for the high half, so 0x06054b50.
constexpr uint32_t kEndSignature = 0x06054b50;
constexpr uint32_t kCentralSignature = 0x02014b50;
constexpr uint32_t kLocalSignature = 0x04034b50;
constexpr uint64_t kEndRecordSize = 22;
constexpr uint64_t kMaxCommentSize = 65535;

// Inflates raw DEFLATE `src` into exactly dst.size() bytes (dst is at most maxMemberSize, and
// src at most 4 GiB - 1, so both fit zlib's counters).
enum class Inflated { ok, failed, tooLong };
// dst must already have the declared size, since its length is the output limit. The result
// separates a stream that goes past that limit from one that is broken or ends short of it.
Inflated inflateExactly(std::span<const uint8_t> src, std::vector<uint8_t>& dst) {
  z_stream zs{};
  // Negative window bits select raw DEFLATE, as zip members carry no zlib header or trailer.
  if (inflateInit2(&zs, -MAX_WBITS) != Z_OK) return Inflated::failed;
  zs.next_in = const_cast<Bytef*>(src.data());
  zs.avail_in = static_cast<uInt>(src.size());
  zs.next_out = dst.data();
  zs.avail_out = static_cast<uInt>(dst.size());
  Inflated result = Inflated::failed;
  int rc = inflate(&zs, Z_NO_FLUSH);
  if (rc == Z_STREAM_END) {
    result = zs.avail_out == 0 ? Inflated::ok : Inflated::failed;
  } else if ((rc == Z_OK || rc == Z_BUF_ERROR) && zs.avail_out == 0) {
    // The declared size is full: the stream must end here, with no byte beyond it.
    uint8_t extra = 0;
    // A full buffer does not prove the end, because the end marker may still be unread. With 10
    // bytes declared, an 11th byte fills extra and means tooLong; reaching the end with extra
    // untouched means ok.
    zs.next_out = &extra;
    zs.avail_out = 1;
    rc = inflate(&zs, Z_NO_FLUSH);
    if (zs.avail_out == 0) result = Inflated::tooLong;
    else if (rc == Z_STREAM_END) result = Inflated::ok;
  }
  inflateEnd(&zs);
  return result;
}

uint32_t crc32Of(std::span<const uint8_t> data) {
  uLong crc = crc32(0L, Z_NULL, 0);
  // zlib counts in uInt, which can be narrower than size_t, so the data is fed in steps that fit.
  constexpr size_t kStep = std::numeric_limits<uInt>::max();
  for (size_t off = 0; off < data.size(); off += kStep) {
    crc = crc32(crc, data.data() + off, static_cast<uInt>(std::min(kStep, data.size() - off)));
  }
  return static_cast<uint32_t>(crc);
}

}  // namespace

const std::error_category& fileReadErrorCategory() {
  // Error categories are compared by address, so all codes must share this one instance.
  static const FileReadErrorCategory category;
  return category;
}

std::error_code make_error_code(FileReadError e) {
  return {static_cast<int>(e), fileReadErrorCategory()};
}

uint16_t ZipReader::u16(std::span<const uint8_t> data, uint64_t offset) {
  // Subtracting after the first test avoids overflow in offset + 2. In 10 bytes, offset 9 leaves 1
  // byte and reads as 0.
  if (offset > data.size() || data.size() - offset < 2) return 0;
  return static_cast<uint16_t>(data[offset] | (data[offset + 1] << 8));
}

uint32_t ZipReader::u32(std::span<const uint8_t> data, uint64_t offset) {
  return static_cast<uint32_t>(u16(data, offset)) |
         (static_cast<uint32_t>(u16(data, offset + 2)) << 16);
}

std::vector<ZipReader::Entry> ZipReader::entries(const std::filesystem::path& archive) {
  std::error_code ec;
  const std::optional<std::string> bytes = base::readFile(archive, ec);
  if (!bytes) throw std::system_error(ec, archive.string());
  // The entries own copies of their names and data, so they outlive bytes.
  return entries(std::span<const uint8_t>(reinterpret_cast<const uint8_t*>(bytes->data()), bytes->size()));
}

std::vector<ZipReader::Entry> ZipReader::entries(std::span<const uint8_t> d) {
  const uint64_t length = d.size();
  // The end record sits in the last 22 bytes plus at most a full-length archive comment.
  std::optional<uint64_t> end;
  if (length >= kEndRecordSize) {
    const uint64_t last = length - kEndRecordSize;
    // For 100000 bytes, last is 99978 and first is 34443.
    const uint64_t first = length > kEndRecordSize + kMaxCommentSize ? length - kEndRecordSize - kMaxCommentSize : 0;
    // The decrement inside the test visits last down to first, including 0, without wrapping the
    // unsigned index. The match nearest the end wins.
    for (uint64_t i = last + 1; i-- > first;) {
      if (u32(d, i) == kEndSignature) {
        end = i;
        break;
      }
    }
  }
  if (!end) throw std::system_error(make_error_code(FileReadError::corruptFile));

  const uint16_t total = u16(d, *end + 10);
  uint64_t record = u32(d, *end + 16);
  std::vector<Entry> result;
  uint64_t inflatedTotal = 0;
  for (uint32_t n = 0; n < total; ++n) {
    // An offset outside the data reads as 0, which is no signature, so a wrong offset or count
    // ends the walk and keeps the members found so far.
    if (u32(d, record) != kCentralSignature) break;
    const uint16_t method = u16(d, record + 10);
    const uint32_t crc = u32(d, record + 16);
    const uint64_t compressedSize = u32(d, record + 20);
    const uint64_t uncompressedSize = u32(d, record + 24);
    const uint64_t nameLength = u16(d, record + 28);
    const uint64_t extraLength = u16(d, record + 30);
    const uint64_t commentLength = u16(d, record + 32);
    const uint64_t localOffset = u32(d, record + 42);
    // A name running past the data ends the walk, as a bad signature does.
    if (record + 46 + nameLength > length) break;
    Entry entry;
    entry.name = base::utf8Lossy(std::string_view(reinterpret_cast<const char*>(d.data() + record + 46), nameLength));
    // Advance before the member is examined, so that each continue below goes on to the next
    // record.
    record += 46 + nameLength + extraLength + commentLength;

    if (u32(d, localOffset) != kLocalSignature) continue;
    // The local header has its own name and extra lengths, which may differ from the central ones,
    // so the data start must come from here.
    const uint64_t dataStart = localOffset + 30 + u16(d, localOffset + 26) + u16(d, localOffset + 28);
    const uint64_t dataEnd = dataStart + compressedSize;
    // The sums are 64-bit over 16- and 32-bit fields and cannot wrap; passing this test makes the
    // subspan below valid.
    if (dataEnd > length) continue;
    if (method != 0 && method != 8) continue;

    // Bounds come before any allocation: a tiny archive may declare or inflate to gigabytes.
    if (uncompressedSize > maxMemberSize || inflatedTotal + uncompressedSize > maxTotalSize) {
      entry.error = FileReadError::memberTooLarge;
      result.push_back(std::move(entry));
      continue;
    }
    const auto src = d.subspan(dataStart, compressedSize);
    if (method == 0) {
      if (compressedSize != uncompressedSize) {
        entry.error = FileReadError::sizeMismatch;
        result.push_back(std::move(entry));
        continue;
      }
      entry.data.assign(src.begin(), src.end());
    } else if (uncompressedSize > 0) {
      entry.data.resize(uncompressedSize);
      const Inflated r = inflateExactly(src, entry.data);
      if (r == Inflated::failed) continue;
      if (r == Inflated::tooLong) {
        entry.data = {};
        entry.error = FileReadError::sizeMismatch;
        result.push_back(std::move(entry));
        continue;
      }
    }
    if (crc32Of(entry.data) != crc) {
      entry.data = {};
      entry.error = FileReadError::checksumMismatch;
      result.push_back(std::move(entry));
      continue;
    }
    // Refused members do not use up the total, so a later, smaller one can still fit.
    inflatedTotal += uncompressedSize;
    result.push_back(std::move(entry));
  }
  return result;
}

}  // namespace tavelin
