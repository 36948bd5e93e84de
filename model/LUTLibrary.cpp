// The LUT store: `.cube` parsing, the name lists, the file-checked cache, apply, save and import.
#include "model/LUTLibrary.h"

#include <algorithm>
#include <cmath>
#include <map>
#include <mutex>
#include <set>
#include <system_error>

#include "model/ZipReader.h"
#include "platform/base/Files.h"
#include "platform/base/Resources.h"
#include "platform/base/Text.h"
#include "platform/gfx/Filters.h"
#include "platform/gfx/KernelLibrary.h"

namespace tavelin {

namespace fs = std::filesystem;

namespace {

// Reserving for a declared size is only a hint; a text cannot make us reserve more than this.
constexpr int64_t kReserveCapFloats = int64_t{65} * 65 * 65 * 4;

// --- files -----------------------------------------------------------------------------------

bool isPlainName(std::string_view name) {
  return name.find('/') == std::string_view::npos && name.find('\0') == std::string_view::npos;
}

fs::path fileOf(const fs::path& folder, std::string_view name) {
  return folder / fs::path(std::string(name) + ".cube");
}

// The LUT files of a folder by name, in name order: regular files (or links to them) named
// <name>.cube, the extension in any case where `anyCase` (files copied in by hand). Of several
// spellings of one name, ".cube" itself wins, else the first in byte order.
std::map<std::string, fs::path> cubeFilesIn(const fs::path& folder, bool anyCase) {
  std::map<std::string, fs::path> files;
  std::error_code ec;
  fs::directory_iterator it(folder, ec);
  if (ec) return files;
  for (; it != fs::directory_iterator(); it.increment(ec)) {
    if (ec) return {};
    const fs::path& p = it->path();
    const std::string ext = p.extension().string();
    if (!(anyCase ? base::asciiLowercased(ext) == ".cube" : ext == ".cube")) continue;
    std::error_code typeError;
    if (!it->is_regular_file(typeError)) continue;
    auto [at, added] = files.try_emplace(p.stem().string(), p);
    if (!added && at->second.extension() != ".cube" && (ext == ".cube" || p < at->second)) at->second = p;
  }
  return files;
}

std::vector<std::string> namesOf(const std::map<std::string, fs::path>& files) {
  std::vector<std::string> names;
  names.reserve(files.size());
  for (const auto& [name, path] : files) names.push_back(name);
  return names;
}

// Every spelling of a user LUT's file: <name>.cube with its extension in any case.
std::vector<fs::path> spellingsOf(const fs::path& folder, std::string_view name) {
  std::vector<fs::path> found;
  std::error_code ec;
  fs::directory_iterator it(folder, ec);
  for (; !ec && it != fs::directory_iterator(); it.increment(ec)) {
    const fs::path& p = it->path();
    if (p.stem().string() == name && base::asciiLowercased(p.extension().string()) == ".cube") found.push_back(p);
  }
  return found;
}

// The user file of a name: <name>.cube, else the same name with the extension in another case.
std::optional<fs::path> userFileOf(const fs::path& folder, std::string_view name) {
  std::error_code ec;
  if (fs::path exact = fileOf(folder, name); fs::is_regular_file(exact, ec)) return exact;
  const std::map<std::string, fs::path> files = cubeFilesIn(folder, true);
  if (auto it = files.find(std::string(name)); it != files.end()) return it->second;
  return std::nullopt;
}

// The table of a LUT file: UTF-8 text (a leading byte-order mark aside) that parses.
std::optional<LUTLibrary::Table> tableOfFile(const fs::path& path, base::FileIdentity* read) {
  std::error_code ec;
  const std::optional<std::string> bytes = base::readFile(path, ec, read);
  if (!bytes || !base::isValidUTF8(*bytes)) return std::nullopt;
  return LUTLibrary::parse(base::utf8OrLatin1(*bytes));
}

// Whether a listed file would load, remembered per version of the file so that a listing parses
// each file once. The lock is a leaf, held only around the map.
bool loads(const fs::path& file) {
  static std::mutex lock;
  static std::map<fs::path, std::pair<base::FileIdentity, bool>> known;
  const std::optional<base::FileIdentity> current = base::fileIdentity(file);
  if (!current) return false;
  {
    std::lock_guard<std::mutex> guard(lock);
    if (auto it = known.find(file); it != known.end() && it->second.first == *current) return it->second.second;
  }
  base::FileIdentity read;
  const bool ok = tableOfFile(file, &read).has_value();
  std::lock_guard<std::mutex> guard(lock);
  known.insert_or_assign(file, std::pair{read, ok});
  return ok;
}

}  // namespace

// --- parse -----------------------------------------------------------------------------------

std::optional<LUTLibrary::Table> LUTLibrary::parse(std::string_view text) {
  int64_t size = 0;
  std::vector<float> minimum{0, 0, 0}, maximum{1, 1, 1};
  auto data = std::make_shared<std::vector<float>>();
  std::vector<std::string_view> tokens;

  auto handleLine = [&](std::string_view raw) -> bool {  // false: the text is invalid
    const std::string_view line = base::trimmed(raw, base::isBlank);
    if (line.empty() || line.starts_with("#") || line.starts_with("TITLE")) return true;
    tokens.clear();
    for (size_t i = 0; i < line.size();) {
      while (i < line.size() && (line[i] == ' ' || line[i] == '\t')) ++i;
      size_t j = i;
      while (j < line.size() && line[j] != ' ' && line[j] != '\t') ++j;
      if (j > i) tokens.push_back(line.substr(i, j - i));
      i = j;
    }
    const std::string_view key = tokens[0];
    if (key == "LUT_3D_SIZE") {
      if (tokens.size() < 2) return false;
      size = base::parseInteger(tokens[1]).value_or(0);
      int64_t count = 0;
      if (__builtin_mul_overflow(size, size, &count) || __builtin_mul_overflow(count, size, &count) ||
          __builtin_mul_overflow(count, int64_t{4}, &count)) {
        return false;
      }
      if (count > 0) data->reserve(static_cast<size_t>(std::min(count, kReserveCapFloats)));
    } else if (key == "DOMAIN_MIN" || key == "DOMAIN_MAX") {
      std::vector<float>& bound = key == "DOMAIN_MIN" ? minimum : maximum;
      bound.clear();
      for (size_t k = 1; k < tokens.size(); ++k) {
        if (auto v = base::parseFloat(tokens[k])) bound.push_back(*v);
      }
    } else if (key == "LUT_1D_SIZE") {
      return false;
    } else if (tokens.size() >= 3) {
      float c[3];
      for (int k = 0; k < 3; ++k) {
        auto v = base::parseFloat(tokens[k]);
        if (!v) return true;
        c[k] = *v;
      }
      if (minimum.size() == 3 && maximum.size() == 3) {
        for (int k = 0; k < 3; ++k) {
          if (maximum[k] != minimum[k]) c[k] = (c[k] - minimum[k]) / (maximum[k] - minimum[k]);
        }
      }
      // NaN or infinity in a row (as read, or after the domain) makes no usable table.
      if (!std::isfinite(c[0]) || !std::isfinite(c[1]) || !std::isfinite(c[2])) return false;
      data->insert(data->end(), {c[0], c[1], c[2], 1.0f});
    }
    return true;
  };

  // Lines end at LF, VT, FF, CR (CR LF is one end), NEL, LS and PS.
  size_t start = 0, i = 0;
  while (i < text.size()) {
    const auto b = static_cast<unsigned char>(text[i]);
    size_t endLength = 0;
    if (b >= 0x0A && b <= 0x0D) {
      endLength = (b == 0x0D && i + 1 < text.size() && text[i + 1] == '\n') ? 2 : 1;
    } else if (b == 0xC2 && i + 1 < text.size() && static_cast<unsigned char>(text[i + 1]) == 0x85) {
      endLength = 2;
    } else if (b == 0xE2 && i + 2 < text.size() && static_cast<unsigned char>(text[i + 1]) == 0x80 &&
               (static_cast<unsigned char>(text[i + 2]) == 0xA8 || static_cast<unsigned char>(text[i + 2]) == 0xA9)) {
      endLength = 3;
    }
    if (endLength == 0) {
      ++i;
      continue;
    }
    if (i > start && !handleLine(text.substr(start, i - start))) return std::nullopt;
    i += endLength;
    start = i;
  }
  if (start < text.size() && !handleLine(text.substr(start))) return std::nullopt;

  if (size < 2) return std::nullopt;
  if (static_cast<int64_t>(data->size()) != size * size * size * 4) return std::nullopt;
  data->shrink_to_fit();
  return Table{size, std::move(data)};
}

// --- names -----------------------------------------------------------------------------------

LUTLibrary& LUTLibrary::shared() {
  static LUTLibrary* const library = new LUTLibrary();
  return *library;
}

// Follows the application-support folder (tests give each case a home of its own); the folder
// is made once per place.
fs::path LUTLibrary::userFolder() {
  static std::mutex lock;  // a leaf
  static fs::path made;
  fs::path f = base::applicationSupportDirectory() / "LUTs";
  std::lock_guard<std::mutex> guard(lock);
  if (f != made) {
    std::error_code ec;
    fs::create_directories(f, ec);
    if (!ec) made = f;
  }
  return f;
}

std::vector<std::string> LUTLibrary::builtInNames() { return namesOf(cubeFilesIn(base::resourceDirectory(), false)); }

// Only what loads is listed: a name that is UTF-8 (a look file must be able to hold it), a regular
// file, and a text that parses.
std::vector<std::string> LUTLibrary::userNames() {
  std::vector<std::string> names;
  for (const auto& [name, file] : cubeFilesIn(userFolder(), true))
    if (base::isValidUTF8(name) && loads(file)) names.push_back(name);
  return names;
}

std::vector<std::string> LUTLibrary::allNames() {
  std::vector<std::string> names = builtInNames();
  const std::set<std::string> builtIn(names.begin(), names.end());
  for (auto& n : userNames()) {
    if (!builtIn.count(n)) names.push_back(std::move(n));
  }
  return names;
}

bool LUTLibrary::userExists(std::string_view name) {
  return isPlainName(name) && userFileOf(userFolder(), name).has_value();
}

std::optional<fs::path> LUTLibrary::url(std::string_view name) {
  if (!isPlainName(name)) return std::nullopt;
  if (std::optional<fs::path> user = userFileOf(userFolder(), name)) return user;
  return base::resourcePath(std::string(name) + ".cube");
}

std::string LUTLibrary::sanitizedName(std::string_view requested) {
  // A file name from a folder in another encoding is read as Latin-1: a LUT's name is always UTF-8.
  std::string name = base::lowercased(base::utf8OrLatin1(requested));
  for (char& c : name) {
    if (c == '/' || c == ':') c = '-';
    else if (c == '_') c = ' ';
  }
  return std::string(base::trimmed(name, base::isBlankOrNewline));
}

// --- cache -----------------------------------------------------------------------------------

std::optional<LUTLibrary::FileStamp> LUTLibrary::stampOf(const fs::path& path) {
  const std::optional<base::FileIdentity> identity = base::fileIdentity(path);
  if (!identity) return std::nullopt;
  return FileStamp{path, *identity};
}

void LUTLibrary::forget(std::string_view name) {
  std::lock_guard<std::mutex> guard(lock_);
  if (auto it = cache_.find(name); it != cache_.end()) cache_.erase(it);
}

std::optional<LUTLibrary::Table> LUTLibrary::load(std::string_view name) {
  const auto path = url(name);
  if (!path) return std::nullopt;
  const auto current = stampOf(*path);
  if (!current) return std::nullopt;
  {
    std::lock_guard<std::mutex> guard(lock_);
    if (auto it = cache_.find(name); it != cache_.end() && it->second.stamp == *current) {
      return it->second.table;
    }
  }
  // Read and parse outside the lock; the stamp is of the file actually read.
  base::FileIdentity read;
  auto table = tableOfFile(*path, &read);
  if (!table) return std::nullopt;
  std::lock_guard<std::mutex> guard(lock_);
  cache_.insert_or_assign(std::string(name), CacheEntry{*table, FileStamp{*path, read}});
  return table;
}

// --- apply -----------------------------------------------------------------------------------

gfx::Image LUTLibrary::apply(std::string_view name, const gfx::Image& picture, double amount) {
  if (!(amount > 0)) return picture;
  const auto table = load(name);
  return table ? apply(*table, picture, amount) : picture;
}

gfx::Image LUTLibrary::apply(const Table& table, const gfx::Image& picture, double amount) {
  if (!(amount > 0)) return picture;
  const gfx::Rect extent = picture.extent();
  auto cube = gfx::colorCubeWithColorSpace(picture, static_cast<int>(table.size), table.data);
  if (!cube) return picture;
  const gfx::Image graded = cube->cropped(extent);
  if (amount >= 1) return graded;
  return gfx::dissolve(graded, picture, amount).cropped(extent);
}

// --- save, import, rename, delete ------------------------------------------------------------

namespace {

bool contains(const std::vector<std::string>& names, std::string_view name) {
  return std::find(names.begin(), names.end(), name) != names.end();
}

// A requested name cleaned, or "lut" when nothing is left of it.
std::string cleanedName(std::string_view requested) {
  std::string name = LUTLibrary::sanitizedName(requested);
  return name.empty() ? std::string("lut") : name;
}

}  // namespace

std::string LUTLibrary::save(std::string_view text, std::string_view requestedName) {
  if (!parse(text)) throw std::system_error(make_error_code(FileReadError::corruptFile));
  std::string name = cleanedName(requestedName);
  if (contains(builtInNames(), name)) name += " 2";
  if (!isPlainName(name)) throw std::system_error(make_error_code(FileReadError::invalidName));
  const fs::path folder = userFolder();
  const fs::path target = fileOf(folder, name);
  if (const std::error_code ec = base::writeFileAtomically(target, text)) throw std::system_error(ec, target.string());
  // The LUT replaces every file of its name, whatever the case of its extension.
  std::error_code ignored;
  for (const fs::path& other : spellingsOf(folder, name))
    if (other != target) fs::remove(other, ignored);
  forget(name);
  return name;
}

LUTLibrary::ImportResult LUTLibrary::importFiles(const std::vector<fs::path>& files) {
  ImportResult result;
  const std::vector<std::string> builtIn = builtInNames();
  auto saveOne = [&](std::string_view text, std::string_view requested) {
    // Files of one name in one import (two folders of a pack) are each a LUT of their own: a name
    // this import has stored already, or a built-in's, takes the next free "name 2", "name 3", ...
    const std::string cleaned = cleanedName(requested);
    std::string name = cleaned;
    for (int n = 2; contains(builtIn, name) || contains(result.names, name); ++n) name = cleaned + " " + std::to_string(n);
    try {
      result.names.push_back(save(text, name));
    } catch (const std::exception&) {
      ++result.failures;
    }
  };
  for (const fs::path& file : files) {
    if (base::asciiLowercased(file.extension().string()) == ".zip") {
      std::vector<ZipReader::Entry> entries;
      try {
        entries = ZipReader::entries(file);
      } catch (const std::exception&) {
        ++result.failures;
        continue;
      }
      for (const ZipReader::Entry& e : entries) {
        const size_t slash = e.name.rfind('/');
        const std::string_view last =
            slash == std::string::npos ? std::string_view(e.name) : std::string_view(e.name).substr(slash + 1);
        if (!base::asciiLowercased(last).ends_with(".cube")) continue;
        if (e.name.starts_with("__MACOSX") || last.starts_with("._")) continue;
        if (e.error) {
          ++result.failures;
          continue;
        }
        const std::string text =
            base::utf8OrLatin1(std::string_view(reinterpret_cast<const char*>(e.data.data()), e.data.size()));
        saveOne(text, fs::path(std::string(last)).stem().string());
      }
    } else {
      std::error_code ec;
      const auto bytes = base::readFile(file, ec);
      if (!bytes) {
        ++result.failures;
        continue;
      }
      saveOne(base::utf8OrLatin1(*bytes), file.stem().string());
    }
  }
  return result;
}

std::optional<std::string> LUTLibrary::rename(std::string_view oldName, std::string_view requestedName) {
  const std::string newName = sanitizedName(requestedName);
  if (!userExists(oldName) || newName.empty() || newName == oldName || !isPlainName(newName)) {
    return std::nullopt;
  }
  const auto all = allNames();
  if (std::find(all.begin(), all.end(), newName) != all.end()) return std::nullopt;
  const fs::path folder = userFolder();
  const std::optional<fs::path> file = userFileOf(folder, oldName);
  if (!file || base::moveWithoutReplacing(*file, fileOf(folder, newName))) return std::nullopt;
  forget(oldName);
  forget(newName);
  return newName;
}

void LUTLibrary::deleteLUT(std::string_view name) {
  if (!userExists(name)) return;
  std::error_code ec;
  for (const fs::path& file : spellingsOf(userFolder(), name)) fs::remove(file, ec);
  forget(name);
}

}  // namespace tavelin
