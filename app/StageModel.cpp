// The main window's root and stage rules.
#include "app/StageModel.h"

#include <QSettings>

#include "app/ShortcutText.h"
#include "app/StudioOperations.h"
#include "studio/Snapshot.h"
#include "studio/Studio.h"

namespace tavelin::app {

namespace {

constexpr const char* kSettingsShortcut = "Ctrl+Alt+I";

// The bands behind the controls: a light ramp under the status area, a dark block under the
// strip and the capture buttons, and the side panel's backdrop when it is open.
constexpr Chrome::Band kTopBand{0, 44, 0.12};
constexpr Chrome::Band kBottomBand{102, 104, 0.55};
constexpr Chrome::Band kTrailingClosed{0, 0, 0.3};
constexpr Chrome::Band kTrailingOpen{kSidePanelWidth, 28, 0.9};
constexpr double kBlurRadius = 24;
constexpr double kStageTop = 72;
constexpr double kStageBottom = 162;

}  // namespace

// The bands behind the controls are the studio's table, which the snapshot's stills share.
Chrome stageChrome(bool panelOpen) { return snapshotChrome(panelOpen); }

std::vector<std::filesystem::path> droppedLUTFiles(const QList<QUrl>& urls) {
  std::vector<std::filesystem::path> files;
  for (const QUrl& url : urls) {
    if (!url.isLocalFile()) continue;
    const std::filesystem::path path = url.toLocalFile().toStdString();
    const QString ext = QString::fromStdString(path.extension().string()).toLower();
    if (ext == QLatin1String(".cube") || ext == QLatin1String(".zip")) files.push_back(path);
  }
  return files;
}

StageModel::StageModel(Studio& studio, Services services, QObject* parent)
    : QObject(parent), studio_(studio), services_(std::move(services)) {
  panelOpen_ = Studio::settings()->value("panelOpen", false).toBool();
  // Every new request opens the panel; which tab it shows is the panel's business.
  connect(&studio_, &Studio::panelRequestChanged, this, [this] { setPanelOpen(true); });
}

void StageModel::setPanelOpen(bool open) {
  if (open == panelOpen_) return;
  panelOpen_ = open;
  Studio::settings()->setValue("panelOpen", open);
  emit panelOpenChanged();
}

QString StageModel::settingsHelp() const {
  return helpWithShortcut(panelOpen_ ? QStringLiteral("cerrar ajustes") : QStringLiteral("ajustes"), kSettingsShortcut);
}

QString StageModel::settingsAccessibleName() const { return QStringLiteral("ajustes"); }

QString StageModel::settingsShortcut() const { return QString::fromUtf8(kSettingsShortcut); }

QString StageModel::dropText() const { return QStringLiteral("suelta .cube o .zip para importar"); }

void StageModel::toggleSettingsPanel() { setPanelOpen(!panelOpen_); }

void StageModel::openFramingPanel() { requestPanel(studio_, ParamGroup::encuadre); }

void StageModel::setDropping(bool dropping) {
  if (dropping == dropping_) return;
  dropping_ = dropping;
  emit droppingChanged();
}

bool StageModel::handleDrop(const QList<QUrl>& urls) {
  setDropping(false);
  const std::vector<std::filesystem::path> files = droppedLUTFiles(urls);
  if (files.empty()) return false;
  studio_.importLUTs(files);
  return true;
}

void StageModel::fadeIn() {
  if (launched_) return;
  launched_ = true;
  emit launchedChanged();
}

void StageModel::updateChrome(bool live) {
  if (!live) return;
  const Chrome wanted = stageChrome(panelOpen_);
  if (studio_.box().chrome() == wanted) return;
  studio_.box().setChrome(wanted);
  ++chromeWrites_;
}

void StageModel::startUp() {
  if (started_) return;
  started_ = true;
  studio_.boot();
  for (const auto& step : services_.startUp) step();
}

void StageModel::appDidBecomeActive() {
  studio_.refreshCameraAuth();
  for (const auto& step : services_.becameActive) step();
}

}  // namespace tavelin::app
