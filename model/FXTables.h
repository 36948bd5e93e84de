// The effect tables that neighbours read directly: shared grain controls, the paper-shader
// tables, and the focus and relighting entries with their parameter lookups.
#pragma once

#include <string_view>
#include <vector>

#include "model/FXSpec.h"

namespace tavelin {

// The two grain controls that end the cristal, semitono, cmyk and lente control lists.
const std::vector<FXParam>& grainParams();

const FXValues& papelDefaults();
const std::vector<FXPreset>& papelPresets();
const FXValues& cristalDefaults();
const std::vector<FXPreset>& cristalPresets();
const FXValues& aguaDefaults();
const std::vector<FXPreset>& aguaPresets();
const FXValues& tramadoDefaults();
const std::vector<FXPreset>& tramadoPresets();  // without the catalogue's appended preset
const FXValues& semitonoDefaults();
const std::vector<FXPreset>& semitonoPresets();
const FXValues& cmykDefaults();
const std::vector<FXPreset>& cmykPresets();  // without the catalogue's appended preset
const FXValues& lenteDefaults();
const std::vector<FXPreset>& lentePresets();

const FXValues& desenfoqueDefaults();
const FXSpec& desenfoqueSpec();
// params[key], else the focus default, else 0.
double desenfoqueParam(std::string_view key, const FXValues& params);

const FXValues& luzDefaults();
const FXSpec& luzSpec();
// params[key], else the relighting default, else 0.
double luzParam(const FXValues& params, std::string_view key);

}  // namespace tavelin
