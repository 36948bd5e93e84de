// Test helpers: a hand-made zip writer for damaged archives, raw DEFLATE, temp folders, shell runs.
#pragma once

#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <unistd.h>
#include <zlib.h>

namespace tavelin::testing {

inline std::vector<uint8_t> bytesOf(std::string_view s) { return {s.begin(), s.end()}; }

// Raw DEFLATE (no zlib header) of `data`.
inline std::vector<uint8_t> deflateRaw(const std::vector<uint8_t>& data) {
  z_stream zs{};
  deflateInit2(&zs, 6, Z_DEFLATED, -MAX_WBITS, 8, Z_DEFAULT_STRATEGY);
  std::vector<uint8_t> out(deflateBound(&zs, data.size()) + 16);
  zs.next_in = const_cast<Bytef*>(data.data());
  zs.avail_in = static_cast<uInt>(data.size());
  zs.next_out = out.data();
  zs.avail_out = static_cast<uInt>(out.size());
  deflate(&zs, Z_FINISH);
  out.resize(zs.total_out);
  deflateEnd(&zs);
  return out;
}

// Raw DEFLATE of `count` zero bytes, made in pieces so no buffer of that size exists.
inline std::vector<uint8_t> deflateZeros(uint64_t count) {
  z_stream zs{};
  deflateInit2(&zs, 1, Z_DEFLATED, -MAX_WBITS, 9, Z_DEFAULT_STRATEGY);
  std::vector<uint8_t> zeros(1 << 20, 0), out, chunk(1 << 16);
  uint64_t left = count;
  int flush = Z_NO_FLUSH;
  do {
    uInt n = static_cast<uInt>(std::min<uint64_t>(left, zeros.size()));
    left -= n;
    flush = left == 0 ? Z_FINISH : Z_NO_FLUSH;
    zs.next_in = zeros.data();
    zs.avail_in = n;
    do {
      zs.next_out = chunk.data();
      zs.avail_out = static_cast<uInt>(chunk.size());
      deflate(&zs, flush);
      out.insert(out.end(), chunk.data(), chunk.data() + (chunk.size() - zs.avail_out));
    } while (zs.avail_out == 0);
  } while (flush != Z_FINISH);
  deflateEnd(&zs);
  return out;
}

inline uint32_t crcOf(const std::vector<uint8_t>& d) {
  return static_cast<uint32_t>(crc32(crc32(0, Z_NULL, 0), d.data(), static_cast<uInt>(d.size())));
}

// One member of a hand-made archive. By default it is honest: sizes and CRC-32 match its data.
struct ZipMember {
  std::string name;
  std::vector<uint8_t> data;
  uint16_t method = 8;
  std::optional<std::vector<uint8_t>> payload;  // the stored bytes, when not made from data
  std::optional<uint32_t> uncompressedSize;     // declared size, when not data.size()
  std::optional<uint32_t> crc;
  std::optional<size_t> sharesLocalOf;          // reuse an earlier member's local header and data
  bool badLocalSignature = false;
  bool badCentralSignature = false;
  std::optional<uint32_t> localOffset;          // declared offset, when not the real one
  std::optional<uint32_t> compressedSize;       // central directory's size, when not the real one
};

struct ZipLayout {
  std::string comment;
  std::optional<uint16_t> total;  // the end record's entry count, when not the member count
  size_t trailingBytes = 0;       // junk after the end record
};

inline void put16(std::vector<uint8_t>& o, uint32_t v) {
  o.push_back(static_cast<uint8_t>(v));
  o.push_back(static_cast<uint8_t>(v >> 8));
}
inline void put32(std::vector<uint8_t>& o, uint32_t v) {
  put16(o, v & 0xFFFF);
  put16(o, v >> 16);
}

inline std::vector<uint8_t> makeZip(const std::vector<ZipMember>& members, const ZipLayout& layout = {}) {
  std::vector<uint8_t> out, central;
  std::vector<uint32_t> offsets;
  std::vector<std::vector<uint8_t>> payloads;
  for (const ZipMember& m : members) {
    std::vector<uint8_t> payload = m.payload ? *m.payload : (m.method == 8 ? deflateRaw(m.data) : m.data);
    if (m.sharesLocalOf) {
      offsets.push_back(offsets[*m.sharesLocalOf]);
      payloads.push_back(payloads[*m.sharesLocalOf]);
      continue;
    }
    offsets.push_back(static_cast<uint32_t>(out.size()));
    put32(out, m.badLocalSignature ? 0x04034b51 : 0x04034b50);
    put16(out, 20);
    put16(out, 0);
    put16(out, m.method);
    put32(out, 0);
    put32(out, m.crc.value_or(crcOf(m.data)));
    put32(out, static_cast<uint32_t>(payload.size()));
    put32(out, m.uncompressedSize.value_or(static_cast<uint32_t>(m.data.size())));
    put16(out, static_cast<uint16_t>(m.name.size()));
    put16(out, 0);
    out.insert(out.end(), m.name.begin(), m.name.end());
    out.insert(out.end(), payload.begin(), payload.end());
    payloads.push_back(std::move(payload));
  }
  const uint32_t centralOffset = static_cast<uint32_t>(out.size());
  for (size_t i = 0; i < members.size(); ++i) {
    const ZipMember& m = members[i];
    put32(central, m.badCentralSignature ? 0x02014b51 : 0x02014b50);
    put16(central, 20);
    put16(central, 20);
    put16(central, 0);
    put16(central, m.method);
    put32(central, 0);
    put32(central, m.crc.value_or(crcOf(m.data)));
    put32(central, m.compressedSize.value_or(static_cast<uint32_t>(payloads[i].size())));
    put32(central, m.uncompressedSize.value_or(static_cast<uint32_t>(m.data.size())));
    put16(central, static_cast<uint16_t>(m.name.size()));
    put16(central, 0);
    put16(central, 0);
    put16(central, 0);
    put16(central, 0);
    put32(central, 0);
    put32(central, m.localOffset.value_or(offsets[i]));
    central.insert(central.end(), m.name.begin(), m.name.end());
  }
  out.insert(out.end(), central.begin(), central.end());
  const uint16_t count = layout.total.value_or(static_cast<uint16_t>(members.size()));
  put32(out, 0x06054b50);
  put16(out, 0);
  put16(out, 0);
  put16(out, count);
  put16(out, count);
  put32(out, static_cast<uint32_t>(central.size()));
  put32(out, centralOffset);
  put16(out, static_cast<uint16_t>(layout.comment.size()));
  out.insert(out.end(), layout.comment.begin(), layout.comment.end());
  out.insert(out.end(), layout.trailingBytes, 'x');
  return out;
}

// A fresh, empty folder under the test output folder.
inline std::filesystem::path freshFolder(std::string_view name) {
  auto dir = std::filesystem::path(TAVELIN_TEST_OUTPUT) / ("model-" + std::to_string(::getpid())) / name;
  std::filesystem::remove_all(dir);
  std::filesystem::create_directories(dir);
  return dir;
}

inline void writeFile(const std::filesystem::path& p, std::string_view text) {
  std::filesystem::create_directories(p.parent_path());
  std::ofstream(p, std::ios::binary) << text;
}

inline void writeFile(const std::filesystem::path& p, const std::vector<uint8_t>& bytes) {
  std::filesystem::create_directories(p.parent_path());
  std::ofstream(p, std::ios::binary).write(reinterpret_cast<const char*>(bytes.data()),
                                          static_cast<std::streamsize>(bytes.size()));
}

// Runs a shell command quietly inside `dir`; true when it exits 0.
inline bool runIn(const std::filesystem::path& dir, const std::string& command) {
  const std::string line = "cd '" + dir.string() + "' && " + command + " >/dev/null 2>&1";
  return std::system(line.c_str()) == 0;
}

}  // namespace tavelin::testing
