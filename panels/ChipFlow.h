// ChipFlow: the chip layout of the effect controls. Chips go left to right at their ideal size
// and wrap onto a new row when the next one would cross the right edge; one spacing serves both
// directions. The arithmetic is plain functions; the Qt Quick item runs it over its children.
#pragma once

#include <QQuickItem>

#include <optional>
#include <span>
#include <vector>

namespace tavelin::panels {

struct ChipSize {
  double width = 0, height = 0;
  bool operator==(const ChipSize&) const = default;
};
struct ChipPlace {
  double x = 0, y = 0;
  bool operator==(const ChipPlace&) const = default;
};

// The width a flow wraps at when it is offered none.
inline constexpr double kChipFlowDefaultWidth = 320;

// The size the chips need under a proposed width (none: 320): the widest row, at most the
// proposal, by the rows' heights and the gaps between them.
ChipSize chipFlowSize(std::span<const ChipSize> chips, std::optional<double> proposedWidth, double spacing);
// The top-leading corners of the chips inside bounds from (minX, minY) to maxX. A chip is never
// shrunk: one wider than the bounds sits alone on its row at its full width.
std::vector<ChipPlace> chipFlowPlaces(std::span<const ChipSize> chips, double minX, double minY, double maxX,
                                      double spacing);

// The item: its children at their implicit sizes. Its implicit size is the flow's measure under
// its width when that is set, else under 320; invisible children and repeaters take no place.
class ChipFlow : public QQuickItem {
  Q_OBJECT
  Q_PROPERTY(qreal spacing READ spacing WRITE setSpacing NOTIFY spacingChanged)

 public:
  explicit ChipFlow(QQuickItem* parent = nullptr);

  qreal spacing() const { return spacing_; }
  void setSpacing(qreal spacing);
  // Measures and places the children now (the window does it before each frame).
  void relayout();

 signals:
  void spacingChanged();

 protected:
  void updatePolish() override;
  void itemChange(ItemChange change, const ItemChangeData& data) override;
  void geometryChange(const QRectF& next, const QRectF& previous) override;

 private:
  void watch(QQuickItem* child);
  std::vector<QQuickItem*> laidOut() const;

  qreal spacing_ = 0;
};

}  // namespace tavelin::panels
