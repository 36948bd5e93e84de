// The snapshot mode as a user runs it: the built program, and the program installed into a
// temporary prefix, each in a fresh home on an X display of the tests' own; its whole console
// output, the PNG files it leaves, their size and what they show, and its exit status. The runs
// are started together before the tests and checked one per test: each run mostly waits out the
// mode's settling times, so side by side they take as long as the longest.
#include <gtest/gtest.h>

#include <QImage>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <csignal>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <string>
#include <vector>

#include <fcntl.h>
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
  bool outOfTime = false;          // stopped at the runs' deadline
  double seconds = 0;              // from start to end
};

// One run of the program in a home of its own.
struct ProgramRun {
  fs::path program;
  std::vector<std::string> args;
  std::vector<std::string> env;
  Ran ran;
  // While it runs.
  pid_t pid = -1;
  int output = -1;
  std::string text;
  std::chrono::steady_clock::time_point started;
};

fs::path homeOf(const std::string& name) { return fs::path(TAVELIN_TEST_OUTPUT) / "app-snapshot" / name; }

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

// The spread of the grey levels inside a rectangle given in points (the still is at twice that):
// a thumbnail shows a picture, an empty tile one flat colour.
double greySpread(const QImage& still, double x, double y, double w, double h) {
  double sum = 0, squares = 0;
  int n = 0;
  for (int py = int(2 * y); py < int(2 * (y + h)); ++py)
    for (int px = int(2 * x); px < int(2 * (x + w)); ++px) {
      const double g = qGray(still.pixel(px, py));
      sum += g;
      squares += g * g;
      ++n;
    }
  if (n == 0) return 0;
  const double mean = sum / n;
  return std::sqrt(std::max(0.0, squares / n - mean * mean));
}

// Where the strip's first tile stands in a still: 20 points from the left, its picture 52
// points square 8 points below the top of the strip, which sits 16 + 46 + 14 + 86 points above
// the bottom edge.
// Side by side, but not so many that a busy machine starves them all.
constexpr int kRunsAtOnce = 4;

constexpr double kFirstTileX = 20, kFirstTileY = 860 - 16 - 46 - 14 - 86 + 8, kTile = 52;

// How bright the underline of panel tab `tab` is in a still with the panel open: it stands below
// the panel's 32-point top, the header's 14 and the tab symbol's 22 + 7.
int tabUnderline(const QImage& still, int tab) {
  const double x = 1400 - 340 + 14 + tab * (32 + 4) + 8, y = 32 + 14 + 22 + 7;
  int brightest = 0;
  for (int px = int(2 * x) + 4; px < int(2 * (x + 16)) - 4; ++px) brightest = std::max(brightest, qGray(still.pixel(px, int(2 * y))));
  return brightest;
}

class SnapshotProgram : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    display = new tavelin::testing::Xvfb(140, fs::path(TAVELIN_TEST_OUTPUT) / "app-snapshot" / "xdg-runtime");
    if (!display->running()) return;
    for (const char* name : {"default", "looks", "panel", "layers", "tmp", "nowhere", "installed"}) {
      std::error_code ec;
      fs::remove_all(homeOf(name), ec);
      fs::create_directories(homeOf(name) / "runtime");
      fs::permissions(homeOf(name) / "runtime", fs::perms::owner_all);
    }
    const fs::path prefix = homeOf("installed") / "prefix";
    const std::string install = "cmake --install '" + std::string(TAVELIN_BUILD_DIR) + "' --prefix '" +
                                prefix.string() + "' > '" + (homeOf("installed") / "install.log").string() + "' 2>&1";
    installStatus = std::system(install.c_str());

    auto out = [](const char* name) {
      fs::create_directories(homeOf(name) / "out");
      return (homeOf(name) / "out").string();
    };
    runs = new std::map<std::string, ProgramRun>;
    auto& r = *runs;
    r["default"] = {TAVELIN_PROGRAM, {"-snapshot", out("default")}};
    r["looks"] = {TAVELIN_PROGRAM,
                  {"-snapshot", out("looks"), "-snapshotLooks", "natural, B,b/n grano", "-snapshotPrefix", "../x"}};
    r["panel"] = {TAVELIN_PROGRAM,
                  {"-snapshot", out("panel"), "-snapshotPanel", "-snapshotOpenLayer", "-snapshotGroup", "color",
                   "-snapshotAuth", "denied", "-snapshotLooks", "cine"}};
    r["layers"] = {TAVELIN_PROGRAM, {"-snapshot", out("layers"), "-snapshotPanel", "-snapshotOpenLayer", "-snapshotLooks", "neón"}};
    fs::create_directories(homeOf("tmp") / "tmp");
    r["tmp"] = {TAVELIN_PROGRAM, {"-snapshot", "tmp", "-snapshotPrefix", "t"}, {"TMPDIR=" + (homeOf("tmp") / "tmp").string()}};
    r["nowhere"] = {TAVELIN_PROGRAM, {"-snapshot", (homeOf("nowhere") / "nowhere").string()}};
    if (installStatus == 0)
      r["installed"] = {prefix / "bin" / "tavelin", {"-snapshot", out("installed"), "-snapshotLooks", "holo"}};
    runAll(r);
  }
  static void TearDownTestSuite() {
    std::error_code ec;
    fs::remove_all(homeOf("installed") / "prefix", ec);  // a copy of every program; the pictures stay
    delete runs;
    runs = nullptr;
    delete display;
    display = nullptr;
  }

  void SetUp() override { ASSERT_TRUE(display->running()); }

  // Starts every run, each in its own fresh home, a few at a time, and reads them until each has
  // ended (at most 300 s in all: four programs rendering every look's thumbnail share a loaded machine).
  static void runAll(std::map<std::string, ProgramRun>& all) {
    auto start = [](const std::string& name, ProgramRun& run) {
      std::vector<std::string> argv = {run.program.string()};
      argv.insert(argv.end(), run.args.begin(), run.args.end());
      std::vector<std::string> env = {"QT_QPA_PLATFORM=xcb"};
      env.insert(env.end(), run.env.begin(), run.env.end());
      const auto started =
          tavelin::testing::startInHome(argv, homeOf(name), {"TAVELIN_", "QT_QPA_PLATFORM=", "TMPDIR="}, env);
      run.pid = started.pid;
      run.output = started.output;
      run.started = std::chrono::steady_clock::now();
      if (run.output != -1) ::fcntl(run.output, F_SETFL, ::fcntl(run.output, F_GETFL) | O_NONBLOCK);
    };
    const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(300);
    auto running = [&] {
      return int(std::count_if(all.begin(), all.end(), [](const auto& e) { return e.second.output != -1; }));
    };
    auto waiting = all.begin();
    while ((running() > 0 || waiting != all.end()) && std::chrono::steady_clock::now() < end) {
      while (waiting != all.end() && running() < kRunsAtOnce) {
        start(waiting->first, waiting->second);
        ++waiting;
      }
      std::vector<pollfd> fds;
      for (auto& [name, run] : all)
        if (run.output != -1) fds.push_back({run.output, POLLIN, 0});
      ::poll(fds.data(), fds.size(), 100);
      for (auto& [name, run] : all) {
        if (run.output == -1) continue;
        int status = 0;
        const bool ended = ::waitpid(run.pid, &status, WNOHANG) == run.pid;
        drain(run);
        if (ended) finish(run, WIFEXITED(status) ? WEXITSTATUS(status) : -1);
      }
    }
    for (auto& [name, run] : all) {
      if (run.output == -1) continue;
      ::kill(run.pid, SIGKILL);
      ::waitpid(run.pid, nullptr, 0);
      finish(run, -1);
      run.ran.outOfTime = true;
    }
  }
  static void drain(ProgramRun& run) {
    char buffer[4096];
    for (ssize_t n; (n = ::read(run.output, buffer, sizeof buffer)) > 0;) run.text.append(buffer, size_t(n));
  }
  static void finish(ProgramRun& run, int status) {
    drain(run);
    ::close(run.output);
    run.output = -1;
    run.ran.status = status;
    run.ran.seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - run.started).count();
    for (size_t start = 0, nl; (nl = run.text.find('\n', start)) != std::string::npos; start = nl + 1)
      run.ran.lines.push_back(run.text.substr(start, nl - start));
  }

  // The run of that name, its time recorded with the test.
  const Ran& ran(const std::string& name) {
    static const Ran none;
    const auto it = runs->find(name);
    if (it == runs->end()) return none;
    if (it->second.ran.outOfTime) ADD_FAILURE() << "the run \"" << name << "\" had not ended at the deadline";
    RecordProperty("seconds", std::to_string(it->second.ran.seconds));
    return it->second.ran;
  }

  // The lines a fresh home prints at start-up from the build tree, before the snapshot's own.
  static std::vector<std::string> startLines() {
    return {"tavelin: looks del usuario []", "tavelin: luts del usuario []",
            "tavelin: cámara virtual → instala Tavelin para usarla"};
  }
  static std::vector<std::string> with(std::vector<std::string> lines, const std::vector<std::string>& more) {
    lines.insert(lines.end(), more.begin(), more.end());
    return lines;
  }

  // Every line but the statistics printed every 10 s, which a slow run may reach.
  static std::vector<std::string> withoutStatistics(const Ran& ran) {
    std::vector<std::string> out;
    for (const auto& l : ran.lines)
      if (!l.starts_with("tavelin: render ") && !l.starts_with("tavelin: caras") && !l.starts_with("tavelin: luz · "))
        out.push_back(l);
    return out;
  }

  // The snapshot's own lines: those that begin "snap" or "tavelin: snapshot".
  static std::vector<std::string> snapLines(const Ran& ran) {
    std::vector<std::string> out;
    for (const auto& l : ran.lines)
      if (l.starts_with("snap ") || l.starts_with("tavelin: snapshot")) out.push_back(l);
    return out;
  }

  static inline tavelin::testing::Xvfb* display = nullptr;
  static inline std::map<std::string, ProgramRun>* runs = nullptr;
  static inline int installStatus = -1;
};

TEST_F(SnapshotProgram, DefaultWritesTheNaturalLooksStageAndEndsByItself) {
  const Ran& r = ran("default");
  const fs::path out = homeOf("default") / "out";
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(withoutStatistics(r), with(startLines(), {"snap " + (out / "mac-natural.png").string()}));
  EXPECT_EQ(filesIn(out), std::vector<std::string>{"mac-natural.png"});
  EXPECT_EQ(pngSize(out / "mac-natural.png"), (std::pair<uint32_t, uint32_t>{2800, 1720}));
  // The strip lies from the left, its first tile showing its look's thumbnail.
  const QImage still(QString::fromStdString((out / "mac-natural.png").string()));
  ASSERT_FALSE(still.isNull());
  EXPECT_GT(greySpread(still, kFirstTileX + 6, kFirstTileY + 6, kTile - 12, kTile - 12), 12);
  EXPECT_LT(greySpread(still, 2, kFirstTileY + 6, kFirstTileX - 6, kTile - 12), 12) << "nothing left of the first tile";
}

TEST_F(SnapshotProgram, LooksAndPrefixNameTheFilesAndUnknownNamesAreReported) {
  const Ran& r = ran("looks");
  const fs::path out = homeOf("looks") / "out";
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(snapLines(r), (std::vector<std::string>{
                              "snap " + (out / "..-x-natural.png").string(),
                              "tavelin: snapshot: no look named \" B\"",
                              "snap " + (out / "..-x-b-n-grano.png").string(),
                          }));
  EXPECT_EQ(filesIn(out), (std::vector<std::string>{"..-x-b-n-grano.png", "..-x-natural.png"}));
  // Nothing escaped the folder.
  for (const auto& e : fs::recursive_directory_iterator(homeOf("looks"))) {
    if (e.path().extension() == ".png") {
      EXPECT_EQ(e.path().parent_path(), out) << e.path();
    }
  }
  for (const auto& f : filesIn(out)) EXPECT_EQ(pngSize(out / f), (std::pair<uint32_t, uint32_t>{2800, 1720})) << f;
}

TEST_F(SnapshotProgram, PanelGroupOpenLayerAndDeniedCamera) {
  const Ran& r = ran("panel");
  const fs::path out = homeOf("panel") / "out";
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(snapLines(r), std::vector<std::string>{"snap " + (out / "mac-cine.png").string()});
  EXPECT_EQ(pngSize(out / "mac-cine.png"), (std::pair<uint32_t, uint32_t>{2800, 1720}));
  // The open panel shows the tab asked for: the underline stands under "color", not "luz".
  const QImage still(QString::fromStdString((out / "mac-cine.png").string()));
  ASSERT_FALSE(still.isNull());
  EXPECT_GT(tabUnderline(still, 1), 200);
  EXPECT_LT(tabUnderline(still, 0), 120);
}

// A look with layers opens on "capas" with its first layer unfolded (its intensity slider's white
// knob in the row below the layer's name, where a folded row leaves only the dim "añadir capa").
TEST_F(SnapshotProgram, OpenLayerUnfoldsTheFirstLayerOnTheLayersTab) {
  const Ran& r = ran("layers");
  const fs::path out = homeOf("layers") / "out";
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(snapLines(r), std::vector<std::string>{"snap " + (out / "mac-neón.png").string()});
  const QImage still(QString::fromStdString((out / "mac-neón.png").string()));
  ASSERT_FALSE(still.isNull());
  EXPECT_GT(tabUnderline(still, 4), 200);
  EXPECT_LT(tabUnderline(still, 0), 120);
  int brightest = 0;
  for (int py = 2 * 128; py < 2 * 156; ++py)
    for (int px = 2 * 1100; px < 2 * 1390; ++px) brightest = std::max(brightest, qGray(still.pixel(px, py)));
  EXPECT_GT(brightest, 230);
}

TEST_F(SnapshotProgram, TmpMeansTheSystemsTemporaryFolder) {
  const Ran& r = ran("tmp");
  const fs::path tmp = homeOf("tmp") / "tmp";
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(snapLines(r), std::vector<std::string>{"snap " + (tmp / "t-natural.png").string()});
  EXPECT_EQ(pngSize(tmp / "t-natural.png"), (std::pair<uint32_t, uint32_t>{2800, 1720}));
}

TEST_F(SnapshotProgram, MissingFolderIsReportedAndTheExitStatusSaysSo) {
  const Ran& r = ran("nowhere");
  const fs::path out = homeOf("nowhere") / "nowhere";
  EXPECT_EQ(r.status, 1);
  ASSERT_EQ(snapLines(r).size(), 1u);
  EXPECT_TRUE(snapLines(r)[0].starts_with("tavelin: snapshot: cannot write " + (out / "mac-natural.png").string() + ": "))
      << snapLines(r)[0];
  EXPECT_FALSE(fs::exists(out));
}

// Installed into a temporary prefix, the program finds its resources there (no TAVELIN_RESOURCES)
// and writes the same picture; it counts as installed, so the virtual camera asks the extension
// service instead of asking to be installed; the desktop entry runs that program and names the
// icon installed.
TEST_F(SnapshotProgram, InstalledIntoAPrefixRunsTheSnapshotFromThere) {
  ASSERT_EQ(installStatus, 0);
  const fs::path prefix = homeOf("installed") / "prefix";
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

  const Ran& r = ran("installed");
  const fs::path out = homeOf("installed") / "out";
  EXPECT_EQ(r.status, 0);
  ASSERT_GE(r.lines.size(), 3u);
  EXPECT_EQ(std::vector<std::string>(r.lines.begin(), r.lines.begin() + 2),
            (std::vector<std::string>{"tavelin: looks del usuario []", "tavelin: luts del usuario []"}));
  EXPECT_EQ(snapLines(r), std::vector<std::string>{"snap " + (out / "mac-holo.png").string()});
  // This home has no user session for systemd: the request is made and fails, as it says.
  EXPECT_TRUE(std::any_of(r.lines.begin(), r.lines.end(), [](const std::string& l) {
    return l.starts_with("tavelin: cámara virtual → error tavelin.sysext ");
  }));
  EXPECT_TRUE(std::none_of(r.lines.begin(), r.lines.end(),
                           [](const std::string& l) { return l.find("instala Tavelin para usarla") != std::string::npos; }));
  EXPECT_EQ(pngSize(out / "mac-holo.png"), (std::pair<uint32_t, uint32_t>{2800, 1720}));
}

}  // namespace
