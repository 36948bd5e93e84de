// The desktop's services through D-Bus, xdg-open and QProcess.
#include "vcam/Desktop.h"

#include <QCoreApplication>
#include <QDBusConnection>
#include <QDBusMessage>
#include <QDBusPendingCallWatcher>
#include <QDBusPendingReply>
#include <QProcess>
#include <QStringList>
#include <QUrl>

#include "platform/base/MainQueue.h"
#include "platform/base/Runtime.h"
#include "platform/sysext/InstallLayout.h"

namespace tavelin {

std::string fileUrl(const std::filesystem::path& path) {
  return QUrl::fromLocalFile(QString::fromStdString(path.string())).toString(QUrl::FullyEncoded).toStdString();
}

namespace {

void openWithDesktop(const std::string& url) {
  // An argument of its own: the address is never read by a shell.
  QProcess::startDetached(QStringLiteral("xdg-open"), {QString::fromStdString(url)});
}

}  // namespace

void revealInFileManager(const std::filesystem::path& file, std::function<void(const std::string&)> open) {
  revealInFileManager(QDBusConnection::sessionBus(), file, std::move(open));
}

void revealInFileManager(QDBusConnection bus, const std::filesystem::path& file,
                         std::function<void(const std::string&)> open) {
  const std::string folder = fileUrl(file.parent_path());
  // Without a bus the fallback runs before this function returns; otherwise it runs later, from
  // the event loop.
  if (!bus.isConnected()) {
    open(folder);
    return;
  }
  QDBusMessage call = QDBusMessage::createMethodCall(
      QStringLiteral("org.freedesktop.FileManager1"), QStringLiteral("/org/freedesktop/FileManager1"),
      QStringLiteral("org.freedesktop.FileManager1"), QStringLiteral("ShowItems"));
  // ShowItems takes a list of addresses and a startup id, and both arguments must be present to
  // match its signature.
  call << QStringList{QString::fromStdString(fileUrl(file))} << QString();
  // On the heap because the answer comes after this function has returned. No answer within 5000
  // ms counts as an error, so the folder then opens instead.
  auto* watcher = new QDBusPendingCallWatcher(bus.asyncCall(call, 5000));
  QObject::connect(watcher, &QDBusPendingCallWatcher::finished, watcher,
                   [watcher, folder, open = std::move(open)] {
                     if (watcher->isError()) open(folder);  // no file manager on the bus
                     // Deleted later, since this runs inside the watcher's own signal.
                     watcher->deleteLater();
                   });
}

Desktop Desktop::system() {
  Desktop d;
  d.openUrl = openWithDesktop;
  d.reveal = [](const std::filesystem::path& file) { revealInFileManager(file, openWithDesktop); };
  d.relaunch = [](std::function<void()> answered) {
    QStringList args;
    const auto& all = base::launchArguments();
    // Argument 0 is the program itself, which startDetached gets separately.
    for (size_t i = 1; i < all.size(); ++i) args << QString::fromStdString(all[i]);
    QProcess::startDetached(QString::fromStdString(sysext::runningProgram().string()), args);
    // Queued, not called here, so the caller finishes its own work before the answer runs.
    base::mainQueue().async(std::move(answered));
  };
  d.quit = [] {
    // Without an application object there is nothing to quit, and the call does nothing.
    if (QCoreApplication::instance()) QCoreApplication::quit();
  };
  return d;
}

}  // namespace tavelin
