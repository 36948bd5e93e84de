// The effect controls' view model, their value texts and the preset and colour arithmetic.
#include "panels/FxControls.h"

#include <QQmlContext>
#include <QQmlEngine>

#include <cmath>
#include <map>

#include "model/FXCatalogue.h"
#include "panels/BanknoteControls.h"
#include "panels/ChipFlow.h"
#include "panels/ColorWell.h"
#include "platform/base/Text.h"
#include "studio/Studio.h"

namespace tavelin::panels {

namespace {

// Presents an effect layer to QML according to its kind's spec, and turns edits into studio calls.
// LayerEditor follows the studio and the layer id, keeps a copy of the layer and calls refresh()
// when that copy or the face count changes; FxControls then rebuilds its lists and publishes those
// that differ. Single values go through a binding, while presets and colours replace the whole
// parameter map. Controls that aim the preview share a count of claims per studio and layer.
QString q(const std::string& s) { return QString::fromStdString(s); }

// Stored values are doubles, so an option counts as chosen within 0.001 instead of on exact
// equality.
bool near(double a, double b) { return std::abs(a - b) < 0.001; }

// How many shown controls aim the preview at each layer: the last one to go lets it go, so a
// view rebuilt for a new look does not end the aiming its successor began.
std::map<std::pair<const Studio*, Uuid>, int>& focusClaims() {
  static std::map<std::pair<const Studio*, Uuid>, int> claims;
  return claims;
}

// Replaces the list and tells the view only when a row changed.
void publishList(QVariantList& field, QVariantList next, QObject* owner, void (FxControls::*changed)()) {
  // Comparing first spares the view from rebuilding its rows when an edit touched another list.
  if (field == next) return;
  field = std::move(next);
  (static_cast<FxControls*>(owner)->*changed)();
}

}  // namespace

namespace {
// A small negative value that rounds away reads as the number it shows, not "-0".
std::string withoutNegativeZero(std::string text) {
  // The sign goes only if zeros and dots are all that follow: "-0.0" becomes "0.0", while "-0.3"
  // keeps it.
  if (text.size() > 1 && text[0] == '-' && text.find_first_not_of("0.", 1) == std::string::npos) text.erase(0, 1);
  return text;
}
}  // namespace

std::string fixedValueText(double value, int decimals) { return withoutNegativeZero(base::formatFixed(value, decimals)); }

std::string generalValueText(double value, int digits) { return withoutNegativeZero(base::formatGeneral(value, digits)); }

// The range picks the format: with an upper bound of 360, 90 reads "90"; with 5, 2.34 reads "2.3";
// with 1, 0.256 is shown as a percentage, "26".
std::string fxValueText(const FXParam& param, double value) {
  if (param.integer || param.upper > 10) return fixedValueText(value, 0);
  if (param.upper > 1) return fixedValueText(value, 1);
  return fixedValueText(value * 100, 0);
}

// Halves round away from zero: 2.5 gives 3 and -2.5 gives -3.
double integerValue(double value) { return std::round(value); }

std::string faceStatusText(int faces, LayerKind kind, double facesValue) {
  if (faces == 1) return "siguiendo la cara";
  // One face has already returned, so this branch means that none is found.
  if (faces < 2)
    return kind == LayerKind::luz ? "buscando una cara \u00B7 luz centrada"
                                  : "buscando una cara \u00B7 foco a mano mientras tanto";
  if (facesValue > 0.5) return "siguiendo " + std::to_string(faces) + " caras";
  return "siguiendo la cara principal de " + std::to_string(faces);
}

// Later layers win: the spec's defaults, then the preset, then the layer's current values for the
// keys in keep. Starting from the defaults resets whatever the preset does not mention.
FXValues presetApplied(const FXSpec& spec, const FXValues& presetParams, const Layer& layer) {
  FXValues next = spec.defaults;
  for (const auto& [key, value] : presetParams) next.insert_or_assign(key, value);
  for (const std::string& key : spec.keep) next.insert_or_assign(key, layer.value(key));
  return next;
}

FXValues colorPicked(const FXSpec& spec, const Layer& layer, const std::string& base, double r, double g, double b) {
  FXValues own = layer.params;
  own.insert_or_assign(base + ".r", r);
  own.insert_or_assign(base + ".g", g);
  own.insert_or_assign(base + ".b", b);
  // A colour stored as almost transparent would stay invisible after a pick, so its alpha becomes
  // 1. A layer without its own alpha gets none here and takes the default, if there is one.
  if (const auto a = own.find(base + ".a"); a != own.end() && a->second < 0.01) a->second = 1;
  // The layer's values go over the defaults, so the result also holds the parameters that the
  // layer had left unset.
  FXValues next = spec.defaults;
  for (const auto& [key, value] : own) next.insert_or_assign(key, value);
  return next;
}

// --- the context ---

ControlsContext::ControlsContext(Studio& studio, QObject* parent)
    : QObject(parent), studio_(&studio), snapshotRun_(studio.arguments().has("-snapshot")) {}

QObject* ControlsContext::studio() const { return studio_.data(); }

void installControls(QQmlEngine& engine, Studio& studio) {
  // The static initialiser registers the types once per process, while the context property below
  // is set for each engine.
  static const bool registered = [] {
    qmlRegisterType<FxControls>("Tavelin", 1, 0, "FxControlsModel");
    qmlRegisterType<BanknoteControls>("Tavelin", 1, 0, "BanknoteControlsModel");
    qmlRegisterType<ChipFlow>("Tavelin", 1, 0, "ChipFlow");
    return true;
  }();
  (void)registered;
  // The engine is the parent and so deletes the context with itself.
  engine.rootContext()->setContextProperty(QStringLiteral("controls"), new ControlsContext(studio, &engine));
}

// --- what both controls share ---

LayerEditor::LayerEditor(QObject* parent) : QObject(parent) {}

QObject* LayerEditor::studioObject() const { return studio_.data(); }

Studio* LayerEditor::studio() const { return studio_.data(); }

void LayerEditor::setStudio(QObject* object) {
  // An object of another type casts to null and is treated as no studio.
  auto* next = qobject_cast<Studio*>(object);
  if (next == studio_) return;
  // Without this, the former studio's signals would go on triggering reread() here.
  if (studio_) disconnect(studio_, nullptr, this, nullptr);
  studio_ = next;
  if (studio_) {
    connect(studio_, &Studio::lookChanged, this, &LayerEditor::reread);
    connect(studio_, &Studio::faceCountChanged, this, &LayerEditor::reread);
  }
  emit studioChanged();
  // Clearing read_ forces a full refresh, even if the new source holds an equal layer and face
  // count.
  read_ = false;
  reread();
}

void LayerEditor::setLayerId(const QString& id) {
  if (id == layerId_) return;
  layerId_ = id;
  // When no id results, reread() sees no layer and the controls empty themselves.
  id_ = Uuid::parse(id.toStdString());
  emit layerIdChanged();
  read_ = false;
  reread();
}

void LayerEditor::reread() {
  const Layer* l = studio_ && id_ ? studio_->layer(*id_) : nullptr;
  // -1 stands for no studio.
  const int faces = studio_ ? studio_->faceCount() : -1;
  // Another layer's edit leaves this one's controls as they are.
  if (read_ && faces == faces_ && (l ? layer_ && *layer_ == *l : !layer_)) return;
  read_ = true;
  faces_ = faces;
  // The editor keeps a copy, not the studio's pointer, because the next reread() compares the old
  // state with the new one.
  layer_ = l ? std::optional<Layer>(*l) : std::nullopt;
  refresh();
  // Calls such as value() have no notify signal of their own; the revision gives bindings that use
  // them something to depend on. It rises after refresh(), so the lists are already current.
  ++revision_;
  emit revisionChanged();
}

// --- the effect controls ---

FxControls::FxControls(QObject* parent) : LayerEditor(parent) {}

// A control destroyed while aiming must give up its claim, or the count would never fall to zero.
FxControls::~FxControls() { releaseFocus(); }

// A spec exists only with a layer, so a method that has checked spec() may use layer() without a
// second test.
const FXSpec* FxControls::spec() const { return layer() ? fxSpec(layer()->kind) : nullptr; }

QString FxControls::credit() const {
  const FXSpec* s = spec();
  return s && s->credit ? q(*s->credit) : QString();
}

QString FxControls::hint() const {
  const FXSpec* s = spec();
  return s && s->hint ? q(*s->hint) : QString();
}

const FXParam* FxControls::param(const QString& key) const {
  const FXSpec* s = spec();
  if (!s) return nullptr;
  const std::string k = key.toStdString();
  for (const FXParam& p : s->params)
    if (p.key == k) return &p;
  return nullptr;
}

// Without a spec all lists stay empty and are published that way, which clears the view.
void FxControls::refresh() {
  const FXSpec* s = spec();
  QVariantList presets, colors, choices, toggles, sliders;
  bool statusShown = false;
  QString status;
  if (s) {
    const Layer& l = *layer();
    const std::optional<std::string> match = s->matchingPreset(l.params);
    for (const FXPreset& p : s->presets)
      presets.append(QVariantMap{{"name", q(p.name)}, {"chosen", match == p.name}});
    bool anyToggle = false;
    // A slider's row never changes: built once for the kind, shared by every list after.
    if (sliderRowsFor_ != s) {
      // Rows are made for all parameters, not just sliders, so that a parameter's position in the
      // spec is also its index in sliderRows_. Filtering here would break the lookup in the slider
      // case below.
      sliderRowsFor_ = s;
      sliderRows_.clear();
      for (const FXParam& p : s->params)
        sliderRows_.append(QVariantMap{{"key", q(p.key)}, {"label", q(p.label)}, {"icon", q(p.icon)},
                                       {"lower", p.lower}, {"upper", p.upper}, {"bipolar", p.lower < 0}});
    }
    for (const FXParam& p : s->params) {
      const QString key = q(p.key);
      switch (p.kind) {
        case FXParam::Kind::color:  // always shown, whatever its conditions
          colors.append(QVariantMap{{"key", key}, {"label", q(p.label)},
                                    {"color", colorOf(l.value(p.key + ".r"), l.value(p.key + ".g"), l.value(p.key + ".b"))}});
          break;
        case FXParam::Kind::choice: {
          // Visibility depends on other parameters, so it is tested anew on each refresh against
          // the layer's values and the defaults.
          if (!p.isVisible(l.params, s->defaults)) break;
          QVariantList options;
          for (const FXOption& o : p.options)
            options.append(QVariantMap{{"label", q(o.label)}, {"value", o.value}, {"chosen", near(l.value(p.key), o.value)}});
          choices.append(QVariantMap{{"key", key}, {"label", q(p.label)}, {"options", options}});
          break;
        }
        case FXParam::Kind::toggle:
          if (!p.isVisible(l.params, s->defaults)) break;
          anyToggle = true;
          toggles.append(QVariantMap{{"key", key}, {"label", q(p.label)}, {"icon", q(p.icon)}, {"on", l.value(p.key) > 0.5}});
          break;
        case FXParam::Kind::slider:
          // The pointer difference is the parameter's position: the third one takes row 2. This
          // requires p to be a reference into s->params, not a copy.
          if (p.isVisible(l.params, s->defaults)) sliders.append(sliderRows_[size_t(&p - s->params.data())]);
          break;
      }
    }
    const bool aims = l.kind == LayerKind::desenfoque || l.kind == LayerKind::luz;
    // The status needs a visible toggle, a kind that aims and tracking switched on; hiding all
    // toggles therefore hides it too.
    statusShown = anyToggle && aims && l.value("track") > 0.5;
    if (statusShown && studio()) status = q(faceStatusText(studio()->faceCount(), l.kind, l.value("faces")));
  }
  publishList(presets_, std::move(presets), this, &FxControls::presetsChanged);
  publishList(colors_, std::move(colors), this, &FxControls::colorsChanged);
  publishList(choices_, std::move(choices), this, &FxControls::choicesChanged);
  publishList(toggles_, std::move(toggles), this, &FxControls::togglesChanged);
  publishList(sliders_, std::move(sliders), this, &FxControls::slidersChanged);
  // Visibility and text share one signal, so they are compared and stored together before it is
  // emitted.
  if (statusShown != faceStatusShown_ || status != faceStatus_) {
    faceStatusShown_ = statusShown;
    faceStatus_ = status;
    emit faceStatusChanged();
  }
}

double FxControls::value(const QString& key) const { return layer() ? layer()->value(key.toStdString()) : 0; }

QString FxControls::valueText(const QString& key) const {
  const FXParam* p = param(key);
  return p ? q(fxValueText(*p, value(key))) : QString();
}

void FxControls::setValue(const QString& key, double v) {
  if (!studio() || !layer()) return;
  const FXParam* p = param(key);
  // An integer parameter is rounded before it is stored: dragging to 3.6 stores 4.
  if (p && p->integer) v = integerValue(v);
  studio()->layerValueBinding(layer()->id, key.toStdString()).set(v);
}

void FxControls::applyPreset(int index) {
  const FXSpec* s = spec();
  if (!s || !studio() || index < 0 || size_t(index) >= s->presets.size()) return;
  studio()->setLayerParams(layer()->id, presetApplied(*s, s->presets[size_t(index)].params, *layer()));
}

void FxControls::choose(const QString& key, double v) {
  // The option's value is stored unrounded, so near() finds the same option on the next refresh.
  if (studio() && layer()) studio()->layerValueBinding(layer()->id, key.toStdString()).set(v);
}

void FxControls::toggle(const QString& key) {
  if (studio() && layer()) studio()->layerValueBinding(layer()->id, key.toStdString()).set(value(key) > 0.5 ? 0 : 1);
}

void FxControls::pickColor(const QString& base, const QColor& color) {
  const FXSpec* s = spec();
  if (!s || !studio()) return;
  const auto [r, g, b] = rgbComponents(color);
  // The three components go out in one parameter update, unlike the banknote's three separate
  // edits.
  studio()->setLayerParams(layer()->id, colorPicked(*s, *layer(), base.toStdString(), r, g, b));
}

void FxControls::claimFocus() {
  // A control holds at most one claim, so repeated calls do not raise the count.
  if (claimed_ || !studio() || !layer()) return;
  if (layer()->kind != LayerKind::desenfoque && layer()->kind != LayerKind::luz) return;
  // The id and studio are remembered because the control may be showing another layer by the time
  // it releases the claim.
  claimed_ = layer()->id;
  claimedIn_ = studio();
  ++focusClaims()[{claimedIn_, *claimed_}];
  studio()->setFocusLayer(*claimed_);
}

void FxControls::releaseFocus() {
  if (!claimed_) return;
  const Uuid id = *claimed_;
  // Cleared before the studio is called, so that a nested or repeated release does nothing.
  claimed_.reset();
  Studio* s = studio();
  auto& claims = focusClaims();
  const auto it = claims.find({claimedIn_, id});
  // With two controls on one layer, the first release lowers the count from 2 to 1 and stops here;
  // the second reaches 0 and goes on to end the aiming.
  if (it != claims.end() && --it->second > 0) return;
  if (it != claims.end()) claims.erase(it);
  // If the focus has moved to another layer in the meantime, it is left alone.
  if (s && s->focusLayer() == id) s->setFocusLayer(std::nullopt);
}

}  // namespace tavelin::panels
