// The snapshot mode on the window side: the item that shows the studio's still (snapFrame) on a
// stage that is not live, and the writer that renders such a stage to a PNG file at twice its
// size.
#pragma once

#include <QImage>
#include <QPointer>
#include <QQuickItem>

#include <filesystem>
#include <optional>
#include <string>

#include "model/Param.h"

namespace tavelin::app {

class Shell;

class StillItem : public QQuickItem {
  Q_OBJECT
  Q_PROPERTY(tavelin::app::Shell* host READ shell WRITE setShell NOTIFY shellChanged)
  Q_PROPERTY(bool hasStill READ hasStill NOTIFY stillChanged)

 public:
  explicit StillItem(QQuickItem* parent = nullptr);
  Shell* shell() const { return shell_; }
  void setShell(Shell* shell);
  bool hasStill() const { return !still_.isNull(); }

 signals:
  void shellChanged();
  void stillChanged();

 protected:
  QSGNode* updatePaintNode(QSGNode* old, UpdatePaintNodeData* data) override;

 private:
  void takeStill();

  QPointer<Shell> shell_;
  QImage still_;
  bool newStill_ = false;
};

// The studio's snapFrame as a picture of its own pixel size; null when there is none.
QImage snapFrameImage(const Shell& shell);

// Builds the stage of the snapshot (not live, the panel open or not, the tab `group`) in the main
// window's scene, out of sight, renders it at 2800 × 1720 and writes the PNG file. Nothing on
// success, else what failed.
std::optional<std::string> writeSnapshotStage(Shell& shell, const std::filesystem::path& path, bool panelOpen,
                                              ParamGroup group);

}  // namespace tavelin::app
