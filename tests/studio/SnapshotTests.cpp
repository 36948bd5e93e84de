// The snapshot mode without a window: its arguments, file names, the still of the stage, and the
// run's steps and console lines on a hand-moved clock with a stage that records what it writes.
#include <gtest/gtest.h>

#include "platform/gfx/Context.h"
#include "render/PreviewRenderer.h"
#include "studio/Snapshot.h"
#include "tests/studio/support/StudioRig.h"

namespace tavelin::testing {
namespace {

LaunchArguments argsOf(std::vector<std::string> list) {
  list.insert(list.begin(), "tavelin");
  return LaunchArguments(std::move(list));
}

TEST(SnapshotArguments, ReadersTakeTheValueAfterTheFirstFlagElseTheirDefault) {
  EXPECT_EQ(snapshotDirectoryArgument(argsOf({"-snapshot"})), std::nullopt);  // no value: no mode
  EXPECT_EQ(snapshotDirectoryArgument(argsOf({"-snapshot", "out", "-snapshot", "b"})), "out");
  EXPECT_EQ(snapshotLooksArgument(argsOf({})), std::vector<std::string>{"natural"});
  EXPECT_EQ(snapshotLooksArgument(argsOf({"-snapshotLooks", "a, B,,c"})),
            (std::vector<std::string>{"a", " B", "", "c"}));
  EXPECT_EQ(snapshotGroupArgument(argsOf({"-snapshotGroup", "encuadre"})), ParamGroup::encuadre);
  EXPECT_EQ(snapshotGroupArgument(argsOf({"-snapshotGroup", "Luz"})), std::nullopt);
  EXPECT_EQ(snapshotPrefixArgument(argsOf({})), "mac");
  EXPECT_EQ(snapshotPrefixArgument(argsOf({"-snapshotPrefix", "x y"})), "x y");
  EXPECT_EQ(snapshotFolder("tmp"), std::filesystem::temp_directory_path());
}

TEST(SnapshotArguments, FileNamesStayInTheFolderAndNeverShareAFile) {
  struct Case {
    std::string prefix;
    std::vector<std::string> looks;
    std::vector<std::string> files;
  };
  const Case cases[] = {
      {"mac", {"A/B C"}, {"mac-A-B-C.png"}},
      {"mac", {"natural", " B"}, {"mac-natural.png", "mac--B.png"}},
      // A prefix or a name with "/" or ".." cannot reach another folder.
      {"../up", {"../../etc/x"}, {"..-up-..-..-etc-x.png"}},
      {"/abs", {"n"}, {"-abs-n.png"}},
      // Names that dash to the same text get a number; a later real "A-B-2" is not overwritten.
      {"mac", {"A/B", "A B", "A-B", "A-B-2"}, {"mac-A-B.png", "mac-A-B-2.png", "mac-A-B-3.png", "mac-A-B-2-2.png"}},
      {"mac", {"natural", "natural"}, {"mac-natural.png", "mac-natural-2.png"}},
  };
  for (const Case& c : cases) {
    SnapshotNames names(c.prefix);
    std::vector<std::string> files;
    for (const std::string& look : c.looks) files.push_back(names.next(look));
    EXPECT_EQ(files, c.files) << c.prefix;
    for (const std::string& f : files) EXPECT_EQ(f.find('/'), std::string::npos);
  }
}

class SnapshotTest : public StudioTest {
 protected:
  struct Written {
    std::filesystem::path path;
    bool panel;
    ParamGroup group;
    double at;
  };

  // The run on a stage that writes nothing but remembers each request; a path that contains
  // "unwritable" fails as a full disk would.
  void run(std::vector<std::string> arguments) {
    arguments.insert(arguments.begin(), {"-snapshot", "/out"});
    Studio& s = start(arguments);
    SnapshotStage stage;
    stage.boot = [this, &s] {
      ++boots;
      s.boot();
    };
    stage.startVirtualCamera = [this] { ++vcamStarts; };
    stage.write = [this, &s](const std::filesystem::path& path, bool panel, ParamGroup group)
        -> std::optional<std::string> {
      written.push_back({path, panel, group, clock->now - startedAt});
      stills.push_back(s.snapFrame());
      looks.push_back(s.look().name);
      chromes.push_back(s.box().chrome());
      if (path.string().find("unwritable") != std::string::npos) return "No space left on device";
      return std::nullopt;
    };
    stage.quit = [this](int status) {
      exitStatus = status;
      quitAt = clock->now - startedAt;
    };
    lines.clear();
    startedAt = clock->now;
    runSnapshotMode(s, "/out", std::move(stage));
    for (int i = 0; i < 200 && !exitStatus; ++i) advance(0.1);
  }

  std::vector<Written> written;
  std::vector<OptionalPicture> stills;
  std::vector<std::string> looks;
  std::vector<Chrome> chromes;
  int boots = 0, vcamStarts = 0;
  std::optional<int> exitStatus;
  double startedAt = 0, quitAt = 0;  // seconds of the clock; written[].at counts from the start
};

TEST_F(SnapshotTest, EachLookIsSelectedSettledStilledAndAnnouncedAfterItsWrite) {
  run({"-snapshotLooks", "natural,b/n grano", "-snapshotPrefix", "p"});
  ASSERT_EQ(written.size(), 2u);
  EXPECT_EQ(lines, (std::vector<std::string>{"snap /out/p-natural.png", "snap /out/p-b-n-grano.png"}));
  EXPECT_EQ(looks, (std::vector<std::string>{"natural", "b/n grano"}));
  // 2 s first, then 2.4 s a look; the program ends after the last.
  EXPECT_NEAR(written[0].at, 2 + 2.4, 0.11);
  EXPECT_NEAR(written[1].at, 2 + 4.8, 0.11);
  EXPECT_NEAR(quitAt, written[1].at, 0.01);
  EXPECT_EQ(exitStatus, 0);
  EXPECT_EQ(boots, 0);
  EXPECT_EQ(vcamStarts, 1);
  for (size_t i = 0; i < 2; ++i) {
    ASSERT_TRUE(stills[i]);
    EXPECT_EQ(stills[i]->extent(), (gfx::Rect{0, 0, 2800, 1720}));
    EXPECT_EQ(chromes[i], snapshotChrome(false));
    EXPECT_FALSE(written[i].panel);
    EXPECT_EQ(written[i].group, ParamGroup::luz);  // neither look has layers
  }
}

TEST_F(SnapshotTest, UnknownLookIsReportedAndWritesNoFileUnderItsName) {
  run({"-snapshotLooks", "nope,natural"});
  ASSERT_EQ(written.size(), 1u);
  EXPECT_EQ(lines, (std::vector<std::string>{"tavelin: snapshot: no look named \"nope\"", "snap /out/mac-natural.png"}));
  EXPECT_EQ(exitStatus, 1);
}

TEST_F(SnapshotTest, FailedWriteIsReportedInsteadOfAnnouncedAndEndsWithAFailure) {
  run({"-snapshotLooks", "natural,vívido", "-snapshotPrefix", "unwritable"});
  EXPECT_EQ(lines, (std::vector<std::string>{
                       "tavelin: snapshot: cannot write /out/unwritable-natural.png: No space left on device",
                       "tavelin: snapshot: cannot write /out/unwritable-vívido.png: No space left on device"}));
  EXPECT_EQ(exitStatus, 1);
}

TEST_F(SnapshotTest, PanelGroupLiveAndDeniedArguments) {
  cameraAuth = CameraAuth::authorized;
  run({"-snapshotPanel", "-snapshotGroup", "color", "-snapshotLive", "-snapshotAuth", "denied"});
  ASSERT_EQ(written.size(), 1u);
  EXPECT_TRUE(written[0].panel);
  EXPECT_EQ(written[0].group, ParamGroup::color);
  EXPECT_EQ(chromes[0], snapshotChrome(true));
  EXPECT_EQ(chromes[0].stageTrailing, 340);
  EXPECT_NEAR(written[0].at, 4 + 2.4, 0.11);
  EXPECT_EQ(boots, 1);
  // The system allows the camera, yet the boot and a later reading keep the scripted refusal.
  EXPECT_EQ(studio->cameraAuth(), CameraAuth::denied);
  studio->refreshCameraAuth();
  advance(1);
  EXPECT_EQ(studio->cameraAuth(), CameraAuth::denied);
  EXPECT_FALSE(studio->cameraActive());
}

TEST_F(SnapshotTest, EmptyLookNameIsAnUnknownLook) {
  // "-snapshotLooks" with an empty value names one look, the empty name, which no look has.
  run({"-snapshotLooks", ""});
  EXPECT_TRUE(written.empty());
  EXPECT_EQ(exitStatus, 1);
}

// The still is composed as the main preview composes a frame: a quarter turn of -1 is the same
// odd turn as 3, so the picture sits in the stage above the controls, without bands.
TEST_F(SnapshotTest, StillUsesThePreviewsQuarterTurnRule) {
  Studio& s = start({"-snapshot", "/out"});
  s.box().setChrome(snapshotChrome(false));
  auto pixelsFor = [&](int64_t quarter) {
    Framing f = Framing::identity();
    f.quarter = quarter;
    s.setFraming(f);
    s.renderSnapshotFrame(kSnapshotWidth, kSnapshotHeight, kSnapshotScale);
    EXPECT_TRUE(s.snapFrame());
    return gfx::Context::shared().renderToBytes(*s.snapFrame(), {0, 0, 2800, 1720}, gfx::PixelFormat::RGBA8);
  };
  const auto minusOne = pixelsFor(-1), three = pixelsFor(3), zero = pixelsFor(0);
  ASSERT_TRUE(minusOne && three && zero);
  EXPECT_EQ(*minusOne, *three);
  // Fitted into the stage: the bottom 2 × 162 pixel rows are black; the filling picture is not.
  auto bottomRow = [](const std::vector<uint8_t>& p) { return std::vector<uint8_t>(p.end() - 2800 * 4, p.end()); };
  for (size_t i = 0; i < 2800 * 4; i += 4) ASSERT_EQ(bottomRow(*three)[i], 0) << i;
  EXPECT_GT(int(bottomRow(*zero)[1400 * 4]), 0);
}

}  // namespace
}  // namespace tavelin::testing
