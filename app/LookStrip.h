// The look strip's model and its tile face: the built-in looks then the user's, which one is
// selected, each look's live thumbnail as a picture the views can draw, and the tile menu.
#pragma once

#include <QAbstractListModel>
#include <QImage>
#include <QPointer>
#include <QQuickPaintedItem>
#include <QString>

#include <map>
#include <span>
#include <vector>

#include "model/Look.h"
#include "platform/gfx/Image.h"

namespace tavelin {
class Studio;
}

namespace tavelin::app {

// The tile menu: its items, in order, and when they show.
enum class TileAction : uint8_t { duplicate, remove };
struct TileMenuRow {
  TileAction action;
  const char* title;
  const char* icon;     // system symbol name
  bool userLooksOnly;   // hidden for built-in looks
  bool destructive;
};
std::span<const TileMenuRow> tileMenuTable();

// A thumbnail as a Qt picture (ARGB32 premultiplied); a null image when it cannot be made.
QImage thumbnailImage(const gfx::Image& thumb);

class Shell;

class LookStripModel : public QAbstractListModel {
  Q_OBJECT
  Q_MOC_INCLUDE("app/Shell.h")
  // The shell whose studio the strip shows; made in QML, it lists nothing until it has one.
  Q_PROPERTY(tavelin::app::Shell* host READ host WRITE setHost NOTIFY hostChanged)
  Q_PROPERTY(int selectedIndex READ selectedIndex NOTIFY selectedIndexChanged)
  Q_PROPERTY(int thumbGeneration READ thumbGeneration NOTIFY thumbsChanged)

 public:
  enum Role { IdRole = Qt::UserRole + 1, NameRole, BuiltInRole, SelectedRole, HasThumbRole };
  explicit LookStripModel(QObject* parent = nullptr);
  Shell* host() const { return host_; }
  void setHost(Shell* host);

  int rowCount(const QModelIndex& parent = {}) const override;
  QVariant data(const QModelIndex& index, int role) const override;
  QHash<int, QByteArray> roleNames() const override;

  // The row of the selected look; -1 when no tile has its identifier.
  int selectedIndex() const;
  int thumbGeneration() const { return generation_; }
  // The thumbnail of the look of that identifier; null while it has none.
  QImage thumbnail(const QString& id) const;

  // A click on the tile of `row`: the studio selects its look, even when it is selected already.
  Q_INVOKABLE void select(int row);
  // The tile menu of `row`: its items' titles, icons and roles, as the menu shows them.
  Q_INVOKABLE QVariantList menu(int row) const;
  Q_INVOKABLE void trigger(int row, int action);

  const std::vector<Look>& looks() const { return looks_; }

 signals:
  void hostChanged();
  void selectedIndexChanged();
  void thumbsChanged();
  // The selected look changed, from the strip or from elsewhere: the strip recentres on it.
  void selectionMoved();

 private:
  void reloadLooks();
  void reloadThumbs();
  void selectionChanged();

  QPointer<Shell> host_;
  Studio* studio_ = nullptr;
  std::vector<Look> looks_;
  std::map<QString, QImage> thumbs_;
  int generation_ = 0;
  int selected_ = -1;
};

// The picture block of a tile: the look's thumbnail filling a rounded square (or a faint white
// square while it has none), and the inner white border of the selected tile.
class ThumbnailItem : public QQuickPaintedItem {
  Q_OBJECT
  Q_PROPERTY(tavelin::app::LookStripModel* strip READ strip WRITE setStrip NOTIFY stripChanged)
  Q_PROPERTY(QString lookId READ lookId WRITE setLookId NOTIFY lookIdChanged)
  Q_PROPERTY(double border READ border WRITE setBorder NOTIFY borderChanged)
  Q_PROPERTY(double radius READ radius WRITE setRadius NOTIFY radiusChanged)
  Q_PROPERTY(bool hasPicture READ hasPicture NOTIFY pictureChanged)

 public:
  explicit ThumbnailItem(QQuickItem* parent = nullptr);
  LookStripModel* strip() const { return strip_; }
  void setStrip(LookStripModel* strip);
  QString lookId() const { return lookId_; }
  void setLookId(const QString& id);
  double border() const { return border_; }
  void setBorder(double width);
  double radius() const { return radius_; }
  void setRadius(double radius);
  bool hasPicture() const { return !picture_.isNull(); }
  void paint(QPainter* painter) override;

 signals:
  void stripChanged();
  void lookIdChanged();
  void borderChanged();
  void radiusChanged();
  void pictureChanged();

 private:
  void refresh();

  QPointer<LookStripModel> strip_;
  QString lookId_;
  QImage picture_;
  double border_ = 0;
  double radius_ = 10;
};

}  // namespace tavelin::app
