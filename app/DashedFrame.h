// A dashed rounded rectangle drawn inside its bounds (the drop overlay's frame).
#pragma once

#include <QColor>
#include <QQuickPaintedItem>

namespace tavelin::app {

class DashedFrame : public QQuickPaintedItem {
  Q_OBJECT
  Q_PROPERTY(double radius MEMBER radius_ NOTIFY changed)
  Q_PROPERTY(double lineWidth MEMBER lineWidth_ NOTIFY changed)
  Q_PROPERTY(QColor color MEMBER color_ NOTIFY changed)
 public:
  explicit DashedFrame(QQuickItem* parent = nullptr);
  void paint(QPainter* painter) override;

 signals:
  void changed();

 private:
  double radius_ = 18;
  double lineWidth_ = 1.5;
  QColor color_ = Qt::white;
};

}  // namespace tavelin::app
