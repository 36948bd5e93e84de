// The LUT store: `.cube` parsing, the name lists, the file-checked cache, apply, save and import.
#include "model/LUTLibrary.h"

#include <algorithm>
#include <cerrno>
#include <set>
#include <system_error>

#include <fcntl.h>
#include <unistd.h>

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

std::vector<std::string> cubeNamesIn(const fs::path& folder, bool anyCase) {
  std::vector<std::string> names;
  std::error_code ec;
  fs::directory_iterator it(folder, ec);
  if (ec) return names;
  for (; it != fs::directory_iterator(); it.increment(ec)) {
    if (ec) return {};
    const fs::path& p = it->path();
    const std::string ext = p.extension().string();
    if (anyCase ? base::asciiLowercased(ext) == ".cube" : ext == ".cube") names.push_back(p.stem().string());
  }
  std::sort(names.begin(), names.end());
  return names;
}

// Moves a file only when nothing is at the destination.
bool moveWithoutReplacing(const fs::path& from, const fs::path& to) {
  if (::renameat2(AT_FDCWD, from.c_str(), AT_FDCWD, to.c_str(), RENAME_NOREPLACE) == 0) return true;
  if (errno != EINVAL && errno != ENOSYS) return false;
  // Folders without the no-replace rename: a hard link fails when the name is taken.
  if (::link(from.c_str(), to.c_str()) != 0) return false;
  ::unlink(from.c_str());
  return true;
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

fs::path LUTLibrary::userFolder() {
  static const fs::path folder = [] {
    fs::path f = base::applicationSupportDirectory() / "LUTs";
    std::error_code ec;
    fs::create_directories(f, ec);
    return f;
  }();
  return folder;
}

std::vector<std::string> LUTLibrary::builtInNames() {
  return cubeNamesIn(base::resourceDirectory(), false);
}

std::vector<std::string> LUTLibrary::userNames() { return cubeNamesIn(userFolder(), true); }

std::vector<std::string> LUTLibrary::allNames() {
  std::vector<std::string> names = builtInNames();
  const std::set<std::string> builtIn(names.begin(), names.end());
  for (auto& n : userNames()) {
    if (!builtIn.count(n)) names.push_back(std::move(n));
  }
  return names;
}

bool LUTLibrary::userExists(std::string_view name) {
  if (!isPlainName(name)) return false;
  std::error_code ec;
  return fs::exists(fileOf(userFolder(), name), ec);
}

std::optional<fs::path> LUTLibrary::url(std::string_view name) {
  if (!isPlainName(name)) return std::nullopt;
  if (userExists(name)) return fileOf(userFolder(), name);
  return base::resourcePath(std::string(name) + ".cube");
}

std::string LUTLibrary::sanitizedName(std::string_view requested) {
  std::string name = base::lowercased(requested);
  for (char& c : name) {
    if (c == '/' || c == ':') c = '-';
    else if (c == '_') c = ' ';
  }
  return std::string(base::trimmed(name, base::isBlankOrNewline));
}

// --- cache -----------------------------------------------------------------------------------

namespace {

// The table of a LUT file: UTF-8 text (a leading byte-order mark aside) that parses.
std::optional<LUTLibrary::Table> tableOfFile(const fs::path& path, base::FileIdentity* read) {
  std::error_code ec;
  const std::optional<std::string> bytes = base::readFile(path, ec, read);
  if (!bytes || !base::isValidUTF8(*bytes)) return std::nullopt;
  return LUTLibrary::parse(base::utf8OrLatin1(*bytes));
}

}  // namespace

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

std::string LUTLibrary::save(std::string_view text, std::string_view requestedName) {
  if (!parse(text)) throw std::system_error(make_error_code(FileReadError::corruptFile));
  std::string name = sanitizedName(requestedName);
  if (name.empty()) name = "lut";
  const auto builtIn = builtInNames();
  if (std::find(builtIn.begin(), builtIn.end(), name) != builtIn.end()) name += " 2";
  if (!isPlainName(name)) throw std::system_error(make_error_code(FileReadError::invalidName));
  const fs::path target = fileOf(userFolder(), name);
  if (const std::error_code ec = base::writeFileAtomically(target, text)) throw std::system_error(ec, target.string());
  forget(name);
  return name;
}

LUTLibrary::ImportResult LUTLibrary::importFiles(const std::vector<fs::path>& files) {
  ImportResult result;
  std::set<std::string> stored;
  auto saveOne = [&](std::string_view text, std::string_view requested) {
    try {
      std::string name = save(text, requested);
      // A later file of the same name replaced the earlier one: one LUT, listed once.
      if (stored.insert(name).second) result.names.push_back(std::move(name));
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
  if (!moveWithoutReplacing(fileOf(folder, oldName), fileOf(folder, newName))) return std::nullopt;
  forget(oldName);
  forget(newName);
  return newName;
}

void LUTLibrary::deleteLUT(std::string_view name) {
  if (!userExists(name)) return;
  std::error_code ec;
  fs::remove(fileOf(userFolder(), name), ec);
  forget(name);
}

}  // namespace tavelin
