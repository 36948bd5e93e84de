// The catalogue's registration list: which effect's descriptor serves which layer kind.
#include "model/FXCatalogue.h"

#include "model/FXDescriptor.h"

namespace tavelin {

// Each defined in its own model/FX<Name>.cpp.
namespace fx {
// Ties each layer kind to the constant descriptor of its effect. The rows are checked for repeated
// kinds at compile time, then expanded by specOf into one map on first request. fxSpec hands out
// pointers into that same map, so callers share its entries and do not own them.
extern const FXDescriptor desenfoque, luz, papel, cristal, agua, tramado, semitono, cmyk, lente, ascii, crt, pixel;
}  // namespace fx

namespace {

struct Registration {
  LayerKind kind;
  const FXDescriptor* descriptor;
};

constexpr Registration kEffects[] = {
    {LayerKind::desenfoque, &fx::desenfoque},
    {LayerKind::luz, &fx::luz},
    {LayerKind::papel, &fx::papel},
    {LayerKind::cristal, &fx::cristal},
    {LayerKind::agua, &fx::agua},
    {LayerKind::tramado, &fx::tramado},
    {LayerKind::semitono, &fx::semitono},
    {LayerKind::cmyk, &fx::cmyk},
    {LayerKind::lente, &fx::lente},
    {LayerKind::ascii, &fx::ascii},
    {LayerKind::crt, &fx::crt},
    {LayerKind::pixel, &fx::pixel},
};

// Compares each pair of rows at compile time. Without it a repeated kind would pass unnoticed,
// since emplace keeps the first entry and drops the second.
constexpr bool eachKindOnce() {
  for (size_t i = 0; i < std::size(kEffects); ++i)
    for (size_t j = i + 1; j < std::size(kEffects); ++j)
      if (kEffects[i].kind == kEffects[j].kind) return false;
  return true;
}
static_assert(eachKindOnce());

}  // namespace

const FXCatalogue& fxCatalogue() {
  // The language runs this initialiser once, even when several threads make the first call.
  static const FXCatalogue catalogue = [] {
    FXCatalogue c;
    for (const Registration& r : kEffects) c.emplace(r.kind, specOf(*r.descriptor));
    return c;
  }();
  return catalogue;
}

const FXSpec* fxSpec(LayerKind kind) {
  const FXCatalogue& c = fxCatalogue();
  auto it = c.find(kind);
  return it == c.end() ? nullptr : &it->second;
}

}  // namespace tavelin
