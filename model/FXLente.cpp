// The colour-layer lens effect's controls, defaults and presets.
#include "model/FXDescriptor.h"

namespace tavelin {

namespace {

using K = FXParam::Kind;

// Describes the lens effect as constant rows, bundled into a descriptor that specOf expands into
// an FXSpec. Controls, defaults and preset cells are joined by key text, so a renamed key must
// change in all three tables. count is the one control flagged as an integer, with a range of 2 to
// 50.
constexpr fxrows::ParamRow kParams[] = {
    {"spread", "separación", "arrow.left.and.right", 0, 1, K::slider},
    {"count", "capas de color", "square.stack.3d.down.right", 2, 50, K::slider, true},
    {"dispersion", "dispersión", "rainbow", 0, 1, K::slider},
    {"dispersionColor", "tono", "paintpalette", 0, 1, K::slider},
    {"dispersionShift", "centro ↔ bordes", "circle.circle", -1, 1, K::slider},
    {"perspective", "radial", "sun.max", 0, 1, K::slider},
    {"angle", "ángulo", "angle", 0, 360, K::slider},
    {"bias", "sesgo", "slider.horizontal.below.rectangle", -1, 1, K::slider},
    {"swirl", "remolino", "tornado", -1, 1, K::slider},
    {"focusCenter", "foco centro", "scope", 0, 1, K::slider},
    {"focusEdges", "foco bordes", "square.dashed", 0, 1, K::slider},
    {"lensBulge", "abombado", "circle.dashed", -1, 1, K::slider},
    {"lensCircle", "círculo", "circle", 0, 1, K::slider},
    {"noise", "ruido", "waveform", 0, 1, K::slider},
    {"noiseFrequency", "frecuencia", "waveform.path", 0, 1, K::slider},
};

// imageX, imageY, noiseOffset and speed have defaults but no control, so a user cannot set them
// with a slider. bias starts at 1, the top of its range.
constexpr fxrows::ValueRow kDefaults[] = {
    {"angle", 0},
    {"bias", 1},
    {"count", 35},
    {"dispersion", 1},
    {"dispersionColor", 0.6},
    {"dispersionShift", 0},
    {"focusCenter", 0.8},
    {"focusEdges", 1},
    {"grainMixer", 0},
    {"grainOverlay", 0},
    {"imageX", 0},
    {"imageY", 0},
    {"lensBulge", 0},
    {"lensCircle", 0},
    {"noise", 0},
    {"noiseFrequency", 0.25},
    {"noiseOffset", 0},
    {"perspective", 0.1},
    {"speed", 0},
    {"spread", 0.6},
    {"swirl", 0.35},
};

constexpr std::string_view kPresetNames[] = {"base", "ojo de pez", "duotono", "humo"};
// The count cells reach both ends of the slider: 2 for duotono and 50 for humo, against a default
// of 35. humo also sets noiseOffset, which has no control, so that value comes only from the
// preset. angle and dispersionShift are set by no preset.
constexpr fxrows::PresetCell kPresets[] = {
    {"duotono", "bias", 0},
    {"humo", "bias", -1},
    {"ojo de pez", "count", 15},
    {"duotono", "count", 2},
    {"humo", "count", 50},
    {"humo", "dispersion", 0},
    {"ojo de pez", "dispersionColor", 0.7},
    {"duotono", "dispersionColor", 0.1},
    {"humo", "dispersionColor", 0.31},
    {"ojo de pez", "focusCenter", 0.9},
    {"duotono", "focusCenter", 0},
    {"humo", "focusCenter", 0},
    {"duotono", "focusEdges", 0},
    {"humo", "focusEdges", 0.6},
    {"ojo de pez", "grainMixer", 0.5},
    {"duotono", "grainMixer", 0.1},
    {"duotono", "grainOverlay", 0.3},
    {"ojo de pez", "lensBulge", 0.95},
    {"ojo de pez", "lensCircle", 1},
    {"humo", "noise", 1},
    {"humo", "noiseFrequency", 0.35},
    {"humo", "noiseOffset", 0.3},
    {"ojo de pez", "perspective", 0.75},
    {"duotono", "perspective", 0},
    {"humo", "perspective", 0.4},
    {"ojo de pez", "spread", 0.7},
    {"duotono", "spread", 0.1},
    {"humo", "spread", 0.65},
    {"ojo de pez", "swirl", 1},
    {"duotono", "swirl", 0},
    {"humo", "swirl", 0},
};

}  // namespace

namespace fx {
// The extern is needed for the catalogue to link to this object, since constexpr alone would keep
// it private to this source file. The grain flag adds two controls after the 15 above, 17 in all,
// and gives the grain defaults and cells their sliders.
extern constexpr FXDescriptor lente{.defaults = kDefaults, .presetNames = kPresetNames, .presets = kPresets,
                                    .params = kParams, .grain = true, .credit = kPaperShadersCredit};
}  // namespace fx

}  // namespace tavelin
