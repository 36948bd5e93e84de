// Files: whole-file reads, and writes that replace a file all at once.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <system_error>

namespace tavelin::base {

// What tells one version of a file from another: a file replaced or rewritten differs in one.
struct FileIdentity {
  uint64_t device = 0, inode = 0, size = 0;
  int64_t modifiedNs = 0;
  bool operator==(const FileIdentity&) const = default;
};

// The identity of the file at `path` (links followed), or nothing when there is none.
std::optional<FileIdentity> fileIdentity(const std::filesystem::path& path);

// The whole file, or nothing with the platform's error in `error`. `identity`, when given,
// receives the identity of the very file that was read.
std::optional<std::string> readFile(const std::filesystem::path& path, std::error_code& error,
                                    FileIdentity* identity = nullptr);

// Replaces or creates `path` with `bytes` all at once: they go to a temporary file in the same
// folder, which is synced and renamed over `path`. Readers see the old file or the new one, never
// a part of either; on failure the old file stays as it was and no temporary file is left. The
// new file is readable by everyone and writable by its owner. Returns the platform's error.
std::error_code writeFileAtomically(const std::filesystem::path& path, std::string_view bytes);
std::error_code writeFileAtomically(const std::filesystem::path& path, std::span<const uint8_t> bytes);

// Moves the file `from` to `to` only when nothing is at `to` (std::errc::file_exists then); the
// move is synced like a write. Returns the platform's error.
std::error_code moveWithoutReplacing(const std::filesystem::path& from, const std::filesystem::path& to);

}  // namespace tavelin::base
