// Param and ParamGroup: the colour and tone parameters of a look and the control panel's tabs.
#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <span>
#include <string>
#include <string_view>

namespace tavelin {

// Parameter values of a look or a layer, keyed by parameter name ("grain", "ink.r", ...).
using ParamValues = std::map<std::string, double, std::less<>>;

// The tabs of the control panel, in tab order.
enum class ParamGroup : uint8_t { luz, color, efectos, lut, capas, encuadre };

// The 28 colour and tone parameters, in panel order; raw values equal the case names.
enum class Param : uint8_t {
  exposure, brightness, contrast, film, highlights, shadows, fade, sharpness, sfumato, vignette,
  chiaro, saturation, vibrance, temperature, tint, hue, skin, mono, sepia, split, grain, grainSize,
  holo, chroma, bloom, posterize, scanlines, crackle,
};

struct ParamRange {
  double lower = 0, upper = 0;
  double clamp(double x) const;  // min(upper, max(lower, x))
  bool operator==(const ParamRange&) const = default;
};

std::span<const Param> allParams();
std::string_view rawValue(Param p);
std::string_view label(Param p);
std::string_view icon(Param p);
ParamRange range(Param p);
double defaultValue(Param p);
ParamGroup group(Param p);
// Exact, case-sensitive match of a raw value; nothing for any other text.
std::optional<Param> paramFromRaw(std::string_view raw);

std::span<const ParamGroup> allParamGroups();
std::string_view rawValue(ParamGroup g);
std::optional<ParamGroup> paramGroupFromRaw(std::string_view raw);

}  // namespace tavelin
