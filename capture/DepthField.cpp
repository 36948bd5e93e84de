// The depth field's timer, pass, face pass, publication and the per-thread instance.
#include "capture/DepthField.h"

#include <algorithm>
#include <cmath>
#include <future>
#include <new>
#include <system_error>
#include <tuple>
#include <type_traits>

#include "capture/DepthMaps.h"
#include "platform/base/Resources.h"
#include "platform/base/Runtime.h"
#include "platform/base/Text.h"
#include "platform/gfx/Context.h"

namespace tavelin {

using gfx::Affine;
using gfx::Image;
using gfx::Rect;

namespace {

// Measures depth and person mask for a frame and publishes the packed result that the relighting
// layer reads. A timer tick asks for the look, then the frame, and hands it to compute, which runs
// the networks, normalises, blends with earlier passes, adds the face relief and packs. packedFor
// either returns what was last published or runs compute on the caller's thread. The mutex work_
// covers a whole pass with its models, buffers and history, while lock_ covers just the published
// values and the face hint. Where both are needed, work_ is taken first.
constexpr double kFirstTick = 0.3;        // s after start
constexpr double kStatsInterval = 10;     // s between statistics lines
constexpr double kAspectTolerance = 0.01;
constexpr double kFaceReuse = 0.03;       // hint centre moves less than this: last face image stays
// Tighter than kFaceReuse, since here old and new values are mixed cell by cell. All three limits
// are fractions of the frame, as the hint is.
constexpr double kFaceBlendCentre = 0.01, kFaceBlendHeight = 0.02;
constexpr double kMinHint = 0.02;

// Null outside a ThreadScope, which makes current() fall back to the shared instance.
thread_local DepthField* threadField = nullptr;

// Infinite, non-finite or sub-pixel extents fail here, before compute divides by width and height.
bool usable(const Rect& e) {
  return !e.isInfinite() && std::isfinite(e.x) && std::isfinite(e.y) && std::isfinite(e.width) &&
         std::isfinite(e.height) && e.width >= 1 && e.height >= 1;
}

// `job` on a thread of its own; nothing when no thread can be had (the caller then runs it).
template <class Job>
std::future<std::invoke_result_t<Job>> beside(Job job) {
  // A future from std::async waits in its destructor, so the jobs in compute may hold references
  // to its locals even when it leaves early. The empty future returned on failure answers false to
  // valid(), which is how compute knows to run the job itself.
  try {
    return std::async(std::launch::async, std::move(job));
  } catch (const std::system_error&) {
    return {};
  }
}

bool finiteRect(const Rect& r) {
  return std::isfinite(r.x) && std::isfinite(r.y) && std::isfinite(r.width) && std::isfinite(r.height);
}

// The two failures are kept apart so that loadRequest can print a different line for each.
DepthField::ModelLoad loadBundleDepthModel() {
  using Status = DepthField::ModelLoad::Status;
  auto path = base::resourcePath(vision::kDepthModelResource);
  if (!path) return {Status::missing, nullptr};
  auto model = vision::makeNetworkDepthEstimator(*path);
  if (!model) return {Status::unloadable, nullptr};
  return {Status::loaded, std::move(model)};
}

std::unique_ptr<vision::PersonSegmenter> bundleSegmenter() {
  auto path = base::resourcePath(vision::kSegmentationModelResource);
  return path ? vision::makeNetworkPersonSegmenter(*path) : nullptr;
}

// A 518 × 392 raw picture of two planes (and 0, 1), row 0 the top of the frame, and its pixels.
std::pair<Image, std::shared_ptr<const std::vector<float>>> gridImage(const std::vector<float>& a,
                                                                      const std::vector<float>& b, bool multiply,
                                                                      size_t stride = 1) {
  // Channel 0 carries the value and channel 1 its weight. With stride 1 cell k comes from a[k] and
  // b[k]; with stride 2 both arguments are the same interleaved vector, so cell 5 reads value 10
  // and weight 11. With multiply set the value is already weighted, so depth outside the person
  // falls to 0.
  auto pixels = std::make_shared<std::vector<float>>(depth::kCount * 4);
  float* p = pixels->data();
  for (size_t k = 0; k < depth::kCount; ++k, p += 4) {
    const float x = a[k * stride], y = b[k * stride + (stride - 1)];
    p[0] = multiply ? x * y : x;
    p[1] = y;
    p[2] = 0;
    p[3] = 1;
  }
  const gfx::BitmapView view{pixels->data(), depth::kWidth, depth::kHeight, ptrdiff_t(depth::kWidth) * 16,
                             gfx::PixelFormat::RGBAf, true};
  return {Image::fromPixels(view, pixels, gfx::ColorTag::raw), pixels};
}

}  // namespace

bool lookNeedsDepth(const Look& look) {
  for (const Layer& layer : look.layers)
    if (layer.enabled && layer.kind == LayerKind::luz && layer.opacity > 0.001) return true;
  return false;
}

gfx::BitmapView DepthField::Scratch::view() {
  // The view points into pixels and owns nothing, so renderInto must have sized the vector before
  // a view is used. A row is 518 × 4 = 2072 bytes.
  return gfx::BitmapView{pixels.data(), depth::kWidth, depth::kHeight, ptrdiff_t(depth::kWidth) * 4,
                         gfx::PixelFormat::BGRA8, true};
}

DepthField::DepthField() : DepthField(Services{}) {}

DepthField::DepthField(Services s)
    : measuresEveryCall(s.measuresEveryCall),
      scheduler_(s.scheduler ? std::move(s.scheduler) : makeCaptureScheduler("tavelin.depth")),
      loadDepthModel_(s.loadDepthModel ? std::move(s.loadDepthModel) : std::function<ModelLoad()>(loadBundleDepthModel)),
      makeSegmenter_(s.makeSegmenter ? std::move(s.makeSegmenter)
                                     : std::function<std::unique_ptr<vision::PersonSegmenter>()>(bundleSegmenter)),
      console_(s.console ? std::move(s.console) : Console(base::consoleLine)),
      luzNoGuide_(s.luzNoGuide.value_or(base::hasLaunchArgument("-luzNoGuide"))),
      snapshot_(s.snapshot.value_or(base::hasLaunchArgument("-snapshot"))) {
  // Without this the first tick would measure from time 0 and could print a statistics line at
  // once.
  stats_.since = scheduler_->now();
}

// A tick already running on the queue finishes before the fields go.
DepthField::~DepthField() { stop(); }

DepthField& DepthField::shared() {
  // Allocated and never deleted, so no destructor runs at exit while a queue or another thread
  // still uses it.
  static DepthField* const field = new DepthField();
  return *field;
}

DepthField& DepthField::current() { return threadField ? *threadField : shared(); }

// Scopes may nest: each one puts back the instance it found, so they have to end in reverse order
// on the thread that made them.
DepthField::ThreadScope::ThreadScope(DepthField& field) : previous_(threadField) { threadField = &field; }
DepthField::ThreadScope::~ThreadScope() { threadField = previous_; }

void DepthField::start(LookProvider look, FrameProvider frame, double hz) {
  if (timer_) return;
  // The interval is the inverse of the limited rate: 10 gives 0.1 s, and 60 is cut to 30, about
  // 0.033 s. The task holds a bare `this`, which is why the destructor goes through stop.
  timer_ = scheduler_->repeating(kFirstTick, 1 / depth::passRate(hz),
                                 [this, look = std::move(look), frame = std::move(frame)] { tick(look, frame); });
}

void DepthField::stop() {
  // The order matters: the timer goes first so that no new tick is due, then the empty task waits
  // its turn behind a tick already on the serial queue.
  timer_.reset();
  scheduler_->sync([] {});
}

void DepthField::tick(const LookProvider& lookProvider, const FrameProvider& frameProvider) {
  std::optional<Look> look = lookProvider ? lookProvider() : std::nullopt;
  // A look without depth leaves before the frame is asked for, and such a tick counts neither as a
  // pass nor as a failure. A missing frame does count as failed.
  if (!look || !lookNeedsDepth(*look)) return;
  std::optional<Image> frame = frameProvider ? frameProvider() : std::nullopt;
  double ms = 0;
  bool published = false;
  if (frame) {
    published = compute(*frame);
    // lastMs takes work_, which is not recursive, so it can be called only after compute has let
    // go of it.
    if (published) ms = lastMs();
  }
  // Only passes that published count towards the rate; the others are failures.
  if (published) {
    stats_.n += 1;
    stats_.ms += ms;
  } else {
    stats_.failed += 1;
  }
  const double now = scheduler_->now();
  if (now - stats_.since > kStatsInterval) {
    console_(statsLine(stats_, now - stats_.since));
    stats_ = Stats{0, 0, 0, now};
  }
}

std::string DepthField::statsLine(const Stats& s, double elapsed) {
  // With 80 passes, 2400 ms and 10.05 s this gives 8.0 Hz and 30.0 ms. The lower bounds keep an
  // interval without passes, or of no length, from dividing by zero.
  std::string line = "tavelin: luz · " + base::formatFixed(s.n / std::max(elapsed, 0.001), 1) +
                     " Hz · profundidad+máscara " + base::formatFixed(s.ms / std::max(s.n, 1), 1) + " ms";
  if (s.failed > 0) line += " · " + std::to_string(s.failed) + " fallos";
  return line;
}

void DepthField::report(const std::string& line) {
  // A lasting failure would otherwise print on every tick. compute clears reported_ after a good
  // pass, so the same failure prints again if it returns later. Called with work_ held.
  if (line == reported_) return;
  reported_ = line;
  console_(line);
}

vision::DepthEstimator* DepthField::loadRequest() {
  if (request_) return request_.get();
  // A failed load is not remembered: each pass tries again, and report keeps the repeated line
  // quiet. A status of loaded with a null model ends as a failure too.
  ModelLoad load = loadDepthModel_ ? loadDepthModel_() : ModelLoad{};
  if (load.status == ModelLoad::Status::loaded && load.model) {
    request_ = std::move(load.model);
    return request_.get();
  }
  report(load.status == ModelLoad::Status::missing ? "tavelin: luz · falta el modelo de profundidad"
                                                   : "tavelin: luz · no carga el modelo");
  return nullptr;
}

vision::PersonSegmenter* DepthField::segmenter() {
  if (!segmenterMade_) {
    // Set before the attempt, so a missing segmenter is looked for once and its line printed once,
    // unlike the depth model, which is retried.
    segmenterMade_ = true;
    segment_ = makeSegmenter_ ? makeSegmenter_() : nullptr;
    if (!segment_) console_("tavelin: luz · falta el modelo de máscara: toda la imagen cuenta como persona");
  }
  return segment_.get();
}

bool DepthField::renderInto(const Image& picture, Scratch& scratch) {
  try {
    // Allocated on first use, 518 × 392 × 4 = 812,224 bytes, and kept for later passes. After a
    // failed allocation the vector is still empty, so the next pass tries again.
    if (scratch.pixels.empty()) scratch.pixels.assign(depth::kCount * 4, 0);
  } catch (const std::bad_alloc&) {
    return false;
  }
  return gfx::Context::shared().render(picture, Rect{0, 0, depth::kWidth, depth::kHeight}, scratch.view(),
                                       gfx::ColorTag::sRGB);
}

bool DepthField::compute(const Image& frame) {
  // Held to the end, so a timer pass and a packedFor pass on another thread take turns with the
  // models, the buffers and the blended history.
  std::lock_guard work(work_);
  const double start = base::mediaTime();
  vision::DepthEstimator* model = loadRequest();
  if (!model) return false;
  const Rect e = frame.extent();
  // A frame of no usable size gives no pass (its scale would be infinite).
  if (!usable(e)) return false;

  // Moves the frame to the origin, then stretches each axis on its own to fill the grid: 1920 ×
  // 1440 is scaled by about 0.270 across and 0.272 down.
  const Image scaled = frame.transformed(Affine::translation(-e.minX(), -e.minY())
                                             .then(Affine::scale(depth::kWidth / e.width, depth::kHeight / e.height)));
  if (!renderInto(scaled, pool_)) return false;
  const gfx::BitmapView view = pool_.view();

  // Read once, so a hint changed by another thread during the pass takes effect in the next one.
  const std::optional<Rect> hint = faceHint();
  // With a steady hint the face is measured in passes 1, 2, 4, 6 and so on: the first because
  // faceDepth_ is empty, the rest because the pass number is even.
  const bool faceDue = hint && ((passes_ + 1) % 2 == 0 || faceDepth_.empty());
  // The face crop's network runs beside the frame's where the model has a second one; else after
  // it, as part of the face measurement.
  vision::DepthEstimator* faceModel = faceDue ? faceTwin() : nullptr;

  // What reads only the frame runs beside the depth network: the mask network (on the same
  // buffer), the face crop's network and the guide that packing reads.
  vision::PersonSegmenter* seg = segmenter();
  std::future<vision::ModelResult> masking;
  // The mask job and the depth network read the same pool_ pixels at once, so nothing may render
  // into pool_ until both are done. The face crop has pool2_ for that reason.
  if (seg) masking = beside([seg, view] { return seg->segment(view); });
  std::future<std::optional<std::vector<float>>> facing;
  if (faceModel) facing = beside([&] { return faceNetwork(frame, *faceModel, *hint); });
  std::future<void> guiding = beside([&] { ring_.prepare(frame); });

  vision::ModelResult result = model->estimate(view);
  vision::ModelResult m;
  if (masking.valid()) m = masking.get();
  else if (seg) m = seg->segment(view);
  std::optional<std::vector<float>> faceDepth;
  if (facing.valid()) faceDepth = facing.get();
  else if (faceModel) faceDepth = faceNetwork(frame, *faceModel, *hint);
  // Waits for the guide before any return below and before pack, so ring_ is not in use on two
  // threads.
  if (guiding.valid()) guiding.get();
  // Leaving here keeps the history, the pass count and the published result of earlier passes as
  // they were.
  if (result.error || m.error) {
    report("tavelin: luz · " + (result.error ? *result.error : *m.error));
    return false;
  }
  if (!result.plane) return false;
  std::vector<float> d = depth::readDepthPlane(*result.plane);
  if (d.size() != depth::kCount) return false;

  std::vector<float> mask;
  if (m.plane) mask = depth::maskFloats(*m.plane, depth::kWidth, depth::kHeight);
  // No mask, or one without pixels: the whole frame counts as the person.
  if (mask.size() != depth::kCount) mask.assign(depth::kCount, 1.0f);

  // Needs the finished mask, and must come before faceRelief, which fits the face to the
  // normalised depth.
  depth::normalise(d, mask);
  const double aspect = e.width / std::max(e.height, 1.0);

  ++passes_;
  const bool due = faceDue;
  std::optional<std::vector<float>> face;
  if (faceDue) {
    // Without a twin the one model is used a second time, after its first answer has been copied
    // into d.
    if (!faceModel) faceDepth = faceNetwork(frame, *model, *hint);
    if (faceDepth) face = depth::faceRelief(*faceDepth, d, mask, *hint, e);
  }

  double previousAspect;
  {
    std::lock_guard guard(lock_);
    previousAspect = geoAspect_;
  }
  // A new shape, or the first pass with depth_ still empty, replaces the history, since cells of
  // different framings do not correspond. Otherwise old and new mix: at the usual 0.5, 0.4 and 0.8
  // become 0.6.
  if (std::fabs(previousAspect - aspect) > kAspectTolerance || depth_.size() != d.size()) {
    depth_ = d;
    mask_ = mask;
  } else {
    depth::blendInto(depth_, d, smoothing_);
    depth::blendInto(mask_, mask, smoothing_);
  }
  const auto [low, lowPixels] = gridImage(depth_, mask_, true);

  std::optional<Image> faceImage;
  std::shared_ptr<const std::vector<float>> facePixels;
  bool reused = false;
  // Between measurements a nearly still face keeps the image already published. Distance is taken
  // from faceRect_, the rectangle of the stored measurement, not from the last hint.
  if (hint && !due && std::fabs(hint->midX() - faceRect_.midX()) < kFaceReuse &&
      std::fabs(hint->midY() - faceRect_.midY()) < kFaceReuse) {
    std::lock_guard guard(lock_);
    if (geo_) {
      faceImage = geo_->face;
      facePixels = geo_->facePixels;
    }
    reused = true;
  }
  if (!reused) {
    if (!face) {
      // Reached when there is no hint, the measurement failed, or the face moved too far in a pass
      // that was not due. Emptying faceDepth_ makes the next pass with a hint measure at once.
      faceDepth_.clear();
    } else {
      if (faceDepth_.size() == face->size() && std::fabs(hint->midX() - faceRect_.midX()) < kFaceBlendCentre &&
          std::fabs(hint->midY() - faceRect_.midY()) < kFaceBlendCentre &&
          std::fabs(hint->height - faceRect_.height) < kFaceBlendHeight) {
        // faceRect_ stays as it was, so small steps add up against the first rectangle and a
        // slowly drifting face ends in a replacement.
        depth::blendInto(faceDepth_, *face, smoothing_);
      } else {
        faceDepth_ = std::move(*face);
        faceRect_ = *hint;
      }
      std::tie(faceImage, facePixels) = gridImage(faceDepth_, faceDepth_, false, 2);
    }
  }

  const Geo geo{low, faceImage, faceRect_, lowPixels, faceImage ? facePixels : nullptr};
  // Packing runs outside lock_, so readers of the published values do not wait for it.
  std::optional<Packed> packed = ring_.pack(geo, frame, RefineOptions{!luzNoGuide_}, &lastRefine_);
  {
    // The three change under one hold of lock_, so packedFor cannot match the new aspect with the
    // old packing. If packing failed, packed_ becomes empty instead of keeping the previous
    // result.
    std::lock_guard guard(lock_);
    geo_ = geo;
    geoAspect_ = aspect;
    packed_ = packed;
  }
  lastMs_ = (base::mediaTime() - start) * 1000;
  if (!packed) return false;
  reported_.clear();
  return true;
}

vision::DepthEstimator* DepthField::faceTwin() {
  // Asked for once, after the main model has loaded. A null twin is remembered, and compute then
  // runs the face after the frame.
  if (!faceRequestMade_ && request_) {
    faceRequestMade_ = true;
    faceRequest_ = request_->twin();
  }
  return faceRequest_.get();
}

std::optional<std::vector<float>> DepthField::faceNetwork(const Image& image, vision::DepthEstimator& model,
                                                          const Rect& hint) {
  if (!finiteRect(hint) || !(hint.width > kMinHint && hint.height > kMinHint)) return std::nullopt;
  const Rect e = image.extent();
  // Turns the normalised hint into pixels: 0.4, 0.5, 0.2, 0.3 on a 1000 × 800 frame is a 200 × 240
  // crop at 400, 400, then scaled by 2.59 and about 1.63 to fill the grid.
  const Rect F{hint.minX() * e.width, hint.minY() * e.height, hint.width * e.width, hint.height * e.height};
  const Image crop = image.transformed(Affine::translation(-e.minX(), -e.minY()))
                         .clampedToExtent()
                         .transformed(Affine::translation(-F.minX(), -F.minY())
                                          .then(Affine::scale(depth::kWidth / F.width, depth::kHeight / F.height)));
  if (!renderInto(crop, pool2_)) return std::nullopt;
  vision::ModelResult result = model.estimate(pool2_.view());
  if (result.error || !result.plane) return std::nullopt;
  std::vector<float> fd = depth::readDepthPlane(*result.plane);
  if (fd.size() != depth::kCount) return std::nullopt;
  return fd;
}

void DepthField::setFaceHint(std::optional<Rect> hint) {
  // Takes lock_ alone, so the relighting layer can set the hint without waiting for a running
  // pass.
  std::lock_guard guard(lock_);
  faceHint_ = hint;
}

std::optional<Rect> DepthField::faceHint() const {
  std::lock_guard guard(lock_);
  return faceHint_;
}

std::optional<DepthField::Packed> DepthField::packedFor(const Image& image) {
  if (measuresEveryCall) {
    {
      // The inner scope releases work_ before compute takes it again; holding it across the call
      // would deadlock.
      std::lock_guard work(work_);
      smoothing_ = 1;  // each pass replaces: thumbnails of different looks never blend
    }
    compute(image);
    std::lock_guard guard(lock_);
    return packed_;
  }
  const Rect e = image.extent();
  const double aspect = e.width / std::max(e.height, 1.0);
  {
    std::lock_guard guard(lock_);
    // Only the shape is compared, not the picture: the live layer gets the latest depth for any
    // image of the same aspect.
    if (std::fabs(geoAspect_ - aspect) < kAspectTolerance && packed_) return packed_;
  }
  if (!snapshot_) return std::nullopt;
  compute(image);
  std::lock_guard guard(lock_);
  return packed_;
}

std::optional<DepthField::Geo> DepthField::geo() const {
  std::lock_guard guard(lock_);
  return geo_;
}

double DepthField::geoAspect() const {
  std::lock_guard guard(lock_);
  return geoAspect_;
}

std::optional<DepthField::Packed> DepthField::packed() const {
  std::lock_guard guard(lock_);
  return packed_;
}

double DepthField::lastMs() const {
  // Waits for a running pass to end, as passState does, because these values change in the middle
  // of one.
  std::lock_guard work(work_);
  return lastMs_;
}

DepthField::Stats DepthField::stats() const { return stats_; }

DepthField::PassState DepthField::passState() const {
  std::lock_guard work(work_);
  return PassState{depth_, mask_, faceDepth_, faceRect_, passes_, smoothing_, ring_.slot(), lastRefine_};
}

}  // namespace tavelin
