// The camera manager against a real private PipeWire session with the tests' own cameras.
#include <pthread.h>
#include <signal.h>

#include <algorithm>
#include <atomic>
#include <charconv>
#include <mutex>

#include <gtest/gtest.h>

#include "capture/CameraManager.h"
#include "platform/base/MainQueue.h"
#include "platform/gfx/Context.h"
#include "platform/devices/PipeWireCameraBackend.h"
#include "tests/devices/support/PipeWireSuite.h"

using namespace tavelin;
using tavelin::testing::PipeWireSession;

namespace {

std::string threadName() {
  char name[32] = {};
  pthread_getname_np(pthread_self(), name, sizeof name);
  return name;
}

// Pumps the main queue while waiting, as the app's event loop would.
bool waitFor(const std::function<bool()>& done, double seconds) {
  return base::mainQueue().runUntil(done, seconds);
}

// Console lines, handler calls and the threads they came on; filled from several threads.
struct Record {
  std::mutex mutex;
  std::vector<std::string> lines;
  int frames = 0, blanks = 0;
  gfx::Image last;
  double width = 0, height = 0;
  std::vector<std::string> videoThreads, audioThreads;
  std::vector<std::vector<double>> lenses;
  std::vector<std::string> lost, connected;
  size_t audioSamples = 0;

  bool hasLine(const std::string& part) {
    std::lock_guard l(mutex);
    for (auto& s : lines)
      if (s.find(part) != std::string::npos) return true;
    return false;
  }
  std::vector<std::string> linesWith(const std::string& part) {
    std::lock_guard l(mutex);
    std::vector<std::string> out;
    for (auto& s : lines)
      if (s.find(part) != std::string::npos) out.push_back(s);
    return out;
  }
};

class PipeWireCapture : public tavelin::testing::PipeWireSuite {
 protected:
  void SetUp() override {
    PipeWireSuite::SetUp();
    if (IsSkipped() || HasFatalFailure()) return;
    manager_ = std::make_unique<CameraManager>(backend_, devices::makePulseMicrophone(), nullptr,
                                               [this](std::string_view line) {
                                                 std::lock_guard l(rec_.mutex);
                                                 rec_.lines.emplace_back(line);
                                               });
    manager_->onVideo = [this](gfx::Image picture, double) {
      std::lock_guard l(rec_.mutex);
      if (picture.extent().width <= 0) {
        ++rec_.blanks;  // a camera let go: its last picture is not live any more
        return;
      }
      ++rec_.frames;
      rec_.last = picture;
      rec_.width = picture.extent().width;
      rec_.height = picture.extent().height;
      if (rec_.videoThreads.size() < 3) rec_.videoThreads.push_back(threadName());
    };
    manager_->onLenses = [this](std::vector<double> stops) {
      EXPECT_TRUE(base::mainQueue().isCurrent());
      std::lock_guard l(rec_.mutex);
      rec_.lenses.push_back(stops);
    };
    manager_->onDeviceLost = [this](std::string id) {
      EXPECT_TRUE(base::mainQueue().isCurrent());
      std::lock_guard l(rec_.mutex);
      rec_.lost.push_back(id);
    };
    manager_->onDeviceConnected = [this](CameraDevice d) {
      std::lock_guard l(rec_.mutex);
      rec_.connected.push_back(d.uniqueID);
    };
    manager_->onAudio = [this](const media::AudioBuffer& b) {
      std::lock_guard l(rec_.mutex);
      rec_.audioSamples += b.samples.size();
      if (rec_.audioThreads.size() < 3) rec_.audioThreads.push_back(threadName());
    };
  }
  void TearDown() override {
    manager_.reset();
    PipeWireSuite::TearDown();
    base::mainQueue().runFor(0.05);  // what the manager left for the main thread finds it gone
  }
  int framesSeen() {
    std::lock_guard l(rec_.mutex);
    return rec_.frames;
  }

  Record rec_;
  std::unique_ptr<CameraManager> manager_;
};

double secondsIn(const std::string& line, const std::string& before) {
  auto at = line.find(before);
  if (at == std::string::npos) return -1;
  const char* p = line.data() + at + before.size();
  double v = -1;
  std::from_chars(p, line.data() + line.size(), v);
  return v;
}

}  // namespace

TEST_F(PipeWireCapture, ListsRealCamerasFirstAndNeverOurOwn) {
  producer({"--name", "pw-virtual", "--description", "Virtual Cam X"});
  producer({"--name", "pw-own", "--description", "Tavelin"});
  producer({"--name", "pw-own-maker", "--description", "Otra", "--manufacturer", "Tavelin"});
  producer({"--name", "pw-real", "--description", "Cámara Real"});
  ASSERT_TRUE(waitFor([&] { return listed("pw-virtual") && listed("pw-own") && listed("pw-own-maker") && listed("pw-real"); }, 20));
  std::vector<std::string> ours;
  for (auto& d : manager_->discoverDevices())
    if (d.uniqueID.rfind("pw-", 0) == 0) ours.push_back(d.uniqueID);
  EXPECT_EQ(ours, (std::vector<std::string>{"pw-real", "pw-virtual"}));
}

TEST_F(PipeWireCapture, FramesArriveAsPicturesOfTheProducersSizeOnTheCaptureQueue) {
  producer({"--name", "pw-frames", "--description", "Cámara Fotogramas", "--width", "320", "--height", "240"});
  ASSERT_TRUE(waitFor([&] { return listed("pw-frames"); }, 20));
  manager_->start("pw-frames");
  ASSERT_TRUE(waitFor([&] { return framesSeen() >= 5; }, 20));
  manager_.reset();  // the camera's stream goes; a picture held from it must still render
  std::lock_guard l(rec_.mutex);
  EXPECT_EQ(rec_.width, 320);
  EXPECT_EQ(rec_.height, 240);
  auto bytes = gfx::Context::shared().renderToBytes(rec_.last, {0, 0, 320, 240}, gfx::PixelFormat::BGRA8);
  ASSERT_TRUE(bytes);
  const uint8_t* centre = bytes->data() + (120 * 320 + 160) * 4;
  EXPECT_EQ(centre[0], 10);
  EXPECT_EQ(centre[1], 20);
  EXPECT_EQ(centre[2], 200);
  EXPECT_EQ(centre[3], 255);
  for (auto& t : rec_.videoThreads) EXPECT_EQ(t, "tavelin.capture");
  ASSERT_EQ(rec_.lenses.size(), 1u);
  EXPECT_EQ(rec_.lenses[0], (std::vector<double>{1.0}));
  std::vector<std::string> camera;  // hot-plug lines of other tests' cameras left aside
  for (auto& line : rec_.lines)
    if (line.find("conectada") == std::string::npos) camera.push_back(line);
  ASSERT_GE(camera.size(), 2u);
  EXPECT_EQ(camera[0], "tavelin: objetivos [\"1×\"]");
  EXPECT_EQ(camera[1].rfind("tavelin: primer fotograma de cámara en ", 0), 0u) << camera[1];
}

TEST_F(PipeWireCapture, StoppingTheProducerLosesTheCameraAndStartingItAgainConnectsIt) {
  pid_t p = producer({"--name", "pw-plug", "--description", "Cámara Enchufe"});
  ASSERT_TRUE(waitFor([&] { return listed("pw-plug"); }, 20));
  manager_->start("pw-plug");
  ASSERT_TRUE(waitFor([&] { return framesSeen() >= 1; }, 20));
  {
    std::lock_guard l(rec_.mutex);
    rec_.connected.clear();  // its own first appearance
  }
  PipeWireSession::terminate(p);
  ASSERT_TRUE(waitFor([&] { std::lock_guard l(rec_.mutex); return !rec_.lost.empty(); }, 20));
  EXPECT_TRUE(rec_.hasLine("tavelin: cámara desconectada · Cámara Enchufe"));
  {
    std::lock_guard l(rec_.mutex);
    EXPECT_EQ(rec_.lost, (std::vector<std::string>{"pw-plug"}));
  }
  // A camera gone mid-stream gets one clear line, and is not restarted for ever.
  EXPECT_TRUE(waitFor([&] { return rec_.hasLine("Cámara Enchufe ya no está"); }, 20));

  producer({"--name", "pw-plug", "--description", "Cámara Enchufe"});
  ASSERT_TRUE(waitFor([&] { std::lock_guard l(rec_.mutex); return !rec_.connected.empty(); }, 20));
  EXPECT_TRUE(rec_.hasLine("tavelin: cámara conectada · Cámara Enchufe"));
  // The application model starts it again; frames flow from the new node.
  int before = framesSeen();
  manager_->start("pw-plug");
  EXPECT_TRUE(waitFor([&] { return framesSeen() > before + 3; }, 20));
}

TEST_F(PipeWireCapture, AProducerThatStaysLinkedButStopsSendingTripsTheWatchdog) {
  producer({"--name", "pw-stall", "--description", "Cámara Muda", "--stall-after", "15", "--report",
            reportPath("pw-stall")});
  ASSERT_TRUE(waitFor([&] { return listed("pw-stall"); }, 20));
  manager_->start("pw-stall");
  ASSERT_TRUE(waitFor([&] { return framesSeen() >= 1; }, 20));
  const std::string prefix = "tavelin: sin fotogramas de cámara desde hace ";
  ASSERT_TRUE(waitFor([&] { return !rec_.linesWith(prefix).empty(); }, 40));
  const int atFirstRestart = framesSeen();
  ASSERT_TRUE(waitFor([&] { return rec_.linesWith(prefix).size() >= 2; }, 40));
  auto restarts = rec_.linesWith(prefix);
  for (auto& l : restarts) EXPECT_NE(l.find(" s · reinicio la sesión"), std::string::npos) << l;
  double first = secondsIn(restarts[0], prefix), second = secondsIn(restarts[1], prefix);
  // Counted from the last frame, which a restart does not reset: more than 3 s at the first,
  // and the second restart more than 6 s after the first.
  EXPECT_GT(first, 3.0);
  EXPECT_GT(second - first, 6.0 - 0.1);  // the printed values are rounded to 0.1
  // Every frame seen was sent, none came after the producer fell silent, restarts or not. Late
  // frames may be dropped by design, so a busy machine may show fewer than were sent.
  EXPECT_EQ(framesSent("pw-stall"), 15);
  EXPECT_LE(framesSeen(), 15);
  EXPECT_EQ(framesSeen(), atFirstRestart);
}

TEST_F(PipeWireCapture, ACameraWhoseFormatsCannotBeUsedGetsOneClearLine) {
  producer({"--name", "pw-gray", "--description", "Cámara Gris", "--format", "GRAY8"});
  ASSERT_TRUE(waitFor([&] { return listed("pw-gray"); }, 20));
  manager_->start("pw-gray");
  const std::string line = "tavelin: cámara · Cámara Gris · ningún formato de la cámara se puede usar";
  EXPECT_TRUE(waitFor([&] { return rec_.hasLine(line); }, 20));
  // Once: no restarts that would only fail again, no watchdog either.
  base::mainQueue().runFor(5);
  EXPECT_EQ(rec_.linesWith("Cámara Gris ·").size(), 1u);
  EXPECT_TRUE(rec_.linesWith("reinicio").empty());
  EXPECT_EQ(framesSeen(), 0);
  std::lock_guard l(rec_.mutex);
  EXPECT_EQ(rec_.blanks, 1);
}

TEST_F(PipeWireCapture, TheMonitorOfANullSinkFeedsOnAudio) {
  ASSERT_TRUE(nullSinkAsDefaultSource("tavelin-mic"));
  std::atomic<int> resumed{0};
  manager_->enableAudio([&] { ++resumed; });
  manager_->enableAudio([&] { ++resumed; });
  ASSERT_TRUE(waitFor([&] { return resumed == 2; }, 20));
  ASSERT_TRUE(waitFor([&] { std::lock_guard l(rec_.mutex); return rec_.audioSamples >= 4800; }, 20));
  std::lock_guard l(rec_.mutex);
  for (auto& t : rec_.audioThreads) EXPECT_EQ(t, "tavelin.capture");
}

TEST_F(PipeWireCapture, AProducerPausedAndResumedDeliversAgain) {
  pid_t p = producer({"--name", "pw-pause", "--description", "Cámara Pausa"});
  ASSERT_TRUE(waitFor([&] { return listed("pw-pause"); }, 20));
  manager_->start("pw-pause");
  ASSERT_TRUE(waitFor([&] { return framesSeen() >= 5; }, 20));
  ::kill(p, SIGSTOP);
  // Stopped long enough for the watchdog to restart the session while nothing answers.
  ASSERT_TRUE(waitFor([&] { return rec_.hasLine("tavelin: sin fotogramas de cámara desde hace "); }, 40));
  base::mainQueue().runFor(3);
  const int before = framesSeen();
  ::kill(p, SIGCONT);
  EXPECT_TRUE(waitFor([&] { return framesSeen() > before + 5; }, 30)) << framesSeen() - before << " frames after resuming";
  EXPECT_TRUE(rec_.hasLine("tavelin: hueco de "));
  EXPECT_TRUE(rec_.linesWith("ningún formato").empty());
  EXPECT_TRUE(rec_.linesWith("ya no está").empty());
}

namespace {
// Tests that restart the daemons: a session of their own.
class PipeWireCaptureRestarts : public PipeWireCapture {};
}  // namespace

TEST_F(PipeWireCaptureRestarts, AMicrophoneCutOffIsSaidAndEnablingSoundAgainOpensItAgain) {
  ASSERT_TRUE(nullSinkAsDefaultSource("tavelin-mic"));
  std::atomic<int> resumed{0};
  manager_->enableAudio([&] { ++resumed; });
  ASSERT_TRUE(waitFor([&] { std::lock_guard l(rec_.mutex); return rec_.audioSamples >= 4800; }, 20));
  session_->stopPulse();
  const std::string cut = "tavelin: micrófono · se perdió la entrada de sonido · ";
  ASSERT_TRUE(waitFor([&] { return rec_.hasLine(cut); }, 20));
  std::string error;
  ASSERT_TRUE(session_->startPulse(error)) << error;
  ASSERT_TRUE(nullSinkAsDefaultSource("tavelin-mic"));
  {
    std::lock_guard l(rec_.mutex);
    rec_.audioSamples = 0;
  }
  manager_->enableAudio([&] { ++resumed; });
  ASSERT_TRUE(waitFor([&] { return resumed == 2; }, 20));
  EXPECT_TRUE(waitFor([&] { std::lock_guard l(rec_.mutex); return rec_.audioSamples >= 4800; }, 20));
  EXPECT_EQ(rec_.linesWith(cut).size(), 1u);
}

TEST_F(PipeWireCaptureRestarts, ADaemonRestartFindsTheCamerasAgainAndTheCameraIsStartedAnew) {
  // As the application model does: the saved camera that comes back is started again.
  manager_->onDeviceConnected = [this](CameraDevice d) {
    {
      std::lock_guard l(rec_.mutex);
      rec_.connected.push_back(d.uniqueID);
    }
    if (d.uniqueID == "pw-restart") manager_->start(d.uniqueID);
  };
  producer({"--name", "pw-restart", "--description", "Cámara Reinicio"});
  ASSERT_TRUE(waitFor([&] { return listed("pw-restart"); }, 20));
  manager_->start("pw-restart");
  ASSERT_TRUE(waitFor([&] { return framesSeen() >= 3; }, 20));
  {
    std::lock_guard l(rec_.mutex);
    rec_.connected.clear();
  }
  std::string error;
  ASSERT_TRUE(session_->restartPipeWire(error)) << error;
  ASSERT_TRUE(waitFor([&] { return rec_.hasLine("tavelin: pipewire · conexión perdida"); }, 20));
  EXPECT_TRUE(waitFor([&] { std::lock_guard l(rec_.mutex); return !rec_.lost.empty(); }, 20));
  EXPECT_TRUE(rec_.hasLine("tavelin: cámara desconectada · Cámara Reinicio"));
  // The camera's node comes back with the new daemon, as its session manager makes it again.
  producer({"--name", "pw-restart", "--description", "Cámara Reinicio"});
  ASSERT_TRUE(waitFor([&] { return rec_.hasLine("tavelin: pipewire · conexión recuperada"); }, 30));
  ASSERT_TRUE(waitFor([&] {
    std::lock_guard l(rec_.mutex);
    return std::find(rec_.connected.begin(), rec_.connected.end(), "pw-restart") != rec_.connected.end();
  }, 30));
  const int before = framesSeen();
  EXPECT_TRUE(waitFor([&] { return framesSeen() > before + 5; }, 30));
  EXPECT_TRUE(listed("pw-restart"));
  if (HasFailure()) {  // what the manager said, to tell why
    std::lock_guard l(rec_.mutex);
    for (auto& line : rec_.lines) std::fprintf(stderr, "LINE %s\n", line.c_str());
  }
}
