// Movie reading: clips written here through libavformat come back upright, in order, with their
// stamps; files without readable video give no reader or no frame.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <string>

extern "C" {
#include <libavutil/display.h>
}

#include "platform/media/VideoFileReader.h"
#include "tests/support/TestClips.h"

namespace tavelin::media {
namespace {

using test::ClipSpec;

// Creating a folder that already exists is no error here, so each test can call this first, in
// whatever order the tests run.
std::filesystem::path clipDir() {
  auto dir = std::filesystem::path(TAVELIN_TEST_OUTPUT) / "media" / "clips";
  std::filesystem::create_directories(dir);
  return dir;
}

std::filesystem::path clip(const std::string& name, const ClipSpec& spec) { return test::testClip(clipDir(), name, spec); }

// BGRA at (x, y), top row 0, as RGB.
std::array<int, 3> rgbAt(const VideoFileFrame& f, int x, int y) {
  // Rows are stepped by rowBytes rather than width * 4, since a row may carry padding after its
  // pixels.
  const auto* p = static_cast<const uint8_t*>(f.frame.view.data) + y * f.frame.view.rowBytes + x * 4;
  return {p[2], p[1], p[0]};
}

// Each channel may differ by 14 levels out of 255, so a wanted 200 accepts 186 to 214: close
// enough to tell the quadrants apart without asking for exact colours.
void expectNear(std::array<int, 3> got, std::array<int, 3> want, const std::string& where) {
  for (int c = 0; c < 3; ++c) EXPECT_NEAR(got[size_t(c)], want[size_t(c)], 14) << where << " channel " << c;
}

TEST(VideoFileReader, FramesComeUprightInOrderWithTheirStamps) {
  struct Case {
    const char* name;
    double rotation;  // of the display matrix, as av_display_rotation_set takes it
    int turns;        // clockwise quarter turns the reader applies
  };
  // Turns are counted clockwise modulo four, which is why -90 is expected as 3 and not as -1.
  const Case cases[] = {{"plain.mov", 0, 0}, {"portrait.mov", 90, 1}, {"ccw.mov", -90, 3}, {"upside-down.mov", 180, 2}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ClipSpec spec{.width = 64, .height = 48, .frames = 6, .rotation = c.rotation};
    auto reader = VideoFileReader::open(clip(c.name, spec));
    ASSERT_TRUE(reader);
    EXPECT_EQ(reader->quarterTurns(), c.turns);
    int n = 0;
    while (auto f = reader->next()) {
      // An odd number of quarter turns swaps the sides: the 64×48 clip must come out as 48×64.
      const bool swapped = c.turns % 2;
      const int W = swapped ? spec.height : spec.width, H = swapped ? spec.width : spec.height;
      ASSERT_EQ(f->frame.view.width, W);
      ASSERT_EQ(f->frame.view.height, H);
      EXPECT_EQ(f->frame.view.format, gfx::PixelFormat::BGRA8);
      EXPECT_NEAR(f->pts, n / spec.fps, 1e-3);
      // Each quadrant's centre, carried to where the turns put it.
      for (auto [sx, sy] : {std::pair{16, 12}, {48, 12}, {16, 36}, {48, 36}}) {
        // The source point is turned by hand to find where it should be shown. In the 64×48 clip
        // (16, 12) goes to (35, 16) after one clockwise turn, 48 - 1 - 12 = 35, and to (12, 47)
        // after three.
        int dx = sx, dy = sy;
        if (c.turns == 1) dx = spec.height - 1 - sy, dy = sx;
        if (c.turns == 2) dx = spec.width - 1 - sx, dy = spec.height - 1 - sy;
        if (c.turns == 3) dx = sy, dy = spec.width - 1 - sx;
        expectNear(rgbAt(*f, dx, dy), test::clipColorAt(spec, n, sx, sy),
                   "frame " + std::to_string(n) + " at " + std::to_string(sx) + "," + std::to_string(sy));
      }
      ++n;
    }
    // The loop also ends quietly if the reader stops early, so only this count shows that no frame
    // was lost.
    EXPECT_EQ(n, spec.frames);
    EXPECT_FALSE(reader->next());  // and stays at the end
  }
}

TEST(VideoFileReader, StampsJumpAsWritten) {
  // Frames 0 to 2 keep their stamps and those from frame 3 on are moved by three hours, so frame 3
  // is due at 0.1 + 10800 s.
  ClipSpec spec{.frames = 6, .jumpAt = 3, .jumpSeconds = 3 * 3600};
  auto reader = VideoFileReader::open(clip("jump.mov", spec));
  ASSERT_TRUE(reader);
  std::vector<double> pts;
  while (auto f = reader->next()) pts.push_back(f->pts);
  // Stops the test here if frames are missing, as the next checks index into the list.
  ASSERT_EQ(pts.size(), 6u);
  EXPECT_NEAR(pts[2], 2 / 30.0, 1e-3);
  EXPECT_NEAR(pts[3], 3 / 30.0 + 3 * 3600, 1e-3);
}

// Failure shows at two different stages: a damaged clip still gives a reader whose first next() is
// empty, while the others give no reader.
TEST(VideoFileReader, FilesWithoutReadableVideo) {
  // Opens, but has no frame to give.
  auto empty = VideoFileReader::open(clip("damaged.mov", ClipSpec{.damaged = true}));
  ASSERT_TRUE(empty);
  EXPECT_FALSE(empty->next());
  // Does not open.
  auto garbage = clipDir() / "garbage.mov";
  test::writeNotAMovie(garbage);
  EXPECT_FALSE(VideoFileReader::open(garbage));
  EXPECT_FALSE(VideoFileReader::open(clipDir() / "missing.mov"));
  EXPECT_FALSE(VideoFileReader::open(clipDir()));
}

TEST(VideoFileReader, DisplayMatrixOrientation) {
  struct Case {
    double angle;  // as av_display_rotation_set takes it
    bool hflip;
    int turns;
    bool mirrored;
  };
  // Angles snap to the nearest quarter, so 89.6 counts as 90, and 180 and -180 agree. In the last
  // case, three turns followed by a mirror equal a mirror followed by one turn: the result is 1
  // turn, with the mirror understood to come first.
  for (Case c : {Case{0, false, 0, false}, Case{90, false, 1, false}, Case{-90, false, 3, false},
                 Case{180, false, 2, false}, Case{-180, false, 2, false}, Case{89.6, false, 1, false},
                 Case{0, true, 0, true}, Case{-90, true, 1, true}}) {
    int32_t m[9];
    av_display_rotation_set(m, c.angle);
    // The flip has to follow the rotation, because av_display_rotation_set overwrites the whole
    // matrix.
    if (c.hflip) av_display_matrix_flip(m, 1, 0);
    const DisplayOrientation o = displayOrientation(m);
    EXPECT_EQ(o.quarterTurns, c.turns) << c.angle << " " << c.hflip;
    EXPECT_EQ(o.mirrored, c.mirrored) << c.angle << " " << c.hflip;
  }
}

}  // namespace
}  // namespace tavelin::media
