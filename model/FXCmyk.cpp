// The four-ink halftone effect's controls, defaults and presets.
#include "model/FXTables.h"
#include "model/FXEntries.h"
#include "model/FXRows.h"

namespace tavelin {

namespace {

using K = FXParam::Kind;

// Holds the halftone's controls, default values and presets as constant rows and expands them into
// the types that an FXSpec is made of. cmykDefaults and cmykPresets each build their table on the
// first call and keep it; cmykEntry copies both into a fresh FXSpec, then adds the appended
// preset, the controls and the credit. Rows are tied together by key and preset name alone, so a
// misspelt one still compiles.
constexpr fxrows::OptionRow kParams1Options[] = {
    {"puntos", 0},
    {"tinta", 1},
    {"nítido", 2},
};
// A colour control names the bare key, such as colorC, while the defaults and presets store its
// channels apart as colorC.r, colorC.g, colorC.b and colorC.a. The gains are signed, -1 to 1,
// whereas the floods start at 0.
constexpr fxrows::ParamRow kParams[] = {
    {"type", "punto", "circle.circle", 0, 1, K::choice, false, kParams1Options},
    {"colorC", "cian", "paintpalette", 0, 1, K::color},
    {"colorM", "magenta", "paintpalette", 0, 1, K::color},
    {"colorY", "amarillo", "paintpalette", 0, 1, K::color},
    {"colorK", "negro", "paintpalette", 0, 1, K::color},
    {"colorBack", "papel", "paintpalette", 0, 1, K::color},
    {"size", "tamaño", "arrow.up.left.and.arrow.down.right", 0, 1, K::slider},
    {"contrast", "contraste", "circle.lefthalf.filled", 0, 2, K::slider},
    {"softness", "suavidad", "aqi.medium", 0, 1, K::slider},
    {"gridNoise", "desorden", "shuffle", 0, 1, K::slider},
    {"gainC", "ganancia cian", "c.circle", -1, 1, K::slider},
    {"gainM", "ganancia magenta", "m.circle", -1, 1, K::slider},
    {"gainY", "ganancia amarillo", "y.circle", -1, 1, K::slider},
    {"gainK", "ganancia negro", "k.circle", -1, 1, K::slider},
    {"floodC", "base cian", "c.square", 0, 1, K::slider},
    {"floodM", "base magenta", "m.square", 0, 1, K::slider},
    {"floodY", "base amarillo", "y.square", 0, 1, K::slider},
    {"floodK", "base negro", "k.square", 0, 1, K::slider},
    {"grainSize", "tamaño de grano", "circle.grid.2x2", 0, 1, K::slider},
};

// Colour channels are fractions of 1 rounded to four places: colorBack is 0.9843, 0.9804, 0.9608,
// which is 251, 250, 245 out of 255. The type default of 1 selects tinta in kParams1Options. speed
// has a value here but no row in kParams; the controls for grainMixer and grainOverlay come from
// grainParams.
constexpr fxrows::ValueRow kDefaults[] = {
    {"colorBack.a", 1},
    {"colorBack.b", 0.9608},
    {"colorBack.g", 0.9804},
    {"colorBack.r", 0.9843},
    {"colorC.a", 1},
    {"colorC.b", 1},
    {"colorC.g", 0.7059},
    {"colorC.r", 0},
    {"colorK.a", 1},
    {"colorK.b", 0.1255},
    {"colorK.g", 0.1216},
    {"colorK.r", 0.1373},
    {"colorM.a", 1},
    {"colorM.b", 0.6235},
    {"colorM.g", 0.3176},
    {"colorM.r", 0.9882},
    {"colorY.a", 1},
    {"colorY.b", 0},
    {"colorY.g", 0.8471},
    {"colorY.r", 1},
    {"contrast", 1},
    {"floodC", 0.15},
    {"floodK", 0},
    {"floodM", 0},
    {"floodY", 0},
    {"gainC", 0.3},
    {"gainK", 0},
    {"gainM", 0},
    {"gainY", 0.2},
    {"grainMixer", 0},
    {"grainOverlay", 0},
    {"grainSize", 0.5},
    {"gridNoise", 0.2},
    {"size", 0.2},
    {"softness", 1},
    {"speed", 0},
    {"type", 1},
};

// These must match the first column of kPresets exactly, accents included. base has no cell there,
// so it sets nothing of its own.
constexpr std::string_view kPresetNames[] = {"base", "gotas", "periódico", "vintage"};
// A key without a cell is one the preset does not set: gotas has no type cell, while periódico
// picks 0 (puntos) and vintage picks 2 (nítido). periódico gives cyan, magenta and yellow the same
// grey, 0.4784, 0.4784, 0.4588, and leaves colorK alone.
constexpr fxrows::PresetCell kPresets[] = {
    {"gotas", "colorBack.b", 0.8431},
    {"periódico", "colorBack.b", 0.9098},
    {"vintage", "colorBack.b", 0.9412},
    {"gotas", "colorBack.g", 0.9373},
    {"periódico", "colorBack.g", 0.9451},
    {"gotas", "colorBack.r", 0.9333},
    {"periódico", "colorBack.r", 0.949},
    {"vintage", "colorBack.r", 1},
    {"periódico", "colorC.b", 0.4588},
    {"vintage", "colorC.b", 0.7725},
    {"gotas", "colorC.g", 0.698},
    {"periódico", "colorC.g", 0.4784},
    {"vintage", "colorC.g", 0.6863},
    {"periódico", "colorC.r", 0.4784},
    {"vintage", "colorC.r", 0.349},
    {"vintage", "colorK.b", 0.1412},
    {"vintage", "colorK.g", 0.1569},
    {"vintage", "colorK.r", 0.1765},
    {"gotas", "colorM.b", 0.3098},
    {"periódico", "colorM.b", 0.4588},
    {"vintage", "colorM.b", 0.4863},
    {"gotas", "colorM.g", 0.3098},
    {"periódico", "colorM.g", 0.4784},
    {"vintage", "colorM.g", 0.4118},
    {"periódico", "colorM.r", 0.4784},
    {"vintage", "colorM.r", 0.8471},
    {"periódico", "colorY.b", 0.4588},
    {"vintage", "colorY.b", 0.3608},
    {"gotas", "colorY.g", 0.851},
    {"periódico", "colorY.g", 0.4784},
    {"periódico", "colorY.r", 0.4784},
    {"vintage", "colorY.r", 0.9804},
    {"gotas", "contrast", 1.15},
    {"periódico", "contrast", 2},
    {"vintage", "contrast", 1.25},
    {"periódico", "floodC", 0},
    {"periódico", "floodK", 0.1},
    {"gotas", "gainC", 1},
    {"periódico", "gainC", -0.17},
    {"gotas", "gainM", 0.44},
    {"periódico", "gainM", -0.45},
    {"gotas", "gainY", -1},
    {"periódico", "gainY", -0.45},
    {"gotas", "grainMixer", 0.05},
    {"vintage", "grainMixer", 0.15},
    {"gotas", "grainOverlay", 0.25},
    {"periódico", "grainOverlay", 0.2},
    {"vintage", "grainOverlay", 0.1},
    {"gotas", "grainSize", 0.01},
    {"periódico", "grainSize", 0},
    {"gotas", "gridNoise", 0.5},
    {"periódico", "gridNoise", 0.6},
    {"vintage", "gridNoise", 0.45},
    {"gotas", "size", 0.88},
    {"periódico", "size", 0.01},
    {"gotas", "softness", 0},
    {"periódico", "softness", 0.2},
    {"vintage", "softness", 0.4},
    {"periódico", "type", 0},
    {"vintage", "type", 2},
};

// Appended by the catalogue after the kind's own presets.
constexpr std::string_view kAppendedNames[] = {"risografía"};
// Cyan and black share one blue (0, 0.471, 0.749), with black at alpha 0.55, and yellow is given
// alpha 0 instead of a new colour. The contrast and type cells repeat the default of 1.
constexpr fxrows::PresetCell kAppended[] = {
    {"risografía", "colorBack.b", 0.91},
    {"risografía", "colorBack.g", 0.945},
    {"risografía", "colorBack.r", 0.965},
    {"risografía", "colorC.b", 0.749},
    {"risografía", "colorC.g", 0.471},
    {"risografía", "colorC.r", 0},
    {"risografía", "colorK.a", 0.55},
    {"risografía", "colorK.b", 0.749},
    {"risografía", "colorK.g", 0.471},
    {"risografía", "colorK.r", 0},
    {"risografía", "colorM.b", 0.69},
    {"risografía", "colorM.g", 0.282},
    {"risografía", "colorM.r", 1},
    {"risografía", "colorY.a", 0},
    {"risografía", "contrast", 1},
    {"risografía", "floodC", 0},
    {"risografía", "floodM", 0},
    {"risografía", "gainC", 0},
    {"risografía", "gainK", -0.3},
    {"risografía", "gainM", -0.2},
    {"risografía", "grainMixer", 0.12},
    {"risografía", "grainOverlay", 0.1},
    {"risografía", "grainSize", 0.4},
    {"risografía", "gridNoise", 0.4},
    {"risografía", "size", 0.3},
    {"risografía", "softness", 0.7},
    {"risografía", "type", 1},
};

}  // namespace

// The table is a function static, so it is built once and the returned reference stays good until
// program exit.
const FXValues& cmykDefaults() {
  static const FXValues table = fxrows::values(kDefaults);
  return table;
}

// Holds only the presets of kPresetNames; risografía is not in this vector and joins the list in
// cmykEntry.
const std::vector<FXPreset>& cmykPresets() {
  static const std::vector<FXPreset> table = fxrows::presets(kPresetNames, kPresets);
  return table;
}

// Each call returns a new FXSpec holding copies, so changing the result cannot alter the tables
// behind cmykDefaults and cmykPresets.
FXSpec cmykEntry() {
  FXSpec entry;
  entry.defaults = cmykDefaults();
  entry.presets = cmykPresets();
  // Must follow the assignment to entry.presets, which would otherwise overwrite the added preset.
  // The reference is non-const so that std::move can take over each preset's contents.
  for (FXPreset& p : fxrows::presets(kAppendedNames, kAppended)) entry.presets.push_back(std::move(p));
  entry.params = fxrows::params(kParams);
  // Both calls return a reference to the same static vector, which is what makes begin and end a
  // valid pair. The grain controls go after the 19 rows of kParams, giving 21 controls.
  entry.params.insert(entry.params.end(), grainParams().begin(), grainParams().end());
  entry.credit = "paper shaders · apache 2.0";
  return entry;
}

}  // namespace tavelin
