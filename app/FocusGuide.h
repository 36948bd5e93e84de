// The focus guide over the stage: where the layer being aimed acts, drawn over the live picture
// for a moment after anything about it changes. A selective-focus layer shows its zone (inner
// and outer outline and centre), a relighting layer its lights around the face they light.
#pragma once

#include <QPainter>
#include <QPainterPath>
#include <QPointer>
#include <QQuickPaintedItem>
#include <QTimer>

#include <optional>

#include "app/Spring.h"
#include "model/Look.h"
#include "platform/gfx/Geometry.h"
#include "studio/Studio.h"

namespace tavelin::app {

class Shell;

// How long the guide stays after the last thing that showed it.
inline constexpr double kGuideSeconds = 1.4;

// The layer the guide draws: the first of the look whose identifier is the one being aimed, that
// is enabled and is a selective-focus or relighting layer.
std::optional<Layer> guidedLayer(const Look& look, const std::optional<Uuid>& focusLayer);

// The part of the picture rectangle `r` (stage points, y down) the guide may draw in: without the
// stage's bottom and trailing insets of a w × h stage.
gfx::Rect guideClip(const gfx::Rect& r, double w, double h, double stageBottom, double stageTrailing);

// The focus zone's geometry in stage points, from the layer's values over the picture rectangle.
struct FocusZone {
  gfx::Point centre;
  double core = 0;     // ρ
  double feather = 0;  // φ
  double angle = 0;    // radians
  double aspect = 1;
  bool ellipse = false;
  double reach = 0;    // half the length of a band's lines: the picture's diagonal
};
FocusZone focusZone(const Layer& layer, const gfx::Rect& r);
// The zone's outline at radius q (before the zone's turn and move, a band is two lines).
QPainterPath zoneOutline(const FocusZone& zone, double q);
void drawFocusZone(QPainter& p, const FocusZone& zone, const gfx::Rect& clip);

// The light gizmo: a light's point around the anchor (ax, ay) of radius R, and the drawing.
using LightAnchor = Studio::FaceAnchor;
gfx::Point lightPoint(const ParamValues& params, const char* light, const LightAnchor& anchor);
QColor lightColor(const ParamValues& params, const char* light);
void drawLightGizmo(QPainter& p, const ParamValues& params, const LightAnchor& anchor, gfx::Point key,
                    const gfx::Rect& clip);

// The view: it draws the guide of the studio's aimed layer, says whether it is on show, and
// redraws 30 times a second while it shows a layer that follows a face. It takes no input.
class FocusGuideItem : public QQuickPaintedItem {
  Q_OBJECT
  Q_MOC_INCLUDE("app/Shell.h")
  Q_PROPERTY(tavelin::app::Shell* host READ host WRITE setHost NOTIFY hostChanged)
  Q_PROPERTY(bool shown READ shown NOTIFY shownChanged)
  // "-snapshot" or "-holdGuide": the guide never fades.
  Q_PROPERTY(bool hold READ hold NOTIFY hostChanged)
  Q_PROPERTY(bool hasLayer READ hasLayer NOTIFY layerChanged)

 public:
  explicit FocusGuideItem(QQuickItem* parent = nullptr);
  Shell* host() const { return host_; }
  void setHost(Shell* host);
  bool shown() const { return shown_; }
  bool hold() const { return hold_; }
  bool hasLayer() const { return layer_.has_value(); }
  // Shows the guide until 1.4 s (on the studio's clock) after the last call.
  Q_INVOKABLE void poke();
  void paint(QPainter* painter) override;

  // Where the key marker is drawn now (it springs to the key light's point); tests read it.
  gfx::Point keyMarker() const { return {keyX_.value, keyY_.value}; }
  // Redraws a second while the guide follows a face (0 when it does not).
  bool following() const { return frames_.isActive(); }

 signals:
  void hostChanged();
  void shownChanged();
  void layerChanged();

 protected:
  void componentComplete() override;
  void geometryChange(const QRectF& now, const QRectF& before) override;

 private:
  Studio* studio() const;
  void lookChanged();
  void updateTimeline();
  void stepKey();
  // The key light's point now, as the marker's spring target (GUI thread).
  void refreshKey();
  std::optional<gfx::Rect> pictureRect() const;

  QPointer<Shell> host_;
  bool shown_ = false;
  bool hold_ = false;
  int tick_ = 0;
  std::optional<Layer> layer_;
  std::optional<ParamValues> params_;  // of the guided layer, to tell its edits
  QTimer frames_;                      // the timeline while the guide follows a face
  QTimer keyFrames_;                   // the key marker's spring
  SpringMotion keyX_, keyY_;
  bool keyPlaced_ = false;
  double keyStepAt_ = 0;
};

}  // namespace tavelin::app
