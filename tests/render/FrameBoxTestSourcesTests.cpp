// The test sources: the test photo from "-testImage" or the bundle, and the looping test video
// on clips written here through libavformat.
#include <gtest/gtest.h>

#include <atomic>
#include <filesystem>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "platform/base/Resources.h"
#include "platform/base/Runtime.h"
#include "platform/gfx/Context.h"
#include "render/FrameBox.h"
#include "render/TestSources.h"
#include "tests/render/GradeSupport.h"
#include "tests/support/TestClips.h"

namespace tavelin {
namespace {

using gfx::Image;
using test::ClipSpec;

// Checks how the still test picture is chosen from the arguments, how clip stamps become waits,
// and how a clip loops. The inputs are made on the spot in one output directory: a JPEG with a
// hand-built EXIF block and clips from test::testClip. Tests that go through play() use a clock
// that moves when the playback sleeps, so hours of clip time cost nothing and the requested sleeps
// can be compared. The last test runs a FrameBox on a thread of its own and polls it in real time.
std::filesystem::path outDir() {
  auto dir = std::filesystem::path(TAVELIN_TEST_OUTPUT) / "render" / "test-sources";
  std::filesystem::create_directories(dir);
  return dir;
}

std::filesystem::path clip(const std::string& name, const ClipSpec& spec) { return test::testClip(outDir(), name, spec); }

// x and yTop count from the picture's top left, while the renderer's y grows upwards, hence the
// flip: in a picture 48 high at the origin, yTop 40 reads the row at y = 48 − 40 − 1 = 7. A failed
// render gives −1, which no byte can be.
std::array<int, 4> rgbaAt(const Image& img, double x, double yTop) {
  const gfx::Rect e = img.extent();
  auto px = gfx::Context::shared().renderToBytes(img, {e.x + x, e.maxY() - yTop - 1, 1, 1}, gfx::PixelFormat::RGBA8);
  if (!px) return {-1, -1, -1, -1};
  return {(*px)[0], (*px)[1], (*px)[2], (*px)[3]};
}

// A JPEG of w × h tagged "rotate 90° clockwise" (EXIF orientation 6).
std::filesystem::path orientedJpeg(int w, int h) {
  const Image img = Image::color({0.5, 0.1, 0.1, 1}).cropped({0, 0, double(w), double(h)});
  auto bytes = gfx::Context::shared().encodeJPEG(img, {0, 0, double(w), double(h)}, 90);
  EXPECT_TRUE(bytes);
  std::vector<uint8_t> app1 = {0xFF, 0xE1, 0, 0, 'E', 'x', 'i', 'f', 0, 0, 'M', 'M', 0, 42, 0, 0, 0, 8,
                               0, 1, 0x01, 0x12, 0, 3, 0, 0, 0, 1, 0, 6, 0, 0, 0, 0, 0, 0};
  // A JPEG segment's length counts its own two bytes but not the two marker bytes before them. The
  // array has 36 bytes, so 34 is stored, which fits in the low byte; the high byte stays 0.
  app1[3] = uint8_t(app1.size() - 2);
  // The first two bytes mark the start of a JPEG and must stay in front, so the tag is put in
  // right after them and the encoder's remaining bytes follow unchanged.
  std::vector<uint8_t> tagged(bytes->begin(), bytes->begin() + 2);
  tagged.insert(tagged.end(), app1.begin(), app1.end());
  tagged.insert(tagged.end(), bytes->begin() + 2, bytes->end());
  auto path = outDir() / "oriented.jpg";
  std::ofstream(path, std::ios::binary).write(reinterpret_cast<const char*>(tagged.data()), std::streamsize(tagged.size()));
  return path;
}

// The photo from the bundle is for a missing value only. A path that was given but cannot be read
// leads to the grey picture, and a later readable "-testImage" does not rescue it.
TEST(TestPattern, ArgumentsBundlePhotoAndGreyFallback) {
  auto bundlePath = base::resourcePath("demo.jpg");
  ASSERT_TRUE(bundlePath) << "demo.jpg is not among the bundle resources";
  auto photo = Image::fromFile(*bundlePath);
  ASSERT_TRUE(photo);
  EXPECT_EQ(photo->extent(), (gfx::Rect{0, 0, 1920, 1080}));
  const std::string turned = orientedJpeg(40, 24).string();
  const std::string missing = (outDir() / "missing.jpg").string();

  enum class Want { bundle, grey, oriented };
  struct Case {
    std::vector<std::string> args;
    Want want;
  };
  const Case cases[] = {
      {{"tavelin"}, Want::bundle},
      {{"tavelin", "-testImage"}, Want::bundle},  // the last argument: no value
      {{"tavelin", "-testImage", missing}, Want::grey},
      {{"tavelin", "-testImage", turned}, Want::oriented},
      {{"tavelin", "-testImage", turned, "-testImage", missing}, Want::oriented},  // the first wins
      {{"tavelin", "-testImage", missing, "-testImage", turned}, Want::grey},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.args.back());
    const Image p = loadTestPattern(c.args);
    switch (c.want) {
      case Want::bundle:
        EXPECT_EQ(p.extent(), photo->extent());
        EXPECT_EQ(testing::maxDifference(testing::pixels(p), testing::pixels(*photo)), 0);
        break;
      case Want::grey: {
        EXPECT_EQ(p.extent(), (gfx::Rect{0, 0, 1920, 1080}));
        auto px = rgbaAt(p, 100, 100);
        // The grey is 0.2 of full scale, 0.2 × 255 = 51, and opaque.
        EXPECT_EQ(px, (std::array<int, 4>{51, 51, 51, 255}));
        break;
      }
      case Want::oriented:
        // The file is stored 40 × 24; honouring the tag swaps the sides. Unequal sides are needed
        // for the extent to show the turn.
        EXPECT_EQ(p.extent(), (gfx::Rect{0, 0, 24, 40}));
        break;
    }
  }
}

// The wait is the frame's due time minus now, with the first frame due at the restart time. In
// "steady", stamp 5.2 is due at 100.2, so at 100.05 the wait is 0.15. A late frame gives a
// negative wait and leaves the schedule alone. A stamp that leaps too far, runs backwards or is
// NaN is due one previous step after the last frame: in "hours ahead" that is 100.04 + 0.04 =
// 100.08, and later stamps count from there.
TEST(TestVideoPacer, PacesByStampsAndRidesOverJumps) {
  struct Step {
    double pts, now, wait;
  };
  struct Case {
    const char* name;
    std::vector<Step> steps;
  };
  const Case cases[] = {
      {"steady", {{5, 100, 0}, {5.1, 100, 0.1}, {5.2, 100.05, 0.15}}},
      {"late frames are not dropped", {{0, 100, 0}, {0.1, 100.5, -0.4}, {0.2, 100.5, -0.3}}},
      {"hours ahead", {{0, 100, 0}, {0.04, 100, 0.04}, {3 * 3600.0, 100.04, 0.04}, {3 * 3600.0 + 0.04, 100.08, 0.04}}},
      {"back in time", {{10, 100, 0}, {10.05, 100, 0.05}, {2, 100.05, 0.05}, {2.05, 100.1, 0.05}}},
      {"a gap within the limit is kept", {{0, 100, 0}, {1.5, 100, 1.5}}},
      {"unstamped frames follow the last step", {{0, 100, 0}, {0.05, 100, 0.05}, {NAN, 100, 0.1}}},
  };
  for (const Case& c : cases) {
    // The pacer carries its schedule from frame to frame, so each case needs a new one.
    TestVideoPacer pacer;
    pacer.restart(100);
    for (const Step& s : c.steps) EXPECT_NEAR(pacer.wait(s.pts, s.now), s.wait, 1e-9) << c.name << " at pts " << s.pts;
  }
}

// What one play of a clip gave: frames, console lines, sleeps asked for.
struct Played {
  std::vector<Image> frames;
  std::vector<std::string> lines;
  std::vector<double> sleeps;
  // True when the playback ended by itself, without the stop being requested.
  bool returned = false;
};

// Plays the clip with a clock that the sleeps advance, until `enough` frames were stored (then
// stops it) or it returns by itself.
Played play(const std::filesystem::path& path, size_t enough) {
  Played out;
  std::mutex m;
  double now = 50;
  std::stop_source stop;
  TestVideoServices s;
  s.clock = [&] { return now; };
  // Moves the clock instead of blocking, so the next clock reading finds the frame exactly due.
  s.sleep = [&](double seconds, std::stop_token) {
    out.sleeps.push_back(seconds);
    now += seconds;
    return true;
  };
  s.console = [&](std::string_view line) { out.lines.emplace_back(line); };
  std::jthread thread([&] {
    playTestVideo(path, [&](Image frame) {
      std::lock_guard guard(m);
      out.frames.push_back(frame);
      if (out.frames.size() >= enough) stop.request_stop();
    }, s, stop.get_token());
  });
  // The sleeps and lines are written on the thread without the lock, so nothing in `out` may be
  // read before the join.
  thread.join();
  out.returned = !stop.stop_requested();
  return out;
}

TEST(TestVideo, LoopsAtItsOwnPaceWithUprightFramesAtTheOrigin) {
  struct Case {
    const char* name;
    ClipSpec spec;
    gfx::Rect extent;
  };
  const Case cases[] = {
      {"loop.mov", ClipSpec{.width = 64, .height = 48, .frames = 5}, {0, 0, 64, 48}},
      {"phone.mov", ClipSpec{.width = 64, .height = 48, .frames = 5, .rotation = 90}, {0, 0, 48, 64}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Twelve frames from a clip of five make passes of 5, 5 and 2, so the loop point is crossed
    // twice.
    const Played p = play(clip(c.name, c.spec), 12);
    ASSERT_EQ(p.frames.size(), 12u);
    EXPECT_FALSE(p.returned);
    EXPECT_TRUE(p.lines.empty());
    for (const Image& f : p.frames) ASSERT_EQ(f.extent(), c.extent);
    // Each pass starts again from the first frame: the grey square of frames 0, 1, ... 4, 0, 1.
    for (size_t i = 0; i < p.frames.size(); ++i) {
      const int level = test::clipFrameLevel(int(i % 5));
      // The bottom-right quadrant of the clip, carried by the turn for the phone clip.
      const bool turned = c.spec.rotation != 0;
      // A clockwise quarter turn carries the bottom right to the bottom left: in a clip 48 high,
      // (56, 40) lands at (48 − 1 − 40, 56) = (7, 56), next to the point read here.
      auto px = turned ? rgbaAt(p.frames[i], 8, 56) : rgbaAt(p.frames[i], 56, 40);
      EXPECT_NEAR(px[0], level, 14) << "frame " << i;
    }
    // Frames 1/30 s apart; the first frame of each pass is due at once.
    for (double s : p.sleeps) EXPECT_NEAR(s, 1 / 30.0, 2e-3);
    // Frames 0, 5 and 10 open a pass and ask for no sleep, which leaves nine.
    EXPECT_EQ(p.sleeps.size(), 12u - 3);
  }
}

TEST(TestVideo, JumpOfHoursDoesNotStallThePlayback) {
  // Fourteen frames are passes of 6, 6 and 2, so the jump is met in two of them.
  const Played p = play(clip("jump.mov", ClipSpec{.frames = 6, .jumpAt = 3, .jumpSeconds = 3 * 3600}), 14);
  ASSERT_EQ(p.frames.size(), 14u);
  for (double s : p.sleeps) EXPECT_LE(s, TestVideoPacer::kMaxGap);
}

// Files that cannot be played end the thread after one line; nothing is stored.
TEST(TestVideo, UnreadableFilesEndWithOneLine) {
  auto garbage = outDir() / "garbage.mov";
  test::writeNotAMovie(garbage);
  const std::filesystem::path paths[] = {clip("damaged.mov", ClipSpec{.damaged = true}), garbage, outDir() / "missing.mov"};
  for (const auto& path : paths) {
    SCOPED_TRACE(path.filename().string());
    // With `enough` at 1, a single stored frame would request the stop and make `returned` false.
    const Played p = play(path, 1);
    EXPECT_TRUE(p.returned);
    EXPECT_TRUE(p.frames.empty());
    ASSERT_EQ(p.lines.size(), 1u);
    EXPECT_EQ(p.lines[0], "tavelin: -testVideo no se puede leer " + path.string());
  }
}

// The frame holder's thread: its frames replace the photo, and the last one stays when it ends.
TEST(TestVideo, FrameBoxRendersTheLatestFrame) {
  std::vector<std::string> lines;
  FrameBox::Services s;
  s.testPattern = testing::gradeFixture();
  s.testVideo.console = [&](std::string_view line) { lines.emplace_back(line); };
  FrameBox box(std::move(s));
  const auto path = clip("box.mov", ClipSpec{.width = 48, .height = 64, .frames = 3});
  // Declared after the box, the path and the lines, so it is destroyed before them: if the
  // assertion below leaves early, the thread is stopped and joined while they still exist.
  std::jthread thread([&](std::stop_token stop) { box.runTestVideo(path, stop); });
  // The deadline turns a clip that never delivers a frame into a failure instead of a hang.
  const double start = base::mediaTime();
  while (!box.testFrame() && base::mediaTime() - start < 20) std::this_thread::sleep_for(std::chrono::milliseconds(5));
  ASSERT_TRUE(box.testFrame());
  thread.request_stop();
  // Joined before comparing, or a new frame could arrive between rendering the source and reading
  // the test frame.
  thread.join();
  EXPECT_EQ(box.renderFramedSource().extent(), (gfx::Rect{0, 0, 48, 64}));
  EXPECT_TRUE(box.renderFramedSource().sameRecipe(*box.testFrame()));
  EXPECT_TRUE(lines.empty());
}

}  // namespace
}  // namespace tavelin
