// Every shader effect at every preset on the portrait, on the chart and on a 1280×720 frame of
// the portrait: each picture is written to build/test-output/effects/<effect>/ to be looked at,
// and checked for black, blown-out, uniform or unchanged results.
#include <gtest/gtest.h>

#include "model/FXCatalogue.h"
#include "platform/gfx/Context.h"
#include "platform/gfx/KernelLibrary.h"
#include "render/ShaderLayer.h"
#include "render/kernels/KernelList.h"
#include "tests/render/ShaderSupport.h"
#include "tests/support/PictureCompare.h"

namespace tavelin {
namespace {

using gfx::Image;
using namespace testing;

constexpr LayerKind kShaderKinds[] = {LayerKind::papel, LayerKind::cristal, LayerKind::agua,   LayerKind::tramado,
                                      LayerKind::semitono, LayerKind::cmyk, LayerKind::lente, LayerKind::ascii,
                                      LayerKind::crt,    LayerKind::pixel};

class ShaderGallery : public ::testing::TestWithParam<LayerKind> {};

TEST_P(ShaderGallery, EveryPresetDrawsAPictureThatReadsAsItsEffect) {
  ASSERT_TRUE(gfx::kernel(kernels::ps_paper)) << "the kernel library is not beside the tests";
  const struct {
    const char* name;
    Image picture;
  } sources[] = {{"portrait", shaderPortrait()}, {"chart", shaderChart()}, {"frame", shaderFrame()}};
  {
    const LayerKind kind = GetParam();
    const FXSpec* spec = fxSpec(kind);
    ASSERT_NE(spec, nullptr);
    const auto dir = effectOutputDir(rawValue(kind));
    // One sheet an effect, presets down and sources across, at half size, to look at together.
    Image sheet;
    double sheetY = 0;
    for (const FXPreset& preset : spec->presets) {
      double sheetX = 0, rowHeight = 0;
      for (const auto& src : sources) {
        SCOPED_TRACE(std::string(rawValue(kind)) + " / " + preset.name + " / " + src.name);
        ASSERT_FALSE(src.picture.isEmpty());
        const Image out = applyShaderLayer(kind, src.picture, spec->presetValues(preset.name), std::nullopt, 1.5);
        ASSERT_EQ(out.extent(), src.picture.extent());
        const auto path = dir / (fileSlug(preset.name) + "-" + src.name + ".png");
        ASSERT_TRUE(gfx::Context::shared().writePNG(out, out.extent(), path));
        const auto px = rgba8(out);
        const PictureStats s = pictureStats(px);
        EXPECT_GT(s.mean, 12) << "black";
        EXPECT_LT(s.nearWhite, 0.85) << "blown out";
        EXPECT_GT(s.deviation, 6) << "uniform";
        EXPECT_GT(meanDifference(px, rgba8(src.picture)), 3) << "unchanged";
        const gfx::Rect e = out.extent();
        sheet = out.transformed(gfx::Affine::scale(0.5, 0.5).then(gfx::Affine::translation(sheetX, -sheetY)))
                    .composited(sheet);
        sheetX += e.width * 0.5;
        rowHeight = std::max(rowHeight, e.height * 0.5);
      }
      sheetY += rowHeight;
    }
    sheet = sheet.transformed(gfx::Affine::translation(0, sheetY));
    gfx::Context::shared().writePNG(sheet.composited(Image::color({0.2, 0.2, 0.2, 1})).cropped(sheet.extent().integral()),
                                    sheet.extent().integral(), dir / "sheet.png");
  }
}

// Each kind at its defaults on a small portrait, held to its stored picture
// (tests/fixtures/expected/shaders/, rewritten by scripts/regen-expected.sh after a deliberate change).
TEST_P(ShaderGallery, DefaultsMatchTheirExpectedPicture) {
  const Image small = shaderPortrait().transformed(gfx::Affine::scale(0.25, 0.25));
  const Image out = applyShaderLayer(GetParam(), small, {}, std::nullopt, 1.5);
  EXPECT_TRUE(test::matchesExpectedPicture(out, out.extent(), "shaders", rawValue(GetParam())));
}

INSTANTIATE_TEST_SUITE_P(Kinds, ShaderGallery, ::testing::ValuesIn(kShaderKinds),
                         [](const auto& kind) { return std::string(rawValue(kind.param)); });

}  // namespace
}  // namespace tavelin
