// The banknote engraving's parameter defaults and its named presets.
#include "model/BanknoteTables.h"
#include "model/FXDescriptor.h"

namespace tavelin {

namespace {

// Supplies the banknote effect's numbers: constant tables of defaults, preset overrides and
// control ranges, joined into one FXSpec and read through five small accessors. The first accessor
// call builds that spec in banknoteTables(), and later calls read the same object. A preset stores
// just its differences, and banknoteParam fills a key it leaves out from these defaults. Colours
// are stored one channel per key, "ink.r" to "ink.a", while their control row uses the bare "ink".
// Some keys, among them "feather" and "placement", have no control row and get their value here or
// from a preset.
constexpr fxrows::ValueRow kDefaults[] = {
    {"ink.r", 0.075},
    {"ink.g", 0.22},
    {"ink.b", 0.34},
    {"ink.a", 1},
    {"paper.r", 0.96},
    {"paper.g", 0.935},
    {"paper.b", 0.865},
    {"paper.a", 1},
    {"accent.r", 0.7},
    {"accent.g", 0.31},
    {"accent.b", 0.12},
    {"accent.a", 1},
    {"preserveHue", 1},
    {"hue", 25},
    {"tolerance", 24},
    {"feather", 12},
    {"minSaturation", 16},
    {"accentStrength", 100},
    {"shadowProtection", 65},
    {"accentMode", 0},
    {"maskPreview", 0},
    {"spacing", 3.2},
    {"lineWeight", 100},
    {"angle", -7},
    {"flow", 65},
    {"crosshatch", 65},
    {"guilloche", 90},
    {"placement", 1},
    {"patternExtent", 40},
    {"patternScale", 125},
    {"curvature", 100},
    {"exposure", 0.35},
    {"contrast", 1.08},
    {"gamma", 0.85},
    {"detail", 0.7},
    {"grain", 20},
    {"wear", 12},
    {"stipple", 30},
    {"keepAlpha", 1},
    {"amount", 100},
};

// The presets are displayed in this order. The cells below are tied to a preset by this exact
// text, accents included, and the layer table of the built-in looks asks for "billete azul",
// "billete verde" and "roma terracota" by the same strings, so a rename has to reach all of these
// places.
constexpr std::string_view kPresetNames[] = {
    "billete azul",
    "billete verde",
    "roma terracota",
    "río verde",
    "corcovado",
    "cerdeña",
};
constexpr fxrows::PresetCell kPresets[] = {
    {"billete azul", "ink.r", 0},
    {"billete verde", "ink.r", 0.0685},
    {"cerdeña", "ink.r", 0.1521},
    {"billete azul", "ink.g", 0.2138},
    {"billete verde", "ink.g", 0.3603},
    {"corcovado", "ink.g", 0.2782},
    {"cerdeña", "ink.g", 0.3627},
    {"billete azul", "ink.b", 0.3907},
    {"billete verde", "ink.b", 0.302},
    {"cerdeña", "ink.b", 0.4936},
    {"billete verde", "paper.r", 0.9353},
    {"billete verde", "paper.g", 0.916},
    {"billete verde", "paper.b", 0.862},
    {"billete azul", "accent.r", 0.1957},
    {"río verde", "accent.r", 0.36},
    {"cerdeña", "accent.r", 0.236},
    {"billete azul", "accent.g", 0.7051},
    {"río verde", "accent.g", 0.44},
    {"cerdeña", "accent.g", 0.7},
    {"billete azul", "accent.b", 1},
    {"río verde", "accent.b", 0.2},
    {"billete verde", "preserveHue", 0},
    {"billete verde", "hue", 303},
    {"roma terracota", "hue", 20},
    {"río verde", "hue", 105},
    {"corcovado", "hue", 52},
    {"cerdeña", "hue", 133},
    {"billete azul", "tolerance", 22},
    {"billete verde", "tolerance", 103},
    {"roma terracota", "tolerance", 19},
    {"río verde", "tolerance", 38},
    {"corcovado", "tolerance", 30},
    {"cerdeña", "tolerance", 153},
    {"billete verde", "feather", 44},
    {"corcovado", "feather", 18},
    {"cerdeña", "feather", 20},
    {"billete verde", "minSaturation", 40},
    {"roma terracota", "minSaturation", 23},
    {"corcovado", "minSaturation", 18},
    {"cerdeña", "minSaturation", 19},
    {"billete verde", "accentStrength", 41},
    {"corcovado", "accentStrength", 80},
    {"cerdeña", "accentStrength", 94},
    {"billete verde", "shadowProtection", 64},
    {"roma terracota", "shadowProtection", 100},
    {"río verde", "shadowProtection", 55},
    {"cerdeña", "shadowProtection", 24},
    {"río verde", "accentMode", 1},
    {"billete verde", "spacing", 3.6},
    {"cerdeña", "spacing", 5.3},
    {"billete verde", "lineWeight", 120},
    {"corcovado", "lineWeight", 94},
    {"cerdeña", "lineWeight", 137},
    {"billete verde", "angle", 15},
    {"corcovado", "angle", 0},
    {"cerdeña", "angle", 39},
    {"billete verde", "flow", 79},
    {"cerdeña", "flow", 0},
    {"billete verde", "crosshatch", 69},
    {"cerdeña", "crosshatch", 45},
    {"billete verde", "guilloche", 81},
    {"corcovado", "guilloche", 69},
    {"cerdeña", "guilloche", 36},
    {"billete verde", "patternExtent", 26},
    {"cerdeña", "patternExtent", 41},
    {"billete verde", "patternScale", 144},
    {"corcovado", "patternScale", 103},
    {"cerdeña", "patternScale", 130},
    {"billete verde", "curvature", 76},
    {"corcovado", "curvature", 155},
    {"cerdeña", "curvature", 98},
    {"billete verde", "exposure", 0.3},
    {"corcovado", "exposure", 0.1},
    {"cerdeña", "exposure", 0},
    {"billete verde", "contrast", 1.2},
    {"corcovado", "contrast", 1.25},
    {"cerdeña", "contrast", 1.1},
    {"corcovado", "gamma", 0.95},
    {"cerdeña", "gamma", 1.1},
    {"corcovado", "detail", 0.85},
    {"corcovado", "grain", 27},
    {"cerdeña", "grain", 25},
    {"corcovado", "wear", 61},
    {"billete verde", "keepAlpha", 0},
};

using K = FXParam::Kind;

// The controls' rows: what each may write lies within its range.
constexpr fxrows::ParamRow kParams[] = {
    {"amount", "cantidad", "dial.medium", 0, 100, K::slider},
    {"spacing", "separación", "line.3.horizontal.decrease", 0.8, 12, K::slider},
    {"lineWeight", "grosor de línea", "lineweight", 40, 160, K::slider},
    {"angle", "ángulo", "angle", -90, 90, K::slider},
    {"flow", "flujo", "wind", 0, 160, K::slider},
    {"crosshatch", "trama en sombras", "number", 0, 100, K::slider},
    {"guilloche", "guilloché", "seal", 0, 100, K::slider},
    {"patternScale", "escala del guilloché", "arrow.up.left.and.arrow.down.right", 40, 300, K::slider},
    {"curvature", "curvatura", "point.topleft.down.to.point.bottomright.curvepath", 0, 160, K::slider},
    {"exposure", "exposición", "plusminus.circle", -2, 2, K::slider},
    {"contrast", "contraste", "circle.lefthalf.filled", 0.5, 2, K::slider},
    {"gamma", "curva", "chart.line.uptrend.xyaxis", 0.4, 2, K::slider},
    {"detail", "detalle", "triangle", 0, 2, K::slider},
    {"accentStrength", "fuerza del acento", "drop", 0, 100, K::slider},
    {"hue", "tono del acento", "paintpalette", 0, 360, K::slider},
    {"tolerance", "tolerancia", "scope", 1, 180, K::slider},
    {"grain", "grano del papel", "circle.grid.3x3", 0, 100, K::slider},
    {"wear", "desgaste", "scribble", 0, 100, K::slider},
    {"stipple", "punteado", "circle.dotted", 0, 100, K::slider},
    {"ink", "tinta", "", 0, 1, K::color},
    {"paper", "papel", "", 0, 1, K::color},
    {"accent", "acento", "", 0, 1, K::color},
    {"accentMode", "acento propio", "", 0, 1, K::toggle},
};

// Banknote keeps its tables apart from the catalogue, in the catalogue's own form.
const FXSpec& banknoteTables() {
  // A local static is built on the first call, once even if several threads arrive together, and
  // lives until the program ends. That is what lets the accessors below hand out references
  // instead of copies.
  static const FXSpec spec =
      specOf({.defaults = kDefaults, .presetNames = kPresetNames, .presets = kPresets, .params = kParams});
  return spec;
}

}  // namespace

const FXValues& banknoteDefaults() { return banknoteTables().defaults; }

const std::vector<FXPreset>& banknotePresets() { return banknoteTables().presets; }

const std::vector<FXParam>& banknoteParams() { return banknoteTables().params; }

// Returns a copy, so the caller may edit it without touching the shared presets. The defaults are
// not merged in: "roma terracota" yields its four keys and no "spacing".
FXValues banknotePreset(std::string_view name) {
  for (const FXPreset& p : banknotePresets())
    if (p.name == name) return p.params;
  // An unknown name is not an error. A layer made from this empty result has no overrides, so a
  // misspelt preset name shows as the plain default engraving rather than as a failure.
  return {};
}

// With the overrides of "billete verde", "spacing" gives 3.6; with those of "billete azul", which
// lack the key, it gives the default 3.2.
double banknoteParam(std::string_view key, const FXValues& params) {
  return fxValue(key, params, banknoteDefaults());
}

}  // namespace tavelin
