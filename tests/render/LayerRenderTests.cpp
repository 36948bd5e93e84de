// Layer rendering: the route of each kind, the graded path over the layer's own parameters and
// the opacity mix.
#include <gtest/gtest.h>

#include "model/FXCatalogue.h"
#include "model/LUTLibrary.h"
#include "platform/gfx/KernelLibrary.h"
#include "render/GradeLook.h"
#include "render/RenderLayer.h"
#include "tests/render/GradeSupport.h"

namespace tavelin {
namespace {

using gfx::Image;
using testing::gradeFixture;
using testing::maxDifference;
using testing::pixels;

ResolvedLayer resolved(const Layer& layer) {
  Look look;
  look.layers = {layer};
  return resolveLook(look)->layers.front();
}

Image render(const Layer& layer, const Image& in) { return renderLayer(resolved(layer), in, 1.5, 0.2, -0.1); }

TEST(LayerRender, RoutesOfEveryKind) {
  for (LayerKind k : allLayerKinds()) {
    const LayerRoute r = layerRoute(k);
    // The catalogue holds exactly the shader kinds and the two face-driven ones.
    const bool catalogued = fxSpec(k) != nullptr;
    EXPECT_EQ(catalogued, r == LayerRoute::shader || r == LayerRoute::focus || r == LayerRoute::light) << rawValue(k);
    // The graded kinds are exactly those seeded from look parameters.
    EXPECT_EQ(!legacyParams(k).empty(), r == LayerRoute::graded) << rawValue(k);
  }
  EXPECT_EQ(layerRoute(LayerKind::lut), LayerRoute::lut);
  EXPECT_EQ(layerRoute(LayerKind::banknote), LayerRoute::banknote);
  EXPECT_EQ(layerRoute(LayerKind::desenfoque), LayerRoute::focus);
  EXPECT_EQ(layerRoute(LayerKind::luz), LayerRoute::light);
}

TEST(LayerRender, LutLayerWithoutANameIsThePictureItself) {
  const Image in = gradeFixture();
  for (double opacity : {1.0, 0.5, 0.0})
    EXPECT_TRUE(render(Layer{.kind = LayerKind::lut, .opacity = opacity}, in).sameRecipe(in)) << opacity;
  // A name that loads nothing leaves the picture too.
  EXPECT_TRUE(render(Layer{.kind = LayerKind::lut, .opacity = 0.5, .lut = "no-such-lut"}, in).sameRecipe(in));
}

TEST(LayerRender, LutLayerAppliesItsTableAtFullStrength) {
  const Image in = gradeFixture();
  auto table = LUTLibrary::shared().load("moonrise");
  ASSERT_TRUE(table);
  const auto full = pixels(LUTLibrary::apply(*table, in, 1));
  EXPECT_LT(maxDifference(pixels(render(Layer{.kind = LayerKind::lut, .lut = "moonrise"}, in)), full), 1e-6);
  const auto half = pixels(gfx::dissolve(LUTLibrary::apply(*table, in, 1), in, 0.5));
  EXPECT_LT(maxDifference(pixels(render(Layer{.kind = LayerKind::lut, .opacity = 0.5, .lut = "moonrise"}, in)), half), 1e-6);
}

// The graded path applies the stages of the kind's own parameters and nothing else.
TEST(LayerRender, GradedPathUsesOnlyTheKindsParameters) {
  const Image in = gradeFixture();
  // Empty parameters: the kind's defaults, which grade nothing.
  EXPECT_TRUE(render(Layer{.kind = LayerKind::grano}, in).sameRecipe(in));
  // A key of another kind is not the layer's to apply.
  EXPECT_TRUE(render(Layer{.kind = LayerKind::vhs, .params = {{"scanlines", 0}, {"chroma", 0}, {"exposure", 1}}}, in)
                  .sameRecipe(in));
  Look scratch;
  scratch.setValue(Param::mono, 1);
  scratch.setValue(Param::contrast, 0.1);
  const auto want = pixels(gradeLook(*resolveLook(scratch), in, std::nullopt, 1.5, 0.2, -0.1));
  EXPECT_LT(maxDifference(pixels(render(Layer::init(Uuid::random(), LayerKind::bn, std::nullopt, std::nullopt, 1), in)), want),
            1e-6);
}

TEST(LayerRender, OpacityMix) {
  const Image in = gradeFixture(5, -3);
  const Layer bn = Layer::init(Uuid::random(), LayerKind::bn, std::nullopt, std::nullopt, 1);
  const Image full = render(bn, in);
  EXPECT_EQ(full.extent(), in.extent());
  struct Case {
    double opacity;
    double mix;  // toward the layer's result
  };
  for (Case c : {Case{1, 1}, Case{0.9995, 1}, Case{0.999, 1}, Case{0.5, 0.5}, Case{0.25, 0.25}, Case{0.998, 0.998}}) {
    Layer l = bn;
    l.opacity = c.opacity;
    const Image out = render(l, in);
    EXPECT_EQ(out.extent(), in.extent()) << c.opacity;
    EXPECT_LT(maxDifference(pixels(out), pixels(gfx::dissolve(full, in, c.mix))), 1e-6) << c.opacity;
  }
}

// Every route draws (relighting waits for a depth field, so it is not here), and blurs and clamps inside a layer that
// reach beyond the picture come back to its extent.
TEST(LayerRender, ResultKeepsThePicturesExtent) {
  const Image in = gradeFixture(-7, 11, 2);
  for (LayerKind k : {LayerKind::halacion, LayerKind::aberracion, LayerKind::oleo, LayerKind::vineta, LayerKind::holo,
                      LayerKind::banknote, LayerKind::papel, LayerKind::ascii, LayerKind::lente, LayerKind::desenfoque}) {
    const Layer l = Layer::init(Uuid::random(), k, std::nullopt, std::nullopt, 0.7);
    const Image out = render(l, in);
    EXPECT_EQ(out.extent(), in.extent()) << rawValue(k);
    EXPECT_GT(maxDifference(pixels(out), pixels(in)), 1e-3) << rawValue(k);
  }
}

}  // namespace
}  // namespace tavelin
