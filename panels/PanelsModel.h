// PanelsModel: what the control panel, the framing chip and the framing hint show of the studio,
// and the studio operations their controls call. One revision counter tells the views to read
// again; the lists the views repeat change only when their rows do, so a drag keeps its slider.
#pragma once

#include <QObject>
#include <QStringList>
#include <QUrl>
#include <QVariantList>

#include "panels/PanelText.h"
#include "studio/Studio.h"

class QQmlEngine;

namespace tavelin::panels {

class PanelsModel final : public QObject {
  Q_OBJECT
  Q_PROPERTY(int revision READ revision NOTIFY changed)
  Q_PROPERTY(int group READ group NOTIFY groupChanged)
  Q_PROPERTY(QVariantList tabs READ tabs CONSTANT)
  Q_PROPERTY(QVariantList params READ params NOTIFY groupChanged)
  Q_PROPERTY(QVariantList lookActions READ lookActions NOTIFY changed)
  Q_PROPERTY(QStringList userLUTs READ userLUTs NOTIFY userLUTsChanged)
  Q_PROPERTY(QStringList builtInLUTs READ builtInLUTs CONSTANT)
  Q_PROPERTY(QString currentLUT READ currentLUT NOTIFY changed)
  Q_PROPERTY(QString missingLUT READ missingLUT NOTIFY changed)
  Q_PROPERTY(double lutAmount READ lutAmount NOTIFY changed)
  Q_PROPERTY(QString framingSummary READ framingSummary NOTIFY changed)
  Q_PROPERTY(bool framingIsIdentity READ framingIsIdentity NOTIFY changed)
  Q_PROPERTY(QString framingHint READ framingHint NOTIFY changed)
  Q_PROPERTY(QString aspect READ aspect NOTIFY changed)
  Q_PROPERTY(bool letterbox READ letterbox NOTIFY changed)
  Q_PROPERTY(int quarter READ quarter NOTIFY changed)
  Q_PROPERTY(bool flipH READ flipH NOTIFY changed)
  Q_PROPERTY(bool flipV READ flipV NOTIFY changed)
  Q_PROPERTY(double straighten READ straighten NOTIFY changed)
  Q_PROPERTY(QString straightenText READ straightenText NOTIFY changed)
  Q_PROPERTY(double zoomPosition READ zoomPosition NOTIFY changed)
  Q_PROPERTY(QString zoomText READ zoomText NOTIFY changed)
  Q_PROPERTY(bool keepsFraming READ keepsFraming NOTIFY changed)
  Q_PROPERTY(int chipResets READ chipResets NOTIFY chipResetsChanged)

 public:
  explicit PanelsModel(Studio& studio, QObject* parent = nullptr);

  // Puts a model on the engine as "panels" and registers the helper types once.
  static PanelsModel* install(QQmlEngine& engine, Studio& studio);

  int revision() const { return revision_; }
  int group() const { return group_; }
  QVariantList tabs() const;
  QVariantList params() const;  // the parameters of the selected tab: index, label, icon, range
  QVariantList lookActions() const;
  QStringList userLUTs() const;
  QStringList builtInLUTs() const;
  QString currentLUT() const;
  QString missingLUT() const;
  double lutAmount() const;
  QString framingSummary() const;
  bool framingIsIdentity() const;
  QString framingHint() const;
  QString aspect() const;
  bool letterbox() const;
  int quarter() const;
  bool flipH() const;
  bool flipV() const;
  double straighten() const;
  QString straightenText() const;
  double zoomPosition() const;
  QString zoomText() const;
  bool keepsFraming() const;
  int chipResets() const { return chipResets_; }

  // Tabs and panel requests.
  Q_INVOKABLE void selectTab(int group);
  // The tab of a ParamGroup raw value; -1 for an unknown one.
  Q_INVOKABLE int groupOf(const QString& raw) const;
  // The parameter rows of one tab (see params).
  Q_INVOKABLE QVariantList paramsOf(int group) const;

  // Parameter rows.
  Q_INVOKABLE double paramValue(int param) const;
  Q_INVOKABLE void setParamValue(int param, double value);
  Q_INVOKABLE QString paramValueText(int param) const;
  Q_INVOKABLE bool paramChanged(int param) const;  // differs from the saved look by more than 0.0001
  Q_INVOKABLE bool paramAtNeutral(int param) const;
  Q_INVOKABLE void resetParam(int param);
  // The thin slider's arithmetic, for the view.
  Q_INVOKABLE double sliderValueAt(double x, double width, double lower, double upper, bool bipolar) const;

  // Look actions and the rename alerts.
  Q_INVOKABLE void runLookAction(const QString& key);
  Q_INVOKABLE QString lookName() const;
  Q_INVOKABLE void commitLookRename(const QString& name);
  Q_INVOKABLE void commitLUTRename(const QString& oldName, const QString& newName);

  // The LUT section.
  Q_INVOKABLE void setLutAmount(double value);
  Q_INVOKABLE void chooseLUT(const QString& name);  // empty: no LUT
  Q_INVOKABLE void deleteLUT(const QString& name);
  Q_INVOKABLE QString percent(double amount) const;
  Q_INVOKABLE QString shownLUTName(const QString& name) const;
  Q_INVOKABLE void importLUTs(const QList<QUrl>& urls);

  // The framing panel and the chip.
  Q_INVOKABLE QVariantList aspectChips() const;
  Q_INVOKABLE void setAspect(const QString& raw);
  Q_INVOKABLE void toggleLetterbox();
  Q_INVOKABLE void rotateQuarter();
  Q_INVOKABLE void toggleFlipH();
  Q_INVOKABLE void toggleFlipV();
  Q_INVOKABLE void setStraighten(double degrees);
  Q_INVOKABLE void setZoomPosition(double position);
  Q_INVOKABLE void setZoom(double zoom);
  Q_INVOKABLE void toggleKeepsFraming();
  Q_INVOKABLE void resetAnimated();  // the reset and its toast
  Q_INVOKABLE void resetFromChip();  // the same, counted for the chip's feedback
  Q_INVOKABLE void openFramingPanel();
  Q_INVOKABLE QString glyph(const QString& symbol) const;

 signals:
  void changed();
  void groupChanged();
  void userLUTsChanged();
  void chipResetsChanged();

 private:
  void bump();
  ZoomTrack zoomTrack() const;

  Studio& studio_;
  int revision_ = 0;
  int group_ = 0;
  int chipResets_ = 0;
};

}  // namespace tavelin::panels
