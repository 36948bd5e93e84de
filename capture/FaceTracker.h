// The face tracker: 15 times a second, while the look needs faces, it detects the faces of the
// framed source picture (bridging misses with an object tracker) and feeds them into the smoothed
// tracks from which every render reads its face-driven layer parameters.
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "capture/CaptureScheduler.h"
#include "capture/FaceSmoothing.h"
#include "model/Look.h"
#include "platform/gfx/Image.h"
#include "platform/vision/FaceDetector.h"
#include "platform/vision/ObjectTracker.h"

namespace tavelin {

// One detection pass.
struct FaceFrame {
  std::vector<FaceGeom> faces;  // in the detector's order; one entry when bridged
  PictureSize size;             // of the measured picture; zero when it was too small
  double t = 0;                 // media time of the measurement
  bool tracked = false;         // the face came from the tracking bridge
  double visionMs = 0;          // wall-clock milliseconds of detection and tracking
  double cpuMs = 0;             // CPU milliseconds of the calling thread over the same span
};

// A detection picture: BGRA, row 0 at the top.
struct DetectionBuffer {
  int width = 0, height = 0;
  std::shared_ptr<std::vector<uint8_t>> pixels;
  gfx::BitmapView view() const;
};

// True while the look's chiaroscuro is above 0 or an enabled focus or relighting layer follows a face.
bool lookNeedsFaces(const Look& look);
// The launch flags "-faceDebug" (a debug line a second from renders) and "-faceLight" (no
// chiaroscuro face vector), read once.
bool faceDebug();
bool faceLight();

class FaceTracker {
 public:
  using Tuning = FaceTuning;
  struct Stats {
    int ticks = 0;       // measuring ticks
    int misses = 0;      // of them without a face
    int bridged = 0;     // of them bridged by the tracker
    double visionMs = 0;
    double cpuMs = 0;
    double errSum = 0;   // pixels, smoothed principal centre against the last raw pick
    int errN = 0;
    double errMax = 0;
    double jitSum = 0;   // square pixels, change of the smoothed centre's step
    int jitN = 0;
    double start = 0;    // media time the interval began
  };
  using Console = std::function<void(std::string_view)>;
  using LookProvider = std::function<std::optional<Look>()>;
  using FrameProvider = std::function<std::optional<gfx::Image>()>;
  using TrackerFactory = std::function<std::unique_ptr<vision::ObjectTracker>()>;

  // What the tracker runs on; anything left empty is the real one: the queue "tavelin.faces" with
  // the media clock, the face detector of this desktop, OpenCV's tracker, standard output.
  struct Services {
    std::unique_ptr<CaptureScheduler> scheduler;
    std::unique_ptr<vision::FaceDetector> detector;
    TrackerFactory makeTracker;
    Console console;
    bool faceDebug = tavelin::faceDebug();
    bool faceLight = tavelin::faceLight();
  };

  struct Resolved {
    Look look;
    std::optional<ChiaroFace> face;
  };
  // The face-driven keys of one layer, by its index in the look's layers.
  struct LayerFaceValues {
    size_t layer = 0;
    ParamValues values;
  };
  // What a render writes over the look's own values: the keys of each face-driven layer, in
  // layer order, and the chiaroscuro face vector.
  struct FaceValues {
    std::vector<LayerFaceValues> layers;
    std::optional<ChiaroFace> face;
  };

  FaceTracker();
  explicit FaceTracker(Services services);
  ~FaceTracker();
  FaceTracker(const FaceTracker&) = delete;
  FaceTracker& operator=(const FaceTracker&) = delete;

  const Tuning tuning{};
  const double detectSide = 512;  // longest side of the detection picture, in pixels
  const double rate = 15;         // ticks a second

  // Receives the reported count on the main queue: -1 while the look needs no faces, else the
  // faces of the last pass. Set before start.
  std::function<void(int)> onCount;

  // Arms the timer (first tick 0.2 s later); a second call keeps the first providers. Both
  // providers are called on the tracker's queue once a tick; one that returns nothing counts as
  // a look that needs no faces or an empty picture.
  void start(LookProvider look, FrameProvider frame);

  // For any render thread: the look with every tracking focus layer's zone moved onto the face
  // and every tracking relighting layer carrying "fx", "fy", "fh", "froll", "fw", and the
  // chiaroscuro face vector. `width` × `height` is the framed picture's size.
  Resolved resolveLayers(const Look& look, double width, double height, double now);
  // The same without copying the look: only the keys that the faces set, for a renderer that
  // keeps the look resolved already.
  FaceValues resolveFaces(const Look& look, double width, double height, double now);
  // The face-driven parameters of the layer from the last successful resolution.
  std::optional<ParamValues> resolvedParams(const Uuid& layer) const;
  // Advances the weight and both springs to `now`.
  FaceEvaluation evaluate(double now);

  // The steps of a tick, on the tracker's queue (public for tests).
  void tick(const LookProvider& look, const FrameProvider& frame);
  FaceFrame detect(const gfx::Image& picture, double t);
  void update(const FaceFrame& frame);
  void reportCount(int n);
  void logStats();
  std::optional<DetectionBuffer> pixelBuffer(double width, double height);
  static std::string statsLine(const Stats& stats, double elapsed, double width, double height);

  // Copies for tests and diagnostics.
  Stats stats() const;
  Stats totalStats() const;
  double weight() const;
  bool bridgeSeeded() const { return trackRequest_ != nullptr; }

 private:
  void sampleError();  // under lock_
  bool drawDetectionPicture(const gfx::Image& picture, const gfx::Affine& C, double s, double bw, double bh,
                            const gfx::BitmapView& view);
  // resolveFaces, also handing back each listed layer's whole resolved parameters.
  FaceValues resolveFaces(const Look& look, double width, double height, double now, std::vector<ParamValues>* full);

  std::unique_ptr<CaptureScheduler> scheduler_;
  std::unique_ptr<vision::FaceDetector> detector_;
  TrackerFactory makeTracker_;
  Console console_;
  const bool debug_;
  const bool light_;

  mutable std::mutex lock_;  // a leaf: nothing else is locked or called while it is held
  FaceChannelTrack principal_;
  FaceChannelTrack union_;
  bool everSeen_ = false;
  double lastSeen_ = -1e9;
  double lastMeasure_ = -1e9;
  double lastEval_ = -1;
  double weight_ = 0;
  PictureSize frameSize_;
  int faceCount_ = 0;
  std::map<Uuid, ParamValues> resolved_;
  double lastDebug_ = 0;
  Stats stats_;
  std::optional<FaceGeom> lastRaw_;
  std::optional<gfx::Point> prevOut_;
  std::optional<gfx::Point> prevVel_;

  // The tracker's queue only.
  std::optional<DetectionBuffer> pool_;
  std::vector<uint8_t> whole_;  // the picture drawn at full size before it is scaled down
  std::unique_ptr<vision::ObjectTracker> trackRequest_;
  int seedK_ = 0;
  PictureSize seedSize_;
  int orientK_ = 0;  // quarter turns of the detection picture; nothing turns it
  int reportedCount_ = -2;
  double lastLog_ = 0;
  Stats total_;

  std::shared_ptr<void> timer_;  // last, so it goes first
};

}  // namespace tavelin
