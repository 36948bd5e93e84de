// The depth field: a few times a second, while the look relights with depth, it measures a
// relative depth map and a person mask of the framed picture on a 518 × 392 grid, normalises the
// depth over the person, blends it with earlier passes, measures the face closer when the
// relighting layer names one, and keeps the refined, packed result for the relighting layer.
#pragma once

#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "capture/CaptureScheduler.h"
#include "capture/DepthRefine.h"
#include "model/Look.h"
#include "platform/gfx/Image.h"
#include "platform/vision/DepthEstimator.h"
#include "platform/vision/PersonSegmenter.h"

namespace tavelin {

// True when some layer of the look is enabled, of kind luz and of opacity above 0.001.
bool lookNeedsDepth(const Look& look);

class DepthField {
 public:
  using Geo = DepthGeo;
  using Packed = DepthPacked;
  using Console = std::function<void(std::string_view)>;
  using LookProvider = std::function<std::optional<Look>()>;
  using FrameProvider = std::function<std::optional<gfx::Image>()>;

  // The depth model, or why there is none.
  struct ModelLoad {
    enum class Status { loaded, missing, unloadable };
    Status status = Status::missing;
    std::unique_ptr<vision::DepthEstimator> model;
  };

  // What the field runs on; anything left empty is the real one: the queue "tavelin.depth" with
  // the media clock, the bundle's depth and segmentation networks, standard output, the launch
  // flags "-luzNoGuide" and "-snapshot".
  struct Services {
    std::unique_ptr<CaptureScheduler> scheduler;
    std::function<ModelLoad()> loadDepthModel;
    // Nothing: every pixel counts as the person.
    std::function<std::unique_ptr<vision::PersonSegmenter>()> makeSegmenter;
    Console console;
    std::optional<bool> luzNoGuide, snapshot;
    // Every packedFor call runs a full pass (the thumbnail renderer's instance).
    bool measuresEveryCall = false;
  };

  // Timer statistics since the last line: passes that published, ticks whose pass gave nothing,
  // and the milliseconds of the passes that published.
  struct Stats {
    int n = 0;
    int failed = 0;
    double ms = 0;
    double since = 0;
  };

  DepthField();
  explicit DepthField(Services services);
  ~DepthField();
  DepthField(const DepthField&) = delete;
  DepthField& operator=(const DepthField&) = delete;

  // The live picture's instance, made on first use and never torn down.
  static DepthField& shared();
  // The calling thread's instance while a ThreadScope holds one, else the shared one. The
  // relighting layer always goes through it.
  static DepthField& current();
  // Makes `field` the calling thread's instance until the scope ends (the thumbnail renderer,
  // around each look that needs depth).
  class ThreadScope {
   public:
    explicit ThreadScope(DepthField& field);
    ~ThreadScope();
    ThreadScope(const ThreadScope&) = delete;
    ThreadScope& operator=(const ThreadScope&) = delete;

   private:
    DepthField* previous_;
  };

  const bool measuresEveryCall;

  // Arms the pass timer: first pass 0.3 s later, then `hz` a second (10 unless above 0 and finite,
  // at most 30). A second call changes nothing. Both providers are called on the depth queue.
  void start(LookProvider look, FrameProvider frame, double hz);
  // Disarms the pass timer and waits out a pass already running; `start` arms it again. The
  // program stops the shared instance before it exits, so no pass runs into the teardown of what
  // it uses.
  void stop();

  // The relighting layer's face rectangle, normalised to the frame (origin at the bottom left).
  void setFaceHint(std::optional<gfx::Rect> hint);
  std::optional<gfx::Rect> faceHint() const;

  // The packed depth for `image` (extent from the origin): the published one when it was measured
  // at the same aspect (within 0.01); a pass on the spot for the thumbnail instance, or under
  // "-snapshot" when the aspect differs; else nothing.
  std::optional<Packed> packedFor(const gfx::Image& image);

  // One full pass on `frame`; publishes geo, aspect and packed depth together when it completes.
  // True when it published.
  bool compute(const gfx::Image& frame);
  // One timer tick (public for tests).
  void tick(const LookProvider& look, const FrameProvider& frame);

  // Copies for tests and diagnostics.
  std::optional<Geo> geo() const;
  double geoAspect() const;
  std::optional<Packed> packed() const;
  double lastMs() const;
  Stats stats() const;
  struct PassState {
    std::vector<float> depth, mask, faceDepth;
    gfx::Rect faceRect;
    int passes = 0;
    float smoothing = 0.5f;
    int packSlot = 0;
    RefineSteps lastRefine;
  };
  PassState passState() const;

  static std::string statsLine(const Stats& stats, double elapsed);

 private:
  struct Scratch {
    std::vector<uint8_t> pixels;  // 518 × 392 BGRA
    gfx::BitmapView view();
  };
  vision::DepthEstimator* loadRequest();  // under work_
  vision::PersonSegmenter* segmenter();   // under work_
  // Prints `line` unless it is the failure already reported; a completed pass forgets it.
  void report(const std::string& line);
  // The depth network's answer on the face crop of `hint`; nothing for a hint too small to crop.
  std::optional<std::vector<float>> faceNetwork(const gfx::Image& image, vision::DepthEstimator& model,
                                                const gfx::Rect& hint);
  vision::DepthEstimator* faceTwin();  // under work_
  bool renderInto(const gfx::Image& picture, Scratch& scratch);

  std::unique_ptr<CaptureScheduler> scheduler_;
  std::function<ModelLoad()> loadDepthModel_;
  std::function<std::unique_ptr<vision::PersonSegmenter>()> makeSegmenter_;
  Console console_;
  const bool luzNoGuide_;
  const bool snapshot_;

  mutable std::mutex lock_;  // guards geo_, geoAspect_, faceHint_, packed_; taken inside work_
  std::optional<Geo> geo_;
  double geoAspect_ = 0;
  std::optional<gfx::Rect> faceHint_;
  std::optional<Packed> packed_;

  mutable std::mutex work_;  // held for a whole pass
  std::vector<float> faceDepth_;
  gfx::Rect faceRect_;
  Scratch pool2_;
  int passes_ = 0;
  std::vector<float> depth_, mask_;
  float smoothing_ = 0.5f;
  double lastMs_ = 0;
  std::unique_ptr<vision::DepthEstimator> request_;
  std::unique_ptr<vision::DepthEstimator> faceRequest_;  // the face crop's, beside request_
  bool faceRequestMade_ = false;
  std::unique_ptr<vision::PersonSegmenter> segment_;
  bool segmenterMade_ = false;
  Scratch pool_;
  PackRing ring_;
  RefineSteps lastRefine_;
  std::string reported_;  // the failure line last printed

  Stats stats_;  // the timer's only

  std::shared_ptr<void> timer_;  // last, so it goes first
};

}  // namespace tavelin
