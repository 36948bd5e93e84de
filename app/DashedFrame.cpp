// The dashed frame: 8 on, 6 off, stroked inside the bounds.
#include "app/DashedFrame.h"

#include <QPainter>

namespace tavelin::app {

DashedFrame::DashedFrame(QQuickItem* parent) : QQuickPaintedItem(parent) {
  setAntialiasing(true);
  connect(this, &DashedFrame::changed, this, [this] { update(); });
}

void DashedFrame::paint(QPainter* painter) {
  painter->setRenderHint(QPainter::Antialiasing);
  QPen pen(color_, lineWidth_);
  // Dash lengths are in line widths.
  pen.setDashPattern({8 / lineWidth_, 6 / lineWidth_});
  painter->setPen(pen);
  const double inset = lineWidth_ / 2;
  painter->drawRoundedRect(QRectF(inset, inset, width() - lineWidth_, height() - lineWidth_), radius_ - inset,
                           radius_ - inset);
}

}  // namespace tavelin::app
