// Layer operations that consult the effect tables: seeding a new layer, reading an effect
// parameter with its default, and a layer's display names.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "model/Layer.h"

namespace tavelin {

// Layer::init, Layer::value, Layer::banknoteValue, Layer::title and Layer::presetOrTitle are
// declared in Layer.h and defined in LayerDefaults.cpp, beside the tables they read.

}  // namespace tavelin
