// The frame holder: the one lock-guarded place where the picture source, the current look and
// the framing meet, and where every consumer has the live picture rendered when it needs one.
#pragma once

#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <stop_token>

#include "capture/FaceTracker.h"
#include "model/Framing.h"
#include "model/Look.h"
#include "platform/gfx/Image.h"
#include "render/Chrome.h"
#include "render/ResolvedLook.h"
#include "render/TestSources.h"

namespace tavelin {

// The look being faded out and the effect time at which the fade began.
struct FadeFrom {
  Look look;
  double t = 0;
};

inline constexpr double kCrossfadeSeconds = 0.25;

// The framing's zoom measured from the unzoomed camera, never below 1: a camera picture divides
// it by the camera's own zoom (0.01 at the least); the test sources and the waiting picture
// (no camera zoom given) take the framing's zoom as it is.
double effectiveZoom(double framingZoom, std::optional<double> cameraZoom);

class FrameBox {
 public:
  struct Services {
    std::function<double()> clock;          // media time; the media clock when empty
    std::unique_ptr<FaceTracker> faces;     // a tracker of its own when empty
    std::optional<gfx::Image> testPattern;  // loadTestPattern() when empty
    TestVideoServices testVideo;            // the test-video thread's clock, sleep and console
  };

  FrameBox();
  explicit FrameBox(Services services);
  FrameBox(const FrameBox&) = delete;
  FrameBox& operator=(const FrameBox&) = delete;

  // Locked accessors: each takes the lock once, copies and lets go.
  std::optional<gfx::Image> camera() const;
  void setCamera(std::optional<gfx::Image> picture);
  // The look is resolved (LUTs loaded, values held to their ranges) as it enters, outside the
  // lock; renders never resolve it again.
  Look look() const;
  void setLook(const Look& look);
  bool useTest() const;
  void setUseTest(bool useTest);
  // The preview's bands and stage insets; renders do not read them.
  Chrome chrome() const;
  void setChrome(const Chrome& chrome);
  Framing framing() const;
  void setFraming(const Framing& framing);
  double cameraZoom() const;
  void setCameraZoom(double zoom);
  std::optional<gfx::Image> testFrame() const;
  void setTestFrame(std::optional<gfx::Image> frame);
  std::optional<FadeFrom> fadeFrom() const;
  void setFadeFrom(std::optional<FadeFrom> fade);

  // A look selection: with `crossfade`, the fade from the look being left starts now; the fade
  // and the new look are stored in one hold, so no render sees one without the other.
  void selectLook(const Look& look, bool crossfade);

  // Effect time: media time since the process's effect clock started.
  double effectTime() const;

  // The finished picture of the current look, crossfaded from the previous look for 0.25 s
  // after a change: what the preview, photos, snapshots, recordings and the virtual camera take.
  // Any thread; a finite extent whenever the source has one.
  gfx::Image renderWithCrossfade();
  // One render of the current look, or of the given one (resolved for this call), no crossfade.
  gfx::Image renderLook();
  gfx::Image renderLook(const Look& look);
  gfx::Image renderLook(const ResolvedLook& look);
  // The source with the framing applied: no look and no letterbox. The analysers' frame provider.
  gfx::Image renderFramedSource();

  // The test-video thread's body: plays the movie in a loop into `testFrame` until the file
  // turns out unreadable or `stop` is requested. The caller names no thread; this one is named
  // "tavelin.testvideo".
  void runTestVideo(const std::filesystem::path& path, std::stop_token stop = {});

  FaceTracker& faces() const { return *faces_; }
  const gfx::Image& testPattern() const { return testPattern_; }
  const gfx::Image& waiting() const { return waiting_; }

 private:
  struct Fade {
    FadeFrom from;
    std::shared_ptr<const ResolvedLook> resolved;
  };
  // What one render copies out of the box.
  struct Source {
    Framing framing;
    gfx::Image picture;
    double zoom = 1;
  };
  Source source() const;  // one hold
  gfx::Image render(const ResolvedLook& look, const Source& source);

  std::function<double()> clock_;
  TestVideoServices testVideo_;

  mutable std::mutex lock_;  // guards the fields below up to testPattern_
  std::optional<gfx::Image> camera_;
  std::shared_ptr<const ResolvedLook> look_;
  bool useTest_ = true;
  Chrome chrome_ = defaultChrome();
  Framing framing_ = Framing::identity();
  double cameraZoom_ = 1;
  std::optional<gfx::Image> testFrame_;
  std::optional<Fade> fadeFrom_;

  std::unique_ptr<FaceTracker> faces_;
  gfx::Image testPattern_;
  gfx::Image waiting_;
};

}  // namespace tavelin
