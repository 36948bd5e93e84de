// The snapshot mode as a user runs it: the built program, and the program installed into a
// temporary prefix, each in a fresh home on an X display of the tests' own; its whole console
// output, the PNG files it leaves, their size, and its exit status.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <csignal>
#include <cstdlib>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include <poll.h>
#include <sys/wait.h>
#include <unistd.h>

#include "tests/app/support/Xvfb.h"
#include "tests/support/HomeProgram.h"

namespace {

namespace fs = std::filesystem;

struct Ran {
  std::vector<std::string> lines;  // standard output, line by line
  int status = -1;                 // the exit status; -1 when it did not end by itself
};

// The width and height of a PNG file from its header; (0, 0) when it is not one.
std::pair<uint32_t, uint32_t> pngSize(const fs::path& file) {
  std::ifstream in(file, std::ios::binary);
  unsigned char h[24] = {};
  if (!in.read(reinterpret_cast<char*>(h), sizeof h) || h[1] != 'P' || h[2] != 'N' || h[3] != 'G') return {0, 0};
  auto be = [&](int i) { return uint32_t(h[i]) << 24 | uint32_t(h[i + 1]) << 16 | uint32_t(h[i + 2]) << 8 | h[i + 3]; };
  return {be(16), be(20)};
}

std::vector<std::string> filesIn(const fs::path& folder) {
  std::vector<std::string> names;
  std::error_code ec;
  for (const auto& e : fs::directory_iterator(folder, ec)) names.push_back(e.path().filename().string());
  std::sort(names.begin(), names.end());
  return names;
}

class SnapshotProgram : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    display = new tavelin::testing::Xvfb(140, fs::path(TAVELIN_TEST_OUTPUT) / "app-snapshot" / "xdg-runtime");
  }
  static void TearDownTestSuite() {
    delete display;
    display = nullptr;
  }

  void SetUp() override {
    ASSERT_TRUE(display->running());
    home = fs::path(TAVELIN_TEST_OUTPUT) / "app-snapshot" / ::testing::UnitTest::GetInstance()->current_test_info()->name();
    std::error_code ec;
    fs::remove_all(home, ec);
    fs::create_directories(home / "runtime");
    fs::permissions(home / "runtime", fs::perms::owner_all);
  }

  // Runs `program` with `args` in the fresh home until it ends (at most 90 s).
  Ran run(const fs::path& program, const std::vector<std::string>& args, const std::vector<std::string>& extraEnv = {}) {
    Ran ran;
    std::vector<std::string> argv = {program.string()};
    argv.insert(argv.end(), args.begin(), args.end());
    std::vector<std::string> env = {"QT_QPA_PLATFORM=xcb"};
    env.insert(env.end(), extraEnv.begin(), extraEnv.end());
    const auto started = tavelin::testing::startInHome(argv, home, {"TAVELIN_", "QT_QPA_PLATFORM=", "TMPDIR="}, env);
    if (started.output == -1) return ran;
    const pid_t pid = started.pid;
    const int output = started.output;
    std::string text;
    const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(90);
    int status = 0;
    bool ended = false;
    while (std::chrono::steady_clock::now() < end) {
      pollfd p{output, POLLIN, 0};
      if (::poll(&p, 1, 100) > 0) {
        char buffer[4096];
        const ssize_t n = ::read(output, buffer, sizeof buffer);
        if (n > 0) text.append(buffer, size_t(n));
        if (n > 0) continue;
      }
      if (::waitpid(pid, &status, WNOHANG) == pid) {
        ended = true;
        break;
      }
    }
    if (!ended) {
      ::kill(pid, SIGKILL);
      ::waitpid(pid, &status, 0);
    }
    for (char buffer[4096]; ;) {
      const ssize_t n = ::read(output, buffer, sizeof buffer);
      if (n <= 0) break;
      text.append(buffer, size_t(n));
    }
    ::close(output);
    for (size_t start = 0, nl; (nl = text.find('\n', start)) != std::string::npos; start = nl + 1)
      ran.lines.push_back(text.substr(start, nl - start));
    ran.status = ended && WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    return ran;
  }

  // The lines a fresh home prints at start-up, before the snapshot's own. The build's own install
  // prefix is not the test's, so the virtual camera asks to be installed from both.
  static std::vector<std::string> startLines() {
    return {"tavelin: looks del usuario []", "tavelin: luts del usuario []",
            "tavelin: cámara virtual → instala Tavelin para usarla"};
  }
  static std::vector<std::string> with(std::vector<std::string> lines, const std::vector<std::string>& more) {
    lines.insert(lines.end(), more.begin(), more.end());
    return lines;
  }

  // The snapshot's own lines: those that begin "snap" or "tavelin: snapshot".
  static std::vector<std::string> snapLines(const Ran& ran) {
    std::vector<std::string> out;
    for (const auto& l : ran.lines)
      if (l.starts_with("snap ") || l.starts_with("tavelin: snapshot")) out.push_back(l);
    return out;
  }

  static inline tavelin::testing::Xvfb* display = nullptr;
  fs::path home;
};

TEST_F(SnapshotProgram, DefaultWritesTheNaturalLooksStageAndEndsByItself) {
  const fs::path out = home / "out";
  fs::create_directories(out);
  const auto started = std::chrono::steady_clock::now();
  const Ran ran = run(TAVELIN_PROGRAM, {"-snapshot", out.string()});
  const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count();
  EXPECT_EQ(ran.status, 0);
  EXPECT_EQ(ran.lines, with(startLines(), {"snap " + (out / "mac-natural.png").string()}));
  EXPECT_EQ(filesIn(out), std::vector<std::string>{"mac-natural.png"});
  EXPECT_EQ(pngSize(out / "mac-natural.png"), (std::pair<uint32_t, uint32_t>{2800, 1720}));
  RecordProperty("seconds", std::to_string(seconds));
}

TEST_F(SnapshotProgram, LooksAndPrefixNameTheFilesAndUnknownNamesAreReported) {
  const fs::path out = home / "out";
  fs::create_directories(out);
  const Ran ran = run(TAVELIN_PROGRAM, {"-snapshot", out.string(), "-snapshotLooks", "natural, B,b/n grano,holo",
                                        "-snapshotPrefix", "../x"});
  EXPECT_EQ(ran.status, 1);
  EXPECT_EQ(snapLines(ran), (std::vector<std::string>{
                                "snap " + (out / "..-x-natural.png").string(),
                                "tavelin: snapshot: no look named \" B\"",
                                "snap " + (out / "..-x-b-n-grano.png").string(),
                                "snap " + (out / "..-x-holo.png").string(),
                            }));
  EXPECT_EQ(filesIn(out), (std::vector<std::string>{"..-x-b-n-grano.png", "..-x-holo.png", "..-x-natural.png"}));
  // Nothing escaped the folder.
  for (const auto& e : fs::recursive_directory_iterator(home)) {
    if (e.path().extension() == ".png") EXPECT_EQ(e.path().parent_path(), out) << e.path();
  }
  for (const auto& f : filesIn(out)) EXPECT_EQ(pngSize(out / f), (std::pair<uint32_t, uint32_t>{2800, 1720})) << f;
}

TEST_F(SnapshotProgram, PanelGroupOpenLayerAndDeniedCamera) {
  const fs::path out = home / "out";
  fs::create_directories(out);
  const Ran ran = run(TAVELIN_PROGRAM, {"-snapshot", out.string(), "-snapshotPanel", "-snapshotOpenLayer",
                                        "-snapshotGroup", "color", "-snapshotAuth", "denied", "-snapshotLooks", "cine"});
  EXPECT_EQ(ran.status, 0);
  EXPECT_EQ(snapLines(ran), std::vector<std::string>{"snap " + (out / "mac-cine.png").string()});
  EXPECT_EQ(pngSize(out / "mac-cine.png"), (std::pair<uint32_t, uint32_t>{2800, 1720}));
}

TEST_F(SnapshotProgram, TmpMeansTheSystemsTemporaryFolder) {
  const fs::path tmp = home / "tmp";
  fs::create_directories(tmp);
  const Ran ran = run(TAVELIN_PROGRAM, {"-snapshot", "tmp", "-snapshotPrefix", "t"}, {"TMPDIR=" + tmp.string()});
  EXPECT_EQ(ran.status, 0);
  EXPECT_EQ(snapLines(ran), std::vector<std::string>{"snap " + (tmp / "t-natural.png").string()});
  EXPECT_EQ(pngSize(tmp / "t-natural.png"), (std::pair<uint32_t, uint32_t>{2800, 1720}));
}

TEST_F(SnapshotProgram, MissingFolderIsReportedAndTheExitStatusSaysSo) {
  const fs::path out = home / "nowhere";
  const Ran ran = run(TAVELIN_PROGRAM, {"-snapshot", out.string()});
  EXPECT_EQ(ran.status, 1);
  ASSERT_EQ(snapLines(ran).size(), 1u);
  EXPECT_TRUE(snapLines(ran)[0].starts_with("tavelin: snapshot: cannot write " + (out / "mac-natural.png").string() + ": "))
      << snapLines(ran)[0];
  EXPECT_FALSE(fs::exists(out));
}

// Installed into a temporary prefix, the program finds its resources there (no TAVELIN_RESOURCES)
// and writes the same picture; the desktop entry runs that program and names the icon installed.
TEST_F(SnapshotProgram, InstalledIntoAPrefixRunsTheSnapshotFromThere) {
  const fs::path prefix = home / "prefix";
  const std::string install = "cmake --install '" + std::string(TAVELIN_BUILD_DIR) + "' --prefix '" + prefix.string() +
                              "' > '" + (home / "install.log").string() + "' 2>&1";
  ASSERT_EQ(std::system(install.c_str()), 0);
  const fs::path program = prefix / "bin" / "tavelin";
  ASSERT_TRUE(fs::exists(program));
  EXPECT_TRUE(fs::exists(prefix / "libexec" / "tavelin" / "tavelin-camera-extension"));
  EXPECT_TRUE(fs::exists(prefix / "share" / "tavelin" / "default.metallib"));
  EXPECT_TRUE(fs::exists(prefix / "share" / "tavelin" / "demo.jpg"));
  EXPECT_TRUE(fs::exists(prefix / "share" / "icons" / "hicolor" / "scalable" / "apps" / "tavelin.svg"));
  std::ifstream entry(prefix / "share" / "applications" / "tavelin.desktop");
  const std::string text((std::istreambuf_iterator<char>(entry)), std::istreambuf_iterator<char>());
  EXPECT_NE(text.find("\nExec=" + program.string() + "\n"), std::string::npos) << text;
  EXPECT_NE(text.find("\nIcon=tavelin\n"), std::string::npos);

  const fs::path out = home / "out";
  fs::create_directories(out);
  const Ran ran = run(program, {"-snapshot", out.string(), "-snapshotLooks", "holo"});
  EXPECT_EQ(ran.status, 0);
  EXPECT_EQ(ran.lines, with(startLines(), {"snap " + (out / "mac-holo.png").string()}));
  EXPECT_EQ(pngSize(out / "mac-holo.png"), (std::pair<uint32_t, uint32_t>{2800, 1720}));
}

}  // namespace
