// The effect tables that neighbours read directly: the shared grain controls, and the focus and
// relighting entries with their parameter lookups.
#pragma once

#include <string_view>
#include <vector>

#include "model/FXSpec.h"

namespace tavelin {

// The two grain controls that end the cristal, semitono, cmyk and lente control lists.
const std::vector<FXParam>& grainParams();

// The catalogue's focus entry and its defaults.
const FXSpec& desenfoqueSpec();
const FXValues& desenfoqueDefaults();
// params[key], else the focus default, else 0.
double desenfoqueParam(std::string_view key, const FXValues& params);

// The catalogue's relighting entry and its defaults.
const FXSpec& luzSpec();
const FXValues& luzDefaults();
// params[key], else the relighting default, else 0.
double luzParam(std::string_view key, const FXValues& params);

}  // namespace tavelin
