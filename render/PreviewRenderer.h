// The preview's frame: the live picture from the frame holder, handed to the recorder, placed in
// the view (fitted into the stage or filling it), under the chrome bands, on black, rendered into
// a drawable; with its timing statistics. Also the placement helpers photos and snapshots share.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string_view>

#include "platform/gfx/Image.h"
#include "render/Drawable.h"
#include "render/FrameBox.h"

namespace tavelin {

// The movie recorder as the preview feeds it.
class PreviewRecorder {
 public:
  virtual ~PreviewRecorder() = default;
  // Whether a movie is open (the recorder reads that under its own lock).
  virtual bool recording() const = 0;
  // One rendered frame, in the render's own size; the recorder drops what it cannot take. When
  // the movie took the picture as it is, its pixels as the movie has them: the preview draws
  // from those instead of rendering the picture a second time.
  virtual std::optional<gfx::Image> append(const gfx::Image& picture, bool fromPreview) = 0;
};

// Seconds between two statistics lines.
inline constexpr double kPreviewStatsSeconds = 10;

class PreviewRenderer {
 public:
  struct Services {
    std::function<double()> clock;                  // media time; the media clock when empty
    std::function<void(std::string_view)> console;  // standard output when empty
  };

  // usesChrome: the main stage, whose overlay controls leave a stage and get chrome bands; the
  // clean output has none. recorder may be empty.
  PreviewRenderer(std::shared_ptr<FrameBox> box, std::shared_ptr<PreviewRecorder> recorder, bool usesChrome,
                  Services services = {});
  PreviewRenderer(const PreviewRenderer&) = delete;
  PreviewRenderer& operator=(const PreviewRenderer&) = delete;

  // Draws one frame into `drawable` and presents it; false when nothing was presented (no size,
  // no free buffer, or a render that failed: its buffer is given back unshown). Any thread; a
  // drawable takes one draw at a time, while draws into different drawables may overlap.
  bool draw(Drawable& drawable);

  // One frame of W × H pixels, whose view is pointsHeight points high, before it is rendered:
  // the picture placed, under the chrome, on black.
  gfx::Image compose(const gfx::Image& picture, double W, double H, double pointsHeight);

  // Where the frames' time went since the renderer was made: frames presented, milliseconds of
  // making the recipe (the recorder's hand-over included) and of rendering its pixels.
  struct Totals {
    int64_t frames = 0;
    double recipeMs = 0, renderMs = 0;
  };
  Totals totals() const;

 private:
  void count(double renderMs, double cpuMs, int W, int H);

  std::shared_ptr<FrameBox> box_;
  std::shared_ptr<PreviewRecorder> recorder_;
  bool usesChrome_;
  std::function<double()> clock_;
  std::function<void(std::string_view)> console_;

  mutable std::mutex statsLock_;  // a leaf: guards the six fields below
  double renderSum_ = 0;  // ms of pixel rendering since the last line
  double renderMax_ = 0;
  double cpuSum_ = 0;     // ms spent making the frame's recipe
  int frames_ = 0;
  double lastLog_ = 0;
  Totals totals_;
};

// Where a picture of length a sits along one axis of full length b whose stage starts at c and
// is d long: centred in the stage when it fits there (within half a pixel), else centred in the
// whole length; never before 0 nor past the end; whole pixels.
double stageShift(double a, double b, double c, double d);
// The picture scaled to cover W × H, centred, cropped to (0, 0, W, H).
gfx::Image fillToSize(const gfx::Image& picture, double W, double H);
// The picture on an opaque black canvas (0, 0, W, H); the picture itself when it is that canvas.
gfx::Image letterboxOnBlack(const gfx::Image& picture, double W, double H);

}  // namespace tavelin
