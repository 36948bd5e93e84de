// The builder of catalogue entries from their constant descriptors, and the shared grain controls.
#include "model/FXDescriptor.h"

#include "model/FXTables.h"

namespace tavelin {

namespace {

using K = FXParam::Kind;

// Expands constant descriptors, which only view their text, into specs that own their strings.
// specOf runs one helper per table, and the helpers keep the order of the rows wherever the result
// is a vector. The grain rows are held once here and appended on request, so each effect that sets
// the flag gets identical controls.
constexpr fxrows::ParamRow kGrainRows[] = {
    {"grainMixer", "grano en bordes", "circle.dotted", 0, 1, K::slider},
    {"grainOverlay", "grano encima", "circle.grid.3x3", 0, 1, K::slider},
};

// A key listed twice keeps the value of its later row.
FXValues valuesOf(std::span<const fxrows::ValueRow> rows) {
  FXValues out;
  for (const fxrows::ValueRow& r : rows) out.insert_or_assign(std::string(r.key), r.value);
  return out;
}

std::vector<FXCondition> conditionsOf(std::span<const fxrows::ConditionRow> rows) {
  std::vector<FXCondition> out;
  for (const fxrows::ConditionRow& c : rows) out.push_back({std::string(c.key), c.value});
  return out;
}

void appendParams(std::vector<FXParam>& out, std::span<const fxrows::ParamRow> rows) {
  for (const fxrows::ParamRow& r : rows) {
    FXParam p{.key = std::string(r.key),
              .label = std::string(r.label),
              .icon = std::string(r.icon),
              .lower = r.lower,
              .upper = r.upper,
              .kind = r.kind,
              .integer = r.integer,
              .showIf = conditionsOf(r.showIf),
              .hideIf = conditionsOf(r.hideIf)};
    for (const fxrows::OptionRow& o : r.options) p.options.push_back({std::string(o.label), o.value});
    out.push_back(std::move(p));
  }
}

// Walks the whole cell table once per name, so cells may be in any order. A name without cells
// yields a preset with empty params, and a cell whose preset is not in names is dropped without an
// error.
std::vector<FXPreset> presetsOf(std::span<const std::string_view> names, std::span<const fxrows::PresetCell> cells) {
  std::vector<FXPreset> out;
  out.reserve(names.size());
  for (std::string_view name : names) {
    FXPreset p{std::string(name), {}};
    for (const fxrows::PresetCell& c : cells)
      if (c.preset == name) p.params.insert_or_assign(std::string(c.key), c.value);
    out.push_back(std::move(p));
  }
  return out;
}

std::optional<std::string> textOf(std::string_view s) {
  if (s.empty()) return std::nullopt;
  return std::string(s);
}

}  // namespace

FXSpec specOf(const FXDescriptor& d) {
  FXSpec spec;
  spec.defaults = valuesOf(d.defaults);
  spec.presets = presetsOf(d.presetNames, d.presets);
  appendParams(spec.params, d.params);
  // Must come after the effect's own rows, because appendParams adds to the end and the grain
  // controls close the list.
  if (d.grain) appendParams(spec.params, kGrainRows);
  spec.credit = textOf(d.credit);
  for (std::string_view key : d.keep) spec.keep.emplace(key);
  spec.hint = textOf(d.hint);
  return spec;
}

const std::vector<FXParam>& grainParams() {
  static const std::vector<FXParam> params = [] {
    std::vector<FXParam> out;
    appendParams(out, kGrainRows);
    return out;
  }();
  return params;
}

}  // namespace tavelin
