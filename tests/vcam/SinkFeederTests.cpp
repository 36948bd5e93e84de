// The sink feeder: finding the device and its sink stream, the frame's geometry (fit or fill,
// black bands, mirroring only the live camera), and frames dropped before rendering while the
// sink holds its one buffer.
#include <gtest/gtest.h>

#include <QTemporaryDir>

#include <atomic>
#include <cmath>
#include <cstring>
#include <filesystem>

#include "platform/gfx/Context.h"
#include "render/FrameBox.h"
#include "tests/vcam/support/VcamFakes.h"
#include "tests/vcam/support/VcamTestSupport.h"
#include "vcam/SinkFeeder.h"
#include "vcam/VirtualCamera.h"

namespace tavelin {
namespace {

using testing::FakeDeviceClient;

constexpr int kW = 1280, kH = 720;

// A flat sRGB colour of a size, its extent at (0, 0).
gfx::Image flat(double w, double h, double r, double g, double b) {
  // Image::color takes linear light, so the sRGB values are decoded with a plain 2.2 power. 0 and
  // 1 come out unchanged, and the tests here pass no others.
  const double lin[3] = {std::pow(r, 2.2), std::pow(g, 2.2), std::pow(b, 2.2)};
  return gfx::Image::color({lin[0], lin[1], lin[2], 1}).cropped({0, 0, w, h});
}

struct Pixel {
  int b, g, r, a;
};
// Reads a tightly packed BGRA frame of kW × kH, row 0 at the top. Nothing is checked, so x and y
// must lie inside the output.
Pixel at(const std::vector<uint8_t>& f, int x, int y) {
  const uint8_t* p = f.data() + (size_t(y) * kW + x) * 4;
  return {p[0], p[1], p[2], p[3]};
}
// Opaque black. The alpha is part of the test, so a buffer left at zero does not pass for a black
// band.
bool black(Pixel p) { return p.r == 0 && p.g == 0 && p.b == 0 && p.a == 255; }
// One pixel that is not black makes this false, so a false answer says that something is drawn in
// the column and not that the picture fills it.
bool columnBlack(const std::vector<uint8_t>& f, int x) {
  for (int y = 0; y < kH; ++y)
    if (!black(at(f, x, y))) return false;
  return true;
}

// Writes the frame as a PNG to the tests' output folder, for looking at by eye; the comparisons do
// not read it back.
void save(const std::vector<uint8_t>& frame, const std::string& name) {
  const std::filesystem::path dir = std::filesystem::path(TAVELIN_TEST_OUTPUT) / "vcam";
  std::filesystem::create_directories(dir);
  gfx::BitmapView v{const_cast<uint8_t*>(frame.data()), kW, kH, kW * 4, gfx::PixelFormat::BGRA8, true};
  auto image = gfx::Image::fromPixels(v, nullptr);
  EXPECT_TRUE(gfx::Context::shared().writePNG(image, {0, 0, kW, kH}, dir / (name + ".png")));
}

// A feeder connected to the fake device, and the frames it hands over.
struct Feed {
  // Declared first so that it is already listening when the constructor connects the feeder, and
  // is still there when the feeder is destroyed.
  testing::ConsoleLines console;
  std::shared_ptr<FakeDeviceClient> devices = std::make_shared<FakeDeviceClient>();
  SinkFeeder feeder{devices};
  Feed() {
    devices->publish();
    EXPECT_TRUE(feeder.connect());
  }
  // Pushes one picture and expects exactly one new frame by the time push returns. The result
  // refers into the sink's growing list, so finish with it before pushing again.
  const std::vector<uint8_t>& push(const gfx::Image& image, bool fit) {
    const size_t before = devices->sink->frames.size();
    feeder.push(image, fit);
    EXPECT_EQ(devices->sink->frames.size(), before + 1);
    return devices->sink->frames.back();
  }
};

TEST(SinkFeederGeometry, PicturesFitOrFillTheOutput) {
  struct Case {
    const char* name;
    double w, h;
    bool fit;
    double scale, ox, oy;
  };
  // Fit takes the smaller of 1280/w and 720/h and fill the larger; the offset is half of what is
  // left over, rounded with halves away from zero. 1080×1920 fits at 0.375 as 405×720, leaving
  // (1280 − 405) / 2 = 437.5, so 438. Filling, it is 2275.6 high at 1280/1080, and (720 − 2275.6)
  // / 2 = −777.8 gives −778.
  const Case cases[] = {
      {"16:9 fit", 1920, 1080, true, 2.0 / 3, 0, 0},
      {"16:9 fill", 1920, 1080, false, 2.0 / 3, 0, 0},
      {"9:16 fit", 1080, 1920, true, 0.375, 438, 0},  // 437.5 away from zero
      {"9:16 fill", 1080, 1920, false, 1280.0 / 1080, 0, -778},
      {"a pixel wider, fill", 1281, 720, false, 1, -1, 0},  // -0.5 away from zero
      {"4:3 fit", 640, 480, true, 1.5, 160, 0},
      {"square fill", 512, 512, false, 2.5, 0, -280},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const FeedPlacement p = feedPlacement(c.w, c.h, c.fit);
    EXPECT_DOUBLE_EQ(p.scale, c.scale);
    EXPECT_EQ(p.ox, c.ox);
    EXPECT_EQ(p.oy, c.oy);
  }
  // An empty image, a colour without bounds and a picture of no width have no usable size to
  // divide the output by, so they must give no placement.
  for (const gfx::Image& bad : {gfx::Image(), gfx::Image::color({1, 1, 1, 1}), flat(0, 720, 1, 1, 1)})
    EXPECT_FALSE(placedForSink(bad, true));

  struct Fits {
    FrameAspect aspect;
    int64_t quarter;
    bool fit;
  };
  // A free frame is fitted after an odd number of quarter turns and fills otherwise; 5 shows that
  // whole turns do not matter. Negative odd counts fill: in C++ -1 % 2 is -1 and not 1. The two
  // fixed aspects fit.
  const Fits fits[] = {
      {FrameAspect::libre, 0, false}, {FrameAspect::w16h9, 0, true}, {FrameAspect::w9h16, 2, true},
      {FrameAspect::libre, 1, true},  {FrameAspect::libre, 2, false}, {FrameAspect::libre, 3, true},
      {FrameAspect::libre, 5, true},  {FrameAspect::libre, -1, false}, {FrameAspect::libre, -3, false},
  };
  for (const Fits& f : fits) {
    Framing framing;
    framing.aspect = f.aspect;
    framing.quarter = f.quarter;
    EXPECT_EQ(feedFits(framing), f.fit) << int(f.aspect) << " " << f.quarter;
  }
}

TEST(SinkFeederGeometry, APortraitSourceFitsBetweenBlackBands) {
  Feed feed;
  // At 0.375 the picture is 405 columns wide and starts at 438, so it covers columns 438 to 842.
  // The checks below tie both bands and the width to these numbers, which catches a shift by one
  // column.
  const auto& frame = feed.push(testing::photo(1080, 1920), true);
  save(frame, "fit-9x16");
  for (int x = 0; x <= 437; ++x) ASSERT_TRUE(columnBlack(frame, x)) << "column " << x;
  for (int x = 843; x < kW; ++x) ASSERT_TRUE(columnBlack(frame, x)) << "column " << x;
  int width = 0;
  for (int x = 438; x <= 842; ++x) width += !columnBlack(frame, x);
  EXPECT_EQ(width, 405);
  for (int x : {0, 640, 1279})
    for (int y : {0, 719}) EXPECT_EQ(at(frame, x, y).a, 255);
}

// The mirrored placement, one transform, against its naive twin: the source's pixels turned over
// by hand, then placed unmirrored. Pictures anywhere and of any shape give the same frame.
TEST(SinkFeederGeometry, MirroringMatchesTheSourceTurnedOverByHand) {
  struct Case {
    // x and y move the picture's origin. The placement must take them out again, so offsets such
    // as 37, -20 leave no trace in the output.
    double x, y, w, h;
    bool fit;
  };
  const Case cases[] = {
      {0, 0, 1280, 720, false}, {37, -20, 1920, 1080, false}, {-15, 8, 1080, 1920, true}, {5, 5, 1080, 1920, false}};
  for (const Case& c : cases) {
    SCOPED_TRACE(std::to_string(int(c.w)) + "x" + std::to_string(int(c.h)) + (c.fit ? " fit" : " fill"));
    const int w = int(c.w), h = int(c.h);
    auto bytes = gfx::Context::shared().renderToBytes(testing::photo(c.w, c.h), {0, 0, c.w, c.h}, gfx::PixelFormat::BGRA8);
    ASSERT_TRUE(bytes);
    std::vector<uint8_t> turned(bytes->size());
    // Column x of the turned copy takes column w - 1 - x of the same row, whole pixels of four
    // bytes at a time.
    for (int y = 0; y < h; ++y)
      for (int x = 0; x < w; ++x)
        std::memcpy(&turned[(size_t(y) * w + x) * 4], &(*bytes)[(size_t(y) * w + (w - 1 - x)) * 4], 4);
    // Takes the bytes by reference because the image is made over the caller's own buffer; both
    // vectors outlive the rendering below.
    auto picture = [&](std::vector<uint8_t>& px) {
      return gfx::Image::fromPixels({px.data(), w, h, w * 4, gfx::PixelFormat::BGRA8, true}, nullptr)
          .transformed(gfx::Affine::translation(c.x, c.y));
    };
    auto mirrored = placedForSink(picture(*bytes), c.fit, kW, kH, true);
    auto twin = placedForSink(picture(turned), c.fit);
    ASSERT_TRUE(mirrored && twin);
    auto a = gfx::Context::shared().renderToBytes(*mirrored, {0, 0, kW, kH}, gfx::PixelFormat::BGRA8);
    auto b = gfx::Context::shared().renderToBytes(*twin, {0, 0, kW, kH}, gfx::PixelFormat::BGRA8);
    ASSERT_TRUE(a && b);
    // The largest difference in any channel. One level is allowed, since the two ways of sampling
    // may round differently.
    int worst = 0;
    for (size_t i = 0; i < a->size(); ++i) worst = std::max(worst, std::abs(int((*a)[i]) - int((*b)[i])));
    EXPECT_LE(worst, 1);
  }
}

TEST(SinkFeederGeometry, FillingKeepsTheMiddleAndCoversEverything) {
  Feed feed;
  // Rows of a portrait picture numbered by their grey: the output's middle row shows the middle.
  const int W = 1080, H = 1920;
  std::vector<uint8_t> rows(size_t(W) * H * 4);
  for (int y = 0; y < H; ++y)
    for (int x = 0; x < W; ++x) {
      uint8_t* p = &rows[(size_t(y) * W + x) * 4];
      // Greys run from 0 in the top row to 255 in the bottom one, the same across a row, so a
      // pixel's grey tells which source row it came from. Row 960, for example, is 960 * 255 /
      // 1919 = 127.
      p[0] = p[1] = p[2] = uint8_t(y * 255 / (H - 1));
      p[3] = 255;
    }
  auto ramp = gfx::Image::fromPixels({rows.data(), W, H, W * 4, gfx::PixelFormat::BGRA8, true}, nullptr);
  const auto& frame = feed.push(ramp, false);
  for (int x : {0, 1279})
    for (int y : {0, 719}) EXPECT_FALSE(black(at(frame, x, y)));
  // Output rows 0 and 719 show source rows 656 and 1264 (from the top, within a row).
  EXPECT_NEAR(at(frame, 640, 360).g, 128, 2);
  // Output row 0 lies 778 scaled rows into the picture, and 778 * 1080 / 1280 = 656.4, a grey of
  // about 87. The last row comes out near 1263, about 168. A picture aligned to its top would show
  // a grey near 0 here.
  EXPECT_NEAR(at(frame, 640, 0).g, 656 * 255 / 1919.0, 2);
  EXPECT_NEAR(at(frame, 640, 719).g, 1263 * 255 / 1919.0, 2);

  const auto& wide = feed.push(testing::photo(1920, 1080), true);
  save(wide, "fit-16x9");
  for (int x : {0, 1279}) EXPECT_FALSE(columnBlack(wide, x)) << "a 16:9 picture covers the output";
  const auto& filled = feed.push(testing::photo(512, 512), false);
  save(filled, "fill-square");
  EXPECT_FALSE(columnBlack(filled, 0));
}

TEST(SinkFeederDevice, TheSinkStreamIsFoundByItsDirection) {
  using Dev = FakeDeviceClient::Device;
  struct Case {
    const char* name;
    std::vector<Dev> devices;
    bool connects;
    uint32_t device, stream;
    // The console line expected. When it is empty, a case that connects does not check its output,
    // and one that does not connect must print nothing.
    std::string line;
  };
  const std::string uid = kVirtualDeviceUID;
  // A device is its number, its identifier and its streams, each with a direction where 0 marks
  // the sink and 1 the source. A direction that cannot be read is nullopt, and if none can be read
  // the second stream is taken. The identifier must match exactly, including case.
  const Case cases[] = {
      {"the extension's device", {{7, uid, {{8, 1u}, {9, 0u}}}}, true, 7, 9,
       "tavelin: cámara virtual conectada (device 7, sink 9)"},
      {"sink listed first", {{7, uid, {{9, 0u}, {8, 1u}}}}, true, 7, 9, ""},
      {"no direction reads: the second", {{7, uid, {{8, std::nullopt}, {9, std::nullopt}}}}, true, 7, 9, ""},
      {"two devices, one identifier: the first", {{5, uid, {{6, 0u}}}, {7, uid, {{9, 0u}}}}, true, 5, 6, ""},
      {"other cameras are passed over", {{3, std::nullopt, {{4, 1u}}}, {4, "usb-cam", {{5, 0u}}}, {7, uid, {{9, 0u}}}},
       true, 7, 9, ""},
      {"a lowercase identifier is another device", {{7, "6e1c2c4a-3b0b-4c55-9c0e-a5d9b7000001", {{9, 0u}}}}, false,
       0, 0, ""},
      {"one source stream only", {{7, uid, {{8, 1u}}}}, false, 0, 0,
       "tavelin: cámara virtual sin stream de entrada (1 streams)"},
      {"no device", {}, false, 0, 0, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    testing::ConsoleLines console;
    auto client = std::make_shared<FakeDeviceClient>();
    client->list = c.devices;
    SinkFeeder feeder(client);
    EXPECT_EQ(feeder.connect(), c.connects);
    // Takes the lines printed so far; the check after disconnect() expects only what came later.
    auto lines = console.lines();
    if (c.connects) {
      EXPECT_EQ(feeder.device(), c.device);
      EXPECT_EQ(feeder.stream(), c.stream);
      EXPECT_EQ(client->opened, (std::vector<std::pair<uint32_t, uint32_t>>{{c.device, c.stream}}));
      EXPECT_TRUE(feeder.connect()) << "connected stays connected";
      // The second connect() must not open the stream again.
      EXPECT_EQ(client->opened.size(), 1u);
    }
    if (!c.line.empty()) {
      EXPECT_EQ(lines, std::vector<std::string>{c.line});
    } else if (!c.connects) {
      EXPECT_TRUE(lines.empty());
    }
    feeder.disconnect();
    EXPECT_EQ(console.lines(), c.connects ? std::vector<std::string>{"tavelin: cámara virtual desconectada"}
                                          : std::vector<std::string>{});
  }

  testing::ConsoleLines console;
  auto client = std::make_shared<FakeDeviceClient>();
  client->publish();
  // The two statuses fail one after the other: first making the stream, then, with that mended,
  // starting it. The same feeder is used for both, so a failed attempt must leave it able to try
  // again.
  client->queueStatus = -5;
  SinkFeeder feeder(client);
  EXPECT_FALSE(feeder.connect());
  client->queueStatus = 0;
  client->sink->startStatus = -22;
  EXPECT_FALSE(feeder.connect());
  EXPECT_EQ(console.lines(), (std::vector<std::string>{"tavelin: pw_stream_new -5", "tavelin: pw_stream_connect -22"}));
}

TEST(SinkFeederDevice, ABrokenStreamDisconnectsAndTheNextLookConnectsAgain) {
  Feed feed;
  feed.devices->sink->broken = true;
  // The question itself notices the broken stream and disconnects, so no frame has to be pushed to
  // find out.
  EXPECT_FALSE(feed.feeder.canTakeFrame());
  EXPECT_FALSE(feed.feeder.connected());
  EXPECT_EQ(feed.console.lines().back(), "tavelin: cámara virtual desconectada");
  feed.devices->sink->broken = false;
  EXPECT_TRUE(feed.feeder.connect());
}

// The client feeding a frame holder: what goes out, and what is never rendered.
class ClientFeed : public ::testing::Test {
 protected:
  void SetUp() override {
    FrameBox::Services s;
    // Counts its own readings. The box reads the clock when it renders, so an unchanged count
    // shows that a dropped frame cost no rendering.
    s.clock = [this] {
      ++clockReads_;
      return 100.0;
    };
    s.testPattern = testing::photo(1080, 1920);
    box_ = std::make_shared<FrameBox>(std::move(s));
    Framing framing;
    framing.aspect = FrameAspect::w9h16;
    box_->setFraming(framing);
    // The device must be there before the camera starts, so that the first look already finds it.
    devices_->publish();
    settings_ = std::make_shared<QSettings>(dir_.filePath("s.ini"), QSettings::IniFormat);
    settings_->setValue("virtualCam", true);
    startCamera(box_);
  }
  // A client outside the install prefix (the device is there, so it feeds it at once).
  void startCamera(std::shared_ptr<FrameBox> box) {
    // The old client goes before a new one starts on the same device, settings and clock.
    cam_.reset();
    VirtualCamera::Services vs;
    vs.extensions = std::make_shared<testing::FakeExtensionManager>();
    vs.extensionIdentifier = "io.tavelin.test.CameraExtension";
    vs.inApplicationsFolder = [] { return false; };
    vs.embeddedExtensionVersion = [] { return std::optional<std::string>("4"); };
    vs.devices = devices_;
    vs.settings = settings_;
    vs.main = main_;
    vs.desktop = desktop_.desktop();
    cam_ = std::make_unique<VirtualCamera>(std::move(vs));
    cam_->start(box);
    clock_->advanceTo(clock_->now);
  }
  // The box's clock writes to clockReads_, which is declared last and so destroyed first. Ending
  // the camera here keeps the counter alive for as long as the camera may render.
  void TearDown() override { cam_.reset(); }
  // Runs the frame timer for `frames` firings.
  void frames(int n) { clock_->advanceTo(clock_->now + n / 30.0 + 0.001); }
  const std::vector<std::vector<uint8_t>>& sent() const { return devices_->sink->frames; }

  testing::ConsoleLines console_;
  QTemporaryDir dir_;
  std::shared_ptr<QSettings> settings_;
  std::shared_ptr<testing::ManualScheduler::Clock> clock_ = std::make_shared<testing::ManualScheduler::Clock>();
  // Built from clock_, so it must stay declared after it: members are initialised in the order of
  // their declaration.
  std::shared_ptr<testing::ManualMainThread> main_ = std::make_shared<testing::ManualMainThread>(clock_, testing::kWallEpoch);
  std::shared_ptr<FakeDeviceClient> devices_ = std::make_shared<FakeDeviceClient>();
  testing::DesktopCalls desktop_;
  std::shared_ptr<FrameBox> box_;
  std::unique_ptr<VirtualCamera> cam_;
  std::atomic<int> clockReads_{0};
};

TEST_F(ClientFeed, TheFrameTimerSendsTheLookAndDropsWhileTheSinkHoldsItsBuffer) {
  ASSERT_TRUE(cam_->sending());
  frames(3);
  ASSERT_EQ(sent().size(), 3u);
  save(sent().back(), "client-9x16");
  // The 9:16 look is 405 columns wide in the output, 438 to 842, so these three columns stand on
  // either side of its left edge and just past its right one.
  EXPECT_TRUE(columnBlack(sent().back(), 437));
  EXPECT_FALSE(columnBlack(sent().back(), 438));
  EXPECT_TRUE(columnBlack(sent().back(), 843));

  // The sink holds its one buffer: every frame is dropped before the box renders anything.
  devices_->sink->held = 1;
  // Taken after the sink is marked full, so that the ten firings below can be compared with the
  // state just before them.
  const int reads = clockReads_;
  const int draws = devices_->sink->draws;
  const auto dropped = cam_->feeder().dropped();
  frames(10);
  EXPECT_EQ(sent().size(), 3u);
  EXPECT_EQ(devices_->sink->draws, draws);
  EXPECT_EQ(clockReads_, reads) << "nothing rendered";
  EXPECT_EQ(cam_->feeder().dropped(), dropped + 10);
  devices_->sink->held = 0;
  frames(1);
  // One firing gives one frame: the ten dropped ones were not kept and do not follow now.
  EXPECT_EQ(sent().size(), 4u);

  // Switched off: the timer stops.
  cam_->setEnabled(false);
  frames(5);
  EXPECT_EQ(sent().size(), 4u);
  EXPECT_FALSE(cam_->hasFrameTimer());
}

TEST_F(ClientFeed, OnlyTheLiveCameraIsMirrored) {
  // Red on the left half, blue on the right, as a test photo and as a camera picture.
  const gfx::Image halves = flat(540, 1920, 1, 0, 0).composited(
      flat(1080, 1920, 0, 0, 1));
  Framing framing;
  framing.aspect = FrameAspect::w9h16;
  // Sends a new frame on each call and looks at the middle row just inside the two edges of the
  // picture, which covers columns 438 to 842. Comparing red with blue, and not with exact values,
  // leaves room for colour conversion.
  auto leftIsRed = [&] {
    frames(1);
    const Pixel left = at(sent().back(), 450, 360), right = at(sent().back(), 830, 360);
    return left.r > left.b && right.b > right.r;
  };
  FrameBox::Services s;
  s.testPattern = halves;
  auto box = std::make_shared<FrameBox>(std::move(s));
  box->setFraming(framing);
  // The running client is tied to the box from SetUp, so a new one is started on this box.
  startCamera(box);
  ASSERT_TRUE(cam_->sending());
  EXPECT_TRUE(leftIsRed()) << "the test photo goes out as it is";
  // The same halves now come in as the camera picture. Only the source differs from the check
  // above, so a swap of the colours can come only from the mirroring.
  box->setCamera(halves);
  box->setUseTest(false);
  EXPECT_FALSE(leftIsRed()) << "the live camera goes out mirrored";
  save(sent().back(), "client-camera-mirrored");
}

}  // namespace
}  // namespace tavelin
