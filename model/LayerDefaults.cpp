// Seeding new layers, reading effect parameters with their defaults, and layer display names.
#include "model/LayerDefaults.h"

#include <algorithm>

#include "model/BanknoteTables.h"
#include "model/FXCatalogue.h"

namespace tavelin {

// Builds new layers and answers questions about them from the banknote presets and the effect
// catalogue. Layer::init keeps given params as they are; without them it starts from the kind's
// seeds, which a banknote preset or a catalogue entry then replaces. The value readers and the
// titles work from those same stored params, so editing one parameter can also change the
// displayed name.
Layer Layer::init(Uuid id, LayerKind kind, std::optional<std::string> lut, std::optional<ParamValues> params,
                double opacity) {
  Layer layer;
  layer.id = id;
  layer.kind = kind;
  layer.enabled = true;
  layer.opacity = opacity;
  layer.lut = std::move(lut);
  if (params) {
    layer.params = std::move(*params);
    return layer;
  }
  for (const ParamSeed& seed : legacyParams(kind))
    layer.params.insert_or_assign(std::string(rawValue(seed.param)), seed.value);
  // Assigns the whole map, so no earlier seed survives. The preset list must not be empty, because
  // front() does not check.
  if (kind == LayerKind::banknote) layer.params = banknotePresets().front().params;
  if (const FXSpec* entry = fxSpec(kind)) layer.params = entry->defaults;
  return layer;
}

double Layer::value(std::string_view key) const {
  const Layer& layer = *this;
  if (const FXSpec* entry = fxSpec(layer.kind)) return fxValue(key, layer.params, entry->defaults);
  return fxValue(key, layer.params, {});
}

double Layer::banknoteValue(std::string_view key) const {
  const Layer& layer = *this;
  return banknoteParam(key, layer.params);
}

namespace {

// The name of the catalogue preset the layer reproduces, when that is a preset other than "base".
std::optional<std::string> namedPreset(const Layer& layer) {
  const FXSpec* entry = fxSpec(layer.kind);
  if (!entry) return std::nullopt;
  std::optional<std::string> name = entry->matchingPreset(layer.params);
  if (name && *name == "base") return std::nullopt;
  return name;
}

}  // namespace

std::string Layer::title() const {
  const Layer& layer = *this;
  if (layer.kind == LayerKind::lut) {
    // A LUT called "warm-film" is shown as "warm film"; the stored name keeps its hyphens because
    // this is a copy.
    std::string name = layer.lut.value_or("lut");
    std::replace(name.begin(), name.end(), '-', ' ');
    return name;
  }
  if (layer.kind == LayerKind::banknote) {
    // The whole map must match exactly: one changed value falls through to the plain label below.
    for (const FXPreset& p : banknotePresets())
      if (p.params == layer.params) return "banknote · " + p.name;
  }
  std::string text(label(layer.kind));
  if (std::optional<std::string> preset = namedPreset(layer)) text += " · " + *preset;
  return text;
}

std::string Layer::presetOrTitle() const {
  const Layer& layer = *this;
  if (std::optional<std::string> preset = namedPreset(layer)) return *preset;
  return title();
}

}  // namespace tavelin
