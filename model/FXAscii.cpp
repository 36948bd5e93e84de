// The text-mode mosaic effect's controls, defaults and presets.
#include <array>

#include "model/AsciiCharsets.h"
#include "model/FXDescriptor.h"

namespace tavelin {

namespace {

using K = FXParam::Kind;

// Describes the text mosaic effect as constant rows for its controls, defaults and presets, and
// publishes them as fx::ascii. The character set choices are not typed in but computed from
// kAsciiCharsets, so the menu follows that table. A choice is stored as a number, here 0 for
// "tinta" and 1 for "original".
constexpr fxrows::OptionRow kParams2Options[] = {
    {"tinta", 0},
    {"original", 1},
};
// The "charset" choices are the character sets, each valued by its position.
constexpr auto kCharsetOptions = [] {
  // Sized from the character set table, so a new set gets its choice without a change here.
  std::array<fxrows::OptionRow, std::size(kAsciiCharsets)> options{};
  // Gives "clásico" 0, "bloques" 1, "detallado" 2 and so on. Reordering the sets would silently
  // change what the stored numbers mean, including those in the presets below.
  for (size_t i = 0; i < options.size(); ++i) options[i] = {kAsciiCharsets[i].name, double(i)};
  return options;
}();
constexpr fxrows::ParamRow kParams[] = {
    {"charset", "caracteres", "textformat.abc", 0, 1, K::choice, false, kCharsetOptions},
    {"mode", "color", "paintpalette", 0, 1, K::choice, false, kParams2Options},
    {"inverted", "invertir", "circle.lefthalf.filled", 0, 1, K::toggle},
    {"colorFront", "tinta", "paintpalette", 0, 1, K::color},
    {"colorBack", "fondo", "paintpalette", 0, 1, K::color},
    {"size", "celda", "textformat.size", 3, 32, K::slider},
    {"contrast", "contraste", "circle.lefthalf.filled", 0.5, 3, K::slider},
    {"gamma", "curva", "chart.line.uptrend.xyaxis", 0.4, 2, K::slider},
};

constexpr fxrows::ValueRow kDefaults[] = {
    {"charset", 0},
    {"size", 9},
    {"mode", 0},
    {"inverted", 0},
    {"contrast", 1.2},
    {"gamma", 1},
    {"colorFront.r", 0.92},
    {"colorFront.g", 0.92},
    {"colorFront.b", 0.9},
    {"colorFront.a", 1},
    {"colorBack.r", 0.04},
    {"colorBack.g", 0.04},
    {"colorBack.b", 0.045},
    {"colorBack.a", 1},
};

// "base" has no cells and equals the defaults.
constexpr std::string_view kPresetNames[] = {"base", "terminal", "color", "bloques", "papel"};
// The charset cells are positions: 2 gives "color" the "detallado" set and 1 gives "bloques" the
// set of the same name, while "terminal" and "papel" stay on "clásico". "papel" sets dark ink on a
// light ground and turns "inverted" on along with it.
constexpr fxrows::PresetCell kPresets[] = {
    {"color", "charset", 2},
    {"bloques", "charset", 1},
    {"terminal", "size", 12},
    {"color", "size", 7},
    {"bloques", "size", 8},
    {"color", "mode", 1},
    {"bloques", "mode", 1},
    {"papel", "inverted", 1},
    {"terminal", "contrast", 1.25},
    {"terminal", "gamma", 0.8},
    {"terminal", "colorFront.r", 0.35},
    {"papel", "colorFront.r", 0.1},
    {"terminal", "colorFront.g", 1},
    {"papel", "colorFront.g", 0.1},
    {"terminal", "colorFront.b", 0.55},
    {"papel", "colorFront.b", 0.12},
    {"terminal", "colorBack.r", 0.01},
    {"color", "colorBack.r", 0},
    {"bloques", "colorBack.r", 0},
    {"papel", "colorBack.r", 0.96},
    {"terminal", "colorBack.g", 0.04},
    {"color", "colorBack.g", 0},
    {"bloques", "colorBack.g", 0},
    {"papel", "colorBack.g", 0.95},
    {"terminal", "colorBack.b", 0.02},
    {"color", "colorBack.b", 0},
    {"bloques", "colorBack.b", 0},
    {"papel", "colorBack.b", 0.91},
};

}  // namespace

namespace fx {
// Marked extern so that other files can link to it, as a constexpr object would otherwise stay
// private to this one.
extern constexpr FXDescriptor ascii{.defaults = kDefaults, .presetNames = kPresetNames, .presets = kPresets,
                                    .params = kParams};
}  // namespace fx

}  // namespace tavelin
