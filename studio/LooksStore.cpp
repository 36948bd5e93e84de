// Reading, setting aside and atomically rewriting looks.json.
#include "studio/LooksStore.h"

#include "model/LookCoding.h"
#include "platform/base/Files.h"
#include "platform/base/Resources.h"

namespace tavelin {

namespace fs = std::filesystem;

namespace {

// Loads and saves all looks as one text and protects a file it could not use. read() notes in
// unusable_ that the file exists but could not be read or decoded; write() then has
// moveUnusableAside() rename it first, and gives up if that fails. Since only read() sets the
// flag, it has to run before the first write() for the protection to work.
fs::path defaultStoreURL() {
  const fs::path folder = base::applicationSupportDirectory();
  std::error_code ignored;
  fs::create_directories(folder, ignored);
  return folder / "looks.json";
}

}  // namespace

LooksStore::LooksStore(Console console) : LooksStore(defaultStoreURL(), std::move(console)) {}

LooksStore::LooksStore(fs::path file, Console console) : url_(std::move(file)), console_(std::move(console)) {}

std::vector<Look> LooksStore::read() {
  unusable_ = false;
  std::error_code ec;
  const std::optional<std::string> text = base::readFile(url_, ec);
  if (!text) {
    // A missing file is a first run; anything else is a file that must be kept.
    unusable_ = ec != std::errc::no_such_file_or_directory;
    return {};
  }
  try {
    return decodeLooks(*text);
  } catch (const std::exception&) {
    unusable_ = true;
    return {};
  }
}

bool LooksStore::moveUnusableAside() {
  std::error_code ec;
  // The suffix follows the full file name: "looks.json.invalido", then "looks.json.invalido-2", up
  // to "-999". If all are taken, the loop ends with file_exists in `ec`, and that is what the
  // console line reports.
  for (int n = 1; n < 1000; ++n) {
    fs::path aside = url_;
    aside += n == 1 ? std::string(".invalido") : ".invalido-" + std::to_string(n);
    ec = base::moveWithoutReplacing(url_, aside);
    if (!ec) {
      setAside_ = aside;
      unusable_ = false;
      console_("tavelin: looks.json no se pudo leer; se guarda aparte como " + aside.filename().string());
      return true;
    }
    if (ec == std::errc::no_such_file_or_directory) {  // gone meanwhile: nothing left to keep
      unusable_ = false;
      return true;
    }
    if (ec != std::errc::file_exists) break;
  }
  console_("tavelin: looks.json no se pudo leer ni apartar · " + ec.message() + "; no se escribe encima");
  return false;
}

bool LooksStore::write(std::span<const Look> looks) {
  std::string text;
  try {
    // Encoding comes before any change on disk, so looks that cannot be encoded leave even an
    // unusable file where it was.
    text = encodeLooks(looks);
  } catch (const std::exception& e) {
    console_(std::string("tavelin: looks.json no se pudo guardar · ") + e.what());
    return false;
  }
  // A successful move clears unusable_, so later writes go straight to the file.
  if (unusable_ && !moveUnusableAside()) return false;
  if (const std::error_code ec = base::writeFileAtomically(url_, text)) {
    console_("tavelin: looks.json no se pudo guardar · " + ec.message());
    return false;
  }
  return true;
}

}  // namespace tavelin
