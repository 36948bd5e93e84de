// The ordered-dithering effect's controls, defaults and presets.
#include "model/FXDescriptor.h"

namespace tavelin {

namespace {

using K = FXParam::Kind;

// Constant tables for an ordered-dithering effect with three colours, joined by string keys and
// gathered into one descriptor. Controls say what can be edited, defaults give the starting
// values, and preset cells are written over those defaults. The pattern options start at 1, so the
// 0 that a lookup returns for an unknown key selects none of them.
constexpr fxrows::OptionRow kParams1Options[] = {
    {"ruido", 1},
    {"2×2", 2},
    {"4×4", 3},
    {"8×8", 4},
};
// Rows are in display order. colorSteps is marked as an integer, so its range means the whole
// numbers 1 to 7, while size has no such mark and may be fractional, down to 0.5.
constexpr fxrows::ParamRow kParams[] = {
    {"type", "tipo", "checkerboard.rectangle", 0, 1, K::choice, false, kParams1Options},
    {"originalColors", "color original", "paintpalette", 0, 1, K::toggle},
    {"inverted", "invertir", "circle.lefthalf.filled", 0, 1, K::toggle},
    {"colorFront", "tinta", "paintpalette", 0, 1, K::color},
    {"colorBack", "fondo", "paintpalette", 0, 1, K::color},
    {"colorHighlight", "luces", "paintpalette", 0, 1, K::color},
    {"size", "píxel", "square.grid.2x2", 0.5, 20, K::slider},
    {"colorSteps", "tonos", "chart.bar", 1, 7, K::slider, true},
};

// The starting pattern is type 4, "8×8", with 2 colour steps. No preset cell touches inverted or
// speed, so both stay 0 under each preset.
constexpr fxrows::ValueRow kDefaults[] = {
    {"colorBack.a", 1},
    {"colorBack.b", 0.2196},
    {"colorBack.g", 0.0471},
    {"colorBack.r", 0},
    {"colorFront.a", 1},
    {"colorFront.b", 0.6863},
    {"colorFront.g", 1},
    {"colorFront.r", 0.5804},
    {"colorHighlight.a", 1},
    {"colorHighlight.b", 0.5804},
    {"colorHighlight.g", 1},
    {"colorHighlight.r", 0.9176},
    {"colorSteps", 2},
    {"inverted", 0},
    {"originalColors", 0},
    {"size", 2},
    {"speed", 0},
    {"type", 4},
};

// This order is also the matching order. A name here without cells, such as "base", yields the
// plain defaults, and cells take effect through a name in this list.
constexpr std::string_view kPresetNames[] = {"base", "ruido", "retro", "natural", "gameboy"};
// Channels without a cell come from the defaults: "natural" sets front red and blue to 1 and
// inherits green 1, which makes white. It also inherits size 2 and type 4. The "gameboy" cells
// spell out some values equal to the defaults, such as alpha 1, which leaves the resulting values
// the same.
constexpr fxrows::PresetCell kPresets[] = {
    {"ruido", "colorBack.b", 0},
    {"retro", "colorBack.b", 1},
    {"natural", "colorBack.b", 0},
    {"ruido", "colorBack.g", 0},
    {"retro", "colorBack.g", 0.3216},
    {"natural", "colorBack.g", 0},
    {"retro", "colorBack.r", 0.3294},
    {"ruido", "colorFront.b", 0.4863},
    {"retro", "colorFront.b", 0.9333},
    {"natural", "colorFront.b", 1},
    {"ruido", "colorFront.g", 0.6},
    {"retro", "colorFront.g", 0.9333},
    {"ruido", "colorFront.r", 0.6353},
    {"retro", "colorFront.r", 0.9333},
    {"natural", "colorFront.r", 1},
    {"ruido", "colorHighlight.b", 0.9294},
    {"retro", "colorHighlight.b", 0.9333},
    {"natural", "colorHighlight.b", 1},
    {"ruido", "colorHighlight.g", 0.9294},
    {"retro", "colorHighlight.g", 0.9333},
    {"ruido", "colorHighlight.r", 0.9294},
    {"retro", "colorHighlight.r", 0.9333},
    {"natural", "colorHighlight.r", 1},
    {"ruido", "colorSteps", 1},
    {"retro", "colorSteps", 1},
    {"natural", "colorSteps", 5},
    {"retro", "originalColors", 1},
    {"natural", "originalColors", 1},
    {"ruido", "size", 1},
    {"retro", "size", 3},
    {"ruido", "type", 1},
    {"retro", "type", 2},
    // "gameboy" comes after the kind's own presets.
    {"gameboy", "colorBack.a", 1},
    {"gameboy", "colorBack.b", 0.0588},
    {"gameboy", "colorBack.g", 0.2196},
    {"gameboy", "colorBack.r", 0.0588},
    {"gameboy", "colorFront.a", 1},
    {"gameboy", "colorFront.b", 0.0588},
    {"gameboy", "colorFront.g", 0.7373},
    {"gameboy", "colorFront.r", 0.6078},
    {"gameboy", "colorHighlight.a", 1},
    {"gameboy", "colorHighlight.b", 0.0588},
    {"gameboy", "colorHighlight.g", 0.7373},
    {"gameboy", "colorHighlight.r", 0.6078},
    {"gameboy", "colorSteps", 3},
    {"gameboy", "originalColors", 0},
    {"gameboy", "size", 3},
    {"gameboy", "type", 3},
};

}  // namespace

namespace fx {
// Designated initialisers must follow the member order of the descriptor, and a member left out,
// such as grain here, takes its default.
extern constexpr FXDescriptor tramado{.defaults = kDefaults, .presetNames = kPresetNames, .presets = kPresets,
                                      .params = kParams, .credit = kPaperShadersCredit};
}  // namespace fx

}  // namespace tavelin
