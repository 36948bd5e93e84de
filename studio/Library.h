// The capture folders and the placing of photos and movies in them: dated names that never
// replace an earlier capture, and the photo's JPEG save.
#pragma once

#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <system_error>

#include "platform/gfx/Image.h"

namespace tavelin {

class Library {
 public:
  Library() = delete;

  // The result of a save: the line shown and printed, and the file when one was written.
  struct Saved {
    std::string message;
    std::optional<std::filesystem::path> url;
  };

  // JPEG quality of photos.
  static constexpr int kPhotoQuality = 92;

  // The folder "Tavelin" in the user's pictures ("Pictures") or videos ("Movies") folder, created
  // on every call; a failure to create it is left for the write to report.
  static std::filesystem::path folder(std::string_view name);
  // "Tavelin " and the local date and time to the second: "Tavelin 2025-03-07 at 14.05.09".
  static std::string stamp();

  // Claims the first free name of `stem` + `ext`, `stem` " 2" + `ext`, " 3", … in `folder` through
  // `claim`, which fails with std::errc::file_exists when a name is taken. The path claimed, or
  // the first other error.
  static std::optional<std::filesystem::path> claimName(
      const std::filesystem::path& folder, const std::string& stem, std::string_view ext,
      const std::function<std::error_code(const std::filesystem::path&)>& claim, std::error_code& error);
  // An empty file under a name nobody uses yet, for a movie about to be written there.
  static std::optional<std::filesystem::path> reserveMovie(std::error_code& error);

  // Encodes the picture as JPEG and places it in the photo folder; any thread.
  static Saved savePhoto(const gfx::Image& picture);
};

}  // namespace tavelin
