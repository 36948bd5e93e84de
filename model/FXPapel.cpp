// The paper-texture effect's controls, defaults and presets.
#include "model/FXTables.h"
#include "model/FXEntries.h"
#include "model/FXRows.h"

namespace tavelin {

namespace {

using K = FXParam::Kind;

// Holds the paper texture's controls, defaults and presets as constant rows and expands them into
// an FXSpec. papelDefaults and papelPresets build their tables on the first call and keep them for
// later ones; papelEntry copies both and adds the controls and the credit. A preset cell finds its
// preset and its parameter by text, so both names must match the other tables exactly.
constexpr fxrows::ParamRow kParams[] = {
    {"colorPaper", "papel", "paintpalette", 0, 1, K::color},
    {"colorShadow", "sombra", "paintpalette", 0, 1, K::color},
    {"colorBack", "fondo", "paintpalette", 0, 1, K::color},
    {"blending", "mezcla", "square.on.square", 0, 1, K::slider},
    {"distortion", "distorsión", "water.waves", -1, 1, K::slider},
    {"angle", "luz", "sun.max", 0, 360, K::slider},
    {"roughness", "aspereza", "aqi.medium", 0, 1, K::slider},
    {"roughnessSize", "tamaño aspereza", "circle.grid.2x2", 0, 1, K::slider},
    {"roughnessRows", "verjurado", "line.3.horizontal", 0, 1, K::slider},
    {"fiber", "fibra", "scribble", 0, 1, K::slider},
    {"fiberSize", "tamaño fibra", "scribble.variable", 0, 1, K::slider},
    {"folds", "pliegues", "rectangle.split.2x2", 0, 1, K::slider},
    {"foldSizeX", "pliegue vertical", "rectangle.split.2x1", 0, 1, K::slider},
    {"foldSizeY", "pliegue horizontal", "rectangle.split.1x2", 0, 1, K::slider},
    {"wrinkles", "arrugas", "square.split.diagonal", 0, 1, K::slider},
    {"wrinkleSize", "tamaño arrugas", "square.split.diagonal.2x2", 0, 1, K::slider},
    {"crumples", "arrugado", "hexagon", 0, 1, K::slider},
    {"crumpleCount", "facetas", "number", 2, 15, K::slider, true},
    {"drops", "manchas", "drop", 0, 1, K::slider},
    {"seed", "semilla", "dice", 0, 1000, K::slider, true},
};

// clip, foldOffsetX, foldOffsetY and speed have no row in kParams, so these values change only
// through a preset or other code. Colours are stored one channel per key, as fractions of 1:
// colorBack is 0.8275, 0.8235, 0.6706, which is 211, 210, 171 out of 255. angle runs from 0 to
// 360, so 300 is within its range.
constexpr fxrows::ValueRow kDefaults[] = {
    {"angle", 300},
    {"blending", 1},
    {"clip", 0},
    {"colorBack.a", 1},
    {"colorBack.b", 0.6706},
    {"colorBack.g", 0.8235},
    {"colorBack.r", 0.8275},
    {"colorPaper.a", 1},
    {"colorPaper.b", 1},
    {"colorPaper.g", 1},
    {"colorPaper.r", 1},
    {"colorShadow.a", 1},
    {"colorShadow.b", 0.8},
    {"colorShadow.g", 0.8},
    {"colorShadow.r", 0.8},
    {"crumpleCount", 6},
    {"crumples", 0},
    {"distortion", 0.75},
    {"drops", 0.4},
    {"fiber", 0.4},
    {"fiberSize", 0.5},
    {"foldOffsetX", 0},
    {"foldOffsetY", 0},
    {"foldSizeX", 1},
    {"foldSizeY", 1},
    {"folds", 0.5},
    {"roughness", 0.4},
    {"roughnessRows", 0},
    {"roughnessSize", 0.5},
    {"seed", 4},
    {"speed", 0},
    {"wrinkleSize", 0.65},
    {"wrinkles", 1},
};

// base has no cells in kPresets and so sets nothing.
constexpr std::string_view kPresetNames[] = {"base", "extendido", "arrugado", "liso"};
// Each named look turns off the layers it does not use by writing 0: arrugado sets folds and
// wrinkles to 0 and crumples to 1, while extendido keeps folds at 1 and zeroes wrinkles. extendido
// also makes the background transparent with colorBack.a at 0 and is the only one to set clip.
// Each preset has its own seed, 613, 49 and 455, all inside the control's 0 to 1000.
constexpr fxrows::PresetCell kPresets[] = {
    {"extendido", "angle", 236},
    {"arrugado", "angle", 60},
    {"liso", "angle", 0},
    {"extendido", "clip", 1},
    {"extendido", "colorBack.a", 0},
    {"extendido", "colorBack.b", 1},
    {"extendido", "colorBack.g", 1},
    {"liso", "colorBack.g", 0.8039},
    {"extendido", "colorBack.r", 1},
    {"liso", "colorBack.r", 0.8314},
    {"extendido", "colorPaper.a", 0.7098},
    {"liso", "colorPaper.a", 0.6588},
    {"extendido", "colorShadow.b", 0.702},
    {"arrugado", "colorShadow.b", 0.702},
    {"liso", "colorShadow.b", 0.702},
    {"extendido", "colorShadow.g", 0.702},
    {"arrugado", "colorShadow.g", 0.702},
    {"liso", "colorShadow.g", 0.702},
    {"extendido", "colorShadow.r", 0.702},
    {"arrugado", "colorShadow.r", 0.702},
    {"liso", "colorShadow.r", 0.702},
    {"extendido", "crumpleCount", 9},
    {"arrugado", "crumpleCount", 4},
    {"arrugado", "crumples", 1},
    {"extendido", "distortion", -0.3},
    {"arrugado", "distortion", -0.5},
    {"liso", "distortion", 0},
    {"extendido", "drops", 0},
    {"arrugado", "drops", 0},
    {"liso", "drops", 0.2},
    {"extendido", "fiber", 0.5},
    {"liso", "fiber", 0.7},
    {"liso", "fiberSize", 1},
    {"arrugado", "foldOffsetX", 0.59},
    {"arrugado", "foldOffsetY", 1},
    {"extendido", "foldSizeX", 0.4},
    {"arrugado", "foldSizeX", 0.6},
    {"liso", "foldSizeX", 0},
    {"extendido", "foldSizeY", 0.89},
    {"arrugado", "foldSizeY", 0.89},
    {"liso", "foldSizeY", 0.44},
    {"extendido", "folds", 1},
    {"arrugado", "folds", 0},
    {"liso", "folds", 0},
    {"extendido", "roughness", 0.15},
    {"liso", "roughness", 1},
    {"liso", "roughnessRows", 0.6},
    {"extendido", "roughnessSize", 0.25},
    {"arrugado", "roughnessSize", 0.25},
    {"extendido", "seed", 613},
    {"arrugado", "seed", 49},
    {"liso", "seed", 455},
    {"liso", "wrinkleSize", 0},
    {"extendido", "wrinkles", 0},
    {"arrugado", "wrinkles", 0},
    {"liso", "wrinkles", 0},
};

}  // namespace

// Built on the first call and kept until program exit, so the reference may be held but its
// contents cannot be changed through it.
const FXValues& papelDefaults() {
  static const FXValues table = fxrows::values(kDefaults);
  return table;
}

// Has the same lifetime as the defaults table; papelEntry copies this vector, so its callers get
// presets of their own.
const std::vector<FXPreset>& papelPresets() {
  static const std::vector<FXPreset> table = fxrows::presets(kPresetNames, kPresets);
  return table;
}

// Assembles a new, independent FXSpec on each call: the defaults and presets are copied from the
// static tables, while the controls are expanded again from kParams. No grain controls are
// appended, so the list ends with seed.
FXSpec papelEntry() {
  FXSpec entry;
  entry.defaults = papelDefaults();
  entry.presets = papelPresets();
  entry.params = fxrows::params(kParams);
  entry.credit = "paper shaders · apache 2.0";
  return entry;
}

}  // namespace tavelin
