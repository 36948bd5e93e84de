// Capture folders, dated names and the photo save.
#include "studio/Library.h"

#include <QDateTime>
#include <QStandardPaths>

#include <array>
#include <atomic>
#include <cerrno>
#include <cmath>

#include <fcntl.h>
#include <unistd.h>

#include "platform/base/Files.h"
#include "platform/gfx/Context.h"

namespace tavelin {

namespace fs = std::filesystem;

namespace {

// Finds the capture folders and gives each capture a dated name that is still free. savePhoto()
// encodes the picture, writes it to a part file and lets claimName() move that file to its final
// name; reserveMovie() runs the same search but claims a name by creating an empty file. Testing a
// name and taking it are left to one claim call, so captures finishing in the same second end up
// under different names.
struct CaptureFolder {
  std::string_view name;
  QStandardPaths::StandardLocation location;
};

// The desktop's own folders stand in for the home's Pictures and Movies.
constexpr std::array<CaptureFolder, 2> kCaptureFolders{{
    {"Pictures", QStandardPaths::PicturesLocation},
    {"Movies", QStandardPaths::MoviesLocation},
}};

// The search runs from the plain stem to the stem with " 1000"; after that claimName() gives
// nullopt and its error is still file_exists.
constexpr int kMaxNameTries = 1000;

// Tells apart the part files of one process, as the process id does between processes; atomic
// because photos may be saved on several threads at once.
std::atomic<uint64_t> partCount{0};

// Call it directly after the failed system call, before anything else can change errno.
std::error_code lastError() { return {errno, std::generic_category()}; }

}  // namespace

fs::path Library::folder(std::string_view name) {
  fs::path base;
  for (const CaptureFolder& f : kCaptureFolders)
    if (f.name == name) base = QStandardPaths::writableLocation(f.location).toStdString();
  // Reached for a name outside the table and when Qt has no location to offer: "Pictures" then
  // becomes a folder of that name in the home folder.
  if (base.empty()) base = fs::path(QStandardPaths::writableLocation(QStandardPaths::HomeLocation).toStdString()) / name;
  fs::path dir = base / "Tavelin";
  std::error_code ignored;
  fs::create_directories(dir, ignored);
  return dir;
}

std::string Library::stamp() {
  // The quotes keep Qt from reading the "a" of "at" as its AM/PM marker.
  return "Tavelin " + QDateTime::currentDateTime().toString(QStringLiteral("yyyy-MM-dd 'at' HH.mm.ss")).toStdString();
}

std::optional<fs::path> Library::claimName(const fs::path& folder, const std::string& stem, std::string_view ext,
                                           const std::function<std::error_code(const fs::path&)>& claim,
                                           std::error_code& error) {
  for (int n = 1; n <= kMaxNameTries; ++n) {
    const fs::path path = folder / (stem + (n == 1 ? std::string() : " " + std::to_string(n)) + std::string(ext));
    error = claim(path);
    if (!error) return path;
    // Only a taken name is worth another number; any other error would most likely repeat, so it
    // goes back to the caller at once.
    if (error != std::errc::file_exists) return std::nullopt;
  }
  return std::nullopt;
}

std::optional<fs::path> Library::reserveMovie(std::error_code& error) {
  return claimName(folder("Movies"), stamp(), ".mov", [](const fs::path& p) {
    // O_EXCL makes the open fail when the file exists, so the check and the creation cannot be
    // split by another process.
    const int fd = ::open(p.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0644);
    if (fd < 0) return lastError();
    ::close(fd);
    return std::error_code();
  }, error);
}

Library::Saved Library::savePhoto(const gfx::Image& picture) {
  const gfx::Rect e = picture.extent();
  std::optional<std::vector<uint8_t>> jpeg;
  if (!e.isEmpty() && !e.isInfinite())
    jpeg = gfx::Context::shared().encodeJPEG(
        picture, {std::floor(e.x), std::floor(e.y), std::trunc(e.width), std::trunc(e.height)}, kPhotoQuality);
  if (!jpeg || jpeg->empty()) return {"error al guardar", std::nullopt};

  const fs::path dir = folder("Pictures");
  // The whole photo goes to a hidden file first; only a complete one takes a capture's name.
  const fs::path part = dir / (".Tavelin-" + std::to_string(::getpid()) + "-" +
                               std::to_string(++partCount) + ".jpg.part");
  std::error_code ec = base::writeFileAtomically(part, *jpeg);
  if (ec) return {"error: " + ec.message(), std::nullopt};
  std::optional<fs::path> placed =
      claimName(dir, stamp(), ".jpg", [&](const fs::path& p) { return base::moveWithoutReplacing(part, p); }, ec);
  if (!placed) {
    // A separate code keeps the cause in `ec` for the message below while the part file is cleared
    // away.
    std::error_code ignored;
    fs::remove(part, ignored);
    return {"error: " + (ec ? ec.message() : std::string("sin nombre libre")), std::nullopt};
  }
  return {"foto en imágenes/tavelin", placed};
}

}  // namespace tavelin
