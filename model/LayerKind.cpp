// The layer-kind table and its lookups.
#include "model/LayerKind.h"

#include <array>

namespace tavelin {

namespace {

// Holds one constant row per layer kind and answers lookups from it. Going from a kind to its row
// is a direct array index, so row order must equal enum order, which a static_assert checks at
// compile time. Going from text to a kind scans the rows instead. The views and spans handed out
// point into constant storage, so callers may keep them.
struct KindInfo {
  LayerKind kind;
  std::string_view raw, label, icon;
  // How many entries of seeds count. For holo it is 1, and the unused second slot is a zeroed pair
  // that would read as exposure 0.
  size_t seedCount;
  std::array<ParamSeed, 2> seeds;
};

// A new kind needs its row at the enum position and a larger array size.
constexpr std::array<KindInfo, 24> kKinds = {{
    {LayerKind::lut, "lut", "lut", "cube", 0, {}},
    {LayerKind::grano, "grano", "grano", "circle.grid.3x3", 2, {{{Param::grain, 0.45}, {Param::grainSize, 1.5}}}},
    {LayerKind::holo, "holo", "holo", "sparkles", 1, {{{Param::holo, 0.65}}}},
    {LayerKind::vhs, "vhs", "vhs", "tv", 2, {{{Param::scanlines, 0.65}, {Param::chroma, 0.5}}}},
    {LayerKind::oleo, "oleo", "óleo", "paintbrush.pointed", 1, {{{Param::posterize, 1}}}},
    {LayerKind::banknote, "banknote", "banknote", "banknote", 0, {}},
    {LayerKind::halacion, "halacion", "halación", "light.max", 1, {{{Param::bloom, 0.45}}}},
    {LayerKind::aberracion, "aberracion", "aberración", "camera.filters", 1, {{{Param::chroma, 0.45}}}},
    {LayerKind::craquelado, "craquelado", "craquelado", "square.split.diagonal.2x2", 1, {{{Param::crackle, 0.3}}}},
    {LayerKind::bn, "bn", "blanco y negro", "circle.righthalf.filled.inverse", 2, {{{Param::mono, 1}, {Param::contrast, 0.1}}}},
    {LayerKind::sepia, "sepia", "sepia", "photo.artframe", 1, {{{Param::sepia, 0.7}}}},
    {LayerKind::vineta, "vineta", "viñeta", "circle.circle", 1, {{{Param::vignette, 0.45}}}},
    {LayerKind::papel, "papel", "papel", "doc.richtext", 0, {}},
    {LayerKind::cristal, "cristal", "cristal estriado", "square.split.bottomrightquarter", 0, {}},
    {LayerKind::agua, "agua", "agua", "water.waves", 0, {}},
    {LayerKind::tramado, "tramado", "tramado", "checkerboard.rectangle", 0, {}},
    {LayerKind::semitono, "semitono", "semitono", "circle.grid.3x3.fill", 0, {}},
    {LayerKind::cmyk, "cmyk", "cmyk", "printer", 0, {}},
    {LayerKind::lente, "lente", "lente", "camera.aperture", 0, {}},
    {LayerKind::ascii, "ascii", "ascii", "textformat.abc", 0, {}},
    {LayerKind::crt, "crt", "crt", "tv", 0, {}},
    {LayerKind::pixel, "pixel", "píxel", "square.grid.4x3.fill", 0, {}},
    {LayerKind::desenfoque, "desenfoque", "desenfoque", "camera.macro", 0, {}},
    {LayerKind::luz, "luz", "luz 3d", "light.max", 0, {}},
}};

constexpr bool rowsInOrder() {
  // A row left out leaves a zeroed one at the end, whose kind is 0 and so fails the comparison.
  // The seedCount bound keeps the span in legacyParams inside the two-element array.
  for (size_t i = 0; i < kKinds.size(); ++i)
    if (static_cast<size_t>(kKinds[i].kind) != i || kKinds[i].seedCount > 2) return false;
  return true;
}
static_assert(rowsInOrder());

constexpr auto kAllKinds = [] {
  std::array<LayerKind, kKinds.size()> out{};
  for (size_t i = 0; i < kKinds.size(); ++i) out[i] = kKinds[i].kind;
  return out;
}();

// No bounds check: k must be a declared case.
const KindInfo& info(LayerKind k) { return kKinds[static_cast<size_t>(k)]; }

}  // namespace

std::span<const LayerKind> allLayerKinds() { return kAllKinds; }
std::string_view rawValue(LayerKind k) { return info(k).raw; }
std::string_view label(LayerKind k) { return info(k).label; }
std::string_view icon(LayerKind k) { return info(k).icon; }

std::span<const ParamSeed> legacyParams(LayerKind k) {
  const KindInfo& row = info(k);
  return std::span<const ParamSeed>(row.seeds.data(), row.seedCount);
}

// Compares raw names, not labels: "oleo" is found, "óleo" is not.
std::optional<LayerKind> layerKindFromRaw(std::string_view raw) {
  for (const auto& row : kKinds)
    if (row.raw == raw) return row.kind;
  return std::nullopt;
}

}  // namespace tavelin
