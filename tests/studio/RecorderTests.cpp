// The movie recorder: its even sizes, the fill of pictures of another shape, the frames and sound
// it keeps and drops, and its movies read back by FFmpeg's own demuxer and decoders.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <thread>

#include "platform/gfx/Context.h"
#include "render/PreviewRenderer.h"
#include "studio/Recorder.h"
#include "tests/support/MovieProbe.h"

namespace tavelin {
namespace {

namespace fs = std::filesystem;

fs::path moviePath(const std::string& name) {
  const fs::path dir = fs::path(TAVELIN_TEST_OUTPUT) / "studio" / "recorder";
  fs::create_directories(dir);
  fs::remove(dir / name);
  return dir / name;
}

// A recorder on a clock the test moves.
struct ClockedRecorder {
  double now = 500;
  Recorder recorder{Recorder::Services{[this] { return now; }, nullptr, {}}};
};

gfx::Image solid(double r, double g, double b, gfx::Rect extent) {
  return gfx::Image::color({r, g, b, 1}).cropped(extent);
}

TEST(Recorder, MakesSizesWholeAndEven) {
  const struct {
    double in;
    int out;
  } cases[] = {{1279.6, 1278}, {720.4, 720}, {1281, 1280}, {1920, 1920}, {3.99, 2}, {2, 2}};
  for (const auto& c : cases) EXPECT_EQ(Recorder::evenSize(c.in), c.out) << c.in;
}

TEST(Recorder, FillsAPictureOfAnotherShapeByCoveringAndCroppingTheMiddle) {
  // 40×10 with its middle half green and its outer quarters red, at an offset origin: filled
  // into 20×20 it is scaled by 2 and cropped to the green middle.
  const gfx::Image wide = solid(1, 0, 0, {5, 3, 10, 10})
                              .composited(solid(0, 1, 0, {15, 3, 20, 10}))
                              .composited(solid(1, 0, 0, {35, 3, 10, 10}));
  const gfx::Image filled = fillToSize(wide, 20, 20);
  EXPECT_EQ(filled.extent(), (gfx::Rect{0, 0, 20, 20}));
  auto px = gfx::Context::shared().renderToBytes(filled, {0, 0, 20, 20}, gfx::PixelFormat::RGBA8);
  ASSERT_TRUE(px);
  for (int i : {0, 19, 20 * 19, 20 * 20 - 1, 20 * 10 + 10}) {
    EXPECT_LT((*px)[size_t(i) * 4 + 0], 8) << i;   // no red reaches the frame
    EXPECT_GT((*px)[size_t(i) * 4 + 1], 247) << i;
  }
  // A picture of the frame's own size and place is left as it is; one with no size too.
  const gfx::Image exact = solid(0, 0, 1, {0, 0, 20, 20});
  EXPECT_TRUE(fillToSize(exact, 20, 20).sameRecipe(exact));
  EXPECT_TRUE(fillToSize(gfx::Image(), 20, 20).isEmpty());
}

TEST(Recorder, WritesEveryFrameAtTheTimeItWasAppended) {
  ClockedRecorder r;
  const fs::path path = moviePath("frames.mov");
  std::string error;
  // An odd, fractional request becomes the even size below it.
  ASSERT_TRUE(r.recorder.start(path, false, 161.7, 91.2, error)) << error;
  EXPECT_TRUE(r.recorder.hasWriter());
  EXPECT_FALSE(r.recorder.start(moviePath("second.mov"), false, 160, 90, error));
  EXPECT_FALSE(fs::exists(moviePath("second.mov")));
  EXPECT_EQ(r.recorder.lastAppend(), 0);
  // Thirty frames of another shape at 30 a second, then a 0.5 s pause, then ten more.
  for (int i = 0; i < 40; ++i) {
    while (r.recorder.stats().framesTaken - r.recorder.stats().framesEncoded >= 5) std::this_thread::yield();
    r.now = 500 + i / 30.0 + (i >= 30 ? 0.5 : 0);
    r.recorder.append(solid(i / 40.0, 0.5, 0.2, {0, 0, 64, 64}), i % 2 == 0);
  }
  EXPECT_DOUBLE_EQ(r.recorder.lastAppend(), 500 + 38 / 30.0 + 0.5);  // the last preview frame
  const std::optional<fs::path> done = r.recorder.finish(error);
  ASSERT_TRUE(done) << error;
  EXPECT_EQ(*done, path);
  EXPECT_FALSE(r.recorder.hasWriter());
  EXPECT_EQ(r.recorder.stats().framesDropped, 0);

  const auto movie = test::probeMovie(path);
  ASSERT_TRUE(movie.opened) << movie.error;
  EXPECT_EQ(movie.count("audio"), 0);
  const auto* v = movie.track("video");
  ASSERT_TRUE(v);
  EXPECT_EQ(v->tag, "hvc1");
  EXPECT_EQ(v->width, 160);
  EXPECT_EQ(v->height, 90);
  EXPECT_EQ(v->decodedFrames, 40);
  EXPECT_NEAR(v->end(), 40 / 30.0 + 0.5, 1 / 30.0);
}

TEST(Recorder, KeepsSoundOnlyOnceTheFirstFrameStartedTheMovie) {
  ClockedRecorder r;
  const fs::path path = moviePath("sound.mov");
  std::string error;
  ASSERT_TRUE(r.recorder.start(path, true, 64, 36, error)) << error;
  ASSERT_TRUE(r.recorder.hasAudio());
  auto buffer = [](double at) {
    media::AudioBuffer b;
    b.sampleRate = 48000;
    b.captureTime = at;
    b.samples.assign(960, 0.1f);
    return b;
  };
  // Sound from before any frame is dropped, not held for later.
  for (int i = 0; i < 50; ++i) r.recorder.appendAudio(buffer(499 + i * 0.02));
  EXPECT_FALSE(r.recorder.started());
  for (int i = 0; i < 30; ++i) {
    r.now = 500 + i / 30.0;
    r.recorder.append(solid(0.3, 0.3, 0.3, {0, 0, 64, 36}), true);
    r.recorder.appendAudio(buffer(r.now));
  }
  EXPECT_TRUE(r.recorder.started());
  ASSERT_TRUE(r.recorder.finish(error)) << error;
  const auto movie = test::probeMovie(path);
  const auto* a = movie.track("audio");
  const auto* v = movie.track("video");
  ASSERT_TRUE(a && v);
  EXPECT_NEAR(a->startTime, v->startTime, 1024.0 / 44100 + 1e-6);
  EXPECT_NEAR(double(a->decodedSamples) / 44100, 1.0, 0.1);  // a second of sound, none of the early one
}

TEST(Recorder, FinishWithoutARecordingGivesNothingAndLaterFramesAreDropped) {
  ClockedRecorder r;
  std::string error;
  EXPECT_FALSE(r.recorder.finish(error));
  r.recorder.append(solid(1, 1, 1, {0, 0, 8, 8}), true);  // idle: dropped
  EXPECT_EQ(r.recorder.lastAppend(), 0);
  // A movie that could not be opened leaves the recorder idle.
  EXPECT_FALSE(r.recorder.start(moviePath("none") / "in-a-missing-folder.mov", false, 64, 36, error));
  EXPECT_FALSE(error.empty());
  EXPECT_FALSE(r.recorder.hasWriter());
}

}  // namespace
}  // namespace tavelin
