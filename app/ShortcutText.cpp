// Shortcut texts for help texts and menus.
#include "app/ShortcutText.h"

namespace tavelin::app {

QString shortcutText(const char* portable) {
  QString text = QString::fromUtf8(portable);
  text.replace(QStringLiteral("Shift+"), QStringLiteral("Mayús+"));
  return text;
}

QString helpWithShortcut(const QString& label, const char* portable) {
  return label + QStringLiteral(" · ") + shortcutText(portable);
}

}  // namespace tavelin::app
