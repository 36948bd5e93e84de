// The controls of a banknote-engraving layer: preset chips showing each preset's ink and accent,
// the ink, paper and accent swatches with the accent-mode switch, the nineteen slider rows and
// the credit line. The banknote tables, not the effect catalogue, give its defaults and presets.
#pragma once

#include <QColor>

#include "panels/FxControls.h"

namespace tavelin::panels {

// "%.2g" of the value when the row's range ends at 12 or below, "%.0f" otherwise; never scaled.
std::string banknoteValueText(const FXParam& row, double value);
// The map's component base + "." + letter, else the banknote default, else 0.
double banknotePresetColor(char letter, const FXValues& params, const std::string& base);
// The banknote's slider rows, in display order.
std::span<const FXParam> banknoteSliderRows();

inline constexpr const char* kBanknoteCredit = "grabado de billete \u00B7 sombreador de tavelin \u00B7 mit";

class BanknoteControls : public LayerEditor {
  Q_OBJECT
  Q_PROPERTY(QVariantList presets READ presets NOTIFY presetsChanged)
  Q_PROPERTY(QVariantList swatches READ swatches NOTIFY swatchesChanged)
  Q_PROPERTY(QVariantList sliders READ sliders CONSTANT)
  Q_PROPERTY(bool ownAccent READ ownAccent NOTIFY swatchesChanged)
  Q_PROPERTY(QString credit READ credit CONSTANT)

 public:
  explicit BanknoteControls(QObject* parent = nullptr);

  QVariantList presets() const { return presets_; }    // name, ink, accent, chosen
  QVariantList swatches() const { return swatches_; }  // key, label, color
  QVariantList sliders() const;                        // key, label, icon, lower, upper, bipolar
  bool ownAccent() const { return ownAccent_; }        // "accentMode" above 0.5
  QString credit() const { return QString::fromUtf8(kBanknoteCredit); }

  Q_INVOKABLE double value(const QString& key) const;
  Q_INVOKABLE QString valueText(const QString& key) const;
  Q_INVOKABLE void setValue(const QString& key, double value);
  Q_INVOKABLE void applyPreset(int index);
  // Three edits, red, green and blue, each published.
  Q_INVOKABLE void pickColor(const QString& base, const QColor& color);
  Q_INVOKABLE void toggleAccentMode();

 signals:
  void presetsChanged();
  void swatchesChanged();

 protected:
  void refresh() override;

 private:
  QVariantList presets_, swatches_;
  bool ownAccent_ = false;
};

}  // namespace tavelin::panels
