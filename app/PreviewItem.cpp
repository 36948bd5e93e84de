// The preview item: frames from its loop into the scene graph, and the main preview's input.
#include "app/PreviewItem.h"

#include <QNativeGestureEvent>
#include <QQuickWindow>
#include <QSGImageNode>
#include <QThread>

#include <chrono>

#include "app/ImageDrawable.h"
#include "app/PreviewGestures.h"
#include "app/Shell.h"
#include "render/PreviewRenderer.h"
#include "studio/Recorder.h"
#include "studio/Studio.h"

namespace tavelin::app {

PreviewItem::PreviewItem(QQuickItem* parent) : QQuickItem(parent) { setFlag(ItemHasContents, true); }

PreviewItem::~PreviewItem() { frames_.reset(); }

void PreviewItem::setRecordsHere(bool records) {
  if (records == recordsHere_) return;
  recordsHere_ = records;
  // Only the main preview answers to the pointer.
  setAcceptedMouseButtons(records ? Qt::LeftButton : Qt::NoButton);
  emit recordsHereChanged();
  restart();
}

void PreviewItem::setShell(Shell* shell) {
  if (shell == shell_) return;
  shell_ = shell;
  emit shellChanged();
  restart();
}

Studio* PreviewItem::studio() const { return shell_ ? &shell_->studio() : nullptr; }

// A new loop whenever what it draws changes: the window, the shell or the role.
void PreviewItem::restart() {
  frames_.reset();
  renderer_.reset();
  QObject::disconnect(swapped_);
  QObject::disconnect(shown_);
  if (!window() || !shell_) return;
  swapped_ = connect(window(), &QQuickWindow::frameSwapped, this, [this] {
    if (newTexture_.exchange(false)) ++presented_;
  }, Qt::DirectConnection);
  shown_ = connect(window(), &QWindow::visibilityChanged, this, [this] { updateSize(); });
  std::shared_ptr<FrameBox> box = shell_->studio().sharedBox();
  // The main preview places the picture in the stage under the chrome bands; the clean output
  // shows it bare. The loop's two frames in flight draw through the one renderer at once, each
  // into a drawable of its own.
  // Only the main preview feeds the movie: while one is open, the frames it draws go to it.
  std::shared_ptr<PreviewRecorder> recorder = recordsHere_ ? previewFeed(shell_->studio().recorder()) : nullptr;
  auto renderer = std::make_shared<PreviewRenderer>(box, std::move(recorder), recordsHere_);
  renderer_ = renderer;
  frames_ = std::make_unique<PreviewFrames>(
      [this, renderer](QImage& target, const PreviewFrames::Size& size) {
        drawThread_ = QThread::currentThreadId();
        ImageDrawable drawable(target, size.pointsHeight);
        return renderer->draw(drawable);
      },
      [this] { QMetaObject::invokeMethod(this, [this] { update(); }, Qt::QueuedConnection); });
  updateSize();
}

void PreviewItem::updateSize() {
  if (!frames_ || !window()) return;
  // A window out of sight draws nothing: the loop waits for a size again.
  const QWindow::Visibility v = window()->visibility();
  if (v == QWindow::Hidden || v == QWindow::Minimized) {
    frames_->setSize({});
    return;
  }
  const double dpr = window()->effectiveDevicePixelRatio();
  const QSize pixels(int(width() * dpr), int(height() * dpr));
  frames_->setSize({pixels, height()});
}

void PreviewItem::geometryChange(const QRectF& now, const QRectF& before) {
  QQuickItem::geometryChange(now, before);
  updateSize();
  update();
}

void PreviewItem::itemChange(ItemChange change, const ItemChangeData& data) {
  QQuickItem::itemChange(change, data);
  if (change == ItemSceneChange) restart();
  if (change == ItemDevicePixelRatioHasChanged) updateSize();
}

QSGNode* PreviewItem::updatePaintNode(QSGNode* old, UpdatePaintNodeData*) {
  auto* node = static_cast<QSGImageNode*>(old);
  std::optional<QImage> frame = frames_ ? frames_->take() : std::nullopt;
  // No node before the first frame: an image node without a texture is not drawable everywhere.
  if (!node && !frame) return nullptr;
  if (!node) {
    node = window()->createImageNode();
    node->setFiltering(QSGTexture::Linear);
    node->setOwnsTexture(true);
  }
  if (frame) {
    const auto made = std::chrono::steady_clock::now();
    node->setTexture(window()->createTextureFromImage(*frame));
    textureNs_ += std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::steady_clock::now() - made).count();
    newTexture_ = true;
    shownWidth_ = frame->width();
    shownHeight_ = frame->height();
  }
  node->setRect(boundingRect());
  return node;
}

bool PreviewItem::event(QEvent* event) {
  if (event->type() != QEvent::NativeGesture || !recordsHere_ || !studio()) return QQuickItem::event(event);
  auto* gesture = static_cast<QNativeGestureEvent*>(event);
  Studio& s = *studio();
  switch (gesture->gestureType()) {
    case Qt::ZoomNativeGesture:
      s.setZoom(magnifiedZoom(s.framing().zoom, gesture->value()), true);
      break;
    case Qt::RotateNativeGesture:
      s.setStraighten(rotatedStraighten(s.framing().straighten, gesture->value()), true);
      break;
    default:
      return QQuickItem::event(event);
  }
  event->accept();
  return true;
}

void PreviewItem::wheelEvent(QWheelEvent* event) {
  if (!recordsHere_ || !studio()) return QQuickItem::wheelEvent(event);
  const bool precise = !event->pixelDelta().isNull();
  const QPointF delta = precise ? QPointF(event->pixelDelta()) : QPointF(event->angleDelta()) / 120.0;
  const WheelRequest r = wheelRequest(delta.x(), delta.y(), precise, event->modifiers() & Qt::ControlModifier);
  Studio& s = *studio();
  if (r.kind == WheelRequest::Kind::zoom)
    s.setZoom(s.framing().zoom * r.zoomFactor, true);
  else
    s.pan(r.dx, r.dy, width(), height());
  event->accept();
}

void PreviewItem::aim(QPointF at) { studio()->aimFocusLayer(at.x(), at.y(), width(), height()); }

void PreviewItem::mousePressEvent(QMouseEvent* event) {
  if (!recordsHere_ || !studio()) return QQuickItem::mousePressEvent(event);
  lastDrag_ = event->position();
  // Without a layer being aimed a click does nothing; it is still taken, so a drag pans.
  if (studio()->focusLayer()) aim(event->position());
  event->accept();
}

void PreviewItem::mouseMoveEvent(QMouseEvent* event) {
  if (!recordsHere_ || !studio()) return QQuickItem::mouseMoveEvent(event);
  const QPointF at = event->position();
  const QPointF delta = at - lastDrag_;
  lastDrag_ = at;
  if (studio()->focusLayer())
    aim(at);
  else
    studio()->pan(delta.x(), delta.y(), width(), height());
  event->accept();
}

void PreviewItem::mouseReleaseEvent(QMouseEvent* event) { event->accept(); }

}  // namespace tavelin::app
