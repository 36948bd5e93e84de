// The looks the app ships with, and the layers they hold.
#include "model/BuiltInLooks.h"

#include <cstdio>
#include <span>
#include <stdexcept>

#include "model/BanknoteTables.h"
#include "model/FXCatalogue.h"
#include "model/LayerDefaults.h"

namespace tavelin {

namespace {

// Turns constant tables into the ready-made Look objects. On the first call builtInLooks() walks
// kLooks; lookFromRow gathers a row's values, resolves its layer numbers through layerRow, and has
// layerFromRow build each layer as its Seed says. Looks and layers both get their identifier from
// their number through builtInID, so the two tables share one number space and must not overlap.
// The finished list is kept and shared by later calls.
struct ParamRow {
  Param param;
  double value;
};

// Like ParamRow, but for an effect's own parameters, which are named by strings instead of the
// Param enumeration.
struct KeyRow {
  std::string_view key;
  double value;
};

// How a layer gets its parameters.
enum class Seed {
  // The one seed built by Layer::builtIn; the others go through Layer::init.
  preset,          // a catalogue preset over the kind's defaults
  // Keys the preset lacks stay absent from the layer, so a reader has to fall back on the banknote
  // defaults, as banknoteParam does.
  banknotePreset,  // a banknote preset's own overrides only
  // layerFromRow passes no parameter set at all here, which is different from passing an empty
  // one, and leaves the choice to Layer::init.
  seeded,          // what a new layer of the kind is seeded with
  given,           // exactly the listed parameters
};

struct LayerRow {
  // Becomes the layer's identifier and is what a look's layer list refers to. It must be unique,
  // since the lookup stops at the first match. Gaps do no harm, because nothing uses it as an
  // index.
  int number;
  LayerKind kind;
  Seed seed;
  // Read for the two preset seeds and ignored for the others, whose rows leave it empty.
  std::string_view preset;
  double opacity;
  // Has no effect on a Seed::preset row, because layerFromRow returns before it looks at this
  // field.
  std::string_view lut;  // empty: none
  // Read for Seed::given alone. The span does not own its rows, so they must be a static array
  // such as kLayer119Params.
  std::span<const KeyRow> params = {};
};

struct LookRow {
  // Fixes the look's identifier, so renumbering a row makes it a different look to anything that
  // refers to it by id. Display order comes from the position in kLooks, not from this number.
  int number;
  std::string_view name;
  std::string_view lut;  // empty: none
  // Counts only when lut is named; rows without one carry 1, which Look::builtIn drops.
  double lutAmount;
  // Adjustments set on top of a fresh Look. One that is not listed keeps the value a new Look has.
  std::span<const ParamRow> values;
  // Numbers of rows in kLayers, in the order the look will hold its layers.
  std::span<const int> layers;
};

// Declared ahead of kLayers because row 119 keeps a span over it.
constexpr KeyRow kLayer119Params[] = {{"grain", 0.5}, {"grainSize", 1.6}};

// Each row is used by exactly one look. Sharing a row would put layers with the same identifier
// into two looks, so a repeated effect gets its own row: 123 and 135 are both the "base" crt, at
// opacity 0.6 and 1. Preset names must match the effect's own table letter for letter.
constexpr LayerRow kLayers[] = {
    {115, LayerKind::banknote, Seed::banknotePreset, "billete azul", 1, ""},
    {116, LayerKind::banknote, Seed::banknotePreset, "billete verde", 1, ""},
    {117, LayerKind::banknote, Seed::banknotePreset, "roma terracota", 1, ""},
    {118, LayerKind::lut, Seed::seeded, "", 0.6, "velva-pastel"},
    {119, LayerKind::grano, Seed::given, "", 1, "", kLayer119Params},
    {120, LayerKind::holo, Seed::seeded, "", 0.4, ""},
    {122, LayerKind::ascii, Seed::preset, "terminal", 1, ""},
    {123, LayerKind::crt, Seed::preset, "base", 0.6, ""},
    {124, LayerKind::cmyk, Seed::preset, "risografía", 1, ""},
    {125, LayerKind::papel, Seed::preset, "liso", 0.55, ""},
    {126, LayerKind::cristal, Seed::preset, "base", 1, ""},
    {127, LayerKind::tramado, Seed::preset, "gameboy", 1, ""},
    {128, LayerKind::cmyk, Seed::preset, "periódico", 1, ""},
    {129, LayerKind::semitono, Seed::preset, "base", 1, ""},
    {130, LayerKind::semitono, Seed::preset, "pantalla led", 1, ""},
    {131, LayerKind::agua, Seed::preset, "base", 1, ""},
    {132, LayerKind::lente, Seed::preset, "ojo de pez", 1, ""},
    {133, LayerKind::papel, Seed::preset, "arrugado", 1, ""},
    {134, LayerKind::tramado, Seed::preset, "retro", 1, ""},
    {135, LayerKind::crt, Seed::preset, "base", 1, ""},
    {136, LayerKind::pixel, Seed::preset, "8 bits", 1, ""},
    {137, LayerKind::desenfoque, Seed::preset, "miniatura", 1, ""},
    {138, LayerKind::desenfoque, Seed::preset, "sueño", 1, ""},
    {139, LayerKind::desenfoque, Seed::preset, "retrato", 1, ""},
    {140, LayerKind::desenfoque, Seed::preset, "cine anamórfico", 1, ""},
    {141, LayerKind::luz, Seed::preset, "estudio", 1, ""},
    {142, LayerKind::luz, Seed::preset, "contraluz", 1, ""},
    {143, LayerKind::luz, Seed::preset, "neón", 1, ""},
    {144, LayerKind::luz, Seed::preset, "noir", 1, ""},
};

// The number in these array names is that of the look in kLooks which uses them. The order within
// an array does not matter, as lookFromRow sorts the entries into a map.
constexpr ParamRow kLook2Values[] = {
    {Param::exposure, 0.08}, {Param::film, 0.7}, {Param::sharpness, 0.35}, {Param::vignette, 0.12},
    {Param::saturation, 0.55}, {Param::vibrance, 1}, {Param::temperature, 0.06}, {Param::skin, 0.45},
};
// Adjustments may be negative, as contrast, highlights and saturation are here.
constexpr ParamRow kLook3Values[] = {
    {Param::exposure, 0.25}, {Param::contrast, -0.3}, {Param::highlights, -0.3}, {Param::fade, 0.5},
    {Param::saturation, -0.35}, {Param::tint, 0.15}, {Param::bloom, 0.2},
};
constexpr ParamRow kLook4Values[] = {
    {Param::exposure, 0.18}, {Param::film, 1}, {Param::sfumato, 0.35}, {Param::vignette, 0.35},
    {Param::chiaro, 0.8}, {Param::saturation, -0.55}, {Param::temperature, 0.3}, {Param::skin, 0.3},
    {Param::sepia, 0.35}, {Param::grain, 0.18}, {Param::crackle, 0.22},
};
constexpr ParamRow kLook5Values[] = {
    {Param::contrast, 0.1}, {Param::film, 0.8}, {Param::fade, 0.08}, {Param::sharpness, 0.2},
    {Param::vignette, 0.3}, {Param::mono, 1}, {Param::grain, 0.65}, {Param::grainSize, 2},
};
constexpr ParamRow kLook6Values[] = {
    {Param::film, 1}, {Param::fade, 0.06}, {Param::vignette, 0.2}, {Param::saturation, -0.08},
    {Param::skin, 0.6}, {Param::split, 0.35}, {Param::grain, 0.15}, {Param::bloom, 0.15},
};
constexpr ParamRow kLook7Values[] = {
    {Param::exposure, 0.1}, {Param::saturation, 0.1}, {Param::holo, 0.65}, {Param::chroma, 0.3},
    {Param::bloom, 0.2},
};
constexpr ParamRow kLook8Values[] = {
    {Param::contrast, -0.05}, {Param::film, 0.5}, {Param::fade, 0.28}, {Param::vignette, 0.4},
    {Param::saturation, -0.2}, {Param::temperature, 0.12}, {Param::skin, 0.4}, {Param::sepia, 0.15},
    {Param::grain, 0.3}, {Param::chroma, 0.15},
};
constexpr ParamRow kLook9Values[] = {
    {Param::fade, 0.12}, {Param::sfumato, 0.2}, {Param::vibrance, 0.5}, {Param::tint, -0.1},
    {Param::skin, 0.65}, {Param::grain, 0.25}, {Param::chroma, 0.85}, {Param::scanlines, 0.65},
};
constexpr ParamRow kLook10Values[] = {
    {Param::film, 0.4}, {Param::sfumato, 0.06}, {Param::vignette, 0.25}, {Param::vibrance, 0.35},
    {Param::temperature, 0.15}, {Param::skin, 0.6}, {Param::posterize, 1},
};
constexpr ParamRow kLook11Values[] = {
    {Param::exposure, 0.05}, {Param::fade, 0.06}, {Param::sfumato, 0.12}, {Param::vignette, 0.12},
    {Param::skin, 0.85}, {Param::grain, 0.1}, {Param::bloom, 0.12},
};
constexpr ParamRow kLook12Values[] = {
    {Param::fade, 0.15}, {Param::vignette, 0.25}, {Param::saturation, -0.05}, {Param::temperature, 0.15},
    {Param::skin, 0.75}, {Param::grain, 0.18}, {Param::bloom, 0.15},
};
constexpr ParamRow kLook13Values[] = {
    {Param::film, 0.6}, {Param::fade, 0.1}, {Param::vignette, 0.5}, {Param::grain, 0.55},
    {Param::grainSize, 1.8},
};
constexpr ParamRow kLook14Values[] = {
    {Param::exposure, 0.08}, {Param::film, 0.3}, {Param::fade, 0.05}, {Param::vignette, 0.2},
    {Param::skin, 0.85}, {Param::split, 1}, {Param::grain, 0.1},
};
// Looks 15 to 17 have no adjustments of their own; their whole effect comes from one banknote
// layer.
constexpr int kLook15Layers[] = {115};
constexpr int kLook16Layers[] = {116};
constexpr int kLook17Layers[] = {117};
constexpr ParamRow kLook18Values[] = {{Param::exposure, 0.05}, {Param::skin, 0.6}};
// This look names no LUT itself. Its LUT sits in layer 118, at opacity 0.6, followed by the grain
// layer 119 and the holo layer 120.
constexpr int kLook18Layers[] = {118, 119, 120};
constexpr int kLook21Layers[] = {122, 123};
constexpr ParamRow kLook22Values[] = {{Param::contrast, 0.1}};
constexpr int kLook22Layers[] = {124, 125};
constexpr int kLook23Layers[] = {126};
constexpr ParamRow kLook24Values[] = {{Param::contrast, 0.2}};
constexpr int kLook24Layers[] = {127};
constexpr int kLook25Layers[] = {128};
constexpr int kLook26Layers[] = {129};
constexpr int kLook27Layers[] = {130};
constexpr int kLook28Layers[] = {131};
constexpr int kLook29Layers[] = {132};
constexpr int kLook30Layers[] = {133};
constexpr int kLook31Layers[] = {134};
constexpr ParamRow kLook32Values[] = {{Param::saturation, 0.15}};
constexpr int kLook32Layers[] = {135};
constexpr ParamRow kLook33Values[] = {{Param::vibrance, 0.4}};
constexpr int kLook33Layers[] = {136};
constexpr int kLook34Layers[] = {137};
constexpr ParamRow kLook35Values[] = {{Param::fade, 0.06}};
constexpr int kLook35Layers[] = {138};
constexpr ParamRow kLook36Values[] = {{Param::skin, 0.4}};
constexpr int kLook36Layers[] = {139};
constexpr ParamRow kLook37Values[] = {{Param::film, 0.6}, {Param::split, 0.2}};
constexpr int kLook37Layers[] = {140};
constexpr ParamRow kLook38Values[] = {{Param::film, 0.3}};
constexpr int kLook38Layers[] = {141};
constexpr ParamRow kLook39Values[] = {{Param::film, 0.4}, {Param::bloom, 0.2}};
constexpr int kLook39Layers[] = {142};
constexpr ParamRow kLook40Values[] = {{Param::contrast, 0.1}, {Param::vibrance, 0.2}};
constexpr int kLook40Layers[] = {143};
constexpr ParamRow kLook41Values[] = {
    {Param::contrast, 0.15}, {Param::mono, 1}, {Param::grain, 0.3}, {Param::grainSize, 1.6},
};
constexpr int kLook41Layers[] = {144};

// The order is the display order, and "natural" must stay first because it is the starting look;
// with no values, LUT or layers it is a Look at its initial settings. Numbers 19 and 20 are not
// used. A look and a layer preset may share a name, such as "gameboy", without being linked by it:
// the layer list makes the link.
constexpr LookRow kLooks[] = {
    {1, "natural", "", 1, {}, {}},
    {2, "vívido", "", 1, kLook2Values, {}},
    {3, "pastel", "", 1, kLook3Values, {}},
    {4, "renacentista", "", 1, kLook4Values, {}},
    {5, "b/n grano", "", 1, kLook5Values, {}},
    {6, "cine", "", 1, kLook6Values, {}},
    {7, "holo", "", 1, kLook7Values, {}},
    {8, "vintage", "", 1, kLook8Values, {}},
    {9, "vhs", "", 1, kLook9Values, {}},
    {10, "óleo", "", 1, kLook10Values, {}},
    {11, "velva", "velva-pastel", 0.9, kLook11Values, {}},
    {12, "moonrise", "moonrise", 0.85, kLook12Values, {}},
    {13, "noir film", "noir", 1, kLook13Values, {}},
    {14, "teal & orange", "teal-orange", 0.5, kLook14Values, {}},
    {15, "billete azul", "", 1, {}, kLook15Layers},
    {16, "billete verde", "", 1, {}, kLook16Layers},
    {17, "roma terracota", "", 1, {}, kLook17Layers},
    {18, "velva holo", "", 1, kLook18Values, kLook18Layers},
    {21, "ascii verde terminal", "", 1, {}, kLook21Layers},
    {22, "risografía", "", 1, kLook22Values, kLook22Layers},
    {23, "cristal estriado", "", 1, {}, kLook23Layers},
    {24, "gameboy", "", 1, kLook24Values, kLook24Layers},
    {25, "periódico", "", 1, {}, kLook25Layers},
    {26, "semitono", "", 1, {}, kLook26Layers},
    {27, "pantalla led", "", 1, {}, kLook27Layers},
    {28, "agua", "", 1, {}, kLook28Layers},
    {29, "ojo de pez", "", 1, {}, kLook29Layers},
    {30, "papel arrugado", "", 1, {}, kLook30Layers},
    {31, "tramado retro", "", 1, {}, kLook31Layers},
    {32, "crt", "", 1, kLook32Values, kLook32Layers},
    {33, "8 bits", "", 1, kLook33Values, kLook33Layers},
    {34, "miniatura", "", 1, {}, kLook34Layers},
    {35, "sueño", "", 1, kLook35Values, kLook35Layers},
    {36, "retrato", "", 1, kLook36Values, kLook36Layers},
    {37, "cine anamórfico", "", 1, kLook37Values, kLook37Layers},
    {38, "estudio", "", 1, kLook38Values, kLook38Layers},
    {39, "contraluz", "", 1, kLook39Values, kLook39Layers},
    {40, "neón", "", 1, kLook40Values, kLook40Layers},
    {41, "noir 3d", "", 1, kLook41Values, kLook41Layers},
};

// A linear search is enough for a table this small that is read while the looks are built. The
// reference points into the constant table, so it stays valid.
const LayerRow& layerRow(int number) {
  for (const LayerRow& r : kLayers)
    if (r.number == number) return r;
  // Reached when a look lists a number that kLayers lacks. The exception leaves builtInLooks()
  // before its list is stored, so the next call tries again and fails the same way.
  throw std::logic_error("built-in layer table names a missing layer");
}

// The optionals separate "not given" from "given but empty": a parameter set is passed for the
// banknotePreset and given seeds, and none for seeded.
Layer layerFromRow(const LayerRow& r) {
  if (r.seed == Seed::preset) return Layer::builtIn(r.number, r.kind, r.preset, r.opacity);
  std::optional<std::string> lut;
  // The tables write "no LUT" as an empty name, whereas the model expects an absent value.
  if (!r.lut.empty()) lut = std::string(r.lut);
  std::optional<ParamValues> params;
  if (r.seed == Seed::banknotePreset) params = banknotePreset(r.preset);
  if (r.seed == Seed::given) {
    // Creates the set before the loop writes through it; a row with no parameters would still pass
    // an empty set rather than none.
    params.emplace();
    for (const KeyRow& k : r.params) params->insert_or_assign(std::string(k.key), k.value);
  }
  return Layer::init(builtInID(r.number), r.kind, std::move(lut), std::move(params), r.opacity);
}

// Look 11 shows the path: its seven adjustments go into the map, its layer list is empty, and
// "velva-pastel" is passed on with amount 0.9.
Look lookFromRow(const LookRow& r) {
  std::map<Param, double> values;
  // If a row listed the same parameter twice, the later value would win.
  for (const ParamRow& v : r.values) values.insert_or_assign(v.param, v.value);
  std::vector<Layer> layers;
  for (int n : r.layers) layers.push_back(layerFromRow(layerRow(n)));
  std::optional<std::string> lut;
  if (!r.lut.empty()) lut = std::string(r.lut);
  return Look::builtIn(builtInID(r.number), std::string(r.name), true, std::move(lut), r.lutAmount, values,
                     std::move(layers));
}

}  // namespace

// The same number gives the same identifier on every run: 115 becomes
// 00000000-0000-0000-0000-000000000115.
Uuid builtInID(int64_t n) {
  // Must come before the formatting. %012lld pads short numbers but does not cut long ones, so a
  // thirteenth digit would make the last group too long for a UUID, and a minus sign would put a
  // character there that is not a digit.
  if (n < 0 || n > 999'999'999'999)
    throw std::out_of_range("built-in identifiers hold at most twelve digits");
  // The text takes 36 characters and a terminating zero, so 40 bytes hold any number that passed
  // the check.
  char text[40];
  std::snprintf(text, sizeof text, "00000000-0000-0000-0000-%012lld", static_cast<long long>(n));
  // Dereferenced without a test because the range check guarantees the 8-4-4-4-12 layout, made of
  // digits alone.
  return *Uuid::parse(text);
}

// Starts from a default Look and overwrites what the caller supplies, so anything not passed keeps
// its initial value. The strings and layers are taken by value and moved in.
Look Look::builtIn(Uuid id, std::string name, bool isBuiltIn, std::optional<std::string> lut, double lutAmount,
                 const std::map<Param, double>& values, std::vector<Layer> layers) {
  Look look;
  look.id = id;
  look.name = std::move(name);
  look.isBuiltIn = isBuiltIn;
  look.layers = std::move(layers);
  if (lut) look.lutAmount = lutAmount;  // a look without a LUT carries no amount
  look.lut = std::move(lut);
  // Goes through setValue one parameter at a time, in the order of the Param enumeration, since
  // the map is sorted by key.
  for (const auto& [param, value] : values) look.setValue(param, value);
  return look;
}

// Makes an enabled layer without setting a LUT. For layer 122, ascii with "terminal", size becomes
// 12 from the preset while charset stays at the default 0.
Layer Layer::builtIn(int64_t n, LayerKind kind, std::string_view preset, double opacity) {
  Layer layer;
  layer.id = builtInID(n);
  layer.kind = kind;
  layer.enabled = true;
  layer.opacity = opacity;
  // A kind without a catalogue entry has no presets to look up, so its layer keeps the parameters
  // of a new Layer.
  if (const FXSpec* entry = fxSpec(kind)) layer.params = entry->presetValues(preset);
  return layer;
}

// Callers share one constant list and must copy a look before editing it. The list is built once,
// on the first call, even with several threads.
const std::vector<Look>& builtInLooks() {
  static const std::vector<Look> looks = [] {
    std::vector<Look> out;
    for (const LookRow& r : kLooks) out.push_back(lookFromRow(r));
    return out;
  }();
  return looks;
}

}  // namespace tavelin
