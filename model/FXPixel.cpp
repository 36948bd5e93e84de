// The pixel-block effect's controls, defaults and presets.
#include "model/FXDescriptor.h"

namespace tavelin {

namespace {

using K = FXParam::Kind;

// Constant tables for a pixel-block effect, gathered into one descriptor at the end. String keys
// join them: a row in the controls, its starting value and the preset cells that change it must
// spell the key alike.
constexpr fxrows::ParamRow kParams[] = {
    {"round", "redondo", "circle.grid.3x3.fill", 0, 1, K::toggle},
    {"size", "tamaño", "square.grid.2x2", 2, 80, K::slider},
    {"levels", "niveles de color", "chart.bar", 0, 16, K::slider, true},
    {"gap", "junta", "square.dashed", 0, 0.6, K::slider},
};

constexpr fxrows::ValueRow kDefaults[] = {
    {"size", 14},
    {"levels", 0},
    {"gap", 0},
    {"round", 0},
};

constexpr std::string_view kPresetNames[] = {"base", "8 bits", "mosaico", "puntos"};
// No cell names "base", so it stands for the defaults alone. "puntos" gets size 16, gap 0.15 and
// round 1, and keeps levels at 0.
constexpr fxrows::PresetCell kPresets[] = {
    {"8 bits", "size", 10},
    {"mosaico", "size", 22},
    {"puntos", "size", 16},
    {"8 bits", "levels", 4},
    {"mosaico", "gap", 0.12},
    {"puntos", "gap", 0.15},
    {"puntos", "round", 1},
};

}  // namespace

namespace fx {
extern constexpr FXDescriptor pixel{.defaults = kDefaults, .presetNames = kPresetNames, .presets = kPresets,
                                    .params = kParams};
}  // namespace fx

}  // namespace tavelin
