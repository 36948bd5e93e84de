// Preset lookup and matching, control visibility, and the builders of the constant effect tables.
#include "model/FXSpec.h"

#include <cmath>

#include "model/FXRows.h"

namespace tavelin {

namespace {

// A listed value holds when the key's current value lies within 0.001 of it.
bool holds(const FXCondition& c, const FXValues& values, const FXValues& defaults) {
  return std::abs(fxValue(values, defaults, c.key) - c.value) < 0.001;
}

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

double fxValue(const FXValues& values, const FXValues& defaults, std::string_view key) {
  if (auto it = values.find(key); it != values.end()) return it->second;
  if (auto it = defaults.find(key); it != defaults.end()) return it->second;
  return 0;
}

bool FXParam::isVisible(const FXValues& values, const FXValues& defaults) const {
  if (!showIf.empty() && !allHold(showIf, values, defaults)) return false;
  if (!hideIf.empty() && allHold(hideIf, values, defaults)) return false;
  return true;
}

FXValues FXSpec::presetValues(std::string_view name) const {
  for (const FXPreset& p : presets)
    if (p.name == name) return overlaid(defaults, p.params);
  return defaults;
}

std::optional<std::string> FXSpec::matchingPreset(const FXValues& values) const {
  FXValues current = overlaid(defaults, values);
  removeKeys(current, keep);
  // std::map equality compares doubles with ==, so no tolerance and NaN never matches.
  for (const FXPreset& p : presets) {
    FXValues candidate = overlaid(defaults, p.params);
    removeKeys(candidate, keep);
    if (candidate == current) return p.name;
  }
  return std::nullopt;
}

namespace fxrows {

FXValues values(std::span<const ValueRow> rows) {
  FXValues out;
  for (const ValueRow& r : rows) out.insert_or_assign(std::string(r.key), r.value);
  return out;
}

std::vector<FXParam> params(std::span<const ParamRow> rows) {
  std::vector<FXParam> out;
  out.reserve(rows.size());
  for (const ParamRow& r : rows) {
    FXParam p;
    p.key = r.key;
    p.label = r.label;
    p.icon = r.icon;
    p.lower = r.lower;
    p.upper = r.upper;
    p.kind = r.kind;
    p.integer = r.integer;
    for (const OptionRow& o : r.options) p.options.push_back({std::string(o.label), o.value});
    for (const ConditionRow& c : r.showIf) p.showIf.push_back({std::string(c.key), c.value});
    for (const ConditionRow& c : r.hideIf) p.hideIf.push_back({std::string(c.key), c.value});
    out.push_back(std::move(p));
  }
  return out;
}

std::vector<FXPreset> presets(std::span<const std::string_view> names, std::span<const PresetCell> cells) {
  std::vector<FXPreset> out;
  out.reserve(names.size());
  for (std::string_view name : names) {
    FXPreset p{std::string(name), {}};
    for (const PresetCell& c : cells)
      if (c.preset == name) p.params.insert_or_assign(std::string(c.key), c.value);
    out.push_back(std::move(p));
  }
  return out;
}

}  // namespace fxrows

}  // namespace tavelin
