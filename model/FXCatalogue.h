// The effect catalogue: the entry of every layer kind that a parameterised effect draws.
#pragma once

#include <map>

#include "model/FXSpec.h"
#include "model/LayerKind.h"

namespace tavelin {

using FXCatalogue = std::map<LayerKind, FXSpec>;

// The twelve entries, built on first use and never changed.
const FXCatalogue& fxCatalogue();
// The kind's entry, or null for the kinds that have none (lut, banknote, the graded kinds).
const FXSpec* fxSpec(LayerKind kind);

}  // namespace tavelin
