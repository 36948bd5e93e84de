// The studio's start-up sequence, the toast, the face count and the look provider.
#include "studio/Studio.h"

#include <cmath>

#include "model/BuiltInLooks.h"
#include "model/LUTLibrary.h"
#include "platform/base/Runtime.h"

namespace tavelin {

namespace {

// Brings the studio up in its constructor, then serves the toast, the face count and the look to
// views and analysers. The constructor takes each service from the caller or a default, reads the
// stored looks and launch arguments, settles the picture source, and only then starts the
// thumbnails, face tracker and depth. Later changes go through publish(), which signals only when
// a value differs. Posted work carries the weak life() token, which the destructor drops.
constexpr double kToastSeconds = 2.2;
constexpr double kThumbnailSeconds = 0.4;
constexpr double kDefaultDepthRate = 10;
constexpr double kMaxDepthRate = 60;

FrameBox::Services boxServices(FrameBox::Services s, const LaunchArguments& args) {
  if (!s.testPattern) s.testPattern = loadTestPattern(args.list());
  return s;
}

}  // namespace

Studio::Studio() : Studio(Services{}) {}

// Members initialise in the header's declaration order, which this list relies on: args_ is ready
// before box_ reads it, and look_ before selectedID_ copies its identifier. Each field of `s` is
// moved out separately, so cameraAuthorization is still intact for the body.
Studio::Studio(Services s)
    : args_(s.arguments ? std::move(*s.arguments) : base::launchArguments()),
      main_(s.main ? std::move(s.main) : base::makeMainThread()),
      console_(s.console ? std::move(s.console) : std::function<void(std::string_view)>(base::consoleLine)),
      hooks_(s.hooks ? std::move(*s.hooks) : defaultStudioHooks()),
      box_(std::make_shared<FrameBox>(boxServices(std::move(s.box), args_))),
      camera_(s.camera ? s.camera() : std::make_unique<CameraManager>()),
      background_(std::move(s.background)),
      look_(builtInLooks().front()),
      selectedID_(look_.id),
      store_([this](std::string_view line) { print(line); }) {
  if (hooks_.buildRecorder) hooks_.buildRecorder(*this);

  systemCameraAuth_ = s.cameraAuthorization ? std::move(s.cameraAuthorization)
                                             : std::function<CameraAuth()>([] { return CameraAuth::notDetermined; });
  cameraAuth_ = systemCameraAuth_();
  lutNames_ = LUTLibrary::allNames();
  userLUTs_ = LUTLibrary::userNames();
  thumbQueue_ = std::make_unique<base::SerialQueue>("tavelin.thumbs");

  userLooks_ = store_.read();
  applyLUTArguments();
  chooseFraming();
  box_->setFraming(framing_);
  applyLookArguments();
  printStartupLists();
  startTestVideo();
  decidePictureSource();
  {
    // Without the stored key deviceID_ stays empty, which differs from holding an empty string.
    const auto defaults = settings();
    if (defaults->contains("cameraID")) deviceID_ = defaults->value("cameraID").toString().toStdString();
  }
  hookCamera();

  if (hooks_.refreshThumbnails) {
    thumbTimer_ = main_->repeating(kThumbnailSeconds, kThumbnailSeconds, [this, weak = life()] {
      if (!weak.expired()) hooks_.refreshThumbnails(*this);
    });
    // The first pass starts here instead of waiting 0.4 s for the timer.
    hooks_.refreshThumbnails(*this);
  }

  FrameBox* box = box_.get();
  // Set before start() so that the first count is not missed.
  box->faces().onCount = [this, weak = life()](int n) {
    if (!weak.expired()) facesChanged(n);
  };
  // The tracker lives in the frame holder, so its providers may hold the holder plainly.
  box->faces().start([box] { return std::optional<Look>(box->look()); },
                     [box] { return std::optional<gfx::Image>(box->renderFramedSource()); });
  if (hooks_.startDepth) hooks_.startDepth(*this, depthRate());

  if (args_.value("-mode") == "video") mode_ = CaptureMode::video;
  if (const std::optional<std::string> kind = args_.value("-autoCapture"); kind && hooks_.autoCapture) {
    // Posted rather than called, so the hook meets a fully constructed studio. The kind is copied
    // because the argument's optional ends with this block.
    main_->async([this, weak = life(), kind = *kind] {
      if (!weak.expired()) hooks_.autoCapture(*this, kind);
    });
  }
}

// Work still posted for later finds the studio gone from here on.
Studio::~Studio() {
  finishCaptures();
  // Members are destroyed in reverse order and life_ is declared first, so without this reset it
  // would go last, and a late callback could still pass its check while other members were already
  // gone.
  life_.reset();
}

namespace {
std::unique_ptr<Studio>& sharedStudio() {
  static std::unique_ptr<Studio> studio;
  return studio;
}
}  // namespace

Studio& Studio::shared() {
  std::unique_ptr<Studio>& studio = sharedStudio();
  // The pointer is set only after the constructor returns, so nothing run during start-up may call
  // shared(): it would find null and build a second studio.
  if (!studio) studio = std::make_unique<Studio>();
  return *studio;
}

void Studio::endShared() { sharedStudio().reset(); }

std::unique_ptr<QSettings> Studio::settings() {
  return std::make_unique<QSettings>(QStringLiteral("Tavelin"), QStringLiteral("Tavelin"));
}

void Studio::print(std::string_view line) const { console_(line); }

void Studio::printStartupLists() {
  std::vector<std::string> looks;
  looks.reserve(userLooks_.size());
  for (const Look& l : userLooks_) looks.push_back(l.name + "→" + l.lut.value_or("-"));
  print("tavelin: looks del usuario " + bracketed(looks));
  print("tavelin: luts del usuario " + bracketed(userLUTs_));
}

// The setting "luzHz" when it is a rate above 0, held to at most 60 a second; else 10.
double Studio::depthRate() const {
  bool ok = false;
  const double rate = settings()->value("luzHz").toDouble(&ok);
  // Written as !(rate > 0) so that NaN is refused too. A setting of 24 gives 24, 120 gives 60, and
  // 0 or unreadable text gives 10.
  if (!ok || !(rate > 0)) return kDefaultDepthRate;
  return std::min(rate, kMaxDepthRate);
}

// Writing the value already held emits nothing, so a view that writes back what it was just told
// causes no loop.
void Studio::setMode(CaptureMode mode) { publish(mode_, mode, &Studio::modeChanged); }

void Studio::setPanelRequest(const PanelRequest& request) {
  publish(panelRequest_, request, &Studio::panelRequestChanged);
}

void Studio::setOpenLayer(const OptionalID& id) { publish(openLayer_, id, &Studio::openLayerChanged); }

void Studio::setFocusLayer(const OptionalID& id) { publish(focusLayer_, id, &Studio::focusLayerChanged); }

void Studio::showToast(const std::string& text) {
  // publish() deduces one type from both the field and the value, hence the explicit OptionalText.
  publish(toast_, OptionalText(text), &Studio::toastChanged);
  // Only this text is cleared: a toast that replaced it meanwhile keeps its own time.
  main_->after(kToastSeconds, [this, weak = life(), text] {
    if (!weak.expired() && toast_ == text) publish(toast_, OptionalText(), &Studio::toastChanged);
  });
}

void Studio::facesChanged(int count) { publish(faceCount_, count, &Studio::faceCountChanged); }

Look Studio::boxLook() const { return box_->look(); }

std::function<std::optional<Look>()> Studio::lookProvider() const {
  return [box = std::weak_ptr<FrameBox>(box_)]() -> std::optional<Look> {
    // The locked pointer keeps the frame holder alive until the copy is returned, even if the
    // studio goes meanwhile.
    if (const std::shared_ptr<FrameBox> b = box.lock()) return b->look();
    return std::nullopt;
  };
}

std::function<std::optional<gfx::Image>()> Studio::framedSourceProvider() const {
  return [box = std::weak_ptr<FrameBox>(box_)]() -> std::optional<gfx::Image> {
    if (const std::shared_ptr<FrameBox> b = box.lock()) return b->renderFramedSource();
    return std::nullopt;
  };
}

}  // namespace tavelin
