// The looks the app ships with, their fixed identifiers, and the makers of built-in looks and layers.
#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "model/Look.h"

namespace tavelin {

// The 39 built-in looks in display order; the first, "natural", is the starting look.
const std::vector<Look>& builtInLooks();

// 00000000-0000-0000-0000-<n as twelve decimal digits>; n in 0...999999999999, else
// std::out_of_range.
Uuid builtInID(int64_t n);

// A look whose values are stored by Look::setValue's rule; the amount is kept only with a LUT.
Look builtInLook(Uuid id, std::string name, bool isBuiltIn, std::optional<std::string> lut, double lutAmount,
                 const std::map<Param, double>& values, std::vector<Layer> layers);

// A layer of a catalogue kind holding the named preset over the kind's defaults (empty for a kind
// without an entry).
Layer builtInLayer(int64_t n, LayerKind kind, std::string_view preset, double opacity);

}  // namespace tavelin
