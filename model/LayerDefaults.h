// Layer operations that consult the effect tables: seeding a new layer, reading an effect
// parameter with its default, and a layer's display names.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "model/Layer.h"

namespace tavelin {

// A new, enabled layer. Without `params` it is seeded for its kind: the catalogue defaults, the
// first banknote preset, or the kind's look-parameter seeds.
Layer makeLayer(Uuid id, LayerKind kind, std::optional<std::string> lut, std::optional<ParamValues> params,
                double opacity);

// The layer's own value, else its kind's catalogue default, else 0.
double value(const Layer& layer, std::string_view key);
// The layer's own value, else the banknote default, else 0.
double banknoteValue(const Layer& layer, std::string_view key);

// "label" or "label · preset"; the LUT name (hyphens as spaces) for a lut layer.
std::string title(const Layer& layer);
// The matching catalogue preset's name alone when there is one other than "base", else the title.
std::string presetOrTitle(const Layer& layer);

}  // namespace tavelin
