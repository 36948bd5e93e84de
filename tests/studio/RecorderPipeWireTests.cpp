// A recording as the app makes one, on the real clock: frames of the test video from the frame
// holder and the microphone of a private PipeWire session (a null sink's monitor through
// pipewire-pulse), read back by FFmpeg's own demuxer.
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <stop_token>
#include <thread>

#include "platform/base/Runtime.h"
#include "platform/devices/Microphone.h"
#include "render/FrameBox.h"
#include "studio/Recorder.h"
#include "tests/devices/support/PipeWireSession.h"
#include "tests/support/MovieProbe.h"
#include "tests/support/TestClips.h"

namespace tavelin::testing {
namespace {

namespace fs = std::filesystem;

TEST(RecorderLive, SoundFromTheMicrophoneAndFramesOfTheTestVideoStartTogether) {
  if (const std::string missing = PipeWireSession::missingProgram(); !missing.empty())
    GTEST_SKIP() << missing << " is not installed";
  PipeWireSession session;
  std::string error;
  ASSERT_TRUE(session.start(error)) << error;
  ASSERT_TRUE(waitFor([&] {
    return session.run({"pactl", "load-module", "module-null-sink", "sink_name=tavelin-rec"}) == 0 &&
           session.run({"pactl", "set-default-source", "tavelin-rec.monitor"}) == 0;
  }, 20));

  const fs::path dir = fs::path(TAVELIN_TEST_OUTPUT) / "studio" / "recorder-live";
  fs::create_directories(dir);
  const fs::path clip = test::testClip(dir, "clip.mov", {.width = 160, .height = 120, .frames = 90});
  FrameBox box;
  box.setUseTest(true);
  std::jthread video([&](std::stop_token stop) { box.runTestVideo(clip, stop); });
  ASSERT_TRUE(waitFor([&] { return box.testFrame().has_value(); }, 10));

  const fs::path path = dir / "live.mov";
  fs::remove(path);
  Recorder recorder;
  ASSERT_TRUE(recorder.start(path, true, 160, 120, error)) << error;
  auto mic = devices::makePulseMicrophone();
  ASSERT_TRUE(mic->open([&](media::AudioBuffer b) { recorder.appendAudio(b); }, nullptr, error)) << error;
  // Two seconds of frames at 30 a second, as the preview hands them over.
  const double t0 = base::mediaTime();
  for (int i = 0; i < 60; ++i) {
    std::this_thread::sleep_until(std::chrono::steady_clock::now() +
                                  std::chrono::duration<double>(std::max(0.0, t0 + i / 30.0 - base::mediaTime())));
    recorder.append(box.renderWithCrossfade(), true);
  }
  std::this_thread::sleep_for(std::chrono::milliseconds(100));
  mic->close();
  ASSERT_TRUE(recorder.finish(error)) << error;

  const auto movie = test::probeMovie(path);
  ASSERT_TRUE(movie.opened) << movie.error;
  const auto* v = movie.track("video");
  const auto* a = movie.track("audio");
  ASSERT_TRUE(v && a);
  EXPECT_GE(v->decodedFrames, 55);
  EXPECT_GT(a->decodedSamples, 44100);
  EXPECT_NEAR(a->startTime, v->startTime, 0.05);
  EXPECT_NEAR(a->end(), v->end(), 0.25);
}

}  // namespace
}  // namespace tavelin::testing
