// The layers panel's rows, its add menu and the layer operations the rows call.
#include "panels/LayersModel.h"

#include <QQmlContext>
#include <QQmlEngine>

#include <algorithm>
#include <array>
#include <cmath>
#include <set>

#include "model/FXCatalogue.h"
#include "panels/LayerDrag.h"
#include "panels/PanelText.h"
#include "platform/base/Text.h"

namespace tavelin::panels {

namespace {

QString q(std::string_view s) { return QString::fromUtf8(s.data(), qsizetype(s.size())); }

// Text that does not parse gives an empty optional, which the methods below turn into no operation
// or a default result.
std::optional<Uuid> idFrom(const QString& text) { return Uuid::parse(text.toStdString()); }

using enum LayerKind;
constexpr std::array kPaperShaders{papel, cristal, agua, tramado, semitono, cmyk, lente};
constexpr std::array kRetro{ascii, crt, pixel};

// Indexed by the numeric value of LayerControls in data(), so the names must keep the order of
// that enumeration: banknote 0, effect 1, graded 2, lut 3.
constexpr const char* kControlNames[] = {"banknote", "effect", "graded", "lut"};

}  // namespace

// A share of 0.25 reads "25" and -0.4 reads "-40". Unlike formatParamValue, this adds no plus
// sign.
std::string layerValueText(Param p, double value) {
  if (rowSpec(p).text == ValueText::oneDecimal) return base::formatFixed(value, 1);
  return base::formatFixed(value * 100, 0);
}

std::string opacityText(double opacity) { return base::formatFixed(opacity * 100, 0); }

// The order of the tests matters: banknote is settled before the catalogue is asked, so it keeps
// its own controls whether or not it has an entry there. Whatever has no entry and is not lut
// falls through to the graded sliders.
LayerControls layerControls(LayerKind kind) {
  if (kind == banknote) return LayerControls::banknote;
  if (fxSpec(kind)) return LayerControls::effect;
  return kind == lut ? LayerControls::lut : LayerControls::graded;
}

const std::vector<KindSection>& addMenuSections() {
  static const std::vector<KindSection> sections = [] {
    KindSection plain;
    // A kind with a catalogue entry, other than the two named in the condition, is passed over
    // here. It reaches the menu only by being listed in kPaperShaders or kRetro, so a new effect
    // kind must be added to one of them. lut is kept out because such a layer needs a name, which
    // addLUTLayer takes.
    for (LayerKind k : allLayerKinds())
      if (k != lut && (!fxSpec(k) || k == desenfoque || k == luz)) plain.kinds.push_back(k);
    return std::vector<KindSection>{
        plain,
        {"paper shaders", {kPaperShaders.begin(), kPaperShaders.end()}},
        {"retro", {kRetro.begin(), kRetro.end()}},
    };
  }();
  return sections;
}

LayersModel::LayersModel(Studio& studio, QObject* parent) : QAbstractListModel(parent), studio_(studio) {
  // A row is built from all three sources: the layers of the look, the open layer and the list of
  // LUT names. A change in any of them can alter a row, so each signal runs the same full
  // comparison.
  for (auto signal : {&Studio::lookChanged, &Studio::openLayerChanged, &Studio::lutNamesChanged})
    connect(&studio_, signal, this, &LayersModel::sync);
  sync();
}

// The engine becomes the model's parent and destroys it with itself. The model holds the studio by
// reference, so the studio must stay alive as long as the model is in use.
LayersModel* LayersModel::install(QQmlEngine& engine, Studio& studio) {
  auto* model = new LayersModel(studio, &engine);
  engine.rootContext()->setContextProperty(QStringLiteral("layers"), model);
  return model;
}

// Needs i to be a valid index into layers, which also makes front() and back() valid. A single
// layer is both first and last.
LayersModel::Row LayersModel::rowFor(size_t i, const std::vector<Layer>& layers) const {
  Row row{.layer = layers[i]};
  row.open = studio_.openLayer() == row.layer.id;
  row.first = row.layer.id == layers.front().id;
  row.last = row.layer.id == layers.back().id;
  const auto& names = studio_.lutNames();
  // A lut layer that holds no name is not counted as missing; only a name absent from the studio's
  // list is.
  row.lutMissing = row.layer.kind == lut && row.layer.lut &&
                   std::find(names.begin(), names.end(), *row.layer.lut) == names.end();
  return row;
}

// Expects unique identifiers, each shown one also present in `next`; sync() removes the others
// first. For shown rows A B C D and the new order D A B C, the places are 1 2 3 0. The longest
// rising run is A B C, so D alone moves.
void LayersModel::moveIntoOrder(const std::vector<Uuid>& next) {
  // The rows that stay where they are: the longest run already in the new order.
  std::vector<size_t> want;  // each shown row's place in the new order
  for (const Uuid& id : ids_) want.push_back(size_t(std::find(next.begin(), next.end(), id) - next.begin()));
  const size_t n = want.size();
  // length[i] is the size of the longest rising run that ends at row i, and previous[i] the row
  // before it in that run. The value n means that the run starts at i, which ends the walk back
  // below.
  std::vector<size_t> length(n, 1), previous(n, n);
  for (size_t i = 0; i < n; ++i)
    for (size_t j = 0; j < i; ++j)
      if (want[j] < want[i] && length[j] + 1 > length[i]) length[i] = length[j] + 1, previous[i] = j;
  std::set<Uuid> staying;
  for (size_t i = size_t(std::max_element(length.begin(), length.end()) - length.begin()); n > 0 && i < n; i = previous[i])
    staying.insert(ids_[i]);
  // Every other row moves, in the new order, to just after the row that precedes it there.
  std::optional<Uuid> before;
  for (const Uuid& id : next) {
    const auto at = std::find(ids_.begin(), ids_.end(), id);
    // `before` is left as it was, since it must name a row that is already shown.
    if (at == ids_.end()) continue;  // a new layer: inserted afterwards
    if (!staying.count(id)) {
      const size_t from = size_t(at - ids_.begin());
      const size_t to = before ? size_t(std::find(ids_.begin(), ids_.end(), *before) - ids_.begin()) + 1 : 0;
      // `to` is counted while the row is still in the list, as beginMoveRows expects. Both from
      // and from + 1 mean the place the row already has, and Qt refuses such a move.
      if (to != from && to != from + 1) {
        beginMoveRows({}, int(from), int(from), {}, int(to));
        // Taking the row out shifts all later rows up by one. Moving A behind C in A B C has from
        // 0 and to 3, so A is put back at index 2.
        const size_t landing = to > from ? to - 1 : to;
        Uuid moved = ids_[from];
        Row row = std::move(rows_[from]);
        ids_.erase(ids_.begin() + std::ptrdiff_t(from));
        rows_.erase(rows_.begin() + std::ptrdiff_t(from));
        ids_.insert(ids_.begin() + std::ptrdiff_t(landing), moved);
        rows_.insert(rows_.begin() + std::ptrdiff_t(landing), std::move(row));
        endMoveRows();
      }
    }
    before = id;
  }
}

// The steps build on each other: removals leave only layers that remain, moves put these in order,
// insertions fill the gaps, and the last pass compares contents. Each change to ids_ and rows_ is
// made to both, between Qt's begin and end calls, so that an index means the same row in either
// list.
void LayersModel::sync() {
  const std::vector<Layer>& layers = studio_.look().layers;
  std::vector<Uuid> next;
  next.reserve(layers.size());
  for (const Layer& l : layers) next.push_back(l.id);
  const std::set<Uuid> nextSet(next.begin(), next.end());
  const std::set<Uuid> shownSet(ids_.begin(), ids_.end());

  // Both lists are checked, because the step away from a stack with repeated identifiers cannot be
  // matched row by row either.
  if (nextSet.size() != next.size() || shownSet.size() != ids_.size()) {
    // A stack that repeats an identifier has no row identity to keep: start over.
    beginResetModel();
    ids_ = next;
    rows_.clear();
    for (size_t i = 0; i < layers.size(); ++i) rows_.push_back(rowFor(i, layers));
    endResetModel();
  } else {
    // Going from the last row to the first keeps the indices still to be visited unaffected by a
    // removal.
    for (size_t i = ids_.size(); i-- > 0;) {
      if (nextSet.count(ids_[i])) continue;
      beginRemoveRows({}, int(i), int(i));
      ids_.erase(ids_.begin() + std::ptrdiff_t(i));
      rows_.erase(rows_.begin() + std::ptrdiff_t(i));
      endRemoveRows();
    }
    moveIntoOrder(next);
    // The shown rows are now `next` without its new layers, so a mismatch at t means that next[t]
    // is new. With A C shown and A B C wanted, B goes in at 1 and C then matches at 2.
    for (size_t t = 0; t < next.size(); ++t) {
      if (t < ids_.size() && ids_[t] == next[t]) continue;
      beginInsertRows({}, int(t), int(t));
      ids_.insert(ids_.begin() + std::ptrdiff_t(t), next[t]);
      rows_.insert(rows_.begin() + std::ptrdiff_t(t), rowFor(t, layers));
      endInsertRows();
    }
    // Rows that kept their identifier may still have changed, for instance losing the last place
    // to an added layer. Equal rows are skipped, so views hear only of real differences.
    for (size_t i = 0; i < rows_.size(); ++i) {
      Row row = rowFor(i, layers);
      if (row == rows_[i]) continue;
      rows_[i] = std::move(row);
      emit dataChanged(index(int(i)), index(int(i)));
    }
  }
  // The revision rises on every pass, even when no row differs.
  ++revision_;
  emit changed();
}

int LayersModel::rowCount(const QModelIndex& parent) const { return parent.isValid() ? 0 : int(rows_.size()); }

QVariant LayersModel::data(const QModelIndex& index, int role) const {
  if (!index.isValid() || index.row() < 0 || size_t(index.row()) >= rows_.size()) return {};
  const Row& row = rows_[size_t(index.row())];
  const Layer& l = row.layer;
  switch (role) {
    case IdRole: return q(l.id.string());
    case KindRole: return q(rawValue(l.kind));
    case IconRole: return q(icon(l.kind));
    case TitleRole: return q(l.title());
    case ShortTitleRole: return q(l.presetOrTitle());
    case EnabledRole: return l.enabled;
    case OpenRole: return row.open;
    case FirstRole: return row.first;
    case LastRole: return row.last;
    case ControlsRole: return kControlNames[size_t(layerControls(l.kind))];
    case ParamsRole: {
      QVariantList list;
      // Kinds with other controls get an empty list rather than an invalid value.
      if (layerControls(l.kind) != LayerControls::graded) return list;
      for (const ParamSeed& seed : legacyParams(l.kind)) {
        const ParamRowSpec& spec = rowSpec(seed.param);
        list.append(QVariantMap{{"param", int(seed.param)},
                                {"label", q(label(seed.param))},
                                {"icon", q(icon(seed.param))},
                                {"lower", spec.lower},
                                {"upper", spec.upper},
                                {"bipolar", spec.bipolar}});
      }
      return list;
    }
    case LutRole: return q(l.lut.value_or(""));
    case LutMissingRole: return row.lutMissing;
    default: return {};
  }
}

QHash<int, QByteArray> LayersModel::roleNames() const {
  return {{IdRole, "layerId"},       {KindRole, "kind"},         {IconRole, "icon"},
          {TitleRole, "title"},      {ShortTitleRole, "shortTitle"}, {EnabledRole, "layerEnabled"},
          {OpenRole, "open"},        {FirstRole, "isFirst"},     {LastRole, "isLast"},
          {ControlsRole, "controlKind"}, {ParamsRole, "params"},     {LutRole, "lut"},
          {LutMissingRole, "lutMissing"}};
}

QString LayersModel::dropTarget() const { return dropTarget_ ? q(dropTarget_->string()) : QString(); }

bool LayersModel::snapshotRun() const { return studio_.arguments().has("-snapshot"); }

QVariantList LayersModel::kindSections() const {
  QVariantList sections;
  for (const KindSection& s : addMenuSections()) {
    QVariantList kinds;
    for (LayerKind k : s.kinds)
      kinds.append(QVariantMap{{"kind", q(rawValue(k))}, {"label", q(label(k))}, {"icon", q(icon(k))}});
    sections.append(QVariantMap{{"header", q(s.header)}, {"kinds", kinds}});
  }
  return sections;
}

const Layer* LayersModel::layer(const QString& id) const {
  const auto u = idFrom(id);
  return u ? studio_.layer(*u) : nullptr;
}

void LayersModel::toggleOpen(const QString& id) {
  const auto u = idFrom(id);
  if (!u) return;
  studio_.setOpenLayer(studio_.openLayer() == *u ? OptionalID() : OptionalID(*u));
}

void LayersModel::toggle(const QString& id) {
  if (const auto u = idFrom(id)) studio_.toggleLayer(*u);
}

void LayersModel::remove(const QString& id) {
  if (const auto u = idFrom(id)) studio_.removeLayer(*u);
}

void LayersModel::move(const QString& id, int step) {
  if (const auto u = idFrom(id)) studio_.moveLayer(*u, step);
}

void LayersModel::addLayer(const QString& kind) {
  // An unknown kind name is ignored, and so is lut, which would arrive here without a name.
  const auto k = layerKindFromRaw(kind.toStdString());
  if (k && *k != lut) studio_.addLayer(*k);
}

void LayersModel::addLUTLayer(const QString& name) {
  if (!name.isEmpty()) studio_.addLayer(lut, name.toStdString());
}

double LayersModel::opacity(const QString& id) const {
  const auto u = idFrom(id);
  return u ? studio_.layerOpacityBinding(*u).get() : 0;
}

void LayersModel::setOpacity(const QString& id, double value) {
  if (const auto u = idFrom(id)) studio_.layerOpacityBinding(*u).set(value);
}

QString LayersModel::opacityText(const QString& id) const { return q(panels::opacityText(opacity(id))); }

double LayersModel::paramValue(const QString& id, int param) const {
  const auto u = idFrom(id);
  // The range is checked before the number is cast to Param, since neutralValue and the studio
  // take an enumerator. A bad number gives 0, while a bad identifier gives the parameter's neutral
  // value.
  if (param < 0 || size_t(param) >= allParams().size()) return 0;
  return u ? studio_.layerParamBinding(*u, Param(param)).get() : neutralValue(Param(param));
}

void LayersModel::setParamValue(const QString& id, int param, double value) {
  const auto u = idFrom(id);
  if (u && param >= 0 && size_t(param) < allParams().size()) studio_.layerParamBinding(*u, Param(param)).set(value);
}

QString LayersModel::paramText(const QString& id, int param) const {
  // Checked here as well as in paramValue, because layerValueText uses the parameter as an index
  // into the row table.
  if (param < 0 || size_t(param) >= allParams().size()) return {};
  return q(layerValueText(Param(param), paramValue(id, param)));
}

void LayersModel::setLayerLUT(const QString& id, const QString& name) {
  // An empty name is handed on as no LUT, not as a LUT with an empty name.
  if (const auto u = idFrom(id)) studio_.setLayerLUT(*u, name.isEmpty() ? OptionalText() : OptionalText(name.toStdString()));
}

QString LayersModel::dragPayload(const QString& id) const {
  const Layer* l = layer(id);
  return l ? q(panels::dragPayload(*l)) : QString();
}

bool LayersModel::performDrop(const QString& target, const QStringList& items) {
  const auto t = idFrom(target);
  if (!t) return false;
  std::vector<std::string> texts;
  for (const QString& s : items) texts.push_back(s.toStdString());
  return panels::performDrop(studio_, *t, texts);
}

void LayersModel::setTargeted(const QString& target, bool targeted) {
  const auto t = idFrom(target);
  if (!t) return;
  const auto next = targetedChange(dropTarget_, *t, targeted);
  // Leaving a row that is not marked changes nothing, so no signal is sent.
  if (next == dropTarget_) return;
  dropTarget_ = next;
  emit dropTargetChanged();
}

}  // namespace tavelin::panels
