// The built tavelin program run headless as a user runs it: a fresh home, launch arguments, its
// console output, the files it leaves, and a clean end on SIGINT and SIGTERM.
#include <gtest/gtest.h>

#include <chrono>
#include <csignal>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include <poll.h>
#include <sys/wait.h>
#include <unistd.h>

#include "platform/base/Files.h"
#include "tests/support/HomeProgram.h"
#include "tests/support/MovieProbe.h"

namespace {

namespace fs = std::filesystem;

// Runs the built program as a child process and judges it from outside, by its console lines, its
// exit status and the files in its home folder. A test writes input files, calls launch, waits
// with linesUntil for a line that marks progress, and ends the process with stop. The .cube texts
// made here differ only in their first entry, which is enough to recognise a file after an import
// or a rename.
std::string cube(double r) {
  std::string text = "LUT_3D_SIZE 2\n" + std::to_string(r) + " 0 0\n";
  // A size of 2 needs 2 × 2 × 2 = 8 entries: the one above and seven here.
  for (int i = 1; i < 8; ++i) text += "0.5 0.5 0.5\n";
  return text;
}

std::string readAll(const fs::path& p) {
  std::error_code ec;
  // A file that cannot be read gives a text no check expects, so a comparison fails readably and
  // the polling of the settings file below can go on.
  return tavelin::base::readFile(p, ec).value_or("<missing>");
}

void write(const fs::path& p, std::string_view text) {
  fs::create_directories(p.parent_path());
  ASSERT_FALSE(tavelin::base::writeFileAtomically(p, text));
}

// Holds one process at a time. stop reaps it and closes the pipe, after which a test may call
// launch again. There is no TearDown to end a process, so a launch needs its own stop.
class Program : public ::testing::Test {
 protected:
  void SetUp() override {
    home = fs::path(TAVELIN_TEST_OUTPUT) / "studio-program" /
           ::testing::UnitTest::GetInstance()->current_test_info()->name();
    std::error_code ec;
    fs::remove_all(home, ec);
    fs::create_directories(home / "runtime");
    // Sets the mode to exactly 0700 whatever the umask gave, as a runtime folder is by convention
    // open to its owner only.
    fs::permissions(home / "runtime", fs::perms::owner_all);
  }

  // Starts the program; its standard output comes through a pipe.
  void launch(const std::vector<std::string>& args) {
    std::vector<std::string> argv = {TAVELIN_PROGRAM, "-headless"};  // the model alone, no display
    argv.insert(argv.end(), args.begin(), args.end());
    const auto started = tavelin::testing::startInHome(argv, home);
    ASSERT_NE(started.output, -1);
    pid = started.pid;
    output = started.output;
  }

  // Reads whole lines until one equals `last` (or 30 s pass).
  std::vector<std::string> linesUntil(const std::string& last) {
    std::vector<std::string> lines;
    const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    while (std::chrono::steady_clock::now() < end) {
      size_t nl;
      // Buffered lines are used up before the next poll, since one read can bring several. Those
      // after `last` stay in pending for the next call.
      while ((nl = pending.find('\n')) != std::string::npos) {
        lines.push_back(pending.substr(0, nl));
        pending.erase(0, nl + 1);
        if (lines.back() == last) return lines;
      }
      pollfd p{output, POLLIN, 0};
      // The wait is kept to 100 ms so that the 30 s deadline is checked even while the program is
      // silent.
      if (::poll(&p, 1, 100) <= 0) continue;
      char buffer[4096];
      const ssize_t n = ::read(output, buffer, sizeof buffer);
      // End of file means that the program closed its output, so the wait fails at once instead of
      // lasting 30 s.
      if (n <= 0) break;
      pending.append(buffer, static_cast<size_t>(n));
    }
    ADD_FAILURE() << "no line \"" << last << "\"; pending: " << pending;
    return lines;
  }

  // Sends the signal and returns the exit status (-1 when it did not end cleanly within 10 s).
  int stop(int signal) {
    ::kill(pid, signal);
    int status = 0;
    for (int i = 0; i < 6000; ++i) {  // a minute: a busy machine drains the encoder slowly
      if (::waitpid(pid, &status, WNOHANG) == pid) {
        ::close(output);
        // A process that the signal itself killed gives -1, so a test expecting 0 passes only if
        // the program exited by itself.
        return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    ::kill(pid, SIGKILL);
    ::waitpid(pid, &status, 0);
    ::close(output);
    return -1;
  }

  fs::path support() const { return home / ".local" / "share" / "Tavelin"; }

  fs::path home;
  pid_t pid = 0;
  int output = -1;
  std::string pending;
};

TEST_F(Program, ImportsAndRenamesALUTFromTheCommandLineAndEndsOnSIGINT) {
  write(home / "drops" / "Mi_LUT.cube", cube(0.3));
  write(home / "drops" / "roto.cube", "LUT_3D_SIZE 2\n");
  launch({"-importLUT", (home / "drops" / "Mi_LUT.cube").string() + "," + (home / "drops" / "roto.cube").string(),
          "-renameLUT", "mi lut=Azul", "-look", "noir film", "-stackLooks", "miniatura", "-openLayer"});
  // The import names Mi_LUT.cube "mi lut" and the rename turns Azul into "azul". The one failure
  // is roto.cube, which has a header but no entries.
  EXPECT_EQ(linesUntil("tavelin: luts del usuario [\"azul\"]"),
            (std::vector<std::string>{"tavelin: luts importados [\"mi lut\"] fallidos 1",
                                      "tavelin: looks del usuario []", "tavelin: luts del usuario [\"azul\"]"}));
  EXPECT_EQ(stop(SIGINT), 0);
  EXPECT_EQ(readAll(support() / "LUTs" / "azul.cube"), cube(0.3));
  EXPECT_FALSE(fs::exists(support() / "LUTs" / "mi lut.cube"));
  EXPECT_EQ(readAll(support() / "looks.json"), "[]");  // the rename stores the looks
}

TEST_F(Program, ReadsTheStoredLooksRestoresTheFramingAndEndsOnSIGTERM) {
  const std::string looks = R"([{"name":"mía","lut":"azul"},{"name":"otra"}])";
  write(support() / "looks.json", looks);
  write(support() / "LUTs" / "azul.cube", cube(0.1));
  // The framing is JSON inside a quoted string, so its own quotes are escaped, and the searches
  // below look for that escaped form.
  write(home / ".config" / "Tavelin" / "Tavelin.conf", "[General]\nframing=\"{\\\"zoom\\\":20,\\\"quarter\\\":6}\"\n");
  launch({"-look", "mía"});
  EXPECT_EQ(linesUntil("tavelin: luts del usuario [\"azul\"]"),
            (std::vector<std::string>{"tavelin: looks del usuario [\"mía→azul\", \"otra→-\"]",
                                      "tavelin: luts del usuario [\"azul\"]"}));
  // The restored framing, held to its ranges, is stored again 0.6 s later.
  const fs::path conf = home / ".config" / "Tavelin" / "Tavelin.conf";
  const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(10);
  // The file starts with zoom 20, so this text can only come from the program: 20 is held to 8,
  // while quarter 6 becomes 2. The trailing comma keeps longer numbers from matching.
  while (readAll(conf).find(R"(\"zoom\":8.0,)") == std::string::npos && std::chrono::steady_clock::now() < end)
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  EXPECT_NE(readAll(conf).find(R"(\"zoom\":8.0,)"), std::string::npos) << readAll(conf);
  EXPECT_NE(readAll(conf).find(R"(\"quarter\":2,)"), std::string::npos) << readAll(conf);
  EXPECT_EQ(stop(SIGTERM), 0);
  EXPECT_EQ(readAll(support() / "looks.json"), looks);  // nothing wrote the looks
}

TEST_F(Program, AnInvalidStoreSurvivesTheRunThatSetsItAside) {
  write(support() / "looks.json", "{esto no es json");
  write(support() / "LUTs" / "viejo.cube", cube(0.2));
  launch({"-renameLUT", "viejo=nuevo"});
  EXPECT_EQ(linesUntil("tavelin: luts del usuario [\"nuevo\"]"),
            (std::vector<std::string>{
                "tavelin: looks.json no se pudo leer; se guarda aparte como looks.json.invalido",
                "tavelin: looks del usuario []", "tavelin: luts del usuario [\"nuevo\"]"}));
  EXPECT_EQ(stop(SIGINT), 0);
  EXPECT_EQ(readAll(support() / "looks.json.invalido"), "{esto no es json");
  EXPECT_EQ(readAll(support() / "looks.json"), "[]");
}

TEST_F(Program, AutomaticCapturesLandInTheCaptureFoldersAndSIGTERMFinishesTheMovie) {
  launch({"-testSource", "-autoCapture", "photo"});
  linesUntil("tavelin: foto 1920×1080");
  linesUntil("tavelin: foto → foto en imágenes/tavelin");
  EXPECT_EQ(stop(SIGTERM), 0);
  ASSERT_EQ(std::distance(fs::directory_iterator(home / "Pictures" / "Tavelin"), fs::directory_iterator()), 1);

  // A recording far longer than the run: the signal ends it, and the movie is whole.
  launch({"-testSource", "-autoCapture", "video", "-recordFor", "600"});
  linesUntil("tavelin: vídeo 1920×1080");
  // Gives the recording time to take frames, since the movie is later checked to hold at least
  // one.
  std::this_thread::sleep_for(std::chrono::milliseconds(1500));
  const auto stopped = std::chrono::steady_clock::now();
  ::kill(pid, SIGTERM);
  // Awaited before stop, which reads no output. The second SIGTERM that stop sends still goes to
  // this child, because nothing has reaped it yet.
  linesUntil("tavelin: vídeo → vídeo en películas/tavelin");
  EXPECT_EQ(stop(SIGTERM), 0);
  // Far below the 600 s asked for, so the signal and not the set length ended the recording.
  EXPECT_LT(std::chrono::steady_clock::now() - stopped, std::chrono::seconds(60));
  std::vector<fs::path> movies;
  for (const auto& e : fs::directory_iterator(home / "Videos" / "Tavelin")) movies.push_back(e.path());
  ASSERT_EQ(movies.size(), 1u);
  const auto movie = tavelin::test::probeMovie(movies[0]);
  ASSERT_TRUE(movie.opened) << movie.error;
  const auto* v = movie.track("video");
  ASSERT_TRUE(v);
  EXPECT_EQ(v->width, 1920);
  EXPECT_EQ(v->height, 1080);
  EXPECT_GT(v->decodedFrames, 0);  // how many depends on how busy the machine is
  EXPECT_EQ(movie.count("audio"), 0);
}

}  // namespace
