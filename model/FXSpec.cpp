// Preset lookup and matching, and control visibility.
#include "model/FXSpec.h"

#include <cmath>


namespace tavelin {

namespace {

// A listed value holds when the key's current value lies within 0.001 of it.
bool holds(const FXCondition& c, const FXValues& values, const FXValues& defaults) {
  // The comparison is strict, and a NaN value never holds. A key found in neither map reads as 0,
  // so a condition asking for 0 holds for it.
  return std::abs(fxValue(c.key, values, defaults) - c.value) < 0.001;
}

// An empty list counts as holding, so callers must test for emptiness where that matters.
bool allHold(const std::vector<FXCondition>& list, const FXValues& values, const FXValues& defaults) {
  for (const FXCondition& c : list)
    if (!holds(c, values, defaults)) return false;
  return true;
}

FXValues overlaid(const FXValues& base, const FXValues& top) {
  FXValues out = base;
  for (const auto& [key, value] : top) out.insert_or_assign(key, value);
  return out;
}

void removeKeys(FXValues& values, const std::set<std::string, std::less<>>& keys) {
  for (const std::string& key : keys) values.erase(key);
}

}  // namespace

double fxValue(std::string_view key, const FXValues& values, const FXValues& defaults) {
  if (auto it = values.find(key); it != values.end()) return it->second;
  if (auto it = defaults.find(key); it != defaults.end()) return it->second;
  return 0;
}

bool FXParam::isVisible(const FXValues& values, const FXValues& defaults) const {
  if (!showIf.empty() && !allHold(showIf, values, defaults)) return false;
  // Hiding takes all the conditions together. Without the emptiness test, a control with no hideIf
  // list would always be hidden.
  if (!hideIf.empty() && allHold(hideIf, values, defaults)) return false;
  return true;
}

FXValues FXSpec::presetValues(std::string_view name) const {
  for (const FXPreset& p : presets)
    if (p.name == name) return overlaid(defaults, p.params);
  return defaults;
}

std::optional<std::string> FXSpec::matchingPreset(const FXValues& values) const {
  // Filling in the defaults first lets a layer that stores just a few keys compare equal to a
  // complete preset. A key unknown to both the defaults and the preset blocks the match unless
  // keep lists it.
  FXValues current = overlaid(defaults, values);
  removeKeys(current, keep);
  // std::map equality compares doubles with ==, so no tolerance and NaN never matches.
  for (const FXPreset& p : presets) {
    FXValues candidate = overlaid(defaults, p.params);
    // Kept keys must go from both sides, since map equality also compares which keys are present.
    removeKeys(candidate, keep);
    if (candidate == current) return p.name;
  }
  return std::nullopt;
}

}  // namespace tavelin
