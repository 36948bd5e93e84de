// The LUT store: `.cube` parsing, the name lists, the file-checked cache, apply, save and import.
#include "model/LUTLibrary.h"

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <limits>
#include <cstdio>
#include <set>
#include <system_error>

#include <fcntl.h>
#include <locale.h>
#include <sys/stat.h>
#include <unistd.h>
#include <wctype.h>

#include "model/ZipReader.h"
#include "platform/base/Resources.h"
#include "platform/gfx/Filters.h"
#include "platform/gfx/KernelLibrary.h"

namespace tavelin {

namespace fs = std::filesystem;

namespace {

// --- UTF-8 -----------------------------------------------------------------------------------

// The code point starting at s[i] and its length; a stray byte counts as itself, one byte long.
std::pair<char32_t, size_t> decodeAt(std::string_view s, size_t i) {
  const auto b = static_cast<unsigned char>(s[i]);
  size_t len = b < 0x80 ? 1 : (b >> 5) == 0x6 ? 2 : (b >> 4) == 0xE ? 3 : (b >> 3) == 0x1E ? 4 : 0;
  if (len <= 1 || i + len > s.size()) return {b, 1};
  char32_t cp = b & (0x7F >> len);
  for (size_t k = 1; k < len; ++k) {
    const auto c = static_cast<unsigned char>(s[i + k]);
    if ((c & 0xC0) != 0x80) return {b, 1};
    cp = (cp << 6) | (c & 0x3F);
  }
  return {cp, len};
}

void appendUTF8(std::string& out, char32_t cp) {
  if (cp < 0x80) {
    out.push_back(static_cast<char>(cp));
  } else if (cp < 0x800) {
    out.push_back(static_cast<char>(0xC0 | (cp >> 6)));
    out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
  } else if (cp < 0x10000) {
    out.push_back(static_cast<char>(0xE0 | (cp >> 12)));
    out.push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
  } else {
    out.push_back(static_cast<char>(0xF0 | (cp >> 18)));
    out.push_back(static_cast<char>(0x80 | ((cp >> 12) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
  }
}

bool isValidUTF8(std::string_view s) {
  size_t i = 0;
  while (i < s.size()) {
    const auto b = static_cast<unsigned char>(s[i]);
    if (b < 0x80) {
      ++i;
      continue;
    }
    size_t len = 0;
    unsigned char lo = 0x80, hi = 0xBF;
    if (b >= 0xC2 && b <= 0xDF) len = 2;
    else if (b >= 0xE0 && b <= 0xEF) len = 3, lo = b == 0xE0 ? 0xA0 : 0x80, hi = b == 0xED ? 0x9F : 0xBF;
    else if (b >= 0xF0 && b <= 0xF4) len = 4, lo = b == 0xF0 ? 0x90 : 0x80, hi = b == 0xF4 ? 0x8F : 0xBF;
    else return false;
    if (i + len > s.size()) return false;
    for (size_t k = 1; k < len; ++k) {
      const auto c = static_cast<unsigned char>(s[i + k]);
      if (c < (k == 1 ? lo : 0x80) || c > (k == 1 ? hi : 0xBF)) return false;
    }
    i += len;
  }
  return true;
}

// Text of a file's bytes: UTF-8 (less a leading byte-order mark), else ISO Latin-1.
std::string decodeText(std::string_view bytes) {
  if (isValidUTF8(bytes)) {
    if (bytes.starts_with("\xEF\xBB\xBF")) bytes.remove_prefix(3);
    return std::string(bytes);
  }
  std::string out;
  out.reserve(bytes.size() + bytes.size() / 8);
  for (char c : bytes) appendUTF8(out, static_cast<unsigned char>(c));
  return out;
}

// Space separators (Unicode Zs) and tab.
bool isBlank(char32_t c) {
  return c == ' ' || c == '\t' || c == 0xA0 || c == 0x1680 || (c >= 0x2000 && c <= 0x200A) ||
         c == 0x202F || c == 0x205F || c == 0x3000;
}
bool isNewline(char32_t c) {
  return (c >= 0x0A && c <= 0x0D) || c == 0x85 || c == 0x2028 || c == 0x2029;
}

template <class Pred>
std::string_view trimmed(std::string_view s, Pred pred) {
  size_t b = 0;
  while (b < s.size()) {
    auto [cp, len] = decodeAt(s, b);
    if (!pred(cp)) break;
    b += len;
  }
  size_t e = s.size();
  while (e > b) {
    size_t start = e - 1;
    while (start > b && (static_cast<unsigned char>(s[start]) & 0xC0) == 0x80 && e - start < 4) --start;
    auto [cp, len] = decodeAt(s, start);
    if (start + len != e) {  // not a whole code point: a stray byte
      cp = static_cast<unsigned char>(s[e - 1]);
      start = e - 1;
    }
    if (!pred(cp)) break;
    e = start;
  }
  return s.substr(b, e - b);
}

std::string lowercased(std::string_view s) {
  static const locale_t utf8 = newlocale(LC_CTYPE_MASK, "C.UTF-8", static_cast<locale_t>(nullptr));
  std::string out;
  out.reserve(s.size());
  for (size_t i = 0; i < s.size();) {
    auto [cp, len] = decodeAt(s, i);
    if (len == 1 && cp >= 0x80) {
      out.push_back(s[i]);  // a stray byte stays as it is
    } else if (cp < 0x80) {
      out.push_back(static_cast<char>(cp >= 'A' && cp <= 'Z' ? cp + 32 : cp));
    } else {
      appendUTF8(out, utf8 ? static_cast<char32_t>(towlower_l(static_cast<wint_t>(cp), utf8)) : cp);
    }
    i += len;
  }
  return out;
}

std::string asciiLower(std::string_view s) {
  std::string out(s);
  for (char& c : out) c = (c >= 'A' && c <= 'Z') ? static_cast<char>(c + 32) : c;
  return out;
}

// --- numbers ---------------------------------------------------------------------------------

// A whole token as a 32-bit float: decimal or hexadecimal, an optional sign, inf and nan;
// values beyond the float range become infinity or zero.
std::optional<float> toFloat(std::string_view t) {
  bool negative = false;
  if (!t.empty() && (t[0] == '+' || t[0] == '-')) {
    negative = t[0] == '-';
    t.remove_prefix(1);
  }
  if (t.empty() || t[0] == '+' || t[0] == '-') return std::nullopt;
  auto format = std::chars_format::general;
  if (t.size() > 2 && t[0] == '0' && (t[1] == 'x' || t[1] == 'X')) {
    format = std::chars_format::hex;
    t.remove_prefix(2);
  }
  float v = 0;
  auto [ptr, ec] = std::from_chars(t.data(), t.data() + t.size(), v, format);
  if (ptr != t.data() + t.size()) return std::nullopt;
  if (ec == std::errc::result_out_of_range) {
    double d = 0;
    auto [dp, dec] = std::from_chars(t.data(), t.data() + t.size(), d, format);
    if (dp != t.data() + t.size()) return std::nullopt;
    if (dec == std::errc()) {
      v = static_cast<float>(d);
    } else {
      const size_t e = t.find_last_of(format == std::chars_format::hex ? "pP" : "eE");
      const bool tiny = e != std::string_view::npos && e + 1 < t.size() && t[e + 1] == '-';
      v = tiny ? 0.0f : std::numeric_limits<float>::infinity();
    }
  } else if (ec != std::errc()) {
    return std::nullopt;
  }
  return negative ? -v : v;
}

std::optional<int64_t> toInteger(std::string_view t) {
  if (t.size() > 1 && t[0] == '+' && t[1] != '-') t.remove_prefix(1);
  int64_t v = 0;
  auto [ptr, ec] = std::from_chars(t.data(), t.data() + t.size(), v);
  if (ec != std::errc() || ptr != t.data() + t.size() || t.empty()) return std::nullopt;
  return v;
}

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
    if (anyCase ? asciiLower(ext) == ".cube" : ext == ".cube") names.push_back(p.stem().string());
  }
  std::sort(names.begin(), names.end());
  return names;
}

std::optional<std::string> readFile(const fs::path& path, struct stat* st = nullptr) {
  int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return std::nullopt;
  struct stat local {};
  if (::fstat(fd, &local) != 0) {
    ::close(fd);
    return std::nullopt;
  }
  if (st) *st = local;
  std::string bytes;
  char buf[1 << 16];
  for (;;) {
    ssize_t r = ::read(fd, buf, sizeof buf);
    if (r < 0 && errno == EINTR) continue;
    if (r < 0) {
      ::close(fd);
      return std::nullopt;
    }
    if (r == 0) break;
    bytes.append(buf, static_cast<size_t>(r));
  }
  ::close(fd);
  return bytes;
}

[[noreturn]] void throwErrno(const fs::path& path) {
  throw std::system_error(errno, std::generic_category(), path.string());
}

// Writes `text` beside `target` and renames it into place: a failure leaves the old file whole.
void writeAtomically(const fs::path& target, std::string_view text) {
  std::string tmpl = (target.parent_path() / ".lut-XXXXXX").string();
  int fd = ::mkstemp(tmpl.data());
  if (fd < 0) throwErrno(target);
  auto fail = [&]() {
    const int err = errno;
    ::close(fd);
    ::unlink(tmpl.c_str());
    errno = err;
    throwErrno(target);
  };
  ::fchmod(fd, 0644);
  for (size_t done = 0; done < text.size();) {
    ssize_t w = ::write(fd, text.data() + done, text.size() - done);
    if (w < 0 && errno == EINTR) continue;
    if (w <= 0) fail();
    done += static_cast<size_t>(w);
  }
  if (::fsync(fd) != 0) fail();
  if (::close(fd) != 0) {
    const int err = errno;
    ::unlink(tmpl.c_str());
    errno = err;
    throwErrno(target);
  }
  if (::rename(tmpl.c_str(), target.c_str()) != 0) {
    const int err = errno;
    ::unlink(tmpl.c_str());
    errno = err;
    throwErrno(target);
  }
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
    const std::string_view line = trimmed(raw, isBlank);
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
      size = toInteger(tokens[1]).value_or(0);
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
        if (auto v = toFloat(tokens[k])) bound.push_back(*v);
      }
    } else if (key == "LUT_1D_SIZE") {
      return false;
    } else if (tokens.size() >= 3) {
      float c[3];
      for (int k = 0; k < 3; ++k) {
        auto v = toFloat(tokens[k]);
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
  std::string name = lowercased(requested);
  for (char& c : name) {
    if (c == '/' || c == ':') c = '-';
    else if (c == '_') c = ' ';
  }
  return std::string(trimmed(name, [](char32_t c) { return isBlank(c) || isNewline(c); }));
}

// --- cache -----------------------------------------------------------------------------------

std::optional<LUTLibrary::FileStamp> LUTLibrary::stampOf(const fs::path& path) {
  struct stat st {};
  if (::stat(path.c_str(), &st) != 0) return std::nullopt;
  return FileStamp{path, static_cast<uint64_t>(st.st_dev), static_cast<uint64_t>(st.st_ino),
                   static_cast<uint64_t>(st.st_size),
                   int64_t{st.st_mtim.tv_sec} * 1000000000 + st.st_mtim.tv_nsec};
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
  struct stat st {};
  const auto bytes = readFile(*path, &st);
  if (!bytes || !isValidUTF8(*bytes)) return std::nullopt;
  auto table = parse(decodeText(*bytes));
  if (!table) return std::nullopt;
  FileStamp stamp{*path, static_cast<uint64_t>(st.st_dev), static_cast<uint64_t>(st.st_ino),
                  static_cast<uint64_t>(st.st_size),
                  int64_t{st.st_mtim.tv_sec} * 1000000000 + st.st_mtim.tv_nsec};
  std::lock_guard<std::mutex> guard(lock_);
  cache_.insert_or_assign(std::string(name), CacheEntry{*table, std::move(stamp)});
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
  writeAtomically(fileOf(userFolder(), name), text);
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
    if (asciiLower(file.extension().string()) == ".zip") {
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
        if (!asciiLower(last).ends_with(".cube")) continue;
        if (e.name.starts_with("__MACOSX") || last.starts_with("._")) continue;
        if (e.error) {
          ++result.failures;
          continue;
        }
        const std::string text =
            decodeText(std::string_view(reinterpret_cast<const char*>(e.data.data()), e.data.size()));
        saveOne(text, fs::path(std::string(last)).stem().string());
      }
    } else {
      const auto bytes = readFile(file);
      if (!bytes) {
        ++result.failures;
        continue;
      }
      saveOne(decodeText(*bytes), file.stem().string());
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
