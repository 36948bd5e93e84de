// The launch arguments the application model reads, and the values of its flags in the forms
// the start-up uses. A flag matches exactly (case matters); a value-taking flag takes the element
// after its first occurrence and counts as absent when it stands last.
#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace tavelin {

class LaunchArguments {
 public:
  // The list as the system gives it, the program path first.
  explicit LaunchArguments(std::vector<std::string> list);

  const std::vector<std::string>& list() const { return list_; }
  bool has(std::string_view flag) const;
  std::optional<std::string> value(std::string_view flag) const;

  // "-importLUT": its comma-separated pieces as paths, relative ones against the current folder.
  std::optional<std::vector<std::filesystem::path>> importLUT() const;
  // "-renameLUT": the old and the new name when the value splits at "=" into exactly two pieces.
  std::optional<std::pair<std::string, std::string>> renameLUT() const;
  // "-stackLooks": the comma-separated look names, as written.
  std::optional<std::vector<std::string>> stackLooks() const;
  // "-focus": the two numbers of the value, when exactly two of its ":"-separated pieces are
  // finite decimal numbers.
  std::optional<std::pair<double, double>> focus() const;
  // "-track": 0 for "NO", else 1; "-faces": 1 for "todas", else 0.
  std::optional<double> track() const;
  std::optional<double> faces() const;
  // True when the test source must feed the picture whatever the camera permission says, or
  // when the snapshot mode renders without a camera.
  bool wantsTestSource(bool cameraAuthorized) const;

 private:
  std::vector<std::string> list_;
};

// Splits at every `separator`; empty pieces are kept.
std::vector<std::string> splitAll(std::string_view text, char separator);

}  // namespace tavelin
