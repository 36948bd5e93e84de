// The water-caustics effect's controls, defaults and presets.
#include "model/FXDescriptor.h"

namespace tavelin {

namespace {

using K = FXParam::Kind;

// Describes the water effect as constant rows for its controls, defaults and presets, and
// publishes them as fx::agua. The rows refer to one another by key and preset name, so a rename
// has to be made in all three tables. One control row stands for a whole colour: "colorHighlight"
// covers the four keys from "colorHighlight.r" to "colorHighlight.a".
constexpr fxrows::ParamRow kParams[] = {
    {"colorHighlight", "brillo", "paintpalette", 0, 1, K::color},
    {"size", "tamaño", "arrow.up.left.and.arrow.down.right", 0.01, 7, K::slider},
    {"caustic", "cáustica", "water.waves", 0, 1, K::slider},
    {"waves", "olas", "wind", 0, 1, K::slider},
    {"layering", "capas", "square.3.layers.3d", 0, 1, K::slider},
    {"highlights", "brillos", "sparkle", 0, 1, K::slider},
    {"edges", "bordes", "square.dashed", 0, 1, K::slider},
    {"speed", "velocidad", "speedometer", 0, 4, K::slider},
};

// "colorBack" has a value here but no control row above.
constexpr fxrows::ValueRow kDefaults[] = {
    {"caustic", 0.1},
    {"colorBack.a", 1},
    {"colorBack.b", 0.5647},
    {"colorBack.g", 0.5647},
    {"colorBack.r", 0.5647},
    {"colorHighlight.a", 1},
    {"colorHighlight.b", 1},
    {"colorHighlight.g", 1},
    {"colorHighlight.r", 1},
    {"edges", 0.8},
    {"highlights", 0.07},
    {"layering", 0.5},
    {"size", 1},
    {"speed", 1},
    {"waves", 0.3},
};

// "base" has no cells below, so it is the defaults unchanged.
constexpr std::string_view kPresetNames[] = {"base", "cámara lenta", "abstracto", "corriente"};
// "abstracto" has no speed cell and so runs at the default 1, between "cámara lenta" at 0.1 and
// "corriente" at 2.
constexpr fxrows::PresetCell kPresets[] = {
    {"cámara lenta", "caustic", 0.2},
    {"abstracto", "caustic", 0.4},
    {"corriente", "caustic", 0},
    {"cámara lenta", "edges", 0},
    {"abstracto", "edges", 1},
    {"corriente", "edges", 0},
    {"cámara lenta", "highlights", 0.4},
    {"abstracto", "highlights", 0},
    {"corriente", "highlights", 0},
    {"cámara lenta", "layering", 0},
    {"abstracto", "layering", 0},
    {"corriente", "layering", 0},
    {"cámara lenta", "size", 0.7},
    {"abstracto", "size", 0.15},
    {"corriente", "size", 0.5},
    {"cámara lenta", "speed", 0.1},
    {"corriente", "speed", 2},
    {"cámara lenta", "waves", 0},
    {"abstracto", "waves", 1},
    {"corriente", "waves", 0.5},
};

}  // namespace

namespace fx {
// A constexpr object at namespace scope is private to its source file unless marked extern, and
// other files need to link to this one.
extern constexpr FXDescriptor agua{.defaults = kDefaults, .presetNames = kPresetNames, .presets = kPresets,
                                   .params = kParams, .credit = kPaperShadersCredit};
}  // namespace fx

}  // namespace tavelin
