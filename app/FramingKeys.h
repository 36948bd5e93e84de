// The single-key framing shortcuts: the table of keys, and the monitor that serves them in every
// window of the app before any view or menu sees the key, except while a text field is typed in.
#pragma once

#include <QObject>
#include <QString>

#include <functional>
#include <optional>
#include <span>

namespace tavelin::app {

enum class FramingKey : uint8_t { flipH, flipV, rotateRight, rotateLeft, zoomIn };

struct FramingKeyRow {
  char16_t key;                  // the character the key gives, lower-cased
  Qt::KeyboardModifiers modifiers;  // exactly these
  FramingKey action;
};
std::span<const FramingKeyRow> framingKeyTable();

// Only shift, control, alt and meta count; keypad and group-switch flags are dropped.
Qt::KeyboardModifiers framingModifiers(Qt::KeyboardModifiers modifiers);
// What the key gives without the modifiers other than shift, lower-cased (caps lock makes no
// difference): the key code's character for printable keys, else the event's text.
QString charactersIgnoringModifiers(int key, const QString& text);
// The table's action for a key, when a row matches.
std::optional<FramingKey> framingKeyAction(const QString& characters, Qt::KeyboardModifiers modifiers);

// An application-wide key filter: a key that matches a row runs `act` and is consumed (its
// shortcut-override query is taken too, so no shortcut fires for it); any other key passes.
class FramingKeyMonitor final : public QObject {
  Q_OBJECT
 public:
  explicit FramingKeyMonitor(std::function<void(FramingKey)> act, QObject* parent = nullptr);
  // Installs the filter on the application, once.
  void install();
  bool installed() const { return installed_; }

 protected:
  bool eventFilter(QObject* watched, QEvent* event) override;

 private:
  std::function<void(FramingKey)> act_;
  bool installed_ = false;
};

// True while the focused item of the focused window takes typed text.
bool typingInTextField();

}  // namespace tavelin::app
