// Every built-in look rendered whole by the frame holder (grading and all its layers) on the
// bundle's test photo, with the face tracker following the face and the depth measured, written
// to build/test-output/looks/ with a contact sheet of all of them.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cmath>
#include <filesystem>
#include <memory>
#include <thread>
#include <vector>

#include "capture/DepthField.h"
#include "model/BuiltInLooks.h"
#include "platform/gfx/Context.h"
#include "platform/gfx/Filters.h"
#include "render/FrameBox.h"
#include "render/RenderLayer.h"
#include "tests/capture/support/ManualScheduler.h"
#include "tests/render/GradeSupport.h"

namespace tavelin {
namespace {

using gfx::Image;

// Whether the look should change the photo. Skin protection alone has nothing to undo.
bool changesThePicture(const Look& look) {
  if (look.lut) return true;
  for (Param p : allParams())
    if (p != Param::skin && look.value(p) != defaultValue(p)) return true;
  for (const Layer& l : look.layers)
    if (l.enabled) return true;
  return false;
}

// Whether the look redraws the photo in a style of its own (glyphs, dots, dithering, a lens):
// those keep less of the photo's tones than a grade does.
bool redraws(const Look& look) {
  for (const Layer& l : look.layers)
    if (l.enabled && layerRoute(l.kind) == LayerRoute::shader) return true;
  return false;
}

struct Stats {
  double mean = 0, blown = 0, black = 0, corr = 0, meanDiff = 0;
};

std::vector<double> luma(const std::vector<uint8_t>& px) {
  std::vector<double> l(px.size() / 4);
  for (size_t i = 0; i < l.size(); ++i) l[i] = (0.2126 * px[4 * i] + 0.7152 * px[4 * i + 1] + 0.0722 * px[4 * i + 2]) / 255;
  return l;
}

Stats stats(const std::vector<double>& in, const std::vector<double>& out) {
  Stats s;
  double mi = 0;
  for (size_t i = 0; i < out.size(); ++i) {
    s.mean += out[i];
    mi += in[i];
    s.blown += out[i] > 0.995;
    s.black += out[i] < 0.005;
    s.meanDiff += std::fabs(out[i] - in[i]);
  }
  const double n = double(out.size());
  s.mean /= n;
  mi /= n;
  s.blown /= n;
  s.black /= n;
  s.meanDiff /= n;
  double cov = 0, vi = 0, vo = 0;
  for (size_t i = 0; i < out.size(); ++i) {
    cov += (in[i] - mi) * (out[i] - s.mean);
    vi += (in[i] - mi) * (in[i] - mi);
    vo += (out[i] - s.mean) * (out[i] - s.mean);
  }
  s.corr = cov / std::sqrt(vi * vo + 1e-12);
  return s;
}

TEST(FrameBoxLooks, EveryBuiltInLookRendersWholeOnTheTestPhoto) {
  const auto dir = std::filesystem::path(TAVELIN_TEST_OUTPUT) / "looks";
  std::filesystem::create_directories(dir);
  // The tracker and the box on one hand-moved clock: the tracker follows the face for three
  // seconds, then the clock stands still, so every look sees the same settled face.
  auto clock = std::make_shared<testing::ManualScheduler::Clock>();
  FrameBox::Services services;
  services.clock = [clock] { return clock->now; };
  FaceTracker::Services faceServices;
  faceServices.scheduler = std::make_unique<testing::ManualScheduler>(clock);
  faceServices.console = [](std::string_view) {};
  services.faces = std::make_unique<FaceTracker>(std::move(faceServices));
  FrameBox box(std::move(services));
  const gfx::Rect e = box.testPattern().extent();
  ASSERT_EQ(e, (gfx::Rect{0, 0, 1920, 1080})) << "the bundle's demo.jpg is the test photo";
  const auto& looks = builtInLooks();
  const auto portrait = std::find_if(looks.begin(), looks.end(), [](const Look& l) { return l.name == "retrato"; });
  ASSERT_NE(portrait, looks.end());
  box.setLook(*portrait);
  box.faces().start([&box] { return std::optional(box.look()); }, [&box] { return std::optional(box.renderFramedSource()); });
  clock->advanceTo(clock->now + 3);
  ASSERT_GT(box.faces().evaluate(clock->now).weight, 0.9) << "the tracker found the face";
  // The relighting layers light the depth measured on the photo.
  DepthField::Services depthServices;
  depthServices.scheduler = std::make_unique<testing::ManualScheduler>(clock);
  depthServices.console = [](std::string_view) {};
  DepthField depth(std::move(depthServices));
  ASSERT_TRUE(depth.compute(box.testPattern())) << "the depth and person models are in the bundle";
  DepthField::ThreadScope depthScope(depth);
  auto& ctx = gfx::Context::shared();
  auto srcPx = ctx.renderToBytes(box.testPattern(), e, gfx::PixelFormat::RGBA8);
  ASSERT_TRUE(srcPx);
  const std::vector<double> src = luma(*srcPx);

  // A contact sheet: six columns of 320×180, the looks in order, row by row from the top.
  constexpr int kCols = 6;
  constexpr double kW = 320, kH = 180;
  ASSERT_EQ(looks.size(), 39u);
  const double sheetH = kH * std::ceil(double(looks.size()) / kCols);
  Image sheet = Image::color({0.02, 0.02, 0.02, 1}).cropped({0, 0, kW * kCols, sheetH});

  struct File {
    Image picture;
    std::filesystem::path path;
  };
  std::vector<File> files;
  for (size_t n = 0; n < looks.size(); ++n) {
    const Look& look = looks[n];
    SCOPED_TRACE(look.name);
    box.setLook(look);
    const Image out = box.renderWithCrossfade();
    ASSERT_EQ(out.extent(), e);
    auto px = std::make_shared<std::vector<uint8_t>>();
    auto bytes = ctx.renderToBytes(out, e, gfx::PixelFormat::RGBA8);
    ASSERT_TRUE(bytes);
    *px = std::move(*bytes);
    const Stats s = stats(src, luma(*px));
    EXPECT_GT(s.mean, 0.06);
    EXPECT_LT(s.mean, 0.9);
    const bool drawn = redraws(look);
    EXPECT_LT(s.blown, drawn ? 0.3 : 0.15);
    EXPECT_LT(s.black, drawn ? 0.75 : 0.5);
    EXPECT_GT(s.corr, drawn ? 0.3 : 0.5);  // still the same photo
    if (changesThePicture(look))
      EXPECT_GT(s.meanDiff, 0.0003);
    else
      EXPECT_EQ(s.meanDiff, 0);

    const gfx::BitmapView view{px->data(), 1920, 1080, 1920 * 4, gfx::PixelFormat::RGBA8, true};
    const Image shown = Image::fromPixels(view, px);
    const std::string name = (n < 9 ? "0" : "") + std::to_string(n + 1) + "-" + testing::lookFileName(look.name);
    files.push_back({shown, dir / (name + ".png")});
    auto small = gfx::lanczosScaleTransform(shown, float(kW / 1920));
    ASSERT_TRUE(small);
    const double x = kW * double(n % kCols), y = sheetH - kH * double(n / kCols + 1);
    sheet = small->cropped({0, 0, kW, kH}).transformed(gfx::Affine::translation(x, y)).composited(sheet);
  }
  files.push_back({sheet, dir / "contact-sheet.png"});
  // Encoding dominates; a few files at a time.
  std::atomic<size_t> next{0};
  std::atomic<int> failed{0};
  std::vector<std::thread> writers;
  for (int i = 0; i < 4; ++i)
    writers.emplace_back([&] {
      for (size_t k; (k = next++) < files.size();)
        if (!ctx.writePNG(files[k].picture, files[k].picture.extent(), files[k].path)) ++failed;
    });
  for (auto& w : writers) w.join();
  EXPECT_EQ(failed, 0);
}

}  // namespace
}  // namespace tavelin
