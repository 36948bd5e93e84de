// The fluted-glass effect's controls, defaults and presets.
#include "model/FXDescriptor.h"

namespace tavelin {

namespace {

using K = FXParam::Kind;

// Describes the fluted-glass effect entirely as constant arrays, gathered at the end into one
// descriptor of spans. specOf later copies them into an FXSpec, matching preset cells to preset
// names by text and adding the two shared grain controls. The option values of both choices start
// at 1, so 0 selects nothing in either list.
constexpr fxrows::OptionRow kParams1Options[] = {
    {"líneas", 1},
    {"irregular", 2},
    {"onda", 3},
    {"zigzag", 4},
    {"patrón", 5},
};
constexpr fxrows::OptionRow kParams2Options[] = {
    {"prisma", 1},
    {"lente", 2},
    {"contorno", 3},
    {"cascada", 4},
    {"plano", 5},
};
// The 0 to 1 bounds on the two choice rows do not cover their options, which run from 1 to 5; the
// option rows carry the values to store.
constexpr fxrows::ParamRow kParams[] = {
    {"shape", "forma", "square.grid.3x1.below.line.grid.1x2", 0, 1, K::choice, false, kParams1Options},
    {"distortionShape", "perfil", "triangle", 0, 1, K::choice, false, kParams2Options},
    {"colorHighlight", "brillo", "paintpalette", 0, 1, K::color},
    {"colorShadow", "sombra", "paintpalette", 0, 1, K::color},
    {"size", "tamaño", "arrow.left.and.right", 0, 1, K::slider},
    {"distortion", "distorsión", "water.waves", 0, 1, K::slider},
    {"angle", "ángulo", "angle", 0, 180, K::slider},
    {"shift", "desplazar", "arrow.left.arrow.right", -1, 1, K::slider},
    {"blur", "desenfoque", "aqi.medium", 0, 1, K::slider},
    {"stretch", "estirar", "arrow.up.and.down", 0, 1, K::slider},
    {"shadows", "sombras", "moon", 0, 1, K::slider},
    {"highlights", "brillos", "sparkle", 0, 1, K::slider},
    {"edges", "bordes", "square.dashed", 0, 1, K::slider},
};

// colorBack, the margins and speed have values here but no control. grainMixer and grainOverlay
// are listed because the descriptor's grain flag adds controls for them.
constexpr fxrows::ValueRow kDefaults[] = {
    {"angle", 0},
    {"blur", 0},
    {"colorBack.a", 0},
    {"colorBack.b", 0},
    {"colorBack.g", 0},
    {"colorBack.r", 0},
    {"colorHighlight.a", 1},
    {"colorHighlight.b", 1},
    {"colorHighlight.g", 1},
    {"colorHighlight.r", 1},
    {"colorShadow.a", 1},
    {"colorShadow.b", 0},
    {"colorShadow.g", 0},
    {"colorShadow.r", 0},
    {"distortion", 0.5},
    {"distortionShape", 1},
    {"edges", 0.25},
    {"grainMixer", 0},
    {"grainOverlay", 0},
    {"highlights", 0.1},
    {"margin", 0},
    {"marginBottom", 0},
    {"marginLeft", 0},
    {"marginRight", 0},
    {"marginTop", 0},
    {"shadows", 0.25},
    {"shape", 1},
    {"shift", 0},
    {"size", 0.5},
    {"speed", 0},
    {"stretch", 0},
};

// base has no cells, so presetsOf gives it an empty parameter set.
constexpr std::string_view kPresetNames[] = {"base", "abstracto", "ondas", "pliegues"};
// pliegues has no shape cell and so does not touch the shape, but it picks profile 4 (cascada). It
// is also the one preset that sets the margins, writing 0.1 to margin and to each of the four
// sides.
constexpr fxrows::PresetCell kPresets[] = {
    {"abstracto", "angle", 30},
    {"abstracto", "blur", 1},
    {"ondas", "blur", 0.1},
    {"pliegues", "blur", 0.25},
    {"abstracto", "distortion", 1},
    {"pliegues", "distortion", 0.75},
    {"abstracto", "distortionShape", 5},
    {"ondas", "distortionShape", 3},
    {"pliegues", "distortionShape", 4},
    {"abstracto", "edges", 0.5},
    {"ondas", "edges", 0.5},
    {"pliegues", "edges", 0.5},
    {"abstracto", "grainMixer", 0.1},
    {"abstracto", "grainOverlay", 0.1},
    {"ondas", "grainOverlay", 0.05},
    {"abstracto", "highlights", 0},
    {"ondas", "highlights", 0},
    {"pliegues", "highlights", 0},
    {"pliegues", "margin", 0.1},
    {"pliegues", "marginBottom", 0.1},
    {"pliegues", "marginLeft", 0.1},
    {"pliegues", "marginRight", 0.1},
    {"pliegues", "marginTop", 0.1},
    {"abstracto", "shadows", 0},
    {"ondas", "shadows", 0},
    {"pliegues", "shadows", 0.4},
    {"abstracto", "shape", 2},
    {"ondas", "shape", 3},
    {"abstracto", "size", 0.7},
    {"ondas", "size", 0.9},
    {"pliegues", "size", 0.4},
    {"abstracto", "stretch", 1},
    {"ondas", "stretch", 1},
};

}  // namespace

namespace fx {
// A constexpr object has internal linkage by default; extern makes it visible to the declaration
// the catalogue links against. The spans point at the arrays above, which have static storage and
// so outlive every use. With grain set, the 13 rows of kParams become 15 controls.
extern constexpr FXDescriptor cristal{.defaults = kDefaults, .presetNames = kPresetNames, .presets = kPresets,
                                      .params = kParams, .grain = true, .credit = kPaperShadersCredit};
}  // namespace fx

}  // namespace tavelin
