// Icons of the shell drawn as vector strokes, crisp at every scale: a painted item that draws
// the named icon in its colour, filling its size. The names are the system symbol names the
// views use ("photo", "video", "camera", ...); an unknown name draws nothing.
#pragma once

#include <QColor>
#include <QPainter>
#include <QQuickPaintedItem>
#include <QString>

#include <span>

namespace tavelin::app {

struct IconRow {
  const char* name;
  // Draws on a 24 × 24 grid; the painter's pen and brush are the icon's colour.
  void (*draw)(QPainter& p, const QColor& color);
};
std::span<const IconRow> iconTable();
bool hasIcon(const QString& name);

class IconItem : public QQuickPaintedItem {
  Q_OBJECT
  Q_PROPERTY(QString name READ name WRITE setName NOTIFY nameChanged)
  Q_PROPERTY(QColor color READ color WRITE setColor NOTIFY colorChanged)
  Q_PROPERTY(double weight READ weight WRITE setWeight NOTIFY weightChanged)

 public:
  explicit IconItem(QQuickItem* parent = nullptr);
  QString name() const { return name_; }
  void setName(const QString& name);
  QColor color() const { return color_; }
  void setColor(const QColor& color);
  // Stroke width on the 24-unit grid (1.5 for the light symbols).
  double weight() const { return weight_; }
  void setWeight(double weight);
  void paint(QPainter* painter) override;

 signals:
  void nameChanged();
  void colorChanged();
  void weightChanged();

 private:
  QString name_;
  QColor color_ = Qt::white;
  double weight_ = 1.5;
};

}  // namespace tavelin::app
