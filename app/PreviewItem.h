// The live picture on screen: a Qt Quick item that shows the frames its loop renders off the GUI
// thread, 30 a second, as a texture. On the main stage (recordsHere) it also feeds the movie
// recorder, carries the chrome bands, and turns wheel, drags, pinches and rotations into framing
// requests or into aiming the layer being aimed; in the clean output window it only shows.
#pragma once

#include <QPointF>
#include <QQuickItem>

#include <atomic>
#include <memory>

#include "app/PreviewFrames.h"
#include "render/PreviewRenderer.h"

namespace tavelin {
class Studio;
}

namespace tavelin::app {

class Shell;

class PreviewItem : public QQuickItem {
  Q_MOC_INCLUDE("app/Shell.h")
  Q_OBJECT
  Q_PROPERTY(bool recordsHere READ recordsHere WRITE setRecordsHere NOTIFY recordsHereChanged)
  Q_PROPERTY(tavelin::app::Shell* host READ shell WRITE setShell NOTIFY shellChanged)

 public:
  explicit PreviewItem(QQuickItem* parent = nullptr);
  ~PreviewItem() override;

  bool recordsHere() const { return recordsHere_; }
  void setRecordsHere(bool records);
  Shell* shell() const { return shell_; }
  void setShell(Shell* shell);

  // Frames put on screen so far (a new texture in a swapped frame), and rendered by the loop.
  int64_t presentedFrames() const { return presented_; }
  int64_t renderedFrames() const { return frames_ ? frames_->rendered() : 0; }
  // The thread that rendered the latest frame, and the pixel size of the frame on screen.
  Qt::HANDLE renderThread() const { return drawThread_; }
  QSize lastFrameSize() const { return QSize(shownWidth_, shownHeight_); }
  // For measurements: where the loop's frames spent their time, the milliseconds the scene
  // graph spent making textures of them, and the pictures the loop had to allocate.
  PreviewRenderer::Totals frameTotals() const { return renderer_ ? renderer_->totals() : PreviewRenderer::Totals{}; }
  double textureMs() const { return textureNs_ / 1e6; }
  int64_t canvasesMade() const { return frames_ ? frames_->canvasesMade() : 0; }

 signals:
  void recordsHereChanged();
  void shellChanged();

 protected:
  QSGNode* updatePaintNode(QSGNode* old, UpdatePaintNodeData* data) override;
  void geometryChange(const QRectF& now, const QRectF& before) override;
  void itemChange(ItemChange change, const ItemChangeData& data) override;
  bool event(QEvent* event) override;
  void wheelEvent(QWheelEvent* event) override;
  void mousePressEvent(QMouseEvent* event) override;
  void mouseMoveEvent(QMouseEvent* event) override;
  void mouseReleaseEvent(QMouseEvent* event) override;

 private:
  void restart();
  void updateSize();
  bool drawFrame(QImage& target, const PreviewFrames::Size& size);
  Studio* studio() const;
  void aim(QPointF at);

  bool recordsHere_ = false;
  Shell* shell_ = nullptr;
  QPointF lastDrag_;
  std::atomic<bool> newTexture_{false};
  std::atomic<int64_t> presented_{0};
  std::atomic<Qt::HANDLE> drawThread_{nullptr};
  std::atomic<int> shownWidth_{0}, shownHeight_{0};
  QMetaObject::Connection swapped_;
  QMetaObject::Connection shown_;
  std::atomic<int64_t> textureNs_{0};
  std::shared_ptr<PreviewRenderer> renderer_;
  std::unique_ptr<PreviewFrames> frames_;
};

}  // namespace tavelin::app
