// The engine's work on real gradings at 1280×720: every stage at once and three of the heaviest
// built-in looks, rendered with 1 to 32 workers. The work must not grow with the workers, no
// node may compute a pixel twice, and the fused render must equal the stages rendered one by one.
#include <gtest/gtest.h>

#include <algorithm>
#include <memory>
#include <string>
#include <vector>

#include "model/BuiltInLooks.h"
#include "platform/gfx/Context.h"
#include "render/GradeLook.h"
#include "tests/support/EveryStageLook.h"
#include "tests/support/Fixture.h"

namespace tavelin {
namespace {

#if defined(__SANITIZE_ADDRESS__)
constexpr int kW = 320, kH = 180;  // the sanitised build checks the same at a sixteenth of the work
#else
constexpr int kW = 1280, kH = 720;
#endif
const gfx::Rect kFrame{0, 0, kW, kH};

// The portrait stretched to the frame, as BGRA bytes (as a camera frame arrives).
gfx::Image frameSource() {
  static const auto bytes = [] {
    auto img = gfx::Image::fromFile(test::fixturePath("portrait.png"));
    if (!img) return std::make_shared<std::vector<uint8_t>>();
    const gfx::Rect e = img->extent();
    auto scaled = img->transformed(gfx::Affine::scale(kW / e.width, kH / e.height)).cropped(kFrame);
    auto out = gfx::Context::shared().renderToBytes(scaled, kFrame, gfx::PixelFormat::BGRA8);
    return std::make_shared<std::vector<uint8_t>>(out ? *out : std::vector<uint8_t>());
  }();
  if (bytes->empty()) return gfx::Image();
  gfx::BitmapView v{bytes->data(), kW, kH, kW * 4, gfx::PixelFormat::BGRA8, true};
  return gfx::Image::fromPixels(v, bytes);
}

// Every stage, and the built-in looks that cost most to grade (paint, chiaroscuro and crackle,
// bloom with the skin-keeping grade).
std::vector<std::pair<std::string, Look>> heavyLooks() {
  std::vector<std::pair<std::string, Look>> looks{{"every stage", testing::everyStageLook()}};
  for (const Look& l : builtInLooks())
    if (l.name == "óleo" || l.name == "renacentista" || l.name == "velva") looks.emplace_back(l.name, l);
  return looks;
}

std::vector<uint8_t> render(gfx::Context& context, const gfx::Image& img, gfx::RenderStats* stats = nullptr) {
  std::vector<uint8_t> out(size_t(kW) * kH * 4);
  gfx::BitmapView v{out.data(), kW, kH, kW * 4, gfx::PixelFormat::BGRA8, true};
  if (!context.render(img, kFrame, v, gfx::ColorTag::sRGB, stats)) out.clear();
  return out;
}

TEST(RenderWork, GradingsDoTheSameWorkWithAnyNumberOfWorkersAndNoPixelTwice) {
  const gfx::Image source = frameSource();
  ASSERT_FALSE(source.isEmpty());
  const auto looks = heavyLooks();
  ASSERT_EQ(looks.size(), 4u) << "a heavy built-in look was renamed";
  for (const auto& [name, look] : looks) {
    const auto resolved = resolveLook(look);
    const gfx::Image graded = gradeLook(*resolved, source, std::nullopt, 0.5, 0.2, 0.1);
    std::vector<uint64_t> totals;
    std::vector<uint8_t> first;
    for (int workers : {1, 2, 4, 15, 32}) {
      gfx::Device device(workers);
      gfx::Context context(device);
      gfx::RenderStats stats;
      auto px = render(context, graded, &stats);
      ASSERT_FALSE(px.empty()) << name << ": " << stats.failure;
      for (const auto& n : stats.nodes) EXPECT_LE(n.pixels, n.region) << name << ", " << n.kind << ", " << workers;
      totals.push_back(stats.pixelsComputed);
      if (first.empty())
        first = px;
      else
        EXPECT_TRUE(px == first) << name << ": " << workers << " workers render other pixels";
    }
    const auto [low, high] = std::minmax_element(totals.begin(), totals.end());
    EXPECT_LE(double(*high), 1.1 * double(*low)) << name;
  }
}

TEST(RenderWork, FusedGradingsEqualTheirStagesRenderedOneByOne) {
  const gfx::Image source = frameSource();
  ASSERT_FALSE(source.isEmpty());
  gfx::Context& context = gfx::Context::shared();
  // Each stage rendered into floats of its own before the next reads them.
  auto materialise = [&](const gfx::Image& p) {
    const gfx::Rect e = p.extent();
    auto buf = std::make_shared<std::vector<float>>(size_t(e.width) * size_t(e.height) * 4);
    gfx::BitmapView v{buf->data(), int(e.width), int(e.height), ptrdiff_t(e.width) * 16, gfx::PixelFormat::RGBAf, true};
    EXPECT_TRUE(context.render(p, e, v, gfx::ColorTag::raw));
    return gfx::Image::fromPixels(v, buf, gfx::ColorTag::raw).transformed(gfx::Affine::translation(e.x, e.y));
  };
  for (const auto& [name, look] : heavyLooks()) {
    const auto resolved = resolveLook(look);
    auto fused = render(context, gradeLook(*resolved, source, std::nullopt, 0.5, 0.2, 0.1));
    auto staged = render(context, gradeLookStaged(*resolved, source, std::nullopt, 0.5, 0.2, 0.1, materialise));
    ASSERT_EQ(fused.size(), staged.size()) << name;
    size_t differ = 0;
    int worst = 0;
    for (size_t i = 0; i < fused.size(); ++i) {
      const int d = std::abs(int(fused[i]) - int(staged[i]));
      differ += d != 0;
      worst = std::max(worst, d);
    }
    EXPECT_EQ(differ, 0u) << name << ": worst " << worst;
  }
}

}  // namespace
}  // namespace tavelin
