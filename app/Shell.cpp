// The shell's windows and models.
#include "app/Shell.h"

#include <QCoreApplication>
#include <QFont>
#include <QGuiApplication>
#include <QPalette>
#include <QQmlComponent>
#include <QQmlContext>
#include <QQmlEngine>
#include <QQuickStyle>

#include "app/Colors.h"
#include "app/DashedFrame.h"
#include "app/FocusGuide.h"
#include "app/IconItem.h"
#include "app/LookStrip.h"
#include "app/PreviewItem.h"
#include "app/SnapshotStill.h"
#include "app/Spring.h"
#include "app/StudioOperations.h"
#include "panels/LayersModel.h"
#include "panels/PanelsModel.h"
#include "studio/Studio.h"

namespace tavelin::app {

namespace {

constexpr double kZoomInFactor = 1.25;

void runFramingKey(Studio& studio, FramingKey key) {
  // Each case returns its void call, so a key without a case falls out of the switch and does
  // nothing.
  switch (key) {
    case FramingKey::flipH: return studio.toggleFlipH();
    case FramingKey::flipV: return studio.toggleFlipV();
    case FramingKey::rotateRight: return studio.rotateQuarter(1);
    case FramingKey::rotateLeft: return studio.rotateQuarter(-1);
    case FramingKey::zoomIn: return zoomBy(studio, kZoomInFactor);
  }
}

// The dark look of the standard controls (menus, tooltips) under every desktop theme.
QPalette darkPalette() {
  QPalette p;
  // Setting a role without naming a colour group sets it for the active, inactive and disabled
  // groups alike, so disabled text gets the same white.
  p.setColor(QPalette::Window, QColor(30, 30, 32));
  p.setColor(QPalette::WindowText, Qt::white);
  p.setColor(QPalette::Base, QColor(22, 22, 24));
  p.setColor(QPalette::Text, Qt::white);
  p.setColor(QPalette::Button, QColor(44, 44, 46));
  p.setColor(QPalette::ButtonText, Qt::white);
  p.setColor(QPalette::Highlight, QColor(64, 115, 242));
  p.setColor(QPalette::HighlightedText, Qt::white);
  p.setColor(QPalette::ToolTipBase, QColor(38, 38, 40));
  p.setColor(QPalette::ToolTipText, Qt::white);
  return p;
}

}  // namespace

void Shell::prepareApplication() {
  QGuiApplication::setApplicationDisplayName(QStringLiteral("Tavelin"));
  QGuiApplication::setDesktopFileName(QStringLiteral("tavelin"));
  QGuiApplication::setPalette(darkPalette());
  QGuiApplication::setFont(QFont(QStringLiteral("DejaVu Sans")));
}

void Shell::registerTypes() {
  // The flag is per process, not per shell: every Shell constructor calls this function, and from
  // the second call on it returns at once. The flag has no lock, so shells belong on one thread.
  static bool done = false;
  if (done) return;
  done = true;
  // Qt Quick Controls picks its style when its QML is first loaded, so this has to run before the
  // engine builds a component.
  QQuickStyle::setStyle(QStringLiteral("Basic"));
  qmlRegisterType<PreviewItem>("Tavelin", 1, 0, "PreviewView");
  qmlRegisterType<StillItem>("Tavelin", 1, 0, "StillView");
  qmlRegisterType<Spring>("Tavelin", 1, 0, "Spring");
  qmlRegisterType<IconItem>("Tavelin", 1, 0, "Icon");
  qmlRegisterType<DashedFrame>("Tavelin", 1, 0, "DashedFrame");
  qmlRegisterType<LookStripModel>("Tavelin", 1, 0, "LookStrip");
  qmlRegisterType<ThumbnailItem>("Tavelin", 1, 0, "Thumbnail");
  qmlRegisterType<FocusGuideItem>("Tavelin", 1, 0, "FocusGuideView");
  // The provider runs once for each engine that uses Colors, and that engine then owns and deletes
  // the object.
  qmlRegisterSingletonType<Colors>("Tavelin", 1, 0, "Colors", [](QQmlEngine*, QJSEngine*) -> QObject* {
    return new Colors;
  });
  // From here on QML may name the types, for properties and enums, but not create them; the text
  // is the error it gets if it tries.
  qmlRegisterUncreatableType<Shell>("Tavelin", 1, 0, "Shell", QStringLiteral("the app makes the shell"));
  qmlRegisterUncreatableType<StageModel>("Tavelin", 1, 0, "StageModel", QStringLiteral("part of the shell"));
  qmlRegisterUncreatableType<CaptureModel>("Tavelin", 1, 0, "CaptureModel", QStringLiteral("part of the shell"));
  qmlRegisterUncreatableType<SourceRowModel>("Tavelin", 1, 0, "SourceRowModel", QStringLiteral("part of the shell"));
  qmlRegisterUncreatableType<VirtualCameraRow>("Tavelin", 1, 0, "VirtualCameraRowModel", QStringLiteral("part of the shell"));
  qmlRegisterUncreatableType<FramingMenuModel>("Tavelin", 1, 0, "FramingMenuModel", QStringLiteral("part of the shell"));
}

Shell::Shell(Studio& studio) : Shell(studio, Services{}) {}

Shell::Shell(Studio& studio, Services services) : studio_(studio) {
  registerTypes();
  keys_ = std::make_unique<FramingKeyMonitor>([this](FramingKey key) { runFramingKey(studio_, key); });
  StageModel::Services stageServices;
  stageServices.startUp = std::move(services.startUp);
  // Appended after the caller's own steps, so the keys are installed last. The step uses keys_,
  // which is therefore made before the stage.
  stageServices.startUp.push_back([this] { keys_->install(); });
  stageServices.becameActive = std::move(services.becameActive);
  // The models are children of this shell, so QObject's destructor deletes them, after the engine
  // has gone.
  stage_ = new StageModel(studio_, std::move(stageServices), this);
  capture_ = new CaptureModel(studio_, std::move(services.capture), this);
  sourceRow_ = new SourceRowModel(studio_, [this] { openCleanOutput(); }, this);
  framingMenu_ = new FramingMenuModel(studio_, this);
  // Without a client the pointer stays null and QML reads a null virtualCameraRow.
  if (services.virtualCamera) virtualCameraRow_ = new VirtualCameraRow(*services.virtualCamera, this);

  connect(qGuiApp, &QGuiApplication::applicationStateChanged, this, [this](Qt::ApplicationState state) {
    if (state == Qt::ApplicationActive) stage_->appDidBecomeActive();
  });

  engine_ = std::make_unique<QQmlApplicationEngine>();
  // The models are declared CONSTANT and send no change signal, so they must all exist before QML
  // can read them through this property.
  engine_->rootContext()->setContextProperty(QStringLiteral("shell"), this);
  panels::PanelsModel::install(*engine_, studio_);
  panels::LayersModel::install(*engine_, studio_);
}

Shell::~Shell() {
  // Windows go first, then the objects they queued for deletion, then the engine, and last the
  // models that the bindings read.
  closeWindows();
  // What the views queued for deletion goes while its engine still stands.
  QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
  engine_.reset();
}

QQuickWindow* Shell::openMainWindow() {
  // main_ is a QPointer: it turns null when the window is deleted, and a later call then builds a
  // new one.
  if (main_) return main_;
  QQmlComponent component(engine_.get(), QUrl(QStringLiteral("qrc:/qml/MainWindow.qml")));
  QObject* made = component.create(engine_->rootContext());
  if (!made) {
    qWarning().noquote() << component.errorString();
    return nullptr;
  }
  main_ = qobject_cast<QQuickWindow*>(made);
  if (!main_) {
    // create() hands its object to the caller, so a root that is not a window has to be deleted
    // here.
    delete made;
    return nullptr;
  }
  main_->show();
  // The start-up runs once the window is up, at the next turn of the event loop.
  QMetaObject::invokeMethod(stage_, &StageModel::startUp, Qt::QueuedConnection);
  return main_;
}

void Shell::openCleanOutput() {
  if (clean_) {
    clean_->show();
    clean_->raise();
    clean_->requestActivate();
    return;
  }
  QQmlComponent component(engine_.get(), QUrl(QStringLiteral("qrc:/qml/CleanWindow.qml")));
  QObject* made = component.create(engine_->rootContext());
  auto* window = qobject_cast<QQuickWindow*>(made);
  // The cast of a null object is null too, so a failed build and a root of the wrong type both end
  // here; deleting null does nothing.
  if (!window) {
    qWarning().noquote() << component.errorString();
    delete made;
    return;
  }
  clean_ = window;
  // Closed by the user: the window and its preview go; the next press makes a new one.
  connect(window, &QWindow::visibleChanged, this, [window](bool visible) {
    // The window itself is sending this signal, so it can't be deleted on the spot; deleteLater
    // waits for the event loop. The show() below also sends the signal, with true, and is ignored.
    if (!visible) window->deleteLater();
  });
  window->show();
  window->requestActivate();
}

void Shell::toggleFullScreen(QQuickWindow* window) {
  if (!window) return;
  if (window->visibility() == QWindow::FullScreen)
    window->showNormal();
  else
    window->showFullScreen();
}

void Shell::closeWindows() {
  for (QQuickWindow* w : {clean_.data(), main_.data()}) {
    if (!w) continue;
    w->hide();
    // Hiding the clean window has just queued a deleteLater for it. Deleting it directly drops
    // that queued event, so it isn't deleted twice. Both QPointers are null afterwards, which
    // makes a second call, such as the destructor's, do nothing.
    delete w;
  }
}

}  // namespace tavelin::app
