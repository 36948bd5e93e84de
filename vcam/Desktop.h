// What the virtual camera client asks of the desktop: showing a file in the file manager, opening
// a folder or address, and starting the app anew before it quits.
#pragma once

#include <QDBusConnection>

#include <filesystem>
#include <functional>
#include <string>

namespace tavelin {

struct Desktop {
  // Shows `file` selected in the file manager.
  std::function<void(const std::filesystem::path& file)> reveal;
  // Opens an address (a folder's file:// address) with the desktop's handler.
  std::function<void(const std::string& url)> openUrl;
  // Starts a new instance of the app with its launch arguments, detached; `answered` runs on the
  // main thread once the system has answered, whether it started or not.
  std::function<void(std::function<void()> answered)> relaunch;
  // Ends the app.
  std::function<void()> quit;

  // The file manager over D-Bus (org.freedesktop.FileManager1 ShowItems), opening the file's
  // folder when no file manager answers; xdg-open; the running program started again; the Qt
  // application quitting.
  static Desktop system();
};

// Asks the file manager over D-Bus to show `file` selected; `fallback` gets the address of the
// file's folder when none answers. Needs the Qt event loop for the answer.
void revealInFileManager(const std::filesystem::path& file, std::function<void(const std::string& url)> fallback);
void revealInFileManager(QDBusConnection bus, const std::filesystem::path& file,
                         std::function<void(const std::string& url)> fallback);

// The file:// address of a path, percent-encoded.
std::string fileUrl(const std::filesystem::path& path);

}  // namespace tavelin
