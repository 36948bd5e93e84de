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

// Look::builtIn and Layer::builtIn are declared in Look.h and Layer.h and defined here.

}  // namespace tavelin
