// The look strip's model (looks, selection, thumbnails, tile menu) and its tiles' picture block.
#include "app/LookStrip.h"

#include <QPainter>
#include <QPainterPath>

#include <algorithm>

#include "model/BuiltInLooks.h"
#include "platform/gfx/Context.h"
#include "app/Shell.h"
#include "studio/Studio.h"
#include "studio/Thumbnails.h"

namespace tavelin::app {

namespace {

// Keeps a list model in step with a studio and paints its tiles. When a host is set, the model
// copies the looks and converts the thumbnails to Qt images, then repeats either step when the
// studio signals a change; the selected flag is read from the studio on demand, while the selected
// row is cached. Clicks and menu actions go the other way: the model calls the studio and leaves
// its own rows to the signals. Each tile item holds its own picture, fetched by look identifier
// and fetched again when the model announces new thumbnails.
constexpr TileMenuRow kTileMenu[] = {
    {TileAction::duplicate, "duplicar", "plus.square.on.square", false, false},
    {TileAction::remove, "borrar", "trash", true, true},
};
// Ties the row count to the last action: there are two rows, and remove has the value 1.
static_assert(std::size(kTileMenu) == size_t(TileAction::remove) + 1);

constexpr double kPlaceholderOpacity = 0.06;

QString idText(const Uuid& id) { return QString::fromStdString(id.string()); }

}  // namespace

std::span<const TileMenuRow> tileMenuTable() { return kTileMenu; }

QImage thumbnailImage(const gfx::Image& thumb) {
  const gfx::Rect e = thumb.extent();
  if (e.isEmpty() || e.isInfinite()) return {};
  const int w = int(e.width), h = int(e.height);
  // The pass keeps the pixels it rendered: shown as they are, with no second render.
  if (const auto pixels = thumbnailPixels(thumb); pixels && pixels->size() == size_t(w) * h * 4) {
    // This QImage only wraps the pixel buffer; the copy gives the result memory of its own, so it
    // doesn't depend on how long the buffer lives.
    QImage image(pixels->data(), w, h, w * 4, QImage::Format_ARGB32_Premultiplied);
    return image.copy();
  }
  QImage image(w, h, QImage::Format_ARGB32_Premultiplied);
  const gfx::BitmapView view{image.bits(), w, h, image.bytesPerLine(), gfx::PixelFormat::BGRA8, true};
  if (!gfx::Context::shared().render(thumb, e.integral(), view)) return {};
  return image;
}

LookStripModel::LookStripModel(QObject* parent) : QAbstractListModel(parent) {}

void LookStripModel::setHost(Shell* host) {
  if (host_ == host) return;
  // Without this, signals from the previous studio would go on reloading the strip.
  if (studio_) disconnect(studio_, nullptr, this, nullptr);
  host_ = host;
  studio_ = host ? &host->studio() : nullptr;
  emit hostChanged();
  reloadLooks();
  reloadThumbs();
  if (!studio_) return;
  connect(studio_, &Studio::userLooksChanged, this, &LookStripModel::reloadLooks);
  connect(studio_, &Studio::thumbsChanged, this, &LookStripModel::reloadThumbs);
  connect(studio_, &Studio::selectedIDChanged, this, [this] {
    // The cached row is updated first, so a handler of selectionMoved reads the new selectedIndex.
    selectionChanged();
    emit selectionMoved();
  });
}

int LookStripModel::rowCount(const QModelIndex& parent) const { return parent.isValid() ? 0 : int(looks_.size()); }

QVariant LookStripModel::data(const QModelIndex& index, int role) const {
  if (!index.isValid() || index.row() < 0 || index.row() >= int(looks_.size())) return {};
  const Look& look = looks_[size_t(index.row())];
  switch (role) {
    case IdRole: return idText(look.id);
    case NameRole: return QString::fromStdString(look.name);
    case BuiltInRole: return look.isBuiltIn;
    case SelectedRole: return studio_ && look.id == studio_->selectedID();
    case HasThumbRole: return thumbs_.count(idText(look.id)) > 0;
    default: return {};
  }
}

QHash<int, QByteArray> LookStripModel::roleNames() const {
  return {{IdRole, "lookId"}, {NameRole, "name"}, {BuiltInRole, "builtIn"}, {SelectedRole, "selected"},
          {HasThumbRole, "hasThumb"}};
}

int LookStripModel::selectedIndex() const { return selected_; }

QImage LookStripModel::thumbnail(const QString& id) const {
  const auto it = thumbs_.find(id);
  return it == thumbs_.end() ? QImage() : it->second;
}

void LookStripModel::select(int row) {
  if (row < 0 || row >= int(looks_.size())) return;
  if (!studio_) return;
  // A copy, because a reload triggered by the studio during the call would replace the vector's
  // elements.
  const Look look = looks_[size_t(row)];
  studio_->selectLook(look);
}

QVariantList LookStripModel::menu(int row) const {
  QVariantList items;
  if (row < 0 || row >= int(looks_.size())) return items;
  for (const TileMenuRow& r : kTileMenu) {
    // A built-in look's menu thus has only the duplicate item. Trigger expects the action value
    // stored in the item, not the item's position in this list.
    if (r.userLooksOnly && looks_[size_t(row)].isBuiltIn) continue;
    items.append(QVariantMap{{"action", int(r.action)},
                             {"title", QString::fromUtf8(r.title)},
                             {"icon", QString::fromUtf8(r.icon)},
                             {"destructive", r.destructive}});
  }
  return items;
}

void LookStripModel::trigger(int row, int action) {
  if (!studio_ || row < 0 || row >= int(looks_.size())) return;
  const Look look = looks_[size_t(row)];
  switch (TileAction(action)) {
    case TileAction::duplicate: return studio_->duplicateLook(look);
    case TileAction::remove:
      // Checked again here, because QML can call trigger without going through the menu.
      if (!look.isBuiltIn) studio_->deleteLook(look.id);
      return;
  }
}

// Only the rows that changed are removed, inserted or refreshed: the other tiles stay as they
// are, and no tile is torn down and remade for a look that merely moved along.
void LookStripModel::reloadLooks() {
  std::vector<Look> next;
  if (studio_) {
    next = builtInLooks();
    next.insert(next.end(), studio_->userLooks().begin(), studio_->userLooks().end());
  }
  const auto sameID = [](const Look& a, const Look& b) { return a.id == b.id; };
  // Rows are compared by identifier from both ends, and only the span between the common head and
  // tail is replaced. Going from A B C to A C gives head 1, tail 1, gone 1 and added 0, so just
  // row 1 is removed.
  size_t head = 0;
  while (head < looks_.size() && head < next.size() && sameID(looks_[head], next[head])) ++head;
  size_t tail = 0;
  // Bounded by what the head left over, so no row is counted at both ends and the subtractions
  // below can't drop under zero.
  while (tail < looks_.size() - head && tail < next.size() - head &&
         sameID(looks_[looks_.size() - 1 - tail], next[next.size() - 1 - tail]))
    ++tail;
  const size_t gone = looks_.size() - head - tail, added = next.size() - head - tail;
  if (gone > 0) {
    // The row range is inclusive, and the vector may change only between the begin and end calls,
    // since views rely on rowCount matching them.
    beginRemoveRows({}, int(head), int(head + gone - 1));
    looks_.erase(looks_.begin() + ptrdiff_t(head), looks_.begin() + ptrdiff_t(head + gone));
    endRemoveRows();
  }
  if (added > 0) {
    beginInsertRows({}, int(head), int(head + added - 1));
    looks_.insert(looks_.begin() + ptrdiff_t(head), next.begin() + ptrdiff_t(head),
                  next.begin() + ptrdiff_t(head + added));
    endInsertRows();
  }
  // Rows kept may carry a new name.
  for (size_t i = 0; i < looks_.size(); ++i)
    if (looks_[i].name != next[i].name || looks_[i].isBuiltIn != next[i].isBuiltIn) {
      // Stored before the signal, because views read the new value back through data().
      looks_[i] = next[i];
      emit dataChanged(index(int(i)), index(int(i)), {NameRole, BuiltInRole});
    }
  looks_ = std::move(next);
  selectionChanged();
}

void LookStripModel::reloadThumbs() {
  std::map<QString, QImage> made;
  for (const auto& [id, thumb] : studio_ ? studio_->thumbs() : LookThumbs{}) {
    QImage image = thumbnailImage(thumb);
    // A failed conversion leaves no entry, so the look counts as having no thumbnail.
    if (!image.isNull()) made.emplace(idText(id), std::move(image));
  }
  thumbs_ = std::move(made);
  ++generation_;
  emit thumbsChanged();
  if (!looks_.empty()) emit dataChanged(index(0), index(int(looks_.size()) - 1), {HasThumbRole});
}

void LookStripModel::selectionChanged() {
  int row = -1;
  for (size_t i = 0; i < looks_.size(); ++i)
    if (studio_ && looks_[i].id == studio_->selectedID()) {
      row = int(i);
      break;
    }
  // Sent even when the row number stays the same, since a reload may have put another look there.
  if (!looks_.empty()) emit dataChanged(index(0), index(int(looks_.size()) - 1), {SelectedRole});
  if (row == selected_) return;
  selected_ = row;
  emit selectedIndexChanged();
}

ThumbnailItem::ThumbnailItem(QQuickItem* parent) : QQuickPaintedItem(parent) { setAntialiasing(true); }

void ThumbnailItem::setStrip(LookStripModel* strip) {
  if (strip_ == strip) return;
  if (strip_) disconnect(strip_, nullptr, this, nullptr);
  strip_ = strip;
  if (strip_) connect(strip_, &LookStripModel::thumbsChanged, this, &ThumbnailItem::refresh);
  emit stripChanged();
  refresh();
}

void ThumbnailItem::setLookId(const QString& id) {
  if (lookId_ == id) return;
  lookId_ = id;
  emit lookIdChanged();
  refresh();
}

void ThumbnailItem::setBorder(double width) {
  if (border_ == width) return;
  border_ = width;
  emit borderChanged();
  update();
}

void ThumbnailItem::setRadius(double radius) {
  if (radius_ == radius) return;
  radius_ = radius;
  emit radiusChanged();
  update();
}

void ThumbnailItem::refresh() {
  // The signal reports only a switch between having a picture and having none; one picture
  // replacing another just repaints.
  const bool had = hasPicture();
  picture_ = strip_ ? strip_->thumbnail(lookId_) : QImage();
  if (had != hasPicture()) emit pictureChanged();
  update();
}

void ThumbnailItem::paint(QPainter* p) {
  const QRectF box(0, 0, width(), height());
  if (box.isEmpty()) return;
  p->setRenderHint(QPainter::Antialiasing);
  p->setRenderHint(QPainter::SmoothPixmapTransform);
  QPainterPath shape;
  shape.addRoundedRect(box, radius_, radius_);
  p->save();
  p->setClipPath(shape);
  if (picture_.isNull()) {
    p->fillRect(box, QColor::fromRgbF(1, 1, 1, kPlaceholderOpacity));
  } else {
    // Fills the square keeping its aspect; what overflows is cut by the rounded shape.
    const QSizeF source = picture_.size();
    // The larger ratio covers the box: a 200 × 100 picture in a 50 × 50 box gets 0.5, not 0.25,
    // and is shown 100 × 50 with 25 cut off on the left and right.
    const double scale = std::max(box.width() / source.width(), box.height() / source.height());
    const QSizeF shown = source * scale;
    p->drawImage(QRectF(box.center() - QPointF(shown.width() / 2, shown.height() / 2), shown), picture_);
  }
  p->restore();
  if (border_ > 0.01) {
    // An inner stroke: the pen runs half its width inside the edge.
    const double inset = border_ / 2;
    // A border of 3 insets the rectangle by 1.5 and takes 1.5 off the radius, so 10 becomes 8.5
    // and the stroke's outer edge follows the picture's corners.
    p->setPen(QPen(Qt::white, border_));
    p->setBrush(Qt::NoBrush);
    p->drawRoundedRect(box.adjusted(inset, inset, -inset, -inset), radius_ - inset, radius_ - inset);
  }
}

}  // namespace tavelin::app
