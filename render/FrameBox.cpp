// The frame holder's fields, its source choice and zoom, the render of a look and the crossfade.
#include "render/FrameBox.h"

#include <pthread.h>

#include <algorithm>
#include <cmath>

#include "model/BuiltInLooks.h"
#include "platform/base/Runtime.h"
#include "platform/gfx/KernelLibrary.h"
#include "render/GradeLook.h"
#include "render/RenderLayer.h"

namespace tavelin {

namespace {

// Layers at or below this opacity are not rendered at all.
constexpr double kMinOpacity = 0.001;

// 1 − (1 − p)³: the new look takes over quickly and settles at the end.
double easeOut(double p) { return 1 - (1 - p) * (1 - p) * (1 - p); }

}  // namespace

double effectiveZoom(double framingZoom, std::optional<double> cameraZoom) {
  double z = framingZoom;
  if (cameraZoom) z /= std::max(*cameraZoom, 0.01);
  // A NaN zoom reads as no zoom.
  return std::isnan(z) ? 1 : std::max(z, 1.0);
}

FrameBox::FrameBox() : FrameBox(Services{}) {}

FrameBox::FrameBox(Services s)
    : clock_(s.clock ? std::move(s.clock) : std::function<double()>(base::mediaTime)),
      testVideo_(std::move(s.testVideo)),
      look_(resolveLook(builtInLooks().front())),
      faces_(s.faces ? std::move(s.faces) : std::make_unique<FaceTracker>()),
      testPattern_(s.testPattern ? *s.testPattern : loadTestPattern()),
      waiting_(gfx::Image::color({0, 0, 0, 1}).cropped(testPattern_.extent())) {
  if (!testVideo_.clock) testVideo_.clock = clock_;
}

std::optional<gfx::Image> FrameBox::camera() const {
  std::lock_guard guard(lock_);
  return camera_;
}

void FrameBox::setCamera(std::optional<gfx::Image> picture) {
  std::lock_guard guard(lock_);
  camera_ = std::move(picture);
}

Look FrameBox::look() const {
  std::shared_ptr<const ResolvedLook> r;
  {
    std::lock_guard guard(lock_);
    r = look_;
  }
  return r->look;
}

void FrameBox::setLook(const Look& look) {
  std::shared_ptr<const ResolvedLook> r = resolveLook(look);
  std::lock_guard guard(lock_);
  look_ = std::move(r);
}

bool FrameBox::useTest() const {
  std::lock_guard guard(lock_);
  return useTest_;
}

void FrameBox::setUseTest(bool useTest) {
  std::lock_guard guard(lock_);
  useTest_ = useTest;
}

Chrome FrameBox::chrome() const {
  std::lock_guard guard(lock_);
  return chrome_;
}

void FrameBox::setChrome(const Chrome& chrome) {
  std::lock_guard guard(lock_);
  chrome_ = chrome;
}

Framing FrameBox::framing() const {
  std::lock_guard guard(lock_);
  return framing_;
}

void FrameBox::setFraming(const Framing& framing) {
  std::lock_guard guard(lock_);
  framing_ = framing;
}

double FrameBox::cameraZoom() const {
  std::lock_guard guard(lock_);
  return cameraZoom_;
}

void FrameBox::setCameraZoom(double zoom) {
  std::lock_guard guard(lock_);
  cameraZoom_ = zoom;
}

std::optional<gfx::Image> FrameBox::testFrame() const {
  std::lock_guard guard(lock_);
  return testFrame_;
}

void FrameBox::setTestFrame(std::optional<gfx::Image> frame) {
  std::lock_guard guard(lock_);
  testFrame_ = std::move(frame);
}

std::optional<FadeFrom> FrameBox::fadeFrom() const {
  std::lock_guard guard(lock_);
  if (!fadeFrom_) return std::nullopt;
  return fadeFrom_->from;
}

void FrameBox::setFadeFrom(std::optional<FadeFrom> fade) {
  std::optional<Fade> f;
  if (fade) f = Fade{*fade, resolveLook(fade->look)};
  std::lock_guard guard(lock_);
  fadeFrom_ = std::move(f);
}

void FrameBox::selectLook(const Look& look, bool crossfade) {
  std::shared_ptr<const ResolvedLook> r = resolveLook(look);
  std::lock_guard guard(lock_);
  if (crossfade) fadeFrom_ = Fade{FadeFrom{look_->look, effectTime()}, look_};
  look_ = std::move(r);
}

double FrameBox::effectTime() const { return clock_() - base::appStartTime(); }

FrameBox::Source FrameBox::source() const {
  std::lock_guard guard(lock_);
  Source s;
  s.framing = framing_;
  std::optional<double> cameraZoom;
  if (useTest_) {
    s.picture = testFrame_ ? *testFrame_ : testPattern_;
  } else if (camera_) {
    s.picture = *camera_;
    cameraZoom = cameraZoom_;
  } else {
    s.picture = waiting_;
  }
  s.zoom = effectiveZoom(framing_.zoom, cameraZoom);
  return s;
}

gfx::Image FrameBox::render(const ResolvedLook& look, const Source& source) {
  const double t = effectTime();
  const double dx = base::driftX(t), dy = base::driftY(t);
  const gfx::Image framed = source.framing.apply(source.picture, source.zoom);
  const gfx::Rect e = framed.extent();

  // The faces move the zone and the light of the layers that follow them: written into copies
  // of those layers only, the look stays as it was resolved.
  FaceTracker::FaceValues faces = faces_->resolveFaces(look.look, e.width, e.height, clock_());
  gfx::Image picture = gradeLook(look, framed, faces.face, t, dx, dy);
  auto faceLayer = faces.layers.begin();
  for (size_t i = 0; i < look.layers.size(); ++i) {
    const ResolvedLayer* layer = &look.layers[i];
    ResolvedLayer moved;
    if (faceLayer != faces.layers.end() && faceLayer->layer == i) {
      moved = *layer;
      for (const auto& [key, value] : faceLayer->values) moved.params.insert_or_assign(key, value);
      layer = &moved;
      ++faceLayer;
    }
    if (!layer->layer.enabled || !(layer->opacity > kMinOpacity)) continue;
    picture = renderLayer(*layer, picture, t, dx, dy);
  }
  return letterbox(source.framing, picture);
}

gfx::Image FrameBox::renderLook() {
  std::shared_ptr<const ResolvedLook> look;
  {
    std::lock_guard guard(lock_);
    look = look_;
  }
  return render(*look, source());
}

gfx::Image FrameBox::renderLook(const Look& look) { return render(*resolveLook(look), source()); }

gfx::Image FrameBox::renderLook(const ResolvedLook& look) { return render(look, source()); }

gfx::Image FrameBox::renderWithCrossfade() {
  // The look and its fade are read together, and a finished fade is cleared in the same hold:
  // a selection between the two can neither be lost nor fade a look into itself.
  std::shared_ptr<const ResolvedLook> look;
  std::optional<Fade> fade;
  double p = 0;
  {
    std::lock_guard guard(lock_);
    look = look_;
    if (fadeFrom_) {
      p = (effectTime() - fadeFrom_->from.t) / kCrossfadeSeconds;
      if (p >= 1 || p < 0 || std::isnan(p))
        fadeFrom_.reset();
      else
        fade = fadeFrom_;
    }
  }
  const gfx::Image fresh = render(*look, source());
  if (!fade || fade->resolved == look || fade->from.look == look->look) return fresh;
  const gfx::Image old = render(*fade->resolved, source());
  const gfx::Rect a = fresh.extent(), b = old.extent();
  // A fade whose two renders differ in size shows the new look alone; the fade stays.
  if (a.width != b.width || a.height != b.height) return fresh;
  return gfx::dissolve(fresh, old, easeOut(p)).cropped(a);
}

gfx::Image FrameBox::renderFramedSource() {
  const Source s = source();
  return s.framing.apply(s.picture, s.zoom);
}

void FrameBox::runTestVideo(const std::filesystem::path& path, std::stop_token stop) {
  pthread_setname_np(pthread_self(), "tavelin.testvid");  // "tavelin.testvideo", cut to 15 characters
  playTestVideo(
      path,
      [this](gfx::Image frame) {
        std::lock_guard guard(lock_);
        testFrame_ = std::move(frame);
      },
      testVideo_, stop);
}

}  // namespace tavelin
