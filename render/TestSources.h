// The test sources: the still test photo and the looping test video, which give the looks a
// picture to work on when no camera is in use.
#pragma once

#include <filesystem>
#include <functional>
#include <span>
#include <stop_token>
#include <string>
#include <string_view>

#include "platform/gfx/Image.h"

namespace tavelin {

// The test photo, its extent at (0, 0): the file after the first "-testImage" of the launch
// arguments (nothing when that is the last argument), else the bundle's "demo.jpg", with the
// file's orientation applied; a 1920×1080 grey of sRGB 0.2 when that file cannot be read.
gfx::Image loadTestPattern();
gfx::Image loadTestPattern(std::span<const std::string> arguments);
gfx::Image greyTestPattern();

// The timing of one pass through a movie: each frame is due at the pass's start plus its pts
// less the first pts. Late frames are never dropped (playback catches up by not sleeping); a pts
// that jumps back, or ahead by more than kMaxGap, is taken as a break in the stamps and the
// frame follows the last one a frame step later, so no jump stalls or races the playback.
class TestVideoPacer {
 public:
  static constexpr double kMaxGap = 2.0;  // s between two frames' stamps

  // A new pass beginning at media time `now`.
  void restart(double now);
  // Seconds to sleep before the frame stamped `pts` (NaN: unstamped) is shown at `now`; 0 or
  // less means it is due already.
  double wait(double pts, double now);

 private:
  double start_ = 0;
  double first_ = 0;
  double last_ = 0;
  double step_ = 1.0 / 30;
  bool primed_ = false;
};

struct TestVideoServices {
  std::function<double()> clock;  // media time; the media clock when empty
  // Sleeps up to `seconds`; false when `stop` was requested. A real, stoppable sleep when empty.
  std::function<bool(double seconds, std::stop_token stop)> sleep;
  std::function<void(std::string_view)> console;  // standard output when empty
};

// Plays the movie in a loop at its own pace, handing each upright frame (extent at (0, 0)) to
// `store`. A pass that ends (end of file or a read error) opens the file again. Ends when `stop`
// is requested, or after the line "tavelin: -testVideo no se puede leer <path>" when the file
// has no readable video or a pass yields no frame at all (which would otherwise reopen it
// without pause).
void playTestVideo(const std::filesystem::path& path, const std::function<void(gfx::Image)>& store,
                   const TestVideoServices& services = {}, std::stop_token stop = {});

}  // namespace tavelin
