// The framing keys' table and the application-wide monitor that serves it.
#include "app/FramingKeys.h"

#include <QGuiApplication>
#include <QKeyEvent>
#include <QQuickItem>
#include <QQuickWindow>

namespace tavelin::app {

namespace {

// Turns key events into framing actions by exact lookup in one table. Once installed on the
// application, the monitor sees both the shortcut-override query and the key press, reduces each
// to a lower-cased character plus four modifier flags, and looks that pair up. A match claims the
// query and runs the callback on the press; without a match, or with a text item focused, the
// event passes on.
constexpr Qt::KeyboardModifiers kNone{};
const FramingKeyRow kKeys[] = {
    {u'h', kNone, FramingKey::flipH},
    {u'h', Qt::ShiftModifier, FramingKey::flipV},
    {u'r', kNone, FramingKey::rotateRight},
    {u'r', Qt::ShiftModifier, FramingKey::rotateLeft},
    {u'=', Qt::ControlModifier, FramingKey::zoomIn},
    {u'+', Qt::ControlModifier | Qt::ShiftModifier, FramingKey::zoomIn},
};

// Matching by class name also catches types derived from these two, such as the QML text controls,
// without needing their private headers.
bool isTextInput(const QObject* o) {
  return o && (o->inherits("QQuickTextInput") || o->inherits("QQuickTextEdit"));
}

}  // namespace

std::span<const FramingKeyRow> framingKeyTable() { return kKeys; }

Qt::KeyboardModifiers framingModifiers(Qt::KeyboardModifiers m) {
  return m & (Qt::ShiftModifier | Qt::ControlModifier | Qt::AltModifier | Qt::MetaModifier);
}

QString charactersIgnoringModifiers(int key, const QString& text) {
  // Key codes in this range equal ASCII, so Shift+H (0x48) gives "h" and Ctrl+= still gives "=",
  // whatever text the event carries.
  if (key >= 0x20 && key <= 0x7e) return QString(QChar(key)).toLower();
  return text.toLower();
}

std::optional<FramingKey> framingKeyAction(const QString& characters, Qt::KeyboardModifiers modifiers) {
  const Qt::KeyboardModifiers m = framingModifiers(modifiers);
  if (characters.size() != 1) return std::nullopt;
  // Shift is part of the match: "h" alone flips horizontally, with Shift vertically, and with
  // Control it finds no row.
  for (const FramingKeyRow& row : kKeys)
    if (characters.front() == QChar(row.key) && m == row.modifiers) return row.action;
  return std::nullopt;
}

bool typingInTextField() {
  QWindow* window = QGuiApplication::focusWindow();
  if (!window) return false;  // no key window: nothing is being typed into
  if (auto* quick = qobject_cast<QQuickWindow*>(window); quick && isTextInput(quick->activeFocusItem())) return true;
  return isTextInput(QGuiApplication::focusObject());
}

FramingKeyMonitor::FramingKeyMonitor(std::function<void(FramingKey)> act, QObject* parent)
    : QObject(parent), act_(std::move(act)) {}

void FramingKeyMonitor::install() {
  if (installed_) return;
  installed_ = true;
  QCoreApplication::instance()->installEventFilter(this);
}

bool FramingKeyMonitor::eventFilter(QObject* watched, QEvent* event) {
  const QEvent::Type type = event->type();
  if (type != QEvent::KeyPress && type != QEvent::ShortcutOverride) return false;
  // A key press reaches its window first, then the window's focus item: it is served (and
  // consumed) on its way into the window, before any item sees it.
  if (type == QEvent::KeyPress && !watched->isWindowType()) return false;
  if (typingInTextField()) return false;
  auto* key = static_cast<QKeyEvent*>(event);
  const std::optional<FramingKey> action =
      framingKeyAction(charactersIgnoringModifiers(key->key(), key->text()), key->modifiers());
  if (!action) return false;
  key->accept();
  // The override query is only claimed; acting on it too would run the action twice for one press.
  if (type == QEvent::KeyPress) act_(*action);
  return true;
}

}  // namespace tavelin::app
