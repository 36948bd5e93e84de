// The effect controls of one layer, generated from its kind's catalogue entry: preset chips,
// colour wells, choice chips, toggles with the face-tracking status, slider rows, credit and
// hint. The view model reads the layer anew from the studio's published look and writes only
// through the studio; the lists the views repeat are published only when their rows change, so a
// slider being dragged keeps its row. Also the controls' shared context on the QML engine.
#pragma once

#include <QColor>
#include <QObject>
#include <QPointer>
#include <QVariantList>

#include <optional>
#include <string>

#include "model/FXSpec.h"
#include "model/Layer.h"

class QQmlEngine;

namespace tavelin {
class Studio;
}

namespace tavelin::panels {

// The value text of a slider of the descriptor: "%.0f" for integer sliders and ranges above 10,
// "%.1f" for ranges above 1, "%.0f" of v × 100 otherwise. A value that rounds to zero reads "0".
std::string fxValueText(const FXParam& param, double value);
// What an integer slider stores for v: the nearest whole number, halves away from zero.
double integerValue(double value);
// The face-tracking line of a focus or relighting layer following `faces` faces (-1: none),
// "faces" being the layer's value of that key.
std::string faceStatusText(int faces, LayerKind kind, double facesValue);
// The layer's map after the preset: defaults, the preset over them, the kept keys as they are.
FXValues presetApplied(const FXSpec& spec, const FXValues& presetParams, const Layer& layer);
// The layer's map after picking (r, g, b) for the colour `base`: a fully transparent colour the
// layer holds becomes opaque; the defaults fill every key the layer does not hold.
FXValues colorPicked(const FXSpec& spec, const Layer& layer, const std::string& base, double r, double g, double b);
// printf's "%.Nf" and "%.Ng" in the C locale, as the value texts print them: "-0" reads "0".
std::string fixedValueText(double value, int decimals);
std::string generalValueText(double value, int digits);

// What the controls' views reach on the engine as "controls": the studio, and whether this run
// is a snapshot (then colour wells open no picker).
class ControlsContext final : public QObject {
  Q_OBJECT
  Q_PROPERTY(QObject* studio READ studio CONSTANT)
  Q_PROPERTY(bool snapshotRun READ snapshotRun CONSTANT)
 public:
  ControlsContext(Studio& studio, QObject* parent);
  QObject* studio() const;
  bool snapshotRun() const { return snapshotRun_; }

 private:
  QPointer<QObject> studio_;
  bool snapshotRun_;
};

// Registers the controls' types (FxControlsModel, BanknoteControlsModel, ChipFlow) once and puts
// the context on the engine.
void installControls(QQmlEngine& engine, Studio& studio);

// What both layer controls share: the studio, the layer they edit (by its identifier, as text)
// and a copy of it taken at the last published look.
class LayerEditor : public QObject {
  Q_OBJECT
  Q_PROPERTY(QObject* studio READ studioObject WRITE setStudio NOTIFY studioChanged)
  Q_PROPERTY(QString layerId READ layerId WRITE setLayerId NOTIFY layerIdChanged)
  Q_PROPERTY(int revision READ revision NOTIFY revisionChanged)
  Q_PROPERTY(bool present READ present NOTIFY revisionChanged)

 public:
  explicit LayerEditor(QObject* parent = nullptr);

  QObject* studioObject() const;
  void setStudio(QObject* studio);
  QString layerId() const { return layerId_; }
  void setLayerId(const QString& id);
  int revision() const { return revision_; }
  bool present() const { return layer_.has_value(); }
  const std::optional<Layer>& layer() const { return layer_; }
  Studio* studio() const;

 signals:
  void studioChanged();
  void layerIdChanged();
  void revisionChanged();

 protected:
  // The layer was read again; publish what changed.
  virtual void refresh() = 0;
  // Reads the layer from the studio's look and refreshes.
  void reread();

 private:
  QPointer<Studio> studio_;
  QString layerId_;
  std::optional<Uuid> id_;
  std::optional<Layer> layer_;
  bool read_ = false;  // the layer was read since the studio or the identifier was set
  int faces_ = -1;     // the face count it was read with
  int revision_ = 0;
};

class FxControls : public LayerEditor {
  Q_OBJECT
  Q_PROPERTY(QVariantList presets READ presets NOTIFY presetsChanged)
  Q_PROPERTY(QVariantList colors READ colors NOTIFY colorsChanged)
  Q_PROPERTY(QVariantList choices READ choices NOTIFY choicesChanged)
  Q_PROPERTY(QVariantList toggles READ toggles NOTIFY togglesChanged)
  Q_PROPERTY(QVariantList sliders READ sliders NOTIFY slidersChanged)
  Q_PROPERTY(bool faceStatusShown READ faceStatusShown NOTIFY faceStatusChanged)
  Q_PROPERTY(QString faceStatus READ faceStatus NOTIFY faceStatusChanged)
  Q_PROPERTY(QString credit READ credit NOTIFY slidersChanged)
  Q_PROPERTY(QString hint READ hint NOTIFY slidersChanged)

 public:
  explicit FxControls(QObject* parent = nullptr);
  ~FxControls() override;

  QVariantList presets() const { return presets_; }  // name, chosen
  QVariantList colors() const { return colors_; }    // key, label, color
  QVariantList choices() const { return choices_; }  // key, label, options (label, value, chosen)
  QVariantList toggles() const { return toggles_; }  // key, label, icon, on
  QVariantList sliders() const { return sliders_; }  // key, label, icon, lower, upper, bipolar
  bool faceStatusShown() const { return faceStatusShown_; }
  QString faceStatus() const { return faceStatus_; }
  QString credit() const;
  QString hint() const;
  const FXSpec* spec() const;

  Q_INVOKABLE double value(const QString& key) const;
  Q_INVOKABLE QString valueText(const QString& key) const;
  // A slider's write: rounded for integer sliders, held to the range by the studio.
  Q_INVOKABLE void setValue(const QString& key, double value);
  Q_INVOKABLE void applyPreset(int index);
  Q_INVOKABLE void choose(const QString& key, double value);
  Q_INVOKABLE void toggle(const QString& key);
  Q_INVOKABLE void pickColor(const QString& base, const QColor& color);
  // While a focus or relighting layer's controls are shown, the preview aims that layer.
  Q_INVOKABLE void claimFocus();
  Q_INVOKABLE void releaseFocus();

 signals:
  void presetsChanged();
  void colorsChanged();
  void choicesChanged();
  void togglesChanged();
  void slidersChanged();
  void faceStatusChanged();

 protected:
  void refresh() override;

 private:
  const FXParam* param(const QString& key) const;
  std::optional<Uuid> claimed_;      // the layer this view aims the preview at
  const Studio* claimedIn_ = nullptr;  // and the studio it was claimed in
  QVariantList presets_, colors_, choices_, toggles_, sliders_;
  QVariantList sliderRows_;  // one row a descriptor of the kind below
  const FXSpec* sliderRowsFor_ = nullptr;
  bool faceStatusShown_ = false;
  QString faceStatus_;
};

}  // namespace tavelin::panels
