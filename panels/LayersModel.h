// LayersModel: the rows of the layers panel, one per layer of the current look, kept by the
// layer's identifier so that a row (and a slider dragged in it) outlives the edits of its layer;
// the sections of the menu "añadir capa"; and the layer operations the rows call.
#pragma once

#include <QAbstractListModel>
#include <QStringList>
#include <QVariantList>

#include <optional>
#include <string>
#include <vector>

#include "model/Layer.h"
#include "studio/Studio.h"

class QQmlEngine;

namespace tavelin::panels {

// A layer row's value texts: "%.0f" of the value × 100, or "%.1f" of the value itself for the
// grain size; negative values keep the plain hyphen-minus.
std::string layerValueText(Param p, double value);
std::string opacityText(double opacity);

// Which controls an unfolded row shows for its kind.
enum class LayerControls : uint8_t { banknote, effect, graded, lut };
LayerControls layerControls(LayerKind kind);

// The kind items of the menu "añadir capa", one list per section: the kinds without a catalogue
// entry (and selective focus and relighting although they have one), then "paper shaders", then
// "retro". `lut` is never a kind item.
struct KindSection {
  std::string header;  // empty for the first section
  std::vector<LayerKind> kinds;
};
const std::vector<KindSection>& addMenuSections();

class LayersModel final : public QAbstractListModel {
  Q_OBJECT
  Q_PROPERTY(int revision READ revision NOTIFY changed)
  Q_PROPERTY(int count READ count NOTIFY changed)
  Q_PROPERTY(QString dropTarget READ dropTarget NOTIFY dropTargetChanged)
  Q_PROPERTY(bool snapshotRun READ snapshotRun CONSTANT)
  Q_PROPERTY(QVariantList kindSections READ kindSections CONSTANT)

 public:
  enum Role {
    IdRole = Qt::UserRole + 1,
    KindRole,
    IconRole,
    TitleRole,
    ShortTitleRole,
    EnabledRole,
    OpenRole,
    FirstRole,
    LastRole,
    ControlsRole,
    ParamsRole,
    LutRole,
    LutMissingRole,
  };

  explicit LayersModel(Studio& studio, QObject* parent = nullptr);

  // Puts a model on the engine as "layers".
  static LayersModel* install(QQmlEngine& engine, Studio& studio);

  int rowCount(const QModelIndex& parent = {}) const override;
  QVariant data(const QModelIndex& index, int role) const override;
  QHash<int, QByteArray> roleNames() const override;

  int revision() const { return revision_; }
  int count() const { return int(ids_.size()); }
  QString dropTarget() const;
  bool snapshotRun() const;
  QVariantList kindSections() const;

  // The row header.
  Q_INVOKABLE void toggleOpen(const QString& id);  // unfolds the row, folding any other; folds an open one
  Q_INVOKABLE void toggle(const QString& id);
  Q_INVOKABLE void remove(const QString& id);
  Q_INVOKABLE void move(const QString& id, int step);
  // The menu "añadir capa".
  Q_INVOKABLE void addLayer(const QString& kind);
  Q_INVOKABLE void addLUTLayer(const QString& lut);
  // The unfolded row.
  Q_INVOKABLE double opacity(const QString& id) const;
  Q_INVOKABLE void setOpacity(const QString& id, double value);
  Q_INVOKABLE QString opacityText(const QString& id) const;
  Q_INVOKABLE double paramValue(const QString& id, int param) const;
  Q_INVOKABLE void setParamValue(const QString& id, int param, double value);
  Q_INVOKABLE QString paramText(const QString& id, int param) const;
  Q_INVOKABLE void setLayerLUT(const QString& id, const QString& lut);
  // Drag and drop.
  Q_INVOKABLE QString dragPayload(const QString& id) const;
  Q_INVOKABLE bool performDrop(const QString& target, const QStringList& items);
  Q_INVOKABLE void setTargeted(const QString& target, bool targeted);

 signals:
  void changed();
  void dropTargetChanged();

 private:
  // What a row shows, compared to tell which rows changed.
  struct Row {
    Layer layer;
    bool open = false, first = false, last = false, lutMissing = false;
    bool operator==(const Row&) const = default;
  };
  Row rowFor(size_t i, const std::vector<Layer>& layers) const;
  // Brings the rows to the current look with the fewest removals, insertions and moves.
  void sync();
  // Moves the shown rows into the order of `next` (new layers left out), keeping the longest run
  // that is already in order where it is.
  void moveIntoOrder(const std::vector<Uuid>& next);
  const Layer* layer(const QString& id) const;

  Studio& studio_;
  std::vector<Uuid> ids_;
  std::vector<Row> rows_;
  std::optional<Uuid> dropTarget_;
  int revision_ = 0;
};

}  // namespace tavelin::panels
