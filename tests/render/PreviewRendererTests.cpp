// The preview: placement helpers, stage fitting and fill, chrome, the recorder hand-off, frames
// that must not be shown, and the statistics line.
#include <gtest/gtest.h>

#include <filesystem>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

#include "model/BuiltInLooks.h"
#include "platform/gfx/Context.h"
#include "render/PreviewRenderer.h"
#include "tests/render/GradeSupport.h"

namespace tavelin {
namespace {

using gfx::Image;
using testing::gradeFixture;
using testing::maxDifference;
using testing::pixels;

Image flat(double w, double h, double v = 1) { return Image::color({v, v, v, 1}).cropped({0, 0, w, h}); }

// A horizontal ramp: each pixel's red is its column's centre over the width (working space, raw).
Image ramp(int w, int h) {
  std::vector<float> px(size_t(w) * h * 4);
  for (int y = 0; y < h; ++y)
    for (int x = 0; x < w; ++x) {
      float* p = px.data() + (size_t(y) * w + x) * 4;
      p[0] = (float(x) + 0.5f) / float(w);
      p[3] = 1;
    }
  return Image::fromPixelsCopy({px.data(), w, h, ptrdiff_t(w) * 16, gfx::PixelFormat::RGBAf, true}, gfx::ColorTag::raw);
}

// 8-bit BGRA of the picture over (0, 0, W, H), top row first.
struct Frame {
  int W = 0, H = 0;
  std::vector<uint8_t> px;
  const uint8_t* at(int x, int yUp) const { return &px[(size_t(H - 1 - yUp) * W + x) * 4]; }
  bool black(int x, int yUp) const { return at(x, yUp)[0] == 0 && at(x, yUp)[1] == 0 && at(x, yUp)[2] == 0; }
  // The bounding box (y-up) of the pixels brighter than `v` in green.
  gfx::Rect lit(int v = 250) const {
    int x0 = W, y0 = H, x1 = -1, y1 = -1;
    for (int y = 0; y < H; ++y)
      for (int x = 0; x < W; ++x)
        if (at(x, y)[1] > v) x0 = std::min(x0, x), x1 = std::max(x1, x), y0 = std::min(y0, y), y1 = std::max(y1, y);
    if (x1 < 0) return {};
    return {double(x0), double(y0), double(x1 - x0 + 1), double(y1 - y0 + 1)};
  }
};

Frame frameOf(const Image& picture, int W, int H) {
  auto px = gfx::Context::shared().renderToBytes(picture, {0, 0, double(W), double(H)}, gfx::PixelFormat::BGRA8);
  return {W, H, px ? *px : std::vector<uint8_t>{}};
}

std::shared_ptr<FrameBox> boxOn(const Image& pattern, std::function<double()> clock = {}) {
  FrameBox::Services s;
  s.testPattern = pattern;
  s.clock = std::move(clock);
  return std::make_shared<FrameBox>(std::move(s));
}

// The main stage of the worked example: bands under a status strip and the look strip.
Chrome exampleChrome(double minScale) {
  Chrome c;
  c.top = {0, 44, 0.12};
  c.bottom = {102, 60, 0.55};
  c.stageTop = 72;
  c.stageBottom = 162;
  c.stageMinScale = minScale;
  return c;
}

TEST(Placement, StageShift) {
  struct Case {
    double a, b, c, d, want;
  };
  for (Case k : {Case{100, 50, 0, 40, 0}, Case{30, 100, 10, 40, 15}, Case{30.5, 100, 10, 30, 10},
                 Case{532, 1600, 0, 1600, 534}, Case{532, 1000, 324, 532, 324}, Case{1000, 1000, 324, 532, 0},
                 Case{30, 100, 80, 40, 70},   // centred in a stage that runs past the end: held at the end
                 Case{10, 100, -50, 20, 0}})  // a stage before the origin: held at 0
    EXPECT_EQ(stageShift(k.a, k.b, k.c, k.d), k.want) << k.a << " " << k.b << " " << k.c << " " << k.d;
}

// A 1920×1080 picture filling 1000×1000 is scaled by 1000/1080 and its middle kept: the scaled
// picture (about 1777.8 wide) moves left by about 388.9.
TEST(Placement, FillToSizeCoversAndCentres) {
  const Image in = ramp(1920, 1080);
  const Image out = fillToSize(in, 1000, 1000);
  EXPECT_EQ(out.extent(), (gfx::Rect{0, 0, 1000, 1000}));
  const auto px = pixels(out);
  const double f = 1000.0 / 1080, shift = (1920 * f - 1000) / 2;
  EXPECT_NEAR(shift, 388.9, 0.05);
  for (int x : {0, 500, 999}) {
    const double sourceX = (x + 0.5 + shift) / f;  // where the column's centre reads the ramp
    EXPECT_NEAR(px[(500 * 1000 + size_t(x)) * 4], sourceX / 1920, 1e-3) << x;
  }
  // Taller than wide: the height is what gets cropped.
  EXPECT_EQ(fillToSize(flat(100, 300), 200, 100).extent(), (gfx::Rect{0, 0, 200, 100}));
  // Nothing to scale: the picture as it is.
  const Image empty = flat(0, 10);
  EXPECT_TRUE(fillToSize(empty, 100, 100).sameRecipe(empty));
}

TEST(Placement, LetterboxOnBlack) {
  const Image exact = flat(64, 48);
  EXPECT_TRUE(letterboxOnBlack(exact, 64, 48).sameRecipe(exact));
  // Outside the canvas: all black.
  const Frame outside = frameOf(letterboxOnBlack(flat(20, 20).transformed(gfx::Affine::translation(100, 0)), 64, 48), 64, 48);
  EXPECT_EQ(outside.lit(0), gfx::Rect{});
  EXPECT_EQ(outside.at(10, 10)[3], 255);
  // Inside with fractional edges: the picture where it is, opaque black around it; the partly
  // covered edge pixels are blended over black, not left transparent.
  const Image inner = flat(30.5, 20).transformed(gfx::Affine::translation(10.25, 8));
  const Frame f = frameOf(letterboxOnBlack(inner, 64, 48), 64, 48);
  const gfx::Rect lit = f.lit();
  EXPECT_TRUE((gfx::Rect{10, 8, 31, 20}).contains(lit)) << lit.x << " " << lit.width;
  EXPECT_TRUE(lit.contains({11, 8, 29, 20})) << lit.x << " " << lit.width;
  for (auto [x, y] : {std::pair{0, 0}, {63, 47}, {5, 20}, {50, 20}, {20, 40}, {20, 2}}) {
    EXPECT_TRUE(f.black(x, y)) << x << "," << y;
    EXPECT_EQ(f.at(x, y)[3], 255) << x << "," << y;
  }
  EXPECT_EQ(f.at(10, 10)[3], 255);
}

// The worked example: a 1600×1000 drawable of 800×500 points (s = 2), a square 1080×1080
// picture, stage insets 72 and 162 points.
TEST(PreviewPlacement, SquareIntoTheStageOrTheWholeView) {
  struct Case {
    double minScale;
    gfx::Rect picture;  // where the picture lands, y-up
    bool bands;
  };
  for (Case c : {Case{0, {534, 324, 532, 532}, false}, Case{0.9, {300, 0, 1000, 1000}, true}}) {
    SCOPED_TRACE(c.minScale);
    auto box = boxOn(flat(8, 8));
    Framing framing;
    framing.aspect = FrameAspect::square;
    box->setFraming(framing);
    box->setChrome(exampleChrome(c.minScale));
    PreviewRenderer preview(box, nullptr, true);
    const Frame f = frameOf(preview.compose(flat(1080, 1080), 1600, 1000, 500), 1600, 1000);
    // Bands darken the top and bottom of a picture that reaches under the controls.
    const gfx::Rect lit = f.lit();
    if (c.bands) {
      EXPECT_EQ(lit.x, c.picture.x);
      EXPECT_EQ(lit.width, c.picture.width);
      EXPECT_GT(lit.y, c.picture.y);
      EXPECT_LT(lit.maxY(), c.picture.maxY());
      EXPECT_FALSE(f.black(800, 990));
    } else {
      EXPECT_EQ(lit, c.picture);
      // Under the controls: black, untouched by any band.
      EXPECT_TRUE(f.black(800, 990));
      EXPECT_TRUE(f.black(800, 10));
    }
    EXPECT_TRUE(f.black(100, 500));
  }
}

// Fitted when the aspect is fixed or the quarter turn odd (read modulo 4), else filling the view.
TEST(PreviewPlacement, FitOrFill) {
  struct Case {
    FrameAspect aspect;
    int64_t quarter;
    bool fitted;
  };
  for (Case c : {Case{FrameAspect::libre, 0, false}, Case{FrameAspect::libre, 1, true}, Case{FrameAspect::libre, 2, false},
                 Case{FrameAspect::libre, -1, true}, Case{FrameAspect::libre, 7, true}, Case{FrameAspect::w4h3, 0, true}}) {
    SCOPED_TRACE(::testing::Message() << int(c.aspect) << " " << c.quarter);
    auto box = boxOn(flat(8, 8));
    Framing framing;
    framing.aspect = c.aspect;
    framing.quarter = c.quarter;
    box->setFraming(framing);
    PreviewRenderer clean(box, nullptr, false);
    const Frame f = frameOf(clean.compose(flat(90, 160), 320, 200, 100), 320, 200);
    // Fitted: 112.5 × 200 at x = 104, its last column partly covered.
    const gfx::Rect lit = f.lit(), want = c.fitted ? gfx::Rect{104, 0, 113, 200} : gfx::Rect{0, 0, 320, 200};
    EXPECT_TRUE((lit == want || lit == gfx::Rect{104, 0, 112, 200})) << lit.x << " " << lit.width;
  }
}

// A filling picture on the main stage gets the bands; the clean output never does.
TEST(PreviewPlacement, ChromeOnlyOnTheMainStage) {
  auto box = boxOn(flat(8, 8));
  box->setChrome(exampleChrome(0));
  PreviewRenderer stage(box, nullptr, true), clean(box, nullptr, false);
  // Half a pixel a point: the bottom band covers 81 rows, the top one 22.
  const Frame withBands = frameOf(stage.compose(flat(160, 100), 320, 200, 400), 320, 200);
  const Frame plain = frameOf(clean.compose(flat(160, 100), 320, 200, 400), 320, 200);
  EXPECT_LT(withBands.at(160, 5)[1], 200);   // darkened under the bottom band
  EXPECT_EQ(withBands.at(160, 100)[1], 255);  // the middle untouched
  EXPECT_EQ(plain.lit(), (gfx::Rect{0, 0, 320, 200}));
  // A view without a height in points paints no bands.
  EXPECT_EQ(frameOf(stage.compose(flat(160, 100), 320, 200, 0), 320, 200).lit(), (gfx::Rect{0, 0, 320, 200}));
}

struct FakeRecorder final : PreviewRecorder {
  bool open = false;
  std::vector<Image> frames;
  std::optional<Image> handBack;  // what the movie "rendered" of the picture
  bool recording() const override { return open; }
  std::optional<Image> append(const Image& picture, bool fromPreview) override {
    EXPECT_TRUE(fromPreview);
    frames.push_back(picture);
    return handBack;
  }
};

TEST(PreviewDraw, DrawsTheComposedFrameAndFeedsTheRecorderOnlyWhileItRecords) {
  // A still clock: every render of the look is the same picture.
  auto box = boxOn(gradeFixture(), [] { return 50.0; });
  box->setLook(builtInLooks()[4]);
  auto recorder = std::make_shared<FakeRecorder>();
  PreviewRenderer preview(box, recorder, true);
  OffscreenDrawable drawable({128, 96, 48});
  ASSERT_TRUE(preview.draw(drawable));
  EXPECT_TRUE(recorder->frames.empty());
  recorder->open = true;
  ASSERT_TRUE(preview.draw(drawable));
  ASSERT_EQ(recorder->frames.size(), 1u);
  // The recorder gets the render itself, in its own size, before placement.
  EXPECT_EQ(recorder->frames[0].extent(), box->renderWithCrossfade().extent());
  EXPECT_EQ(drawable.presented(), 2);
  const auto want = frameOf(preview.compose(box->renderWithCrossfade(), 128, 96, 48), 128, 96).px;
  ASSERT_TRUE(drawable.shown());
  EXPECT_EQ(drawable.shown()->bytes, want);
  // What the recorder rendered of the picture is drawn from, not rendered a second time.
  const Image red = Image::color({1, 0, 0, 1}).cropped(box->renderWithCrossfade().extent());
  recorder->handBack = red;
  ASSERT_TRUE(preview.draw(drawable));
  EXPECT_EQ(drawable.shown()->bytes, frameOf(preview.compose(red, 128, 96, 48), 128, 96).px);
}

// A view that changes size between the two reads hands out a buffer the frame was not made for:
// the frame is not shown (neither a stale buffer nor a part-written one), the last one stays.
class ResizingDrawable final : public Drawable {
 public:
  OffscreenDrawable inner{{64, 48, 48}};
  bool resizeOnAcquire = false;
  DrawableSize size() const override { return inner.size(); }
  std::optional<gfx::BitmapView> acquire() override {
    if (resizeOnAcquire) inner.resize({80, 48, 48});
    return inner.acquire();
  }
  void present() override { inner.present(); }
  void discard() override { inner.discard(); }
};

TEST(PreviewDraw, AFailedRenderShowsNothingNew) {
  auto box = boxOn(gradeFixture());
  std::vector<std::string> lines;
  double now = 0;
  PreviewRenderer preview(box, nullptr, false, {[&] { return now; }, [&](std::string_view l) { lines.emplace_back(l); }});
  ResizingDrawable d;
  ASSERT_TRUE(preview.draw(d));
  const std::vector<uint8_t> first = d.inner.shown()->bytes;
  box->setLook(builtInLooks()[7]);
  d.resizeOnAcquire = true;
  now = 20;
  EXPECT_FALSE(preview.draw(d));
  EXPECT_EQ(d.inner.presented(), 1);
  EXPECT_EQ(d.inner.discarded(), 1);
  EXPECT_EQ(d.inner.shown()->bytes, first);
  // A frame not shown is not counted: no statistics line comes of it.
  EXPECT_TRUE(lines.empty());
  // A frame that gives up before its render (here the recorder hand-off) gives its buffer back.
  struct Throwing final : PreviewRecorder {
    bool recording() const override { return true; }
    std::optional<Image> append(const Image&, bool) override { throw std::runtime_error("no buffer"); }
  };
  PreviewRenderer recording(box, std::make_shared<Throwing>(), false);
  OffscreenDrawable shown({64, 48, 48});
  EXPECT_FALSE(recording.draw(shown));
  EXPECT_EQ(shown.presented(), 0);
  EXPECT_EQ(shown.discarded(), 1);
  // No size, no frame.
  OffscreenDrawable none({0, 0, 0});
  EXPECT_FALSE(preview.draw(none));
  EXPECT_EQ(none.presented() + none.discarded(), 0);
}

// One line on the first shown frame more than 10 s after the last, with the averages of the
// frames since then.
TEST(PreviewStats, OneLineEveryTenSeconds) {
  auto box = boxOn(gradeFixture());
  Look look = builtInLooks()[4];
  look.name = "Prueba";
  look.layers = {Layer{.kind = LayerKind::bn}, Layer{.kind = LayerKind::sepia, .enabled = false}, Layer{.kind = LayerKind::vineta}};
  box->setLook(look);
  std::vector<std::string> lines;
  double now = 100;
  // Each reading of the clock moves it on by 2 ms: 2 ms of recipe and 2 ms of render a frame.
  auto clock = [&] { return now += 0.002; };
  PreviewRenderer preview(box, nullptr, true, {clock, [&](std::string_view l) { lines.emplace_back(l); }});
  OffscreenDrawable d({64, 48, 48});
  for (int i = 0; i < 3; ++i) ASSERT_TRUE(preview.draw(d));
  EXPECT_TRUE(lines.empty());
  now += 10;
  ASSERT_TRUE(preview.draw(d));
  ASSERT_EQ(lines.size(), 1u);
  EXPECT_EQ(lines[0], "tavelin: render 64×48 · 2.0 ms/fotograma gpu (máx 2.0) · cpu 2.0 ms · 0 fps · «Prueba» · 2 capas");
  ASSERT_TRUE(preview.draw(d));
  EXPECT_EQ(lines.size(), 1u);
}

// What the stage shows, written for the eye: the photo filling the stage under its bands, a
// square framing fitted into the stage, a scope letterbox, and the clean output.
TEST(PreviewPictures, StageAndCleanOutput) {
  const auto dir = std::filesystem::path(TAVELIN_TEST_OUTPUT) / "render";
  std::filesystem::create_directories(dir);
  auto box = std::make_shared<FrameBox>();
  box->setLook(builtInLooks()[1]);
  Chrome chrome = exampleChrome(0);
  chrome.trailing = {300, 28, 0.9};
  chrome.stageTrailing = 300;
  box->setChrome(chrome);
  struct Shot {
    const char* name;
    FrameAspect aspect;
    bool letterbox, usesChrome;
  };
  for (Shot s : {Shot{"preview-stage-fill", FrameAspect::libre, false, true},
                 Shot{"preview-stage-square", FrameAspect::square, false, true},
                 Shot{"preview-stage-scope", FrameAspect::scope, true, true},
                 Shot{"preview-clean-output", FrameAspect::libre, false, false}}) {
    Framing framing;
    framing.aspect = s.aspect;
    framing.letterbox = s.letterbox;
    box->setFraming(framing);
    PreviewRenderer preview(box, nullptr, s.usesChrome);
    OffscreenDrawable d({1600, 1000, 500});
    ASSERT_TRUE(preview.draw(d)) << s.name;
    auto shown = d.shownPicture();
    ASSERT_TRUE(shown);
    EXPECT_TRUE(gfx::Context::shared().writePNG(*shown, shown->extent(), dir / (std::string(s.name) + ".png")));
  }
}

}  // namespace
}  // namespace tavelin
