// The store of 3D colour lookup tables: `.cube` parsing, built-in and user LUTs, apply, import.
#pragma once

#include <cstdint>
#include <filesystem>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/base/Files.h"
#include "platform/gfx/Image.h"

namespace tavelin {

class LUTLibrary {
 public:
  // A parsed table: `size`³ entries of red, green, blue, alpha (alpha 1), red index fastest.
  struct Table {
    int64_t size = 0;
    std::shared_ptr<const std::vector<float>> data;
  };

  struct ImportResult {
    std::vector<std::string> names;  // stored names, in import order, each once
    int64_t failures = 0;
  };

  static LUTLibrary& shared();

  // The table of a `.cube` text (UTF-8), or nothing when the text is invalid.
  static std::optional<Table> parse(std::string_view text);

  // $XDG_DATA_HOME/Tavelin/LUTs, created on first use.
  static std::filesystem::path userFolder();
  // The user file of that name, else the bundle's. Nothing for a name holding "/" or a NUL: a
  // name from a look file, an archive or a launch argument never reaches outside the two folders.
  static std::optional<std::filesystem::path> url(std::string_view name);
  static std::vector<std::string> builtInNames();
  static std::vector<std::string> userNames();
  // Built-in names, then the user names that are not built-in.
  static std::vector<std::string> allNames();
  static bool userExists(std::string_view name);
  // The name as `save` and `rename` store it: lower case, "/" and ":" to "-", "_" to " ", trimmed.
  static std::string sanitizedName(std::string_view requested);

  // The cached table of the name; reread when the file it came from was replaced.
  std::optional<Table> load(std::string_view name);
  // The picture through the LUT, dissolved from the picture by `amount` (at least 1: the LUT
  // alone). The picture unchanged when amount is not above 0 or the LUT is missing.
  gfx::Image apply(std::string_view name, const gfx::Image& picture, double amount);
  // The same with a table already loaded: renders go through this and read no file.
  static gfx::Image apply(const Table& table, const gfx::Image& picture, double amount);

  // Stores a valid `.cube` text as a user LUT and returns its name. Throws std::system_error:
  // FileReadError::corruptFile for an invalid text, the platform's error when writing fails (the
  // LUT stored under that name before stays as it was).
  std::string save(std::string_view text, std::string_view requestedName);
  // Imports `.cube` files and `.zip` archives of them.
  ImportResult importFiles(const std::vector<std::filesystem::path>& files);
  // The new name, or nothing when the rename is refused or fails.
  std::optional<std::string> rename(std::string_view oldName, std::string_view requestedName);
  // Removes a user LUT; built-in LUTs and unknown names are left alone.
  void deleteLUT(std::string_view name);

 private:
  LUTLibrary() = default;

  // Which file a cached table was read from; a replaced or touched file no longer matches.
  struct FileStamp {
    std::filesystem::path path;
    base::FileIdentity identity;
    bool operator==(const FileStamp&) const = default;
  };
  struct CacheEntry {
    Table table;
    FileStamp stamp;
  };
  static std::optional<FileStamp> stampOf(const std::filesystem::path& path);
  void forget(std::string_view name);

  std::mutex lock_;  // guards cache_ only; a leaf lock
  std::map<std::string, CacheEntry, std::less<>> cache_;
};

}  // namespace tavelin
