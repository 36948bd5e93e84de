// The selective-focus layer's controls, defaults and presets, and its parameter lookup.
#include "model/FXCatalogue.h"
#include "model/FXDescriptor.h"
#include "model/FXTables.h"

namespace tavelin {

namespace {

using K = FXParam::Kind;

// Describes the selective-focus layer as constant rows and offers lookups of its parameters. The
// descriptor is expanded into the catalogue, and the functions at the end read the defaults back
// from that entry instead of from this array, so they depend on the layer kind being registered.
// Most controls are plain sliders, but some carry conditions on the shape and track values.
constexpr fxrows::ValueRow kDefaults[] = {
    {"shape", 0},
    {"x", 0.5},
    {"y", 0.5},
    {"angle", 0},
    {"size", 0.12},
    {"falloff", 0.3},
    {"blur", 0.5},
    {"aspect", 1.6},
    {"miniature", 0},
    {"glow", 0},
    {"warmth", 0},
    {"haze", 0},
    {"darken", 0},
    {"fringe", 0},
    {"track", 1},
    {"faces", 0},
    {"margin", 0.4},
    {"roll", 1},
};

// There is no base preset here; every name has cells of its own.
constexpr std::string_view kPresetNames[] = {"miniatura", "sueño", "retrato", "cine anamórfico"};
// Each preset sets shape, size, falloff and blur, so switching between them replaces all four. The
// other keys appear only where a preset needs them: miniature has one cell, for miniatura.
constexpr fxrows::PresetCell kPresets[] = {
    {"miniatura", "shape", 0},
    {"sueño", "shape", 1},
    {"retrato", "shape", 1},
    {"cine anamórfico", "shape", 1},
    {"miniatura", "size", 0.07},
    {"sueño", "size", 0.13},
    {"retrato", "size", 0.3},
    {"cine anamórfico", "size", 0.28},
    {"miniatura", "falloff", 0.27},
    {"sueño", "falloff", 0.85},
    {"retrato", "falloff", 0.55},
    {"cine anamórfico", "falloff", 0.5},
    {"miniatura", "blur", 0.7},
    {"sueño", "blur", 0.45},
    {"retrato", "blur", 0.15},
    {"cine anamórfico", "blur", 0.42},
    {"miniatura", "miniature", 0.8},
    {"sueño", "aspect", 1.3},
    {"retrato", "aspect", 0.95},
    {"cine anamórfico", "aspect", 2.6},
    {"sueño", "glow", 0.7},
    {"sueño", "warmth", 0.5},
    {"sueño", "haze", 0.22},
    {"cine anamórfico", "fringe", 0.9},
    {"cine anamórfico", "darken", 0.25},
};

constexpr fxrows::OptionRow kParams1Options[] = {
    {"lineal", 0},
    {"radial", 1},
};
constexpr fxrows::OptionRow kParams2Options[] = {
    {"cara principal", 0},
    {"todas", 1},
};
// The number in these names is the position of the row in kParams that uses the list: faces is the
// second row, aspect the tenth. Moving a row leaves the names out of step.
constexpr fxrows::ConditionRow kParams2ShowIf[] = {{"track", 1}};
constexpr fxrows::ConditionRow kParams4ShowIf[] = {{"track", 1}};
// Holds the same two conditions as kParams7ShowIf, so that margin takes the place of size when a
// radial shape follows a face.
constexpr fxrows::ConditionRow kParams6HideIf[] = {{"shape", 1}, {"track", 1}};
constexpr fxrows::ConditionRow kParams7ShowIf[] = {{"shape", 1}, {"track", 1}};
constexpr fxrows::ConditionRow kParams10ShowIf[] = {{"shape", 1}};
// With the default track of 1 this condition fails, so the manual focus position starts out
// hidden.
constexpr fxrows::ConditionRow kParams11ShowIf[] = {{"track", 0}};
constexpr fxrows::ConditionRow kParams12ShowIf[] = {{"track", 0}};
// Rows are filled by position, so an unused options or showIf list needs an empty {} before a
// later one can be given: size passes two of them to reach hideIf. falloff starts at 0.02, so the
// slider cannot bring the transition down to 0.
constexpr fxrows::ParamRow kParams[] = {
    {"shape", "forma", "square.on.circle", 0, 1, K::choice, false, kParams1Options},
    {"faces", "caras", "person.2", 0, 1, K::choice, false, kParams2Options, kParams2ShowIf},
    {"track", "seguir cara", "face.dashed", 0, 1, K::toggle},
    {"roll", "girar con la cabeza", "rotate.right", 0, 1, K::toggle, false, {}, kParams4ShowIf},
    {"blur", "desenfoque", "aqi.medium", 0, 1, K::slider},
    {"size", "zona nítida", "scope", 0, 0.6, K::slider, false, {}, {}, kParams6HideIf},
    {"margin", "margen", "arrow.up.left.and.arrow.down.right", 0, 1, K::slider, false, {}, kParams7ShowIf},
    {"falloff", "transición", "circle.dotted.circle", 0.02, 1, K::slider},
    {"angle", "ángulo", "angle", -90, 90, K::slider},
    {"aspect", "óvalo", "oval", 0.3, 3, K::slider, false, {}, kParams10ShowIf},
    {"x", "foco horizontal", "arrow.left.and.right", 0, 1, K::slider, false, {}, kParams11ShowIf},
    {"y", "foco vertical", "arrow.up.and.down", 0, 1, K::slider, false, {}, kParams12ShowIf},
    {"miniature", "miniatura", "camera.macro", 0, 1, K::slider},
    {"glow", "resplandor", "light.max", 0, 1, K::slider},
    {"warmth", "cálido / frío", "thermometer.medium", -1, 1, K::slider},
    {"haze", "neblina", "cloud.fog", 0, 1, K::slider},
    {"darken", "oscurecer", "circle.circle", 0, 1, K::slider},
    {"fringe", "franja de color", "camera.filters", 0, 1, K::slider},
};

// No cell in kPresets names any of these three keys. specOf copies them into the spec's keep set.
constexpr std::string_view kKeep[] = {"x", "y", "track"};

}  // namespace

namespace fx {
extern constexpr FXDescriptor desenfoque{.defaults = kDefaults, .presetNames = kPresetNames,
                                         .presets = kPresets, .params = kParams, .keep = kKeep,
                                         .hint = "arrastra sobre la imagen para mover el foco a mano"};
}  // namespace fx

// Dereferences without a check, which holds only while kEffects has a row for this kind; removing
// that row would make this a null dereference. The first call builds the whole catalogue, so it
// must not be reached from within that construction.
const FXSpec& desenfoqueSpec() { return *fxSpec(LayerKind::desenfoque); }

const FXValues& desenfoqueDefaults() { return desenfoqueSpec().defaults; }

// Passes the caller's values together with the catalogue defaults, so callers need not fetch the
// defaults themselves.
double desenfoqueParam(std::string_view key, const FXValues& params) { return fxValue(key, params, desenfoqueDefaults()); }

}  // namespace tavelin
