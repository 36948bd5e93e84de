// The shader layer without the kernel library or the noise texture: every kind passes its picture
// through, silently, and the texture is the flat grey square.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>

#include "model/FXCatalogue.h"
#include "platform/gfx/KernelLibrary.h"
#include "render/ShaderLayer.h"
#include "tests/render/ShaderSupport.h"

namespace tavelin {
namespace {

TEST(ShaderLayerWithoutKernels, EveryKindPassesItsPictureThroughSilently) {
  const char* res = std::getenv("TAVELIN_RESOURCES");
  ASSERT_NE(res, nullptr);
  ASSERT_FALSE(std::filesystem::exists(std::filesystem::path(res) / "default.metallib"));
  const gfx::Image pic = testing::shaderChart(96, 64);
  for (LayerKind kind : {LayerKind::papel, LayerKind::cristal, LayerKind::agua, LayerKind::tramado, LayerKind::semitono,
                         LayerKind::cmyk, LayerKind::lente, LayerKind::ascii, LayerKind::crt, LayerKind::pixel}) {
    ::testing::internal::CaptureStdout();
    ::testing::internal::CaptureStderr();
    // Twice: a missing kernel is looked for again on the next frame, and still nothing is said.
    const gfx::Image first = applyShaderLayer(kind, pic, {}, std::nullopt, 1);
    const gfx::Image second = applyShaderLayer(kind, pic, fxSpec(kind)->presetValues(fxSpec(kind)->presets.back().name),
                                               std::nullopt, 2);
    EXPECT_EQ(::testing::internal::GetCapturedStdout(), "");
    EXPECT_EQ(::testing::internal::GetCapturedStderr(), "");
    EXPECT_TRUE(first.sameRecipe(pic)) << rawValue(kind);
    EXPECT_TRUE(second.sameRecipe(pic)) << rawValue(kind);
    EXPECT_FALSE(renderShaderEffect(kind, pic, {}, {0, 0, 96, 64}, 0, 0.128));
  }
}

TEST(ShaderLayerWithoutKernels, TheMissingNoiseTextureIsAFlatGreySquare) {
  const gfx::Image& tex = paperNoiseTexture();
  EXPECT_EQ(tex.extent(), (gfx::Rect{0, 0, 128, 128}));
  const auto px = testing::rgba8(tex);
  ASSERT_EQ(px.size(), size_t(128 * 128 * 4));
  // Linear 0.5 read back through the sRGB encoding of an 8-bit render.
  for (size_t i = 0; i < px.size(); i += 4) ASSERT_EQ(px[i], px[0]);
}

}  // namespace
}  // namespace tavelin
