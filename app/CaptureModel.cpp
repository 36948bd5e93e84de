// The capture controls' rules.
#include "app/CaptureModel.h"

#include <QFile>

#include <cmath>
#include <cstdio>

#include "app/ShortcutText.h"
#include "app/StudioOperations.h"
#include "platform/base/Resources.h"
#include "studio/Studio.h"

namespace tavelin::app {

namespace {

// Turns the studio's state into the values and change signals that the capture controls bind to.
// Recording state, photo, record action and clock each come from a Services callback when one is
// set, otherwise from the studio or the system clock. The record timer is a loop:
// recordStartChanged() drops the pending wait, tick() stores the elapsed seconds and announces
// them, and scheduleTick() arms the next wait, until the recording has no valid start. Toast,
// shutter and camera changes arrive as studio signals.
constexpr const char* kRecordShortcut = "Ctrl+R";
constexpr double kShutterDip = 0.88;       // the photo button's size at the bottom of a shot
constexpr double kShutterDipSeconds = 0.07;

}  // namespace

int64_t elapsedRecordSeconds(const QDateTime& start, const QDateTime& now) {
  if (!start.isValid() || !now.isValid()) return 0;
  const int64_t ms = start.msecsTo(now);
  return ms > 0 ? ms / 1000 : 0;
}

QString recordTimeText(int64_t seconds) {
  if (seconds < 0) seconds = 0;
  // The largest int64_t gives 18 digits of minutes, so 22 bytes with the colon, the seconds and
  // the terminator are the most this needs.
  char text[32];
  std::snprintf(text, sizeof text, "%02lld:%02lld", static_cast<long long>(seconds / 60),
                static_cast<long long>(seconds % 60));
  return QString::fromLatin1(text);
}

QString samplePhotoCredit() {
  const std::optional<std::filesystem::path> path = base::resourcePath("demo-photo-credit-line.txt");
  if (!path) return {};
  QFile file(QString::fromStdString(path->string()));
  if (!file.open(QIODevice::ReadOnly)) return {};
  // readLine() keeps the line's newline, which trimmed() removes.
  return QString::fromUtf8(file.readLine()).trimmed();
}

// A supplied recording callback is already called during construction, so its holder must be able
// to answer by then.
CaptureModel::CaptureModel(Studio& studio, Services services, QObject* parent)
    : QObject(parent), studio_(studio), services_(std::move(services)), credit_(samplePhotoCredit()) {
  shutter_.setKind(Spring::Kind::Shutter);
  shutter_.setValue(1);
  shutter_.setTarget(1);
  recordMark_.setKind(Spring::Kind::RecordMark);
  // Value and target start equal, so a recording that already runs shows its mark without an
  // animation.
  recordMark_.setValue(isRecording() ? 1 : 0);
  recordMark_.setTarget(recordMark_.value());

  // With a recording callback the studio's recording signals are left unconnected, and updates
  // depend on the holder calling recordingDidChange().
  if (!services_.recording) {
    connect(&studio_, &Studio::isRecordingChanged, this, &CaptureModel::recordingDidChange);
    connect(&studio_, &Studio::recordStartChanged, this, [this] { recordStartChanged(); });
  }
  // Every photo, however it was taken, plays the shot once: a quick dip, then the spring back.
  connect(&studio_, &Studio::shutterTickChanged, this, [this] {
    shutter_.pulse(kShutterDip, kShutterDipSeconds);
    emit shutterTickChanged();
  });
  connect(&studio_, &Studio::toastChanged, this, [this] { readToast(); });
  for (auto signal : {&Studio::useTestSourceChanged, &Studio::noCameraChanged, &Studio::cameraAuthChanged})
    connect(&studio_, signal, this, &CaptureModel::sourceChanged);

  // Single shot, because each tick works out its own delay. A coarse timer may fire some 5 %
  // early, before the second has turned.
  ticker_.setSingleShot(true);
  ticker_.setTimerType(Qt::PreciseTimer);
  connect(&ticker_, &QTimer::timeout, this, &CaptureModel::tick);
  // Picks up a toast or a recording that was there before the connections were made.
  readToast();
  recordStartChanged();
}

CaptureModel::Recording CaptureModel::recording() const {
  if (services_.recording) return services_.recording();
  return {studio_.isRecording(), studio_.recordStart()};
}

bool CaptureModel::isRecording() const { return recording().on; }

void CaptureModel::recordingDidChange() {
  recordMark_.setTarget(isRecording() ? 1 : 0);
  emit recordingChanged();
  recordStartChanged();
}

QString CaptureModel::photoHelp() const { return QStringLiteral("foto · espacio"); }
QString CaptureModel::photoAccessibleName() const { return QStringLiteral("hacer foto"); }
QString CaptureModel::photoShortcut() const { return QStringLiteral("Space"); }

QString CaptureModel::recordHelp() const {
  return helpWithShortcut(isRecording() ? QStringLiteral("parar") : QStringLiteral("grabar vídeo"), kRecordShortcut);
}

QString CaptureModel::recordAccessibleName() const {
  return isRecording() ? QStringLiteral("parar") : QStringLiteral("grabar vídeo");
}

QString CaptureModel::recordShortcut() const { return QString::fromUtf8(kRecordShortcut); }

qint64 CaptureModel::shutterTick() const { return studio_.shutterTick(); }

// Goes by the start time alone, not by the `on` flag.
bool CaptureModel::timerShown() const { return recording().start.isValid(); }

QString CaptureModel::timerAccessibleName() const { return QStringLiteral("grabando"); }

bool CaptureModel::sourceLabelShown() const { return studio_.useTestSource(); }

bool CaptureModel::cameraButtonShown() const { return studio_.useTestSource() && !studio_.noCamera(); }

QString CaptureModel::cameraLabel() const {
  return studio_.cameraAuth() == CameraAuth::authorized ? QStringLiteral("usar cámara") : QStringLiteral("permitir cámara");
}

QString CaptureModel::cameraHelp() const {
  return studio_.cameraDenied() ? QStringLiteral("abre la configuración del sistema para dar permiso de cámara a Tavelin")
                               : QStringLiteral("pide acceso a la cámara");
}

void CaptureModel::takePhoto() {
  if (!photoEnabled()) return;
  // The app:: calls need their qualifier, since the member functions of the same name hide the
  // free ones.
  if (services_.takePhoto)
    services_.takePhoto();
  else
    app::takePhoto(studio_);
}

void CaptureModel::toggleRecording() {
  if (services_.toggleRecording)
    services_.toggleRecording();
  else
    app::toggleRecording(studio_);
}

void CaptureModel::activateCamera() { studio_.activateCamera(); }

QDateTime CaptureModel::now() const { return services_.now ? services_.now() : QDateTime::currentDateTime(); }

void CaptureModel::recordStartChanged() {
  // Drops the wait computed from the previous start. If the new start is invalid, tick() shows 0
  // and nothing is armed again.
  ticker_.stop();
  tick();
}

void CaptureModel::tick() {
  const int64_t seconds = elapsedRecordSeconds(recording().start, now());
  // Stored before the signal, because recordTime() and dotOpacity() read it when bindings update.
  seconds_ = seconds;
  emit timerChanged();
  scheduleTick();
}

// The next update falls on the next whole second of the recording.
void CaptureModel::scheduleTick() {
  const QDateTime start = recording().start;
  if (!start.isValid()) return;
  const int64_t ms = start.msecsTo(now());
  // At 12340 ms the wait is 660 ms, plus 1 ms to land just past the boundary. A start still 300 ms
  // ahead waits 301 ms, and a longer wait is capped so that a changed clock is noticed within
  // about a second.
  const int64_t next = ms < 0 ? -ms : 1000 - ms % 1000;
  ticker_.start(static_cast<int>(std::min<int64_t>(next, 1000)) + 1);
}

// The text stays while the toast fades out.
void CaptureModel::readToast() {
  const OptionalText& toast = studio_.toast();
  const bool shown = toast.has_value();
  const QString text = shown ? QString::fromStdString(*toast) : toastText_;
  // A toast that repeats the text on show emits nothing.
  if (shown == toastShown_ && text == toastText_) return;
  toastShown_ = shown;
  toastText_ = text;
  emit toastChanged();
}

}  // namespace tavelin::app
