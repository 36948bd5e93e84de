// The cathode-ray screen effect's controls, defaults and presets.
#include "model/FXDescriptor.h"

namespace tavelin {

namespace {

using K = FXParam::Kind;

// Describes the cathode-ray effect as constant rows that specOf expands into an FXSpec. Each of
// the nine controls has one default under the same key, and the presets override some of them by
// name.
constexpr fxrows::ParamRow kParams[] = {
    {"curvature", "curvatura", "rectangle.roundedtop", 0, 1, K::slider},
    {"scanlines", "líneas", "line.3.horizontal", 0, 1, K::slider},
    {"lineSize", "grosor de línea", "lineweight", 1, 10, K::slider},
    {"mask", "máscara rgb", "square.grid.3x1.below.line.grid.1x2", 0, 1, K::slider},
    {"maskSize", "tamaño máscara", "square.grid.2x2", 0.5, 6, K::slider},
    {"bloom", "resplandor", "light.max", 0, 1, K::slider},
    {"chroma", "aberración", "camera.filters", 0, 1, K::slider},
    {"vignette", "viñeta", "circle.circle", 0, 1, K::slider},
    {"brightness", "brillo", "sun.max", 0.6, 2, K::slider},
};

// Not all of these are fractions: lineSize, maskSize and brightness have their own ranges, so 3 is
// valid for lineSize (1 to 10).
constexpr fxrows::ValueRow kDefaults[] = {
    {"curvature", 0.5},
    {"scanlines", 0.6},
    {"mask", 0.35},
    {"chroma", 0.3},
    {"bloom", 0.45},
    {"vignette", 0.5},
    {"lineSize", 3},
    {"maskSize", 1.2},
    {"brightness", 1.25},
};

constexpr std::string_view kPresetNames[] = {"base", "trinitron", "arcade"};
// maskSize has no cell in either preset, and trinitron also leaves lineSize and brightness unset.
constexpr fxrows::PresetCell kPresets[] = {
    {"trinitron", "curvature", 0.2},
    {"arcade", "curvature", 0.85},
    {"trinitron", "scanlines", 0.4},
    {"arcade", "scanlines", 0.85},
    {"trinitron", "mask", 0.55},
    {"arcade", "mask", 0.5},
    {"trinitron", "chroma", 0.1},
    {"arcade", "chroma", 0.5},
    {"trinitron", "bloom", 0.3},
    {"arcade", "bloom", 0.7},
    {"trinitron", "vignette", 0.3},
    {"arcade", "lineSize", 4.5},
    {"arcade", "brightness", 1.4},
};

}  // namespace

namespace fx {
// Leaves grain false and gives no credit, so specOf adds no grain controls and stores nullopt as
// the credit.
extern constexpr FXDescriptor crt{.defaults = kDefaults, .presetNames = kPresetNames, .presets = kPresets,
                                  .params = kParams};
}  // namespace fx

}  // namespace tavelin
