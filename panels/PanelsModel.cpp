// The control panels' model over the studio.
#include "panels/PanelsModel.h"

#include <QQmlContext>
#include <QQmlEngine>

#include <algorithm>
#include <array>
#include <cmath>

#include "model/LUTLibrary.h"
#include "panels/FxControls.h"

namespace tavelin::panels {

namespace {

// Feeds the panel views from the studio and turns the calls of their controls into studio
// operations. The getters read the studio anew on each call; the model itself keeps just the
// selected tab, the revision counter and the count of chip resets. Studio signals pass through
// bump, which tells the views to read again, so the setters here announce no value change
// themselves and rely on the studio's signals. The selected tab and the user LUT list have signals
// of their own, which keeps a change of value from rebuilding those lists.
QString q(std::string_view s) { return QString::fromUtf8(s.data(), qsizetype(s.size())); }

// The tabs' symbols, in tab order.
constexpr std::array<const char*, 6> kTabSymbols{"sun.max", "drop", "sparkles", "cube", "square.3.layers.3d", "crop"};

// The aspect chips' rows, in panel order.
constexpr std::array<FrameAspect, 4> kAspectRow1{FrameAspect::libre, FrameAspect::w16h9, FrameAspect::w4h3, FrameAspect::scope};
constexpr std::array<FrameAspect, 3> kAspectRow2{FrameAspect::square, FrameAspect::w4h5, FrameAspect::w9h16};

}  // namespace

// The studio is held by reference and must outlive the model. A request that was made before the
// model existed is read here, since its signal has already passed; without a group in it the first
// tab stays selected.
PanelsModel::PanelsModel(Studio& studio, QObject* parent) : QObject(parent), studio_(studio) {
  if (const auto& g = studio_.panelRequest().group) group_ = int(*g);
  // The braces deduce a single pointer type, so a signal added here must have the same signature
  // as the others.
  for (auto signal : {&Studio::lookChanged, &Studio::userLooksChanged, &Studio::framingChanged,
                      &Studio::framingHintChanged, &Studio::lutNamesChanged, &Studio::lensesChanged})
    connect(&studio_, signal, this, &PanelsModel::bump);
  // The LUT list notifies through its own signal, which bump does not send; bump then refreshes
  // the values tied to changed, such as the current and the missing LUT.
  connect(&studio_, &Studio::userLUTsChanged, this, [this] {
    emit userLUTsChanged();
    bump();
  });
  // A request without a group leaves the tab alone, and one for the selected tab ends in selectTab
  // without a signal.
  connect(&studio_, &Studio::panelRequestChanged, this, [this] {
    if (const auto& g = studio_.panelRequest().group) selectTab(int(*g));
  });
}

// The engine becomes the model's parent and deletes it, so the caller must not delete the returned
// pointer, and the studio has to outlive the engine.
PanelsModel* PanelsModel::install(QQmlEngine& engine, Studio& studio) {
  auto* model = new PanelsModel(studio, &engine);
  engine.rootContext()->setContextProperty(QStringLiteral("panels"), model);
  installControls(engine, studio);
  return model;
}

void PanelsModel::bump() {
  // Raised before the signal, so a handler that reads the revision gets the new number.
  ++revision_;
  emit changed();
}

QVariantList PanelsModel::tabs() const {
  QVariantList list;
  // The symbol is looked up by the group's number, so the order of kTabSymbols must follow the
  // enum, and a new group needs a symbol at its own place.
  for (ParamGroup g : allParamGroups())
    list.append(QVariantMap{{"group", int(g)}, {"name", q(rawValue(g))}, {"symbol", kTabSymbols[size_t(g)]}});
  return list;
}

QVariantList PanelsModel::params() const { return paramsOf(group_); }

int PanelsModel::groupOf(const QString& raw) const {
  const auto g = paramGroupFromRaw(raw.toStdString());
  return g ? int(*g) : -1;
}

// The rows hold no current value, so dragging a slider does not alter them; the views ask for
// values through paramValue. A number without parameters, such as the -1 from groupOf, gives an
// empty list.
QVariantList PanelsModel::paramsOf(int group) const {
  QVariantList list;
  for (Param p : allParams()) {
    // Qualified because the member group() hides the free function of that name here.
    if (int(tavelin::group(p)) != group) continue;
    const ParamRowSpec& spec = rowSpec(p);
    list.append(QVariantMap{{"param", int(p)},
                            {"label", q(label(p))},
                            {"icon", q(icon(p))},
                            {"lower", spec.lower},
                            {"upper", spec.upper},
                            {"bipolar", spec.bipolar}});
  }
  return list;
}

// The actions depend on two facts, unsaved edits and whether the look is the user's. An unedited
// look outside the user's list offers just "duplicate"; an edited user look offers discard, save,
// duplicate, rename and delete, in that order.
QVariantList PanelsModel::lookActions() const {
  const bool edited = studio_.hasUnsavedEdits();
  const bool user = std::any_of(studio_.userLooks().begin(), studio_.userLooks().end(),
                                [&](const Look& l) { return l.id == studio_.look().id; });
  QVariantList list;
  auto add = [&](const char* key, const char* symbol, const char* help) {
    list.append(QVariantMap{{"key", key}, {"symbol", symbol}, {"help", QString::fromUtf8(help)}});
  };
  if (edited) {
    add("discard", "arrow.uturn.backward", "deshacer cambios");
    add("save", "square.and.arrow.down", user ? "guardar" : "guardar como look nuevo");
  }
  add("duplicate", "plus.square.on.square", "duplicar look");
  if (user) {
    add("rename", "pencil", "renombrar look");
    add("delete", "trash", "borrar look");
  }
  return list;
}

void PanelsModel::selectTab(int g) {
  // The range check also absorbs the -1 that groupOf returns for an unknown name.
  if (g < 0 || g >= int(allParamGroups().size()) || g == group_) return;
  group_ = g;
  emit groupChanged();
}

double PanelsModel::paramValue(int param) const { return studio_.look().value(Param(param)); }

void PanelsModel::setParamValue(int param, double value) { studio_.setParamValue(Param(param), value); }

QString PanelsModel::paramValueText(int param) const {
  return QString::fromStdString(formatParamValue(Param(param), paramValue(param)));
}

bool PanelsModel::paramChanged(int param) const {
  const Param p = Param(param);
  const auto saved = studio_.savedLook();
  // Without a saved look the neutral value is the reference. With 0.3 saved, a current 0.30005
  // differs by 0.00005 and counts as unchanged, while 0.31 counts as changed.
  const double reference = saved ? saved->value(p) : neutralValue(p);
  return std::abs(studio_.look().value(p) - reference) > 0.0001;
}

// An exact comparison, unlike the tolerance in paramChanged: a value merely close to neutral does
// not count.
bool PanelsModel::paramAtNeutral(int param) const { return paramValue(param) == neutralValue(Param(param)); }

void PanelsModel::resetParam(int param) { studio_.resetParam(Param(param)); }

double PanelsModel::sliderValueAt(double x, double width, double lower, double upper, bool bipolar) const {
  return panels::sliderValueAt(x, width, lower, upper, bipolar);
}

// "rename" has no branch, because the new name arrives separately through commitLookRename.
// Unknown keys do nothing.
void PanelsModel::runLookAction(const QString& key) {
  if (key == "discard") studio_.revertLook();
  else if (key == "save") studio_.saveLook();
  else if (key == "duplicate") studio_.duplicateLook(studio_.look());
  else if (key == "delete") studio_.deleteLook(studio_.look().id);
}

QString PanelsModel::lookName() const { return QString::fromStdString(studio_.look().name); }

void PanelsModel::commitLookRename(const QString& name) { studio_.renameLook(studio_.look().id, name.toStdString()); }

void PanelsModel::commitLUTRename(const QString& oldName, const QString& newName) {
  if (oldName.isEmpty()) return;
  studio_.renameLUT(oldName.toStdString(), newName.toStdString());
}

QStringList PanelsModel::userLUTs() const {
  QStringList list;
  for (const auto& n : studio_.userLUTs()) list.append(QString::fromStdString(n));
  return list;
}

QStringList PanelsModel::builtInLUTs() const {
  QStringList list;
  for (const auto& n : LUTLibrary::builtInNames()) list.append(QString::fromStdString(n));
  return list;
}

// An empty string stands for no LUT, the same convention chooseLUT uses in the other direction.
QString PanelsModel::currentLUT() const { return QString::fromStdString(studio_.currentLUT().value_or("")); }

QString PanelsModel::missingLUT() const { return QString::fromStdString(studio_.missingLUT().value_or("")); }

// A look that stores no amount shows its LUT at full strength, 1.0.
double PanelsModel::lutAmount() const { return studio_.look().lutAmount.value_or(1.0); }

void PanelsModel::setLutAmount(double value) {
  // NaN has to be stopped here: it fails both comparisons of the clamp below and would be stored
  // as it is.
  if (!std::isfinite(value) || !studio_.currentLUT()) return;
  Look look = studio_.look();
  // Kept within 0…1: -0.2 becomes 0 and 1.4 becomes 1.
  look.lutAmount = value <= 0 ? 0 : value > 1 ? 1 : value;
  studio_.setLook(look);
}

void PanelsModel::chooseLUT(const QString& name) {
  // The empty name becomes an empty optional, not a LUT whose name is "".
  studio_.chooseLUT(name.isEmpty() ? OptionalText{} : OptionalText{name.toStdString()});
}

void PanelsModel::deleteLUT(const QString& name) { studio_.deleteLUT(name.toStdString()); }

QString PanelsModel::percent(double amount) const { return QString::fromStdString(percentText(amount)); }

QString PanelsModel::shownLUTName(const QString& name) const {
  return QString::fromStdString(panels::shownLUTName(name.toStdString()));
}

void PanelsModel::importLUTs(const QList<QUrl>& urls) {
  std::vector<std::filesystem::path> files;
  // URLs that are not local files are skipped, and when none is left the studio is not called at
  // all.
  for (const QUrl& u : urls)
    if (u.isLocalFile()) files.emplace_back(u.toLocalFile().toStdString());
  if (!files.empty()) studio_.importLUTs(files);
}

QString PanelsModel::framingSummary() const { return QString::fromStdString(studio_.framing().summary()); }
bool PanelsModel::framingIsIdentity() const { return studio_.framing().isIdentity(); }
QString PanelsModel::framingHint() const { return QString::fromStdString(studio_.framingHint().value_or("")); }
QString PanelsModel::aspect() const { return q(rawValue(studio_.framing().aspect)); }
bool PanelsModel::letterbox() const { return studio_.framing().letterbox; }
int PanelsModel::quarter() const { return studio_.framing().reducedQuarter(); }
bool PanelsModel::flipH() const { return studio_.framing().flipH; }
bool PanelsModel::flipV() const { return studio_.framing().flipV; }
double PanelsModel::straighten() const { return studio_.framing().straighten; }
QString PanelsModel::straightenText() const { return QString::fromStdString(signedDegreesText(straighten())); }
QString PanelsModel::zoomText() const { return QString::fromStdString(panels::zoomText(studio_.framing().zoom)); }
bool PanelsModel::keepsFraming() const { return studio_.lookKeepsFraming(); }

// Read anew for every position shown and every position set, so both use the same bound.
ZoomTrack PanelsModel::zoomTrack() const { return ZoomTrack{std::min(1.0, studio_.minZoom())}; }

double PanelsModel::zoomPosition() const { return zoomTrack().position(studio_.framing().zoom); }

QVariantList PanelsModel::aspectChips() const {
  auto chip = [](FrameAspect a) {
    const QString help = a == FrameAspect::scope ? QStringLiteral("2,39:1 cinemascope") : "formato " + q(rawValue(a));
    return QVariantMap{{"raw", q(rawValue(a))}, {"text", q(label(a))}, {"help", help}};
  };
  QVariantList row1, row2;
  for (FrameAspect a : kAspectRow1) row1.append(chip(a));
  for (FrameAspect a : kAspectRow2) row2.append(chip(a));
  // Each row is wrapped in a QVariant so that it stays one nested element; the view gets two rows
  // of four and three chips, not one list of seven.
  return {QVariant(row1), QVariant(row2)};
}

void PanelsModel::setAspect(const QString& raw) {
  // An unknown raw value leaves the aspect as it is.
  if (const auto a = frameAspectFromRaw(raw.toStdString())) studio_.setAspect(*a);
}

void PanelsModel::toggleLetterbox() { studio_.toggleLetterbox(); }

void PanelsModel::rotateQuarter() { studio_.rotateQuarter(1); }

void PanelsModel::toggleFlipH() { studio_.toggleFlipH(); }

void PanelsModel::toggleFlipV() { studio_.toggleFlipV(); }

void PanelsModel::setStraighten(double degrees) { studio_.setStraighten(degrees, true); }

void PanelsModel::setZoomPosition(double position) {
  // The clamp below would let NaN through, so it is dropped first. A position of 1.2 is then taken
  // as 1, the 8× end of the track.
  if (!std::isfinite(position)) return;
  setZoom(zoomTrack().zoomAt(std::clamp(position, 0.0, 1.0)));
}

void PanelsModel::setZoom(double zoom) { studio_.setZoom(zoom, true); }

void PanelsModel::toggleKeepsFraming() { studio_.setLookKeepsFraming(!studio_.lookKeepsFraming()); }

void PanelsModel::resetAnimated() {
  studio_.resetFraming();
  studio_.showToast("encuadre restablecido");
}

void PanelsModel::resetFromChip() {
  // Counted on each call, even when the framing has nothing to reset, so the chip can answer every
  // press.
  ++chipResets_;
  emit chipResetsChanged();
  resetAnimated();
}

void PanelsModel::openFramingPanel() {
  // The raised number makes this request differ from the last one even when it names the same tab.
  // The tab itself changes through the panelRequestChanged connection, not here.
  studio_.setPanelRequest(PanelRequest{ParamGroup::encuadre, studio_.panelRequest().n + 1});
}

QString PanelsModel::glyph(const QString& symbol) const { return q(symbolGlyph(symbol.toStdString())); }

}  // namespace tavelin::panels
