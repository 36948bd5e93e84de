// The shell's icons as strokes on a 24-unit grid.
#include "app/IconItem.h"

#include <QPainterPath>

namespace tavelin::app {

namespace {

// Paints a named icon by looking up its draw function in a table and calling it on a painter
// already mapped to a 24 × 24 grid. The draw functions share one contract: they arrive with a
// round-capped pen in the icon's colour and no brush, so shapes come out as outlines, and those
// that change the painter's state restore it. The item's setters store a value, notify and
// schedule a repaint, so a new name, colour or weight shows at the next paint.
void photo(QPainter& p, const QColor& c) {
  p.drawRoundedRect(QRectF(3, 5, 18, 14), 2.5, 2.5);
  // The dot is filled and has no outline; restoring afterwards brings back the pen that the
  // polyline below needs.
  p.save();
  p.setPen(Qt::NoPen);
  p.setBrush(c);
  p.drawEllipse(QPointF(8.5, 9.5), 1.7, 1.7);
  p.restore();
  const QPointF hills[] = {{3.5, 17}, {9, 12}, {13, 15.5}, {16, 13}, {20.5, 17}};
  p.drawPolyline(hills, 5);
}

void video(QPainter& p, const QColor&) {
  p.drawRoundedRect(QRectF(2.5, 7, 13, 10), 2.5, 2.5);
  const QPointF lens[] = {{16, 10.5}, {21.5, 7.5}, {21.5, 16.5}, {16, 13.5}};
  p.drawPolygon(lens, 4);
}

void camera(QPainter& p, const QColor&) {
  QPainterPath body;
  body.moveTo(2.5, 9.5);
  // Angles are in degrees from three o'clock, and a negative sweep runs clockwise: this corner
  // goes from (2.5, 9.5) to (5, 7). Each arc starts where the path has arrived, as Qt would
  // otherwise add a joining line.
  body.arcTo(QRectF(2.5, 7, 5, 5), 180, -90);
  body.lineTo(7.5, 7);
  body.lineTo(9.2, 4.5);
  body.lineTo(14.8, 4.5);
  body.lineTo(16.5, 7);
  body.lineTo(19, 7);
  body.arcTo(QRectF(16.5, 7, 5, 5), 90, -90);
  body.lineTo(21.5, 16.5);
  body.arcTo(QRectF(16.5, 14, 5, 5), 0, -90);
  body.lineTo(5, 19);
  body.arcTo(QRectF(2.5, 14, 5, 5), 270, -90);
  body.closeSubpath();
  p.drawPath(body);
  p.drawEllipse(QPointF(12, 12.5), 3.6, 3.6);
}

void cube(QPainter& p, const QColor&) {
  const QPointF hex[] = {{12, 2.5}, {20.5, 7.25}, {20.5, 16.75}, {12, 21.5}, {3.5, 16.75}, {3.5, 7.25}};
  p.drawPolygon(hex, 6);
  const QPointF top[] = {{3.5, 7.25}, {12, 12}, {20.5, 7.25}};
  p.drawPolyline(top, 3);
  p.drawLine(QPointF(12, 12), QPointF(12, 21.5));
}

void sidebarRight(QPainter& p, const QColor&) {
  p.drawRoundedRect(QRectF(2.5, 4.5, 19, 15), 3, 3);
  p.drawLine(QPointF(15, 4.5), QPointF(15, 19.5));
  for (double y : {8.5, 11.0, 13.5}) p.drawLine(QPointF(17.3, y), QPointF(19.2, y));
}

void rectangleOnRectangle(QPainter& p, const QColor&) {
  const QRectF front(2.5, 8.5, 15, 11), back(6.5, 3.5, 15, 11);
  QPainterPath visible;
  visible.addRect(QRectF(0, 0, 24, 24));
  QPainterPath cover;
  cover.addRoundedRect(front.adjusted(-1.8, -1.8, 1.8, 1.8), 3, 3);
  p.save();
  // The back rectangle is drawn only outside the front one widened by 1.8 units, which leaves a
  // gap between the two strokes. The clip has to be gone before the front is drawn, since it
  // excludes that very area.
  p.setClipPath(visible.subtracted(cover));
  p.drawRoundedRect(back, 2, 2);
  p.restore();
  p.drawRoundedRect(front, 2, 2);
}

void checkmark(QPainter& p, const QColor&) {
  const QPointF tick[] = {{4.5, 12.5}, {9.5, 17.5}, {19.5, 6.5}};
  p.drawPolyline(tick, 3);
}

void crop(QPainter& p, const QColor&) {
  const QPointF a[] = {{6, 2.5}, {6, 18}, {21.5, 18}};
  const QPointF b[] = {{2.5, 6}, {18, 6}, {18, 21.5}};
  p.drawPolyline(a, 3);
  p.drawPolyline(b, 3);
}

void chevronDown(QPainter& p, const QColor&) {
  const QPointF v[] = {{6.5, 9.5}, {12, 15}, {17.5, 9.5}};
  p.drawPolyline(v, 3);
}

void webCamera(QPainter& p, const QColor& c) {
  p.drawEllipse(QPointF(12, 10), 7.5, 7.5);
  p.drawEllipse(QPointF(12, 10), 3, 3);
  p.save();
  p.setPen(Qt::NoPen);
  p.setBrush(c);
  p.drawEllipse(QPointF(12, 10), 1, 1);
  p.restore();
  p.drawLine(QPointF(12, 17.5), QPointF(12, 20.5));
  p.drawLine(QPointF(7, 20.5), QPointF(17, 20.5));
}

constexpr IconRow kIcons[] = {
    {"photo", photo},
    {"video", video},
    {"camera", camera},
    {"cube", cube},
    {"sidebar.right", sidebarRight},
    {"rectangle.on.rectangle", rectangleOnRectangle},
    {"checkmark", checkmark},
    {"crop", crop},
    {"chevron.down", chevronDown},
    {"web.camera", webCamera},
};

// The match is exact and case-sensitive; the pointer refers to the static table, so it stays
// valid.
const IconRow* find(const QString& name) {
  for (const IconRow& row : kIcons)
    if (name == QLatin1String(row.name)) return &row;
  return nullptr;
}

}  // namespace

std::span<const IconRow> iconTable() { return kIcons; }
bool hasIcon(const QString& name) { return find(name) != nullptr; }

IconItem::IconItem(QQuickItem* parent) : QQuickPaintedItem(parent) {
  setAntialiasing(true);
  // The stage's icons are small: paint at the item's pixel size, not a cached texture of
  // another size.
  setRenderTarget(QQuickPaintedItem::Image);
}

void IconItem::setName(const QString& name) {
  // Setting the same value stops here, with no signal and no repaint.
  if (name == name_) return;
  name_ = name;
  emit nameChanged();
  update();
}

void IconItem::setColor(const QColor& color) {
  if (color == color_) return;
  color_ = color;
  emit colorChanged();
  update();
}

void IconItem::setWeight(double weight) {
  if (weight == weight_) return;
  weight_ = weight;
  emit weightChanged();
  update();
}

void IconItem::paint(QPainter* painter) {
  const IconRow* row = find(name_);
  if (!row || width() <= 0 || height() <= 0) return;
  const double side = std::min(width(), height());
  painter->setRenderHint(QPainter::Antialiasing);
  // Centres the largest square that fits, then scales the grid to it: a 60 × 48 item gives side
  // 48, an offset of (6, 0) and a scale of 2, so a weight of 1.5 strokes 3 units wide.
  painter->translate((width() - side) / 2, (height() - side) / 2);
  painter->scale(side / 24, side / 24);
  QPen pen(color_, weight_, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin);
  painter->setPen(pen);
  painter->setBrush(Qt::NoBrush);
  row->draw(*painter, color_);
}

}  // namespace tavelin::app
