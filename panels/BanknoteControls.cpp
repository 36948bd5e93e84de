// The banknote controls' view model and value texts.
#include "panels/BanknoteControls.h"

#include <array>
#include <vector>

#include "model/BanknoteTables.h"
#include "panels/ColorWell.h"
#include "studio/Studio.h"

namespace tavelin::panels {

namespace {

// Presents a banknote layer to QML as preset chips, colour swatches and slider rows, and writes
// edits back through the studio. LayerEditor calls refresh() after it has taken a new copy of the
// layer; refresh() rebuilds the lists from that copy and signals just those that differ. Values
// are read from the same copy, while edits go to the studio under the layer's id. Preset and
// slider rows come from the banknote tables and are built once.
QString q(const std::string& s) { return QString::fromStdString(s); }

struct Swatch {
  const char* key;
  const char* label;
};
// The keys are also the colour bases: "ink" becomes "ink.r", "ink.g" and "ink.b" in both colorIn()
// and pickColor().
constexpr std::array<Swatch, 3> kSwatches{{{"ink", "tinta"}, {"paper", "papel"}, {"accent", "acento"}}};

QColor colorIn(const FXValues& params, const std::string& base) {
  return colorOf(banknotePresetColor('r', params, base), banknotePresetColor('g', params, base),
                 banknotePresetColor('b', params, base));
}

}  // namespace

std::string banknoteValueText(const FXParam& row, double value) {
  // With an upper bound of 12, 3.14159 reads "3.1"; with 100, 47.6 reads "48".
  return row.upper <= 12 ? generalValueText(value, 2) : fixedValueText(value, 0);
}

double banknotePresetColor(char letter, const FXValues& params, const std::string& base) {
  return banknoteParam(base + "." + letter, params);
}

std::span<const FXParam> banknoteSliderRows() {
  // The banknote's controls list its sliders first, then the colours and the accent mode.
  static const std::vector<FXParam> rows = [] {
    std::vector<FXParam> sliders;
    for (const FXParam& p : banknoteParams())
      if (p.kind == FXParam::Kind::slider) sliders.push_back(p);
    return sliders;
  }();
  return rows;
}

BanknoteControls::BanknoteControls(QObject* parent) : LayerEditor(parent) {}

QVariantList BanknoteControls::sliders() const {
  QVariantList list;
  for (const FXParam& p : banknoteSliderRows())
    list.append(QVariantMap{{"key", q(p.key)}, {"label", q(p.label)}, {"icon", q(p.icon)},
                            {"lower", p.lower}, {"upper", p.upper}, {"bipolar", p.lower < 0}});
  return list;
}

// Without a layer both lists stay empty and ownAccent is false, which clears the controls.
void BanknoteControls::refresh() {
  QVariantList presets, swatches;
  bool own = false;
  if (layer()) {
    const FXValues& params = layer()->params;
    // A preset's name and dots never change; only whether it is chosen does.
    static const std::vector<QVariantMap> rows = [] {
      std::vector<QVariantMap> made;
      for (const FXPreset& p : banknotePresets())
        made.push_back({{"name", q(p.name)}, {"ink", colorIn(p.params, "ink")}, {"accent", colorIn(p.params, "accent")}});
      return made;
    }();
    const auto& all = banknotePresets();
    for (size_t i = 0; i < all.size(); ++i) {
      // Work on a copy, since the static rows are shared by all instances. They follow the order
      // of banknotePresets(), so one index serves both.
      QVariantMap row = rows[i];
      // The whole maps must be equal: one changed or additional value leaves the preset unchosen.
      row.insert(QStringLiteral("chosen"), params == all[i].params);
      presets.append(row);
    }
    for (const Swatch& s : kSwatches)
      swatches.append(QVariantMap{{"key", s.key}, {"label", QString::fromUtf8(s.label)}, {"color", colorIn(params, s.key)}});
    own = layer()->banknoteValue("accentMode") > 0.5;
  }
  if (presets != presets_) {
    presets_ = std::move(presets);
    emit presetsChanged();
  }
  // The swatches and the accent mode share one notify signal, so a change in either must emit it.
  if (swatches != swatches_ || own != ownAccent_) {
    swatches_ = std::move(swatches);
    ownAccent_ = own;
    emit swatchesChanged();
  }
}

double BanknoteControls::value(const QString& key) const {
  return layer() ? layer()->banknoteValue(key.toStdString()) : 0;
}

QString BanknoteControls::valueText(const QString& key) const {
  const std::string k = key.toStdString();
  // Only slider keys have a text; a colour component or "accentMode" gives an empty string.
  for (const FXParam& p : banknoteSliderRows())
    if (p.key == k) return q(banknoteValueText(p, value(key)));
  return {};
}

void BanknoteControls::setValue(const QString& key, double v) {
  if (studio() && layer()) studio()->banknoteValueBinding(layer()->id, key.toStdString()).set(v);
}

void BanknoteControls::applyPreset(int index) {
  const auto& presets = banknotePresets();
  if (!studio() || !layer() || index < 0 || size_t(index) >= presets.size()) return;
  studio()->setLayerParams(layer()->id, presets[size_t(index)].params);
}

void BanknoteControls::pickColor(const QString& base, const QColor& color) {
  if (!studio() || !layer()) return;
  const auto rgb = rgbComponents(color);
  // Copy the id before the first edit: a set() may lead to reread(), which replaces the cached
  // layer while the other components are still to be written.
  const Uuid id = layer()->id;
  const std::string b = base.toStdString();
  const char* letters[] = {".r", ".g", ".b"};
  for (size_t i = 0; i < 3; ++i) studio()->banknoteValueBinding(id, b + letters[i]).set(rgb[i]);
}

void BanknoteControls::toggleAccentMode() {
  // Anything above 0.5 counts as on and becomes 0; the rest becomes 1.
  if (studio() && layer()) studio()->banknoteValueBinding(layer()->id, "accentMode").set(value("accentMode") > 0.5 ? 0 : 1);
}

}  // namespace tavelin::panels
