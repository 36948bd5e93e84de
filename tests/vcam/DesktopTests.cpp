// Showing the app in the file manager: the D-Bus call a file manager answers, and the folder
// opened instead when none does or no session bus is there.
#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QDBusConnection>
#include <QDBusConnectionInterface>
#include <QElapsedTimer>
#include <QStringList>
#include <QTemporaryDir>

#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include "vcam/Desktop.h"

namespace tavelin {

// A file manager on the bus: it keeps what it was asked to show.
class FakeFileManager : public QObject {
  Q_OBJECT
  Q_CLASSINFO("D-Bus Interface", "org.freedesktop.FileManager1")
 public:
  QStringList shown;
  QString startupId;
  int calls = 0;
 public slots:
  void ShowItems(const QStringList& uris, const QString& startup) {
    shown = uris;
    startupId = startup;
    ++calls;
  }
};

namespace {

QCoreApplication& app() {
  static int argc = 1;
  static char name[] = "vcam_desktop_tests";
  static char* argv[] = {name, nullptr};
  static QCoreApplication* a = new QCoreApplication(argc, argv);
  return *a;
}

bool pumpUntil(const std::function<bool()>& done, int ms = 5000) {
  QElapsedTimer t;
  t.start();
  while (!done() && t.elapsed() < ms) QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
  return done();
}

// A private session bus, stopped by its id.
struct PrivateBus {
  QTemporaryDir dir;
  pid_t pid = -1;
  QString address;
  PrivateBus() {
    address = "unix:path=" + dir.filePath("bus");
    const std::string arg = "--address=" + address.toStdString();  // made before the fork
    // The daemon prints its address once it takes connections (the socket's file comes sooner).
    int ready[2];
    if (pipe(ready) != 0) return;
    pid = fork();
    if (pid == 0) {
      dup2(ready[1], 3);
      execlp("dbus-daemon", "dbus-daemon", "--session", "--nofork", "--nopidfile", arg.c_str(), "--print-address=3",
             nullptr);
      _exit(127);
    }
    close(ready[1]);
    std::string said;
    pollfd p{ready[0], POLLIN, 0};
    char buffer[256];
    while (said.find('\n') == std::string::npos && poll(&p, 1, 20000) > 0) {
      const ssize_t got = read(ready[0], buffer, sizeof buffer);
      if (got <= 0) break;
      said.append(buffer, size_t(got));
    }
    close(ready[0]);
  }
  ~PrivateBus() {
    if (pid > 0) {
      kill(pid, SIGTERM);
      waitpid(pid, nullptr, 0);
    }
  }
};

TEST(Desktop, TheFileManagerShowsTheProgramOrTheFolderOpens) {
  app();
  const std::filesystem::path program = "/opt/tavelin prueba/bin/tavelin";
  EXPECT_EQ(fileUrl(program), "file:///opt/tavelin%20prueba/bin/tavelin");

  std::vector<std::string> opened;
  auto fallback = [&](const std::string& url) { opened.push_back(url); };
  // No session bus: the folder opens at once.
  QDBusConnection none = QDBusConnection::connectToBus(QStringLiteral("unix:path=/nonexistent/bus"), "none");
  revealInFileManager(none, program, fallback);
  EXPECT_EQ(opened, std::vector<std::string>{"file:///opt/tavelin%20prueba/bin"});

  if (access("/usr/bin/dbus-daemon", X_OK) != 0) GTEST_SKIP() << "no dbus-daemon";
  PrivateBus bus;
  // A bus with no file manager on it: the call fails and the folder opens.
  opened.clear();
  QDBusConnection caller = QDBusConnection::connectToBus(bus.address, "caller");
  ASSERT_TRUE(caller.isConnected());
  revealInFileManager(caller, program, fallback);
  ASSERT_TRUE(pumpUntil([&] { return !opened.empty(); }));
  EXPECT_EQ(opened, std::vector<std::string>{"file:///opt/tavelin%20prueba/bin"});

  // With one: it is asked to show the program, and nothing else opens.
  QDBusConnection service = QDBusConnection::connectToBus(bus.address, "service");
  FakeFileManager fm;
  ASSERT_TRUE(service.registerObject("/org/freedesktop/FileManager1", &fm, QDBusConnection::ExportAllSlots));
  ASSERT_TRUE(service.registerService("org.freedesktop.FileManager1"));
  opened.clear();
  revealInFileManager(caller, program, fallback);
  ASSERT_TRUE(pumpUntil([&] { return fm.calls > 0; }));
  pumpUntil([] { return false; }, 200);
  EXPECT_EQ(fm.shown, QStringList{"file:///opt/tavelin%20prueba/bin/tavelin"});
  EXPECT_TRUE(fm.startupId.isEmpty());
  EXPECT_TRUE(opened.empty());
  QDBusConnection::disconnectFromBus("caller");
  QDBusConnection::disconnectFromBus("service");
  QDBusConnection::disconnectFromBus("none");
}

}  // namespace
}  // namespace tavelin

#include "DesktopTests.moc"
