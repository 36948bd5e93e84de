// The banknote engraving's parameter defaults and named presets.
#pragma once

#include <string_view>
#include <vector>

#include "model/FXSpec.h"

namespace tavelin {

// The banknote controls in display order: the nineteen slider rows, then the ink, paper and
// accent colours and the accent-mode switch.
const std::vector<FXParam>& banknoteParams();
// Every banknote key with its default value.
const FXValues& banknoteDefaults();
// The named presets in display order; each holds only its own overrides. Never empty.
const std::vector<FXPreset>& banknotePresets();
// The overrides of the first preset with that name, or an empty dictionary.
FXValues banknotePreset(std::string_view name);
// params[key], else the banknote default, else 0.
double banknoteParam(std::string_view key, const FXValues& params);

}  // namespace tavelin
