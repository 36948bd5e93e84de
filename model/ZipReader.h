// A small read-only zip archive reader (stored and raw-DEFLATE members) and the model's file errors.
#pragma once

#include <cstdint>
#include <filesystem>
#include <span>
#include <string>
#include <system_error>
#include <vector>

namespace tavelin {

// Errors of the model's file readers. `corruptFile` is the one a rejected file (an invalid `.cube`
// text, a `.zip` without an end record) is reported with.
enum class FileReadError {
  corruptFile = 1,   // the file is not in the expected format
  memberTooLarge,    // a zip member (or the archive's members together) exceed the size bound
  sizeMismatch,      // a zip member's data does not match its declared size
  checksumMismatch,  // a zip member's CRC-32 does not match its data
  invalidName,       // a name that cannot name a file inside its folder
};

const std::error_category& fileReadErrorCategory();
std::error_code make_error_code(FileReadError e);

}  // namespace tavelin

template <>
struct std::is_error_code_enum<tavelin::FileReadError> : std::true_type {};

namespace tavelin {

class ZipReader {
 public:
  ZipReader() = delete;

  struct Entry {
    std::string name;           // as stored in the central directory, "/" separated, UTF-8
    std::vector<uint8_t> data;  // the uncompressed contents
    // Set (and data empty) when the member was found but refused: over the size bound, a size
    // that does not match its data, or a CRC-32 that does not match. The caller counts it.
    std::error_code error;
  };

  // Largest member, and largest sum of members, that an archive may inflate to.
  static constexpr uint64_t maxMemberSize = uint64_t{64} << 20;
  static constexpr uint64_t maxTotalSize = uint64_t{256} << 20;

  // Every stored or deflated member whose data lies inside the file, in central directory order.
  // Throws std::system_error: the platform's error when the file cannot be read,
  // FileReadError::corruptFile when it has no end record.
  static std::vector<Entry> entries(const std::filesystem::path& archive);
  // The same, over an archive already in memory.
  static std::vector<Entry> entries(std::span<const uint8_t> archive);

  // Little-endian fields; 0 when they lie (partly) past the end of the data.
  static uint16_t u16(std::span<const uint8_t> data, uint64_t offset);
  static uint32_t u32(std::span<const uint8_t> data, uint64_t offset);
};

}  // namespace tavelin
