// The snapshot's still on the stage, and the stage written as a PNG file.
#include "app/SnapshotStill.h"

#include <QEventLoop>
#include <QFile>
#include <QImageWriter>
#include <QQmlComponent>
#include <QQmlContext>
#include <QQuickItemGrabResult>
#include <QQuickWindow>
#include <QSGImageNode>
#include <QTimer>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <memory>

#include "app/Shell.h"
#include "platform/gfx/Context.h"
#include "studio/Snapshot.h"
#include "studio/Studio.h"

namespace tavelin::app {

namespace {
// A frame of the main window's scene; a loaded machine may take a while to draw one.
constexpr int kGrabTimeoutMs = 20000;
constexpr int kPngCompression = 50;  // Qt's 0..100 scale
// The strip of a still shows the looks' thumbnails: a first pass (one low-priority worker, every
// look) ends within this even with several programs sharing a few cores.
constexpr int kThumbsTimeoutMs = 60000;

// Runs the event loop until the studio has thumbnails (a pass replaces them whole, so any means
// every look's), at most kThumbsTimeoutMs.
void awaitThumbnails(Studio& studio) {
  if (!studio.thumbs().empty()) return;
  QEventLoop loop;
  QObject::connect(&studio, &Studio::thumbsChanged, &loop, &QEventLoop::quit);
  QTimer::singleShot(kThumbsTimeoutMs, &loop, &QEventLoop::quit);
  loop.exec();
}
}  // namespace

QImage snapFrameImage(const Shell& shell) {
  const OptionalPicture& still = shell.studio().snapFrame();
  if (!still) return {};
  const gfx::Rect e = still->extent();
  if (!(e.width > 0) || !(e.height > 0) || e.isInfinite()) return {};
  QImage image(int(e.width), int(e.height), QImage::Format_ARGB32_Premultiplied);
  const gfx::BitmapView view{image.bits(), image.width(), image.height(), ptrdiff_t(image.bytesPerLine()),
                             gfx::PixelFormat::BGRA8, true};
  if (!gfx::Context::shared().render(*still, e, view)) return {};
  return image;
}

StillItem::StillItem(QQuickItem* parent) : QQuickItem(parent) { setFlag(ItemHasContents, true); }

void StillItem::setShell(Shell* shell) {
  if (shell == shell_) return;
  if (shell_) disconnect(&shell_->studio(), nullptr, this, nullptr);
  shell_ = shell;
  if (shell_) connect(&shell_->studio(), &Studio::snapFrameChanged, this, &StillItem::takeStill);
  takeStill();
  emit shellChanged();
}

void StillItem::takeStill() {
  still_ = shell_ ? snapFrameImage(*shell_) : QImage();
  newStill_ = true;
  emit stillChanged();
  update();
}

QSGNode* StillItem::updatePaintNode(QSGNode* old, UpdatePaintNodeData*) {
  auto* node = static_cast<QSGImageNode*>(old);
  if (still_.isNull()) {
    delete node;
    return nullptr;
  }
  if (!node) {
    node = window()->createImageNode();
    node->setFiltering(QSGTexture::Linear);
    node->setOwnsTexture(true);
    newStill_ = true;
  }
  if (newStill_) {
    node->setTexture(window()->createTextureFromImage(still_));
    newStill_ = false;
  }
  node->setRect(boundingRect());
  return node;
}

std::optional<std::string> writeSnapshotStage(Shell& shell, const std::filesystem::path& path, bool panelOpen,
                                              ParamGroup group) {
  QQuickWindow* window = shell.mainWindow();
  if (!window) return "no main window";
  awaitThumbnails(shell.studio());
  QQmlComponent component(&shell.engine(), QUrl(QStringLiteral("qrc:/qml/SnapshotStage.qml")));
  // Initial properties replace the stage's bindings to the window's own panel state.
  const QVariantMap initial{{QStringLiteral("panelOpen"), panelOpen},
                            {QStringLiteral("group"), QString::fromUtf8(std::string(rawValue(group)).c_str())}};
  QObject* made = component.createWithInitialProperties(initial, shell.engine().rootContext());
  std::unique_ptr<QQuickItem> stage(qobject_cast<QQuickItem*>(made));
  if (!stage) {
    delete made;
    return "the stage did not build: " + component.errorString().toStdString();
  }
  // In the window's scene but beyond its right edge: drawn for the grab, never seen.
  stage->setParentItem(window->contentItem());
  stage->setX(window->width() + 100);
  stage->setY(0);

  const QSize size(int(kSnapshotWidth * kSnapshotScale), int(kSnapshotHeight * kSnapshotScale));
  const QSharedPointer<QQuickItemGrabResult> grab = stage->grabToImage(size);
  if (!grab) return "the stage could not be drawn";
  QEventLoop loop;
  bool ready = false;
  QObject::connect(grab.data(), &QQuickItemGrabResult::ready, &loop, [&] {
    ready = true;
    loop.quit();
  });
  QTimer::singleShot(kGrabTimeoutMs, &loop, &QEventLoop::quit);
  if (!ready) loop.exec();
  if (!ready) return "the stage was not drawn in time";
  const QImage image = grab->image();
  if (image.isNull()) return "the stage gave no picture";

  // Written beside the file and renamed: a failure leaves no half-written picture.
  const QString target = QString::fromStdString(path.string());
  const QString partial = target + QStringLiteral(".part");
  QImageWriter writer(partial, "png");
  // The stage is opaque: RGB at a middling deflate level, as small as the default's within a
  // tenth and three times faster to make.
  writer.setCompression(kPngCompression);
  if (!writer.write(image.convertToFormat(QImage::Format_RGB32))) {
    const std::string why = writer.errorString().toStdString();
    QFile::remove(partial);
    return why;
  }
  if (std::rename(partial.toLocal8Bit().constData(), target.toLocal8Bit().constData()) != 0) {
    const std::string why = std::strerror(errno);
    QFile::remove(partial);
    return why;
  }
  return std::nullopt;
}

}  // namespace tavelin::app
