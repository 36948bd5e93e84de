// The three colours the stage shares with the panels: hairlines, dimmed text and the red of
// recording and of states that need the user. The red is an sRGB colour.
#pragma once

#include <QColor>
#include <QObject>

namespace tavelin::app {

QColor hairlineColor();  // white at 14 %
QColor dimTextColor();   // white at 50 %
QColor accentRed();      // sRGB (1, 0.27, 0.23)

// The colours as one QML singleton ("Colors").
class Colors final : public QObject {
  Q_OBJECT
  Q_PROPERTY(QColor hairline READ hairline CONSTANT)
  Q_PROPERTY(QColor dimText READ dimText CONSTANT)
  Q_PROPERTY(QColor accentRed READ red CONSTANT)
 public:
  using QObject::QObject;
  QColor hairline() const { return hairlineColor(); }
  QColor dimText() const { return dimTextColor(); }
  QColor red() const { return accentRed(); }
};

}  // namespace tavelin::app
