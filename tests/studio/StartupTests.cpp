// Start-up: the first values, the console lines in order, the steps the other concerns join,
// the restored settings, the picture source and the toast's timing.
#include "model/BuiltInLooks.h"
#include "model/LookCoding.h"

#include <QMetaProperty>
#include "tests/studio/support/StudioRig.h"
#include "tests/support/TestClips.h"

#include <thread>

namespace tavelin::testing {
namespace {

namespace fs = std::filesystem;

// Goes through a QSettings object of its own and syncs it, so the value is in permanent storage
// before the studio reads the key. Call it before start(), because the stored values are restored
// during the start-up.
void putSetting(const char* key, const QVariant& value) {
  QSettings s("Tavelin", "Tavelin");
  s.setValue(key, value);
  s.sync();
}

// A missing key gives an invalid QVariant, which FramingSaveWaitsForTheLastOfABurst uses to tell
// that nothing has been saved yet.
QVariant setting(const char* key) { return QSettings("Tavelin", "Tavelin").value(key); }

// With no arguments and nothing stored, the two lists print as empty. The camera line is absent
// from the exact comparison because the test source is in use.
TEST_F(StudioTest, FirstRunStartsOnNaturalWithNothingOfTheUsers) {
  Studio& s = start();
  EXPECT_EQ(lines, (std::vector<std::string>{"tavelin: looks del usuario []", "tavelin: luts del usuario []"}));
  EXPECT_EQ(s.look(), builtInLooks().front());
  EXPECT_EQ(s.selectedID(), builtInLooks().front().id);
  EXPECT_EQ(s.box().look(), builtInLooks().front());
  EXPECT_TRUE(s.userLooks().empty());
  EXPECT_TRUE(s.useTestSource());
  EXPECT_TRUE(s.box().useTest());
  EXPECT_EQ(s.framing(), Framing::identity());
  EXPECT_EQ(s.mode(), CaptureMode::photo);
  // -1 stands until a count has been reported, so it differs from a reported count of 0.
  EXPECT_EQ(s.faceCount(), -1);
  EXPECT_EQ(s.lenses(), std::vector<double>{1.0});
  EXPECT_FALSE(s.toast());
  EXPECT_EQ(s.lutNames(), (NameList{"moonrise", "noir", "teal-orange", "velva-pastel"}));
  EXPECT_TRUE(s.userLUTs().empty());
  EXPECT_EQ(s.storeURL(), home.looksJSON());
  EXPECT_TRUE(fs::is_directory(home.support()));
  EXPECT_FALSE(fs::exists(home.looksJSON()));  // reading never writes
}

// Goes through Qt's meta-object by name, as a binding would. A name that is not declared gives
// index -1 and an invalid QMetaProperty, so the ASSERT ends the test there and SCOPED_TRACE names
// the property.
TEST_F(StudioTest, FieldsAreObservableProperties) {
  Studio& s = start();
  const QMetaObject* meta = s.metaObject();
  for (const char* name : {"look", "selectedID", "userLooks", "useTestSource", "cameraActive", "cameraAuth",
                           "noCamera", "devices", "deviceID", "isRecording", "recordStart", "mode", "shutterTick",
                           "toast", "thumbs", "framing", "framingHint", "lenses", "panelRequest", "snapFrame",
                           "lutNames", "userLUTs", "openLayer", "focusLayer", "focusTick", "faceCount"}) {
    SCOPED_TRACE(name);
    const QMetaProperty p = meta->property(meta->indexOfProperty(name));
    ASSERT_TRUE(p.isValid());
    EXPECT_TRUE(p.hasNotifySignal());
    EXPECT_TRUE(p.read(&s).isValid());
  }
  EXPECT_EQ(s.property("faceCount").toInt(), -1);
  EXPECT_EQ(s.property("look").value<Look>(), s.look());
  int changed = 0;
  QObject::connect(&s, &Studio::modeChanged, [&] { ++changed; });
  // setProperty returns true only for a declared property that accepts the value; an undeclared
  // name would become a dynamic property and return false.
  EXPECT_TRUE(s.setProperty("mode", QVariant::fromValue(CaptureMode::video)));
  EXPECT_EQ(s.mode(), CaptureMode::video);
  EXPECT_TRUE(s.setProperty("framing", QVariant::fromValue(Framing{.zoom = 2})));
  EXPECT_EQ(s.box().framing().zoom, 2);  // a view's write runs the change handler
  // The mode is already video from the setProperty above, so this second write must leave the
  // count at 1.
  s.setMode(CaptureMode::video);
  EXPECT_EQ(changed, 1);  // only changes notify
}

// The files are laid down before start(), which reads them. The import comes first, so "nuevo lut"
// already appears in the later list of LUTs. Its name comes from the file Nuevo_LUT.cube, in lower
// case with the underscore as a space. A look without a LUT prints "-".
TEST_F(StudioTest, ConsoleLinesOfTheStartUpInOrder) {
  writeFile(home.looksJSON(), R"([{"name":"retrato suave","lut":"teal-orange","lutAmount":0.5},{"name":"sin lut"}])");
  writeFile(home.lutFolder() / "mi lut.cube", cubeText());
  // Lies in the root, outside the LUT folder, so its name in the user's list can only come from
  // the import.
  const fs::path drop = home.root / "Nuevo_LUT.cube";
  writeFile(drop, cubeText(0.25));
  cameraAuth = CameraAuth::authorized;
  start({"-importLUT", drop.string()});
  EXPECT_EQ(lines, (std::vector<std::string>{
                       "tavelin: luts importados [\"nuevo lut\"] fallidos 0",
                       "tavelin: looks del usuario [\"retrato suave→teal-orange\", \"sin lut→-\"]",
                       "tavelin: luts del usuario [\"mi lut\", \"nuevo lut\"]",
                       "tavelin: fuente → cámara",
                   }));
}

// Records the hooks in the order they run: the recorder before any console line, the camera events
// after both lists are printed, then the first thumbnails and the depth at its rate. The automatic
// capture must not be among them, as it waits for the next turn of the clock.
TEST_F(StudioTest, ConcernsJoinTheStartUpAtTheirPoints) {
  std::vector<std::string> calls;
  StudioHooks hooks;
  hooks.buildRecorder = [&](Studio& s) {
    calls.push_back("recorder");
    EXPECT_TRUE(lines.empty());  // before anything is read
    EXPECT_NE(&s.box(), nullptr);
  };
  hooks.hookCameraEvents = [&](Studio& s) {
    calls.push_back("camera events");
    EXPECT_EQ(lines.size(), 2u);
    EXPECT_TRUE(s.camera().onVideo);
  };
  hooks.refreshThumbnails = [&](Studio&) { calls.push_back("thumbnails"); };
  // std::to_string writes six decimals, so the default rate of 10 is recorded as "depth
  // 10.000000".
  hooks.startDepth = [&](Studio&, double rate) { calls.push_back("depth " + std::to_string(rate)); };
  hooks.autoCapture = [&](Studio&, const std::string& kind) { calls.push_back("auto " + kind); };
  Studio& s = start({"-autoCapture", "foto", "-mode", "video"}, hooks);
  EXPECT_EQ(s.mode(), CaptureMode::video);
  EXPECT_EQ(calls, (std::vector<std::string>{"recorder", "camera events", "thumbnails", "depth 10.000000"}));
  calls.clear();
  advance(0);  // the automatic capture runs once the start-up has returned
  EXPECT_EQ(calls, (std::vector<std::string>{"auto foto"}));
  calls.clear();
  // One second holds the ticks at 0.4 and 0.8 s; the third would come at 1.2 s. The pass made
  // during the start-up was cleared from the list above.
  advance(1.0);  // thumbnails every 0.4 s
  EXPECT_EQ(calls, (std::vector<std::string>{"thumbnails", "thumbnails"}));
  // Without the studio the clock still moves from 1.0 to 2.0 s, past the tick due at 1.2 s, and
  // the count must stay at 2.
  studio.reset();
  advance(1.0);  // a timer outliving the studio does nothing
  EXPECT_EQ(calls.size(), 2u);
}

// An unset key, zero, a negative number, NaN and text that is no number all give 10. Larger values
// are cut to 60, infinity included, and 24 passes unchanged.
TEST_F(StudioTest, DepthRateComesFromTheSettingHeldToSixty) {
  struct Case {
    std::optional<QVariant> stored;
    double rate;
  };
  const Case cases[] = {
      {std::nullopt, 10}, {QVariant(0.0), 10},   {QVariant(-3.0), 10},  {QVariant("nan"), 10},
      {QVariant("x"), 10}, {QVariant(24.0), 24}, {QVariant(500.0), 60}, {QVariant("inf"), 60},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.stored ? c.stored->toString().toStdString() : "unset");
    // Stored settings outlast a start(), so the key is removed first; the unset case depends on
    // it.
    QSettings("Tavelin", "Tavelin").remove("luzHz");
    if (c.stored) putSetting("luzHz", *c.stored);
    // No case expects -1, so a hook that is never called fails the comparison.
    double rate = -1;
    StudioHooks hooks;
    hooks.startDepth = [&](Studio&, double r) { rate = r; };
    start({}, hooks);
    EXPECT_EQ(rate, c.rate);
  }
}

// Case and accent both count, and a flag without a value leaves the photo mode. When the flag is
// repeated the first value wins, so "foto" followed by "video" stays on photo.
TEST_F(StudioTest, ModeVideoOnlyForTheExactWord) {
  const std::pair<std::vector<std::string>, CaptureMode> cases[] = {
      {{"-mode", "video"}, CaptureMode::video}, {{"-mode", "vídeo"}, CaptureMode::photo},
      {{"-mode", "Video"}, CaptureMode::photo}, {{"-mode"}, CaptureMode::photo},
      {{"-mode", "foto", "-mode", "video"}, CaptureMode::photo},
  };
  for (const auto& [args, mode] : cases) {
    EXPECT_EQ(start(args).mode(), mode) << ::testing::PrintToString(args);
  }
}

// The camera is the source when access is authorized, neither test flag is given, and a snapshot
// run also carries -snapshotLive. Failing one of these conditions is enough to fall back to the
// test source.
TEST_F(StudioTest, PictureSourceFromTheArgumentsAndThePermission) {
  struct Case {
    std::vector<std::string> args;
    CameraAuth auth;
    bool test;
  };
  const Case cases[] = {
      {{}, CameraAuth::authorized, false},
      {{}, CameraAuth::notDetermined, true},
      {{}, CameraAuth::denied, true},
      {{"-testSource"}, CameraAuth::authorized, true},
      {{"-testVideo"}, CameraAuth::authorized, true},  // standing last: no video, still the test source
      {{"-snapshot", "x"}, CameraAuth::authorized, true},
      {{"-snapshot", "x", "-snapshotLive"}, CameraAuth::authorized, false},
      {{"-snapshot", "x", "-snapshotLive"}, CameraAuth::restricted, true},
      {{"-testsource"}, CameraAuth::authorized, false},  // flags are case-sensitive
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(::testing::PrintToString(c.args) + " auth " + std::to_string(int(c.auth)));
    cameraAuth = c.auth;
    // A camera line left from an earlier case would make `printed` true for this one.
    lines.clear();
    Studio& s = start(c.args);
    EXPECT_EQ(s.useTestSource(), c.test);
    EXPECT_EQ(s.box().useTest(), c.test);
    EXPECT_EQ(s.cameraAuth(), c.auth);
    const bool printed = std::find(lines.begin(), lines.end(), "tavelin: fuente → cámara") != lines.end();
    EXPECT_EQ(printed, !c.test);
  }
}

TEST_F(StudioTest, TestVideoPlaysIntoTheFrameHolder) {
  const fs::path clip = home.root / "clip.mov";
  // The clip shares the test photo's width of 64, so its height of 48 is what tells the two apart
  // below.
  ASSERT_TRUE(test::writeClip(clip, {.width = 64, .height = 48, .frames = 4}));
  Studio& s = start({"-testVideo", clip.string()});
  EXPECT_TRUE(s.useTestSource());
  // The player delivers in real time on its own thread, so moving the manual clock would not help.
  // The loop polls for about 5 s at most, and the ASSERT after it reports a frame that never came.
  for (int i = 0; i < 500 && !s.box().testFrame(); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(10));
  ASSERT_TRUE(s.box().testFrame());
  EXPECT_EQ(s.box().renderFramedSource().extent().height, 48);  // the video, not the 64×36 photo
  studio.reset();  // stops and joins the player
}

// The first start finds no key and has no device; the second reads the ID stored in between.
TEST_F(StudioTest, SavedCameraIsRestored) {
  EXPECT_FALSE(start().deviceID());
  putSetting("cameraID", "usb-1");
  EXPECT_EQ(start().deviceID(), "usb-1");
}

// Zoom is held to at most 8, each pan to -1 … 1 and straighten to -45 … 45, while quarter turns
// wrap modulo 4: 7 and -1 both become 3. A zoom of 0.25 comes back as the default. The corrected
// framing then replaces the stored text after the usual delay.
TEST_F(StudioTest, StoredFramingIsRestoredHeldToItsRangesAndSavedAgain) {
  struct Case {
    std::string stored;
    Framing expected;
  };
  const Case cases[] = {
      {R"({ "zoom": 2, "quarter": 1, "aspect": "4:3" })", {.zoom = 2, .quarter = 1, .aspect = FrameAspect::w4h3}},
      {R"({"zoom": 20, "panX": 5, "panY": -3, "straighten": 90})", {.zoom = 8, .panX = 1, .panY = -1, .straighten = 45}},
      {R"({"zoom": 0.25, "quarter": 7, "straighten": -400})", {.quarter = 3, .straighten = -45}},
      {R"({"quarter": -1, "flipH": true})", {.quarter = 3, .flipH = true}},
      {R"({"zoom": 1e308, "panX": -1e308})", {.zoom = 8, .panX = -1}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.stored);
    putSetting("framing", QByteArray::fromStdString(c.stored));
    Studio& s = start();
    EXPECT_EQ(s.framing(), c.expected);
    EXPECT_EQ(s.box().framing(), c.expected);
    EXPECT_FALSE(s.framingIsScripted());
    // Still short of the 0.6 s delay, so the setting must hold the original text, out-of-range
    // values included.
    advance(0.5);
    EXPECT_EQ(setting("framing").toByteArray().toStdString(), c.stored);
    advance(0.2);  // 0.6 s after the change the setting holds the framing in force
    EXPECT_EQ(decodeFraming(setting("framing").toByteArray().toStdString()), c.expected);
    EXPECT_EQ(setting("framing").toByteArray().toStdString(), encodeFraming(c.expected));
  }
}

// Separates two reasons for ignoring the setting. Text that cannot be decoded gives the default
// framing, and later changes are saved over it. A run with -framing or -snapshot is scripted, and
// the stored text must survive it untouched.
TEST_F(StudioTest, FramingThatIsNotRestored) {
  struct Case {
    std::string label;
    std::string stored;
    std::vector<std::string> args;
    Framing expected;
    bool scripted;
  };
  const std::string two = R"({"zoom":2})";
  // In the scripted values rot=5 wraps to quarter 1, and pan is written x:y. An infinite half
  // discards the whole pair: "pan=inf:0.5" leaves panY at its default too.
  const Case cases[] = {
      {"undecodable setting", "{zoom", {}, {}, false},
      {"not an object", "[1]", {}, {}, false},
      {"snapshot neither reads nor writes it", two, {"-snapshot", "x"}, {}, true},
      {"a scripted framing is never saved", two, {"-framing", "zoom=3;rot=5;pan=0.5:-0.5"},
       {.zoom = 3, .panX = 0.5, .panY = -0.5, .quarter = 1}, true},
      {"scripted values held to the ranges", two, {"-framing", "zoom=50;pan=9:-9;straighten=80"},
       {.zoom = 8, .panX = 1, .panY = -1, .straighten = 45}, true},
      {"not a number reads as none", two, {"-framing", "zoom=nan;pan=inf:0.5"}, {}, true},
      {"-framing before -snapshot", two, {"-framing", "zoom=4", "-snapshot", "x"}, {.zoom = 4}, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    putSetting("framing", QByteArray::fromStdString(c.stored));
    Studio& s = start(c.args);
    EXPECT_EQ(s.framing(), c.expected);
    EXPECT_EQ(s.box().framing(), c.expected);
    EXPECT_EQ(s.framingIsScripted(), c.scripted);
    s.setFraming(Framing{.zoom = 5});  // a later change is not saved either when scripted
    // Longer than the 0.6 s delay, so an unscripted change has been written by now and an
    // unchanged setting means that no save took place.
    advance(1);
    const std::string now = setting("framing").toByteArray().toStdString();
    if (c.scripted)
      EXPECT_EQ(now, c.stored);
    else
      EXPECT_EQ(now, encodeFraming(Framing{.zoom = 5}));
  }
}

// Standing last, the flag has no value and does not make the framing scripted, so the stored zoom
// of 2 is used.
TEST_F(StudioTest, FramingStandingLastIsRestoredAsIfAbsent) {
  putSetting("framing", QByteArray(R"({"zoom":2})"));
  Studio& s = start({"-framing"});
  EXPECT_EQ(s.framing().zoom, 2);
  EXPECT_FALSE(s.framingIsScripted());
}

// A change restarts the 0.6 s delay, so a burst is written once, with its last value. The final
// check comes 0.65 s after the second change.
TEST_F(StudioTest, FramingSaveWaitsForTheLastOfABurst) {
  Studio& s = start();
  s.setFraming(Framing{.zoom = 2});
  advance(0.3);
  s.setFraming(Framing{.zoom = 3});
  advance(0.4);
  EXPECT_FALSE(setting("framing").isValid());  // 0.7 s after the first change, 0.4 after the last
  advance(0.25);
  EXPECT_EQ(setting("framing").toByteArray().toStdString(), encodeFraming(Framing{.zoom = 3}));
}

TEST_F(StudioTest, ToastGoesAfterItsOwnTimeUnlessReplaced) {
  Studio& s = start();
  std::vector<OptionalText> seen;
  // Connected after start(), so `seen` holds just the changes made here. Its exact list shows that
  // "dos" replaces "uno" without an empty toast in between.
  QObject::connect(&s, &Studio::toastChanged, [&] { seen.push_back(s.toast()); });
  s.showToast("uno");
  advance(1);
  s.showToast("dos");  // replaces "uno" at once
  EXPECT_EQ(s.toast(), "dos");
  advance(1.5);  // "uno"'s time has passed: it does not clear "dos"
  EXPECT_EQ(s.toast(), "dos");
  advance(0.69);
  EXPECT_EQ(s.toast(), "dos");
  advance(0.02);  // 2.2 s after "dos"
  EXPECT_FALSE(s.toast());
  EXPECT_EQ(seen, (std::vector<OptionalText>{"uno", "dos", std::nullopt}));

  // A toast's timer clears the text if it is still the one it was set for. Repeating "tres" after
  // 1 s therefore does not extend it: it stands at 2.19 s from the first call and is gone at 2.21
  // s, only 1.21 s after the second.
  s.showToast("tres");
  advance(1);
  s.showToast("tres");  // the same text: the first call's time clears it
  advance(1.19);
  EXPECT_EQ(s.toast(), "tres");
  advance(0.02);
  EXPECT_FALSE(s.toast());
}

TEST_F(StudioTest, FaceCountArrivesFromTheTracker) {
  Studio& s = start();
  s.box().faces().reportCount(2);
  // The reported count reaches the studio through the main thread's queue, so the clock must run
  // what is due before it can be read.
  advance(0);
  EXPECT_EQ(s.faceCount(), 2);
  EXPECT_EQ(s.boxLook(), s.look());
}

// The providers are taken while the studio lives and called again after it is gone. They must then
// return empty instead of keeping the frame holder alive or reading a destroyed one.
TEST_F(StudioTest, AnalyserProvidersLetTheFrameHolderGo) {
  Studio& s = start({"-look", "cine"});
  const auto look = s.lookProvider();
  const auto frame = s.framedSourceProvider();
  ASSERT_TRUE(look());
  EXPECT_EQ(look()->name, "cine");
  ASSERT_TRUE(frame());
  EXPECT_EQ(frame()->extent().width, 64);
  studio.reset();  // a depth tick after the studio went finds nothing to read
  EXPECT_FALSE(look());
  EXPECT_FALSE(frame());
}

}  // namespace
}  // namespace tavelin::testing
