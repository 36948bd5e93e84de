// The parameter and panel-group tables and their lookups.
#include "model/Param.h"

#include <algorithm>
#include <array>

namespace tavelin {

namespace {

// Describes the look parameters and the panel groups in two constant tables, and serves every
// lookup from them. An enum case is used directly as a row index, so both tables must follow
// declaration order, which is checked at compile time. Text is resolved by scanning the raw names.
// Look::value and Look::setValue rely on the range and default given here, so changing a row
// changes how stored looks are read.
struct ParamInfo {
  Param param;
  std::string_view raw, label, icon;
  // Inclusive bounds and the value meant by a missing key. The default should lie inside the
  // bounds, since setValue() clamps first and then compares with it.
  double lower, upper, defaultValue;
  ParamGroup group;
};

// Adding a parameter takes an enum case, a row at the same position and a larger array size.
// Changing a raw name makes values already stored under the old key read as the default.
constexpr std::array<ParamInfo, 28> kParams = {{
    {Param::exposure, "exposure", "exposición", "plusminus.circle", -1, 1, 0, ParamGroup::luz},
    {Param::brightness, "brightness", "brillo", "sun.max", -1, 1, 0, ParamGroup::luz},
    {Param::contrast, "contrast", "contraste", "circle.lefthalf.filled", -1, 1, 0, ParamGroup::luz},
    {Param::film, "film", "curva de cine", "film.stack", 0, 1, 0, ParamGroup::luz},
    {Param::highlights, "highlights", "altas luces", "sun.max.circle", -1, 1, 0, ParamGroup::luz},
    {Param::shadows, "shadows", "sombras", "moon", -1, 1, 0, ParamGroup::luz},
    {Param::fade, "fade", "desvanecer", "circle.dotted", 0, 1, 0, ParamGroup::luz},
    {Param::sharpness, "sharpness", "nitidez", "triangle", -1, 1, 0, ParamGroup::luz},
    {Param::sfumato, "sfumato", "sfumato", "aqi.medium", 0, 1, 0, ParamGroup::luz},
    {Param::vignette, "vignette", "viñeta", "circle.circle", 0, 1, 0, ParamGroup::luz},
    {Param::chiaro, "chiaro", "claroscuro", "lamp.desk", 0, 1, 0, ParamGroup::luz},
    {Param::saturation, "saturation", "saturación", "drop", -1, 1, 0, ParamGroup::color},
    {Param::vibrance, "vibrance", "intensidad", "drop.halffull", -1, 1, 0, ParamGroup::color},
    {Param::temperature, "temperature", "calidez", "thermometer.medium", -1, 1, 0, ParamGroup::color},
    {Param::tint, "tint", "matiz", "eyedropper", -1, 1, 0, ParamGroup::color},
    {Param::hue, "hue", "tono", "paintpalette", -1, 1, 0, ParamGroup::color},
    {Param::skin, "skin", "proteger piel", "face.smiling", 0, 1, 0, ParamGroup::color},
    {Param::mono, "mono", "blanco y negro", "circle.righthalf.filled.inverse", 0, 1, 0, ParamGroup::color},
    {Param::sepia, "sepia", "sepia", "photo.artframe", 0, 1, 0, ParamGroup::color},
    {Param::split, "split", "cine teal/naranja", "film", 0, 1, 0, ParamGroup::color},
    {Param::grain, "grain", "grano", "circle.grid.3x3", 0, 1, 0, ParamGroup::efectos},
    {Param::grainSize, "grainSize", "tamaño de grano", "circle.grid.2x2", 0.5, 4, 1.5, ParamGroup::efectos},
    {Param::holo, "holo", "holográfico", "sparkles", 0, 1, 0, ParamGroup::efectos},
    {Param::chroma, "chroma", "aberración", "camera.filters", 0, 1, 0, ParamGroup::efectos},
    {Param::bloom, "bloom", "halación", "light.max", 0, 1, 0, ParamGroup::efectos},
    {Param::posterize, "posterize", "pintura", "paintbrush.pointed", 0, 1, 0, ParamGroup::efectos},
    {Param::scanlines, "scanlines", "vhs", "tv", 0, 1, 0, ParamGroup::efectos},
    {Param::crackle, "crackle", "craquelado", "square.split.diagonal.2x2", 0, 1, 0, ParamGroup::efectos},
}};

struct GroupInfo {
  ParamGroup group;
  std::string_view raw;
};

// The last three groups own no parameter in the table above; they exist as tabs only.
constexpr std::array<GroupInfo, 6> kGroups = {{
    {ParamGroup::luz, "luz"},
    {ParamGroup::color, "color"},
    {ParamGroup::efectos, "efectos"},
    {ParamGroup::lut, "lut"},
    {ParamGroup::capas, "capas"},
    {ParamGroup::encuadre, "encuadre"},
}};

// The tables list every case in declaration order, so a case indexes its own row.
constexpr bool rowsInOrder() {
  // Also catches a row that was left out: the array's tail is zeroed, so its case is 0 and differs
  // from the index.
  for (size_t i = 0; i < kParams.size(); ++i)
    if (static_cast<size_t>(kParams[i].param) != i) return false;
  for (size_t i = 0; i < kGroups.size(); ++i)
    if (static_cast<size_t>(kGroups[i].group) != i) return false;
  return true;
}
static_assert(rowsInOrder());

// The index is not checked, so p must be a declared case, not a number cast to Param.
const ParamInfo& info(Param p) { return kParams[static_cast<size_t>(p)]; }

// Derived from the table at compile time, so the list and the rows cannot drift apart. Being
// constant storage, it can back the span that allParams() returns.
constexpr auto kAllParams = [] {
  std::array<Param, kParams.size()> out{};
  for (size_t i = 0; i < kParams.size(); ++i) out[i] = kParams[i].param;
  return out;
}();

constexpr auto kAllGroups = [] {
  std::array<ParamGroup, kGroups.size()> out{};
  for (size_t i = 0; i < kGroups.size(); ++i) out[i] = kGroups[i].group;
  return out;
}();

}  // namespace

// With bounds -1 and 1, 3 gives 1 and -2 gives -1. It expects lower to be no greater than upper;
// otherwise upper wins for any ordinary number.
double ParamRange::clamp(double x) const { return std::min(upper, std::max(lower, x)); }

std::span<const Param> allParams() { return kAllParams; }
std::string_view rawValue(Param p) { return info(p).raw; }
std::string_view label(Param p) { return info(p).label; }
std::string_view icon(Param p) { return info(p).icon; }
ParamRange range(Param p) { return {info(p).lower, info(p).upper}; }
double defaultValue(Param p) { return info(p).defaultValue; }
ParamGroup group(Param p) { return info(p).group; }

// Labels are not accepted: "vhs" is the label of scanlines and finds nothing, while "scanlines"
// does.
std::optional<Param> paramFromRaw(std::string_view raw) {
  for (const auto& row : kParams)
    if (row.raw == raw) return row.param;
  return std::nullopt;
}

std::span<const ParamGroup> allParamGroups() { return kAllGroups; }
std::string_view rawValue(ParamGroup g) { return kGroups[static_cast<size_t>(g)].raw; }

// Group names have their own lookup because they share no table with parameters: "luz" is a group
// here and unknown to paramFromRaw().
std::optional<ParamGroup> paramGroupFromRaw(std::string_view raw) {
  for (const auto& row : kGroups)
    if (row.raw == raw) return row.group;
  return std::nullopt;
}

}  // namespace tavelin
