// The halftone effect's controls, defaults and presets.
#include "model/FXDescriptor.h"

namespace tavelin {

namespace {

using K = FXParam::Kind;

// Constant tables for a halftone effect, joined by string keys and gathered into one descriptor.
// The option lists feed the two choice controls, the defaults give each key its starting value,
// and the preset cells hold what a preset writes over those defaults. A new key needs the same
// spelling in each table that uses it.
constexpr fxrows::OptionRow kParams1Options[] = {
    {"clásico", 0},
    {"gooey", 1},
    {"huecos", 2},
    {"suave", 3},
};
// The default is 1, hexagonal. "mosaico" has no cell for this key and so stays hexagonal, while
// the other two named presets switch to 0.
constexpr fxrows::OptionRow kParams2Options[] = {
    {"cuadrada", 0},
    {"hexagonal", 1},
};
// A choice takes its values from its option list, not from the 0 to 1 range: type reaches 3. A
// colour row names just the stem, so "colorFront" stands for the four channel entries in the
// defaults.
constexpr fxrows::ParamRow kParams[] = {
    {"type", "punto", "circle.circle", 0, 1, K::choice, false, kParams1Options},
    {"grid", "rejilla", "square.grid.3x3", 0, 1, K::choice, false, kParams2Options},
    {"originalColors", "color original", "paintpalette", 0, 1, K::toggle},
    {"inverted", "invertir", "circle.lefthalf.filled", 0, 1, K::toggle},
    {"colorFront", "tinta", "paintpalette", 0, 1, K::color},
    {"colorBack", "fondo", "paintpalette", 0, 1, K::color},
    {"size", "tamaño", "arrow.up.left.and.arrow.down.right", 0, 1, K::slider},
    {"radius", "radio", "circle", 0, 2, K::slider},
    {"contrast", "contraste", "circle.lefthalf.filled", 0, 1, K::slider},
    {"grainSize", "tamaño de grano", "circle.grid.2x2", 0, 1, K::slider},
};

// The alpha entries appear in no preset cell, so both colours keep alpha 1 under each preset. The
// same goes for speed, which stays 0.
constexpr fxrows::ValueRow kDefaults[] = {
    {"colorBack.a", 1},
    {"colorBack.b", 0.9098},
    {"colorBack.g", 0.9451},
    {"colorBack.r", 0.949},
    {"colorFront.a", 1},
    {"colorFront.b", 0.1686},
    {"colorFront.g", 0.1686},
    {"colorFront.r", 0.1686},
    {"contrast", 0.4},
    {"grainMixer", 0.2},
    {"grainOverlay", 0.2},
    {"grainSize", 0.5},
    {"grid", 1},
    {"inverted", 0},
    {"originalColors", 0},
    {"radius", 1.25},
    {"size", 0.5},
    {"speed", 0},
    {"type", 1},
};

// Matching tries presets in this order and returns the first that fits, so "base" wins over a
// later preset with equal values.
constexpr std::string_view kPresetNames[] = {"base", "pantalla led", "mosaico", "redondo y cuadrado"};
// Cells are grouped by key, not by preset, and a missing cell means the default: "pantalla led"
// has none for size and keeps 0.5, "mosaico" has none for inverted and keeps 0.
constexpr fxrows::PresetCell kPresets[] = {
    {"pantalla led", "colorBack.b", 0},
    {"mosaico", "colorBack.b", 0},
    {"redondo y cuadrado", "colorBack.b", 0.0784},
    {"pantalla led", "colorBack.g", 0},
    {"mosaico", "colorBack.g", 0},
    {"redondo y cuadrado", "colorBack.g", 0.0784},
    {"pantalla led", "colorBack.r", 0},
    {"mosaico", "colorBack.r", 0},
    {"redondo y cuadrado", "colorBack.r", 0.0784},
    {"pantalla led", "colorFront.b", 0.4824},
    {"mosaico", "colorFront.b", 0.6824},
    {"redondo y cuadrado", "colorFront.b", 0},
    {"pantalla led", "colorFront.g", 1},
    {"mosaico", "colorFront.g", 0.6824},
    {"redondo y cuadrado", "colorFront.g", 0.502},
    {"pantalla led", "colorFront.r", 0.1608},
    {"mosaico", "colorFront.r", 0.698},
    {"redondo y cuadrado", "colorFront.r", 1},
    {"pantalla led", "contrast", 0.3},
    {"mosaico", "contrast", 0.01},
    {"redondo y cuadrado", "contrast", 1},
    {"pantalla led", "grainMixer", 0},
    {"mosaico", "grainMixer", 0},
    {"redondo y cuadrado", "grainMixer", 0.05},
    {"pantalla led", "grainOverlay", 0},
    {"mosaico", "grainOverlay", 0},
    {"redondo y cuadrado", "grainOverlay", 0.3},
    {"pantalla led", "grid", 0},
    {"redondo y cuadrado", "grid", 0},
    {"redondo y cuadrado", "inverted", 1},
    {"mosaico", "originalColors", 1},
    {"pantalla led", "radius", 1.5},
    {"mosaico", "radius", 2},
    {"redondo y cuadrado", "radius", 1},
    {"mosaico", "size", 0.6},
    {"redondo y cuadrado", "size", 0.8},
    {"pantalla led", "type", 3},
    {"mosaico", "type", 0},
    {"redondo y cuadrado", "type", 2},
};

}  // namespace

namespace fx {
// A constexpr object at namespace scope has internal linkage by default; extern is what lets other
// source files refer to this one.
extern constexpr FXDescriptor semitono{.defaults = kDefaults, .presetNames = kPresetNames, .presets = kPresets,
                                       .params = kParams, .grain = true, .credit = kPaperShadersCredit};
}  // namespace fx

}  // namespace tavelin
