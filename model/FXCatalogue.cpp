// The catalogue's registration list: which effect file builds the entry of which layer kind.
#include "model/FXCatalogue.h"

#include "model/FXEntries.h"

namespace tavelin {

namespace {

struct Registration {
  LayerKind kind;
  FXSpec (*entry)();
};

constexpr Registration kRegistrations[] = {
    {LayerKind::desenfoque, desenfoqueEntry},
    {LayerKind::luz, luzEntry},
    {LayerKind::papel, papelEntry},
    {LayerKind::cristal, cristalEntry},
    {LayerKind::agua, aguaEntry},
    {LayerKind::tramado, tramadoEntry},
    {LayerKind::semitono, semitonoEntry},
    {LayerKind::cmyk, cmykEntry},
    {LayerKind::lente, lenteEntry},
    {LayerKind::ascii, asciiEntry},
    {LayerKind::crt, crtEntry},
    {LayerKind::pixel, pixelEntry},
};

}  // namespace

const FXCatalogue& fxCatalogue() {
  static const FXCatalogue catalogue = [] {
    FXCatalogue c;
    for (const Registration& r : kRegistrations) c.emplace(r.kind, r.entry());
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
