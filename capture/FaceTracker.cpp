// The face tracker's tick, detection pass, count report and statistics, and the resolution of a
// look's face-driven layer parameters at render time.
#include "capture/FaceTracker.h"

#include <cmath>
#include <ctime>
#include <new>
#include <numbers>

#include "model/FXTables.h"
#include "model/LayerDefaults.h"
#include "platform/base/Runtime.h"
#include "platform/base/Text.h"
#include "platform/gfx/Context.h"
#include "platform/vision/PictureScale.h"

namespace tavelin {

namespace {

constexpr double kFirstTick = 0.2;        // s after start
constexpr double kMinConfidence = 0.5;    // detections at or below are no candidates
constexpr double kMinTracked = 0.45;      // tracking steps at or below drop the bridge
constexpr double kBridgeWindow = 1.2;     // s after the last face while the bridge may run
constexpr double kStatsInterval = 10;     // s between statistics lines
constexpr int kMaxBufferSide = 8192;      // pixels; no detection picture is larger
// At four bytes a pixel this holds the full-size drawing to about 64 MiB.
constexpr double kMaxWholePixels = 4096.0 * 4096;  // pictures drawn whole before scaling down

double threadCpuSeconds() {
  timespec ts{};
  clock_gettime(CLOCK_THREAD_CPUTIME_ID, &ts);
  return double(ts.tv_sec) + double(ts.tv_nsec) * 1e-9;
}

using base::formatFixed;

// Shared by lookNeedsFaces and resolveFaces, so the layers that keep detection running are the
// same ones that receive face values.
bool tracks(const Layer& layer, LayerKind kind) {
  return layer.kind == kind && layer.enabled && layer.value("track") > 0.5;
}

bool finiteRect(const gfx::Rect& r) {
  return std::isfinite(r.x) && std::isfinite(r.y) && std::isfinite(r.width) && std::isfinite(r.height);
}

// A box worth mapping back: finite, not empty, and overlapping the detection picture.
bool plausible(const vision::NormalizedRect& b) {
  return std::isfinite(b.x) && std::isfinite(b.y) && std::isfinite(b.width) && std::isfinite(b.height) &&
         b.width > 0 && b.height > 0 && b.x < 1 && b.y < 1 && b.x + b.width > 0 && b.y + b.height > 0;
}

struct Candidate {
  vision::NormalizedRect box;
  // In radians; none when the box came from the bridge, and detect then falls back on the filtered
  // roll.
  std::optional<double> roll;
};

}  // namespace

// A false result stops the detection in tick and also makes resolveFaces return before it
// evaluates, so the weight stands still meanwhile.
bool lookNeedsFaces(const Look& look) {
  if (look.value(Param::chiaro) > 0) return true;
  for (const Layer& layer : look.layers)
    if (tracks(layer, LayerKind::desenfoque) || tracks(layer, LayerKind::luz)) return true;
  return false;
}

bool faceDebug() {
  static const bool on = base::hasLaunchArgument("-faceDebug");
  return on;
}

bool faceLight() {
  static const bool on = base::hasLaunchArgument("-faceLight");
  return on;
}

// The view carries a raw pointer into the pixels, so the buffer has to outlive it. Without pixels
// the pointer is null.
gfx::BitmapView DetectionBuffer::view() const {
  return gfx::BitmapView{pixels ? pixels->data() : nullptr, width, height, ptrdiff_t(width) * 4,
                         gfx::PixelFormat::BGRA8, true};
}

FaceTracker::FaceTracker() : FaceTracker(Services{}) {}

FaceTracker::FaceTracker(Services s)
    : scheduler_(s.scheduler ? std::move(s.scheduler) : makeCaptureScheduler("tavelin.faces")),
      makeTracker_(s.makeTracker ? std::move(s.makeTracker) : TrackerFactory(vision::makeObjectTracker)),
      console_(s.console ? std::move(s.console) : Console(base::consoleLine)),
      debug_(s.faceDebug),
      light_(s.faceLight),
      principal_(tuning),
      union_(tuning) {
  // Built in the body because detector_ is declared before console_: in the initializer list it
  // would be handed a console that is not constructed yet.
  detector_ = s.detector ? std::move(s.detector) : vision::makeFaceDetector(console_);
  const double now = scheduler_->now();
  stats_.start = now;
  total_.start = now;
  lastLog_ = now;
}

// Drops the timer while the members its callback uses still exist.
FaceTracker::~FaceTracker() { timer_.reset(); }

void FaceTracker::start(LookProvider look, FrameProvider frame) {
  if (timer_) return;
  // The callback owns both providers but holds a bare pointer to the tracker, so it must not run
  // once the tracker is gone.
  timer_ = scheduler_->repeating(kFirstTick, 1 / rate, [this, look = std::move(look), frame = std::move(frame)] {
    tick(look, frame);
  });
}

void FaceTracker::tick(const LookProvider& lookProvider, const FrameProvider& frameProvider) {
  std::optional<Look> look = lookProvider ? lookProvider() : std::nullopt;
  if (!look || !lookNeedsFaces(*look)) {
    // Leaves before a frame is fetched or a statistic counted, so the ticks in the statistics
    // cover measuring passes alone.
    reportCount(-1);
    return;
  }
  std::optional<gfx::Image> picture = frameProvider ? frameProvider() : std::nullopt;
  // Stamped once the frame is in hand and before detection starts, so the time detection takes
  // counts towards the age from which evaluate derives its lead.
  const double t = scheduler_->now();
  const FaceFrame frame = detect(picture.value_or(gfx::Image()), t);
  update(frame);
  reportCount(int(frame.faces.size()));
  logStats();
}

// Keeps one buffer and reuses it while the size stays the same. The returned copy shares its
// pixels with the pool, so the next pass of that size overwrites them. NaN, fractional, too small
// and too large sizes give none.
std::optional<DetectionBuffer> FaceTracker::pixelBuffer(double width, double height) {
  if (!(width >= 1 && height >= 1 && width <= kMaxBufferSide && height <= kMaxBufferSide) ||
      width != std::floor(width) || height != std::floor(height))
    return std::nullopt;
  const int w = int(width), h = int(height);
  if (pool_ && pool_->width == w && pool_->height == h) return pool_;
  // Released first, so the old and new pixels need not fit in memory together. If the allocation
  // fails, the pool stays empty and the next call tries again.
  pool_.reset();
  try {
    pool_ = DetectionBuffer{w, h, std::make_shared<std::vector<uint8_t>>(size_t(w) * size_t(h) * 4)};
  } catch (const std::bad_alloc&) {
    return std::nullopt;
  }
  return pool_;
}

// Draws the picture small, runs the detector, falls back on the bridge when it finds nothing, and
// maps the boxes back to short-side units. The lock is taken just for two short reads, so renders
// do not wait for the vision work.
FaceFrame FaceTracker::detect(const gfx::Image& picture, double t) {
  FaceFrame frame;
  frame.t = t;
  const gfx::Rect E = picture.extent();
  const double W = E.width, H = E.height;
  // The size is still zero here, which marks the frame as not measured. The negated comparison
  // also catches NaN.
  if (!(W > 8 && H > 8) || E.isInfinite() || !finiteRect(E)) return frame;
  frame.size = {W, H};

  // Scales down but not up: 1920×1080 gets 512/1920 and becomes 512×288, while a 400×300 picture
  // keeps its size.
  const double s = std::min(detectSide / std::max(W, H), 1.0);
  const double a = orientK_ * std::numbers::pi / 2;
  // The bounds of the scaled and turned picture. Their minimum is subtracted at the end of C, so
  // the result starts at the origin whatever the turn.
  const gfx::Rect R = gfx::Affine::rotation(a).apply(gfx::Rect{0, 0, s * W, s * H});
  const gfx::Affine C = gfx::Affine::translation(-E.minX(), -E.minY())
                            .then(gfx::Affine::scale(s, s))
                            .then(gfx::Affine::rotation(a))
                            .then(gfx::Affine::translation(-R.minX(), -R.minY()));
  // Very flat pictures are held to 16 pixels: 1920×20 scales to 512×5 and gets a buffer of 512×16.
  const double bw = std::max(std::round(R.width), 16.0), bh = std::max(std::round(R.height), 16.0);
  const std::optional<DetectionBuffer> buffer = pixelBuffer(bw, bh);
  if (!buffer) return frame;
  const gfx::BitmapView view = buffer->view();
  if (!drawDetectionPicture(picture, C, s, bw, bh, view)) return frame;

  const double wall0 = base::mediaTime(), cpu0 = threadCpuSeconds();
  std::vector<Candidate> candidates;
  for (const vision::FaceObservation& o : detector_->detect(view))
    if (o.confidence > kMinConfidence && plausible(o.box)) candidates.push_back({o.box, o.roll});

  if (!candidates.empty()) {
    // The bridge starts over on the largest face; the first one wins a tie.
    size_t largest = 0;
    for (size_t i = 1; i < candidates.size(); ++i)
      if (candidates[i].box.area() > candidates[largest].box.area()) largest = i;
    // A fresh tracker is seeded on each pass with a detection, so a later bridge starts from the
    // newest detected box. If seeding fails, there is no bridge.
    trackRequest_ = makeTracker_ ? makeTracker_() : nullptr;
    if (trackRequest_ && !trackRequest_->seed(view, candidates[largest].box)) trackRequest_.reset();
    // The seed fits a picture of the same turn and size; both are remembered so that a step on a
    // differently laid out picture is refused.
    seedK_ = orientK_;
    seedSize_ = {bw, bh};
  } else {
    double lastSeen;
    {
      // Copied out under the lock, which must be free again before the tracker runs.
      std::lock_guard guard(lock_);
      lastSeen = lastSeen_;
    }
    // A bridged face counts as a sighting too, because update stamps lastSeen_ for it. The window
    // therefore runs from the last face of either kind.
    if (trackRequest_ && seedK_ == orientK_ && seedSize_ == PictureSize{bw, bh} && t - lastSeen < kBridgeWindow) {
      std::optional<vision::TrackedObject> step = trackRequest_->track(view);
      if (step && step->confidence > kMinTracked && plausible(step->box)) {
        candidates.push_back({step->box, std::nullopt});
        frame.tracked = true;
      } else {
        // One failed step ends the bridge until the detector finds a face again.
        trackRequest_.reset();
      }
    }
  }
  frame.visionMs = (base::mediaTime() - wall0) * 1000;
  frame.cpuMs = (threadCpuSeconds() - cpu0) * 1000;

  double defaultRoll = 0;
  {
    std::lock_guard guard(lock_);
    // A face without a measured roll takes the filtered one, so a bridged pass does not pull the
    // smoothed angle towards 0.
    if (principal_.primed) defaultRoll = principal_.filtered().angle;
  }
  const gfx::Affine back = C.inverted();
  const double m = std::min(W, H);
  for (const Candidate& c : candidates) {
    // The box is in fractions of the buffer, so it is scaled to buffer pixels before the inverse
    // of C takes it to picture coordinates.
    const gfx::Rect F = back.apply(gfx::Rect{c.box.x * bw, c.box.y * bh, c.box.width * bw, c.box.height * bh});
    FaceGeom g;
    g.cx = (F.midX() - E.minX()) / m;
    // Turns the height above the picture's lower edge into the distance from the top edge that
    // FaceGeom uses.
    g.cy = (H - (F.midY() - E.minY())) / m;
    g.w = F.width / m;
    g.h = F.height / m;
    g.fh = F.height / m;
    g.count = 1;
    // Takes out the turn of the detection picture, changes radians to degrees with the opposite
    // sign and wraps the result to ±180: a roll of 0.1 without a turn becomes about -5.7.
    g.angle = c.roll ? std::remainder((*c.roll - a) * (-180 / std::numbers::pi), 360.0) : defaultRoll;
    frame.faces.push_back(g);
  }
  return frame;
}

// On false, detect returns a frame that has its size but no faces, and update counts it as a miss.
bool FaceTracker::drawDetectionPicture(const gfx::Image& picture, const gfx::Affine& C, double s, double bw,
                                       double bh, const gfx::BitmapView& view) {
  const gfx::Rect E = picture.extent();
  const double W = E.width, H = E.height;
  // A picture scaled down is drawn whole and averaged down: cheaper than the engine's bilinear
  // transform, which holds the whole source, and without its aliasing. Not for pictures too large
  // to draw whole, nor where the buffer is wider than the scaled picture (a picture of a few rows).
  if (s < 1 && orientK_ == 0 && W * H <= kMaxWholePixels && std::round(s * W) == bw && std::round(s * H) == bh) {
    // The small subtraction keeps rounding noise in the extent, such as 1920.0000001, from adding
    // a column.
    const int cw = int(std::ceil(W - 1e-6)), ch = int(std::ceil(H - 1e-6));
    try {
      // The vector keeps its capacity between passes, so pictures of a steady size allocate once.
      whole_.resize(size_t(cw) * size_t(ch) * 4);
    } catch (const std::bad_alloc&) {
      return false;
    }
    const gfx::BitmapView full{whole_.data(), cw, ch, ptrdiff_t(cw) * 4, gfx::PixelFormat::BGRA8, true};
    const gfx::Image placed = E.minX() == 0 && E.minY() == 0
                                  ? picture
                                  : picture.transformed(gfx::Affine::translation(-E.minX(), -E.minY()));
    return gfx::Context::shared().render(placed, gfx::Rect{0, 0, double(cw), double(ch)}, full) &&
           vision::scaleDown(full, view);
  }
  return gfx::Context::shared().render(picture.transformed(C), gfx::Rect{0, 0, bw, bh}, view);
}

void FaceTracker::update(const FaceFrame& frame) {
  std::lock_guard guard(lock_);
  stats_.ticks += 1;
  stats_.visionMs += frame.visionMs;
  stats_.cpuMs += frame.cpuMs;
  faceCount_ = int(frame.faces.size());
  // A miss leaves the tracks and the frame size as they were: renders keep the last place while
  // evaluate holds the weight and then lets it fall.
  if (frame.faces.empty()) {
    stats_.misses += 1;
    return;
  }
  if (frame.tracked) stats_.bridged += 1;
  // Values from a picture of another size are not comparable, and below a weight of 0.05 a jump
  // hardly shows. In both cases the tracks restart on the measurement instead of gliding to it.
  const bool reset = frame.size != frameSize_ || weight_ < 0.05;
  frameSize_ = frame.size;
  // Read before the feed, and from the filters rather than the springs, whose position includes
  // the predicted lead.
  const std::optional<FaceGeom> previous = principal_.primed ? std::optional(principal_.filtered()) : std::nullopt;
  const FaceGeom p = pickPrincipal(frame.faces, previous, frame.size.width, frame.size.height);
  principal_.feed(p, reset, frame.t);
  union_.feed(unionGeom(frame.faces), reset, frame.t);
  lastRaw_ = p;
  everSeen_ = true;
  lastSeen_ = lastMeasure_ = frame.t;
  // If no render has evaluated yet, the first sighting starts the clock, so the weight rises from
  // that moment.
  if (lastEval_ < 0) lastEval_ = frame.t;
}

// Changes state on each call. Renders may pass times out of order: a time behind the latest one
// gives a dt of 0 and moves neither weight nor springs.
FaceEvaluation FaceTracker::evaluate(double now) {
  std::lock_guard guard(lock_);
  // The cap of 5 s bounds the step after a long pause between renders.
  const double dt = lastEval_ < 0 || !std::isfinite(now) ? 0 : std::min(std::max(now - lastEval_, 0.0), 5.0);
  if (std::isfinite(now)) lastEval_ = std::max(lastEval_, now);
  const double target = everSeen_ && now - lastSeen_ <= tuning.hold ? 1 : 0;
  if (dt > 0) {
    const double tau = target > weight_ ? tuning.rise : tuning.fall;
    // Exponential approach, so the result does not depend on the render rate: while rising, 0.15 s
    // covers about 63 % of the way to the target.
    weight_ += (target - weight_) * (1 - std::exp(-dt / tau));
  }
  const double age = now - lastMeasure_;
  // A critically damped spring trails a steady motion by 2 / omega, here 67 ms; the lead makes up
  // for that and for the measurement's age. An age of 50 ms would ask for 117 ms and is capped at
  // 90. From 0.25 s on, the prediction stops, so a lost face does not drift away.
  const double lead = age < 0.25 ? std::min(2 / tuning.omega + std::max(age, 0.0), tuning.maxLead) : 0;
  principal_.advance(dt, lead, tuning.omega);
  union_.advance(dt, lead, tuning.omega);
  // Renders less than 4 ms apart are left out, as nearly equal times would flatter the jitter
  // figure.
  if (dt > 0.004 && principal_.primed && now - lastSeen_ < 0.15) sampleError();
  return FaceEvaluation{weight_, principal_.current(), union_.current(), frameSize_, faceCount_};
}

void FaceTracker::sampleError() {
  const double m = std::min(frameSize_.width, frameSize_.height);
  const FaceGeom o = principal_.current();
  if (lastRaw_) {
    const double e = std::hypot(o.cx - lastRaw_->cx, o.cy - lastRaw_->cy) * m;
    stats_.errSum += e;
    stats_.errN += 1;
    stats_.errMax = std::max(stats_.errMax, e);
  }
  const gfx::Point q{o.cx * m, o.cy * m};
  if (prevOut_) {
    const gfx::Point step{q.x - prevOut_->x, q.y - prevOut_->y};
    if (prevVel_) {
      // The change between two successive steps, so steady motion adds nothing: x at 10, 12, 14
      // gives 0, while 10, 12, 11 gives steps of 2 and -1 and adds 9.
      const double jx = step.x - prevVel_->x, jy = step.y - prevVel_->y;
      stats_.jitSum += jx * jx + jy * jy;
      stats_.jitN += 1;
    }
    prevVel_ = step;
  }
  prevOut_ = q;
}

FaceTracker::Resolved FaceTracker::resolveLayers(const Look& look, double width, double height, double now) {
  std::vector<ParamValues> full;
  FaceValues v = resolveFaces(look, width, height, now, &full);
  if (v.layers.empty()) return {look, v.face};
  Look out = look;
  // Both lists are filled together in resolveFaces, so the same index names the same layer.
  for (size_t i = 0; i < v.layers.size(); ++i) out.layers[v.layers[i].layer].params = std::move(full[i]);
  return {std::move(out), v.face};
}

FaceTracker::FaceValues FaceTracker::resolveFaces(const Look& look, double width, double height, double now) {
  return resolveFaces(look, width, height, now, nullptr);
}

FaceTracker::FaceValues FaceTracker::resolveFaces(const Look& look, double width, double height, double now,
                                                  std::vector<ParamValues>* full) {
  if (!lookNeedsFaces(look)) return {};
  // Evaluated before the shape check below, so the weight and springs keep time even in a render
  // that cannot place the face.
  const FaceEvaluation r = evaluate(now);
  if (debug_) {
    bool print = false;
    {
      // The lock covers just the time stamp, so one render thread wins the line and the console is
      // called without the lock.
      std::lock_guard guard(lock_);
      if (now - lastDebug_ > 1) {
        lastDebug_ = now;
        print = true;
      }
    }
    if (print) {
      const FaceGeom& g = r.principal;
      console_("tavelin: caras debug · w " + formatFixed(r.weight, 2) + " · " + std::to_string(r.faceCount) +
               " caras · cara " + formatFixed(g.cx, 3) + "," + formatFixed(g.cy, 3) + " " + formatFixed(g.w, 3) + "×" + formatFixed(g.h, 3) +
               " " + formatFixed(g.angle, 1) + "° · medida " + formatFixed(r.frameSize.width, 0) + "×" +
               formatFixed(r.frameSize.height, 0) + " · imagen " + formatFixed(width, 0) + "×" + formatFixed(height, 0));
    }
  }
  // Only a render of the measured picture's shape can place the face.
  if (!(r.frameSize.width > 0) || !(r.frameSize.height > 0) || !(width > 0) || !(height > 0) ||
      !(std::abs(r.frameSize.width / r.frameSize.height - width / height) < 0.01))
    return {};

  FaceValues out;
  // Collected apart and swapped in whole at the end, so resolvedParams cannot see a half-filled
  // map. The early returns above leave the former map in place.
  std::map<Uuid, ParamValues> fresh;
  const double m = std::min(width, height);
  for (size_t i = 0; i < look.layers.size(); ++i) {
    const Layer& layer = look.layers[i];
    ParamValues whole, keys;
    if (tracks(layer, LayerKind::desenfoque)) {
      // Defaults lie under the layer's own values, so the comparison below has a starting value
      // for parameters the layer does not set.
      ParamValues P = desenfoqueSpec().defaults;
      for (const auto& [key, value] : layer.params) P.insert_or_assign(key, value);
      whole = zoneToFace(P, r, width, height);
      // Only what the face moved: the layer's other values stay as the renderer resolved them.
      for (const auto& [key, value] : whole) {
        auto before = P.find(key);
        if (before == P.end() || !(before->second == value)) keys.emplace(key, value);
      }
    } else if (tracks(layer, LayerKind::luz)) {
      // The centre becomes fractions of the picture, with "fy" counted from the top, unlike the
      // chiaroscuro vector. The height stays in short-side units.
      keys = {{"fx", r.principal.cx * m / width},
              {"fy", r.principal.cy * m / height},
              {"fh", r.principal.fh},
              {"froll", r.principal.angle},
              {"fw", r.weight}};
      whole = layer.params;
      for (const auto& [key, value] : keys) whole.insert_or_assign(key, value);
    } else {
      continue;
    }
    // The copy has to come first, because the next line moves from the map.
    fresh[layer.id] = whole;
    if (full) full->push_back(std::move(whole));
    out.layers.push_back({i, std::move(keys)});
  }
  {
    std::lock_guard guard(lock_);
    resolved_ = std::move(fresh);
  }
  // The launch flag withholds just this vector; the layers above still follow the face.
  if (look.value(Param::chiaro) > 0 && !light_) out.face = makeChiaroFace(r, width, height);
  return out;
}

std::optional<ParamValues> FaceTracker::resolvedParams(const Uuid& layer) const {
  std::lock_guard guard(lock_);
  auto it = resolved_.find(layer);
  if (it == resolved_.end()) return std::nullopt;
  return it->second;
}

void FaceTracker::reportCount(int n) {
  if (n == reportedCount_) return;
  // The initial -2 matches no real count, so the first report goes out even when it is -1.
  reportedCount_ = n;
  // Captures a copy of the handler instead of the tracker, so the call on the main queue does not
  // need the tracker alive.
  scheduler_->toMain([handler = onCount, n] {
    if (handler) handler(n);
  });
}

void FaceTracker::logStats() {
  const double now = scheduler_->now();
  if (now - lastLog_ < kStatsInterval) return;
  Stats copy, total;
  {
    // Copying and clearing happen under one lock, so samples that renders add meanwhile fall into
    // either the old interval or the new one and are not lost.
    std::lock_guard guard(lock_);
    copy = stats_;
    stats_ = Stats{};
    stats_.start = now;
    total_.ticks += copy.ticks;
    total_.misses += copy.misses;
    total_.bridged += copy.bridged;
    total_.visionMs += copy.visionMs;
    total_.cpuMs += copy.cpuMs;
    total_.errSum += copy.errSum;
    total_.errN += copy.errN;
    total_.errMax = std::max(total_.errMax, copy.errMax);
    total_.jitSum += copy.jitSum;
    total_.jitN += copy.jitN;
    total = total_;
  }
  lastLog_ = now;
  // frameSize is written only on this queue, so it reads the same without the lock.
  const PictureSize size = frameSize_;
  console_("tavelin: caras · " + statsLine(copy, now - copy.start, size.width, size.height));
  console_("tavelin: caras total · " + statsLine(total, now - total.start, size.width, size.height));
}

std::string FaceTracker::statsLine(const Stats& s, double elapsed, double width, double height) {
  // "%.1f Hz · con cara %.0f %% (puente %d) · perdidas %d/%d · vision %.1f ms (cpu %.1f) · error %.1f px
  // (máx %.0f) · temblor %.2f px · %.0f×%.0f", written out in the C locale.
  const int n = std::max(s.ticks, 1);
  return formatFixed(s.ticks / std::max(elapsed, 0.001), 1) + " Hz · con cara " + formatFixed((s.ticks - s.misses) * 100.0 / n, 0) +
         " % (puente " + std::to_string(s.bridged) + ") · perdidas " + std::to_string(s.misses) + "/" +
         std::to_string(s.ticks) + " · vision " + formatFixed(s.visionMs / n, 1) + " ms (cpu " + formatFixed(s.cpuMs / n, 1) +
         ") · error " + formatFixed(s.errSum / std::max(s.errN, 1), 1) + " px (máx " + formatFixed(s.errMax, 0) + ") · temblor " +
         formatFixed(std::sqrt(s.jitSum / std::max(s.jitN, 1)), 2) + " px · " + formatFixed(width, 0) + "×" + formatFixed(height, 0);
}

// The running interval, which logStats clears when it writes its lines.
FaceTracker::Stats FaceTracker::stats() const {
  std::lock_guard guard(lock_);
  return stats_;
}

// Holds the intervals already logged; the running one is not in it yet.
FaceTracker::Stats FaceTracker::totalStats() const {
  std::lock_guard guard(lock_);
  return total_;
}

// The weight as the last evaluate left it; reading it does not advance it.
double FaceTracker::weight() const {
  std::lock_guard guard(lock_);
  return weight_;
}

}  // namespace tavelin
