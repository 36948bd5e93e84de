// The chip flow's measure and placement, and the item that runs them over its children.
#include "panels/ChipFlow.h"

#include <algorithm>

namespace tavelin::panels {

// Lays chips out in wrapping rows, first as plain arithmetic and then over the children of a Qt
// Quick item. chipFlowSize() measures and chipFlowPlaces() positions, and the two must keep the
// same wrap rule or the chips would not match the measured size. Changes to children, spacing or
// width call polish(), which leads to relayout() before the next frame.
ChipSize chipFlowSize(std::span<const ChipSize> chips, std::optional<double> proposedWidth, double spacing) {
  const double maxWidth = proposedWidth.value_or(kChipFlowDefaultWidth);
  double x = 0, y = 0, rowHeight = 0, widest = 0;
  for (const ChipSize& size : chips) {
    // The x > 0 test keeps a chip wider than the limit from wrapping off an empty row and leaving
    // a blank one above it.
    if (x > 0 && x + size.width > maxWidth) {
      y += rowHeight + spacing;
      x = 0;
      rowHeight = 0;
    }
    x += size.width + spacing;
    rowHeight = std::max(rowHeight, size.height);
    // x already includes the gap after the chip, so it is taken off. Widths 100, 100 and 150,
    // height 20, spacing 10 and limit 300 give rows 210 and 150 wide, and a size of 210 by 50.
    widest = std::max(widest, x - spacing);
  }
  return {std::min(widest, maxWidth), y + rowHeight};
}

std::vector<ChipPlace> chipFlowPlaces(std::span<const ChipSize> chips, double minX, double minY, double maxX,
                                      double spacing) {
  std::vector<ChipPlace> places;
  places.reserve(chips.size());
  double x = minX, y = minY, rowHeight = 0;
  for (const ChipSize& size : chips) {
    // maxX is an edge, not a width. The chips of that example land at (0, 0), (110, 0) and (0, 30)
    // when the bounds start at 0.
    if (x > minX && x + size.width > maxX) {
      x = minX;
      y += rowHeight + spacing;
      rowHeight = 0;
    }
    places.push_back({x, y});
    x += size.width + spacing;
    rowHeight = std::max(rowHeight, size.height);
  }
  return places;
}

ChipFlow::ChipFlow(QQuickItem* parent) : QQuickItem(parent) {}

void ChipFlow::setSpacing(qreal spacing) {
  if (spacing == spacing_) return;
  spacing_ = spacing;
  emit spacingChanged();
  polish();
}

void ChipFlow::watch(QQuickItem* child) {
  // Unique connections keep a child that is watched again from triggering each signal twice.
  for (auto signal : {&QQuickItem::implicitWidthChanged, &QQuickItem::implicitHeightChanged, &QQuickItem::visibleChanged})
    connect(child, signal, this, &QQuickItem::polish, Qt::UniqueConnection);
}

void ChipFlow::itemChange(ItemChange change, const ItemChangeData& data) {
  if (change == ItemChildAddedChange) {
    watch(data.item);
    polish();
  } else if (change == ItemChildRemovedChange) {
    // A removed child may live on elsewhere and must no longer trigger layouts here.
    disconnect(data.item, nullptr, this, nullptr);
    polish();
  }
  QQuickItem::itemChange(change, data);
}

void ChipFlow::geometryChange(const QRectF& next, const QRectF& previous) {
  QQuickItem::geometryChange(next, previous);
  // Wrapping depends on width alone, so a height change, such as one from relayout() itself, needs
  // no new pass.
  if (next.width() != previous.width()) polish();
}

std::vector<QQuickItem*> ChipFlow::laidOut() const {
  std::vector<QQuickItem*> items;
  for (QQuickItem* child : childItems())
    if (child->isVisible() && !child->inherits("QQuickRepeater")) items.push_back(child);
  return items;
}

void ChipFlow::relayout() {
  const std::vector<QQuickItem*> items = laidOut();
  std::vector<ChipSize> sizes;
  sizes.reserve(items.size());
  for (QQuickItem* item : items) sizes.push_back({item->implicitWidth(), item->implicitHeight()});
  // A width set from outside is the proposal; otherwise the item takes the size it measures.
  const std::optional<double> proposal = widthValid() ? std::optional<double>(width()) : std::nullopt;
  const ChipSize measured = chipFlowSize(sizes, proposal, spacing_);
  // This must precede the placement: with no width set from outside, the implicit width becomes
  // the width() that the chips wrap at below.
  setImplicitSize(measured.width, measured.height);
  const std::vector<ChipPlace> places = chipFlowPlaces(sizes, 0, 0, width(), spacing_);
  for (size_t i = 0; i < items.size(); ++i) {
    items[i]->setPosition(QPointF(places[i].x, places[i].y));
    items[i]->setSize(QSizeF(sizes[i].width, sizes[i].height));
  }
}

void ChipFlow::updatePolish() { relayout(); }

}  // namespace tavelin::panels
