// The snapshot mode's pieces that need no window: its launch arguments, the chrome of its
// stills, the names of its files, and the whole run's steps on the studio's main thread.
#pragma once

#include <filesystem>
#include <functional>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "model/Param.h"
#include "render/Chrome.h"
#include "studio/LaunchArguments.h"

namespace tavelin {

class Studio;

// The still's size in points and the scale of its bitmap (2800 × 1720 pixels).
inline constexpr double kSnapshotWidth = 1400;
inline constexpr double kSnapshotHeight = 860;
inline constexpr double kSnapshotScale = 2;

// "-snapshot": the output folder, as written ("tmp" is resolved by snapshotFolder).
std::optional<std::string> snapshotDirectoryArgument(const LaunchArguments& args);
// "-snapshotLooks" split at every comma, else {"natural"}.
std::vector<std::string> snapshotLooksArgument(const LaunchArguments& args);
// "-snapshotGroup" as a panel tab; an unknown value counts as absent.
std::optional<ParamGroup> snapshotGroupArgument(const LaunchArguments& args);
// "-snapshotPrefix", else "mac".
std::string snapshotPrefixArgument(const LaunchArguments& args);

// The chrome of every still: the stage's own, with the side panel's band when it is open.
Chrome snapshotChrome(bool panelOpen);
// The folder the files go to: "tmp" is the system's temporary folder.
std::filesystem::path snapshotFolder(const std::string& argument);

// The files of one run. A name is the prefix, "-", the look name and ".png", with every "/" and
// " " of both turned into "-", so no name leaves the folder; a name that an earlier look of the
// run already took gets "-2", "-3", ... so two looks never share a file.
class SnapshotNames {
 public:
  explicit SnapshotNames(std::string prefix) : prefix_(std::move(prefix)) {}
  std::string next(const std::string& lookName);

 private:
  std::string prefix_;
  std::set<std::string> taken_;
};

// What the run needs of the window side: the still of the stage as a PNG file.
struct SnapshotStage {
  std::function<void()> boot;                // the camera's start, for "-snapshotLive"
  std::function<void()> startVirtualCamera;  // the client, started on the studio's frame holder
  // Renders the stage (its panel open or not, showing `group`) holding the studio's snapFrame
  // and writes it to `path`; an empty result is success, else what went wrong.
  std::function<std::optional<std::string>(const std::filesystem::path& path, bool panelOpen, ParamGroup group)>
      write;
  // Ends the program with the run's exit status.
  std::function<void(int status)> quit;
};

// The whole run, started on the main thread: looks selected in turn, each one's still written,
// then the program ends (status 1 when a look was unknown or a file could not be written).
void runSnapshotMode(Studio& studio, const std::string& folder, SnapshotStage stage);

}  // namespace tavelin
