// The layer routes and the opacity mix.
#include "render/RenderLayer.h"

#include <array>

#include "model/FXCatalogue.h"
#include "model/LUTLibrary.h"
#include "platform/gfx/KernelLibrary.h"
#include "render/Banknote.h"
#include "render/GradeLook.h"
#include "render/Luz.h"
#include "render/SelectiveFocus.h"
#include "render/ShaderLayer.h"

namespace tavelin {

namespace {

struct RouteRow {
  LayerKind kind;
  LayerRoute route;
};

// The row order is the lookup: layerRoute indexes by the kind's numeric value and never searches.
// A new kind needs its row at the matching position, and the array size raised with it.
constexpr std::array<RouteRow, 24> kRoutes = {{
    {LayerKind::lut, LayerRoute::lut},
    {LayerKind::grano, LayerRoute::graded},
    {LayerKind::holo, LayerRoute::graded},
    {LayerKind::vhs, LayerRoute::graded},
    {LayerKind::oleo, LayerRoute::graded},
    {LayerKind::banknote, LayerRoute::banknote},
    {LayerKind::halacion, LayerRoute::graded},
    {LayerKind::aberracion, LayerRoute::graded},
    {LayerKind::craquelado, LayerRoute::graded},
    {LayerKind::bn, LayerRoute::graded},
    {LayerKind::sepia, LayerRoute::graded},
    {LayerKind::vineta, LayerRoute::graded},
    {LayerKind::papel, LayerRoute::shader},
    {LayerKind::cristal, LayerRoute::shader},
    {LayerKind::agua, LayerRoute::shader},
    {LayerKind::tramado, LayerRoute::shader},
    {LayerKind::semitono, LayerRoute::shader},
    {LayerKind::cmyk, LayerRoute::shader},
    {LayerKind::lente, LayerRoute::shader},
    {LayerKind::ascii, LayerRoute::shader},
    {LayerKind::crt, LayerRoute::shader},
    {LayerKind::pixel, LayerRoute::shader},
    {LayerKind::desenfoque, LayerRoute::focus},
    {LayerKind::luz, LayerRoute::light},
}};

// Compares each row's kind with its own index. If the size is raised without adding a row, the
// spare row is zero-initialised, so its kind reads 0 at a later index and the check fails.
constexpr bool rowsInOrder() {
  for (size_t i = 0; i < kRoutes.size(); ++i)
    if (static_cast<size_t>(kRoutes[i].kind) != i) return false;
  return true;
}
static_assert(rowsInOrder());

// Strength of the banknote's softening pass in a look's layer.
constexpr double kBanknoteSoft = 0.55;

// The layer's own renderer, before the mix.
gfx::Image routed(const ResolvedLayer& layer, const gfx::Image& picture, double t, double driftX, double driftY) {
  switch (layerRoute(layer.layer.kind)) {
    case LayerRoute::lut:
      // The table is absent when the LUT could not be loaded; the unchanged picture then makes
      // renderLayer skip the mix.
      return layer.lut ? LUTLibrary::apply(*layer.lut, picture, 1) : picture;
    case LayerRoute::graded:
      // resolveLayer sets grading only for kinds that are neither lut, banknote nor in the effect
      // catalogue.
      return layer.grading ? gradeLook(*layer.grading, picture, std::nullopt, t, driftX, driftY) : picture;
    case LayerRoute::banknote:
      return applyBanknote(picture, layer.params, kBanknoteSoft);
    case LayerRoute::shader:
      // The effect derives its own unit from the picture's size.
      return fxSpec(layer.layer.kind) ? applyShaderLayer(layer.layer.kind, picture, layer.params, std::nullopt, t)
                                      : picture;
    case LayerRoute::focus:
      return renderDesenfoque(picture, layer.params);
    case LayerRoute::light:
      return renderLuz(picture, layer.params);
  }
  return picture;
}

}  // namespace

// The index is not range-checked, so kind must be one of the table's 24.
LayerRoute layerRoute(LayerKind kind) { return kRoutes[static_cast<size_t>(kind)].route; }

// Expects a layer from resolveLayer, which holds opacity to 0 … 1 and turns NaN into 1. An opacity
// of 0 still runs the renderer.
gfx::Image renderLayer(const ResolvedLayer& layer, const gfx::Image& picture, double t, double driftX, double driftY) {
  if (layer.layer.kind == LayerKind::lut && !layer.layer.lut) return picture;
  const gfx::Rect e = picture.extent();
  const gfx::Image r = routed(layer, picture, t, driftX, driftY);
  // A renderer that passed the picture through leaves nothing to mix.
  if (r.sameRecipe(picture)) return picture;
  // A renderer's extent can differ from the picture's: selective focus rounds the size, so a width
  // of 100.6 comes back as 101 and is cut to 100.6 here.
  const gfx::Image cropped = r.cropped(e);
  // 0.9995 returns the layer alone, while 0.99 goes on to the dissolve.
  if (layer.opacity >= kFullOpacity) return cropped;
  return gfx::dissolve(cropped, picture, layer.opacity).cropped(e);
}

}  // namespace tavelin
