// The menu "encuadre": its items in order, with their shortcuts, and what each one does.
#pragma once

#include <QObject>
#include <QVariantList>

#include <span>

namespace tavelin {
class Studio;
}

namespace tavelin::app {

enum class FramingCommand : uint8_t { zoomIn, zoomOut, actualSize, rotate, flipH, flipV, reset, settings, divider };

struct FramingMenuRow {
  FramingCommand command;
  const char* title;     // as the menu shows it
  const char* shortcut;  // a key sequence in Qt's portable form; empty for none
};
std::span<const FramingMenuRow> framingMenuTable();

// Runs one command on the studio.
void runFramingCommand(Studio& studio, FramingCommand command);

// The menu as QML lists it: one entry per row, {title, shortcut, shortcutText, divider}; trigger
// runs the row at that index.
class FramingMenuModel final : public QObject {
  Q_OBJECT
  Q_PROPERTY(QString title READ title CONSTANT)
  Q_PROPERTY(QVariantList items READ items CONSTANT)
 public:
  explicit FramingMenuModel(Studio& studio, QObject* parent = nullptr);
  QString title() const;
  QVariantList items() const;
  Q_INVOKABLE void trigger(int index);

 private:
  Studio& studio_;
};

}  // namespace tavelin::app
