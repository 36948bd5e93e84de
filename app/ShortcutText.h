// How the shell writes a keyboard shortcut for people: in help texts after " · " and beside menu
// items. Qt's portable form ("Ctrl+Alt+I") with Shift named "Mayús".
#pragma once

#include <QString>

namespace tavelin::app {

// "Ctrl+Alt+I" → "Ctrl+Alt+I", "Shift+H" → "Mayús+H", "Ctrl++" → "Ctrl++"; empty stays empty.
QString shortcutText(const char* portable);
// "label · shortcut".
QString helpWithShortcut(const QString& label, const char* portable);

}  // namespace tavelin::app
