// LayerKind: the 24 effect kinds a layer can apply, with their labels, icons and seed values.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string_view>

#include "model/Param.h"

namespace tavelin {

// Raw values equal the case names; all cases in this order.
enum class LayerKind : uint8_t {
  lut, grano, holo, vhs, oleo, banknote, halacion, aberracion, craquelado, bn, sepia, vineta,
  papel, cristal, agua, tramado, semitono, cmyk, lente, ascii, crt, pixel, desenfoque, luz,
};

// One (parameter, value) pair that seeds a new layer of a kind.
struct ParamSeed {
  Param param;
  double value;
};

std::span<const LayerKind> allLayerKinds();
std::string_view rawValue(LayerKind k);
std::string_view label(LayerKind k);
std::string_view icon(LayerKind k);
// The ordered seed pairs of the kinds that take their values from the look parameters; empty for
// the others.
std::span<const ParamSeed> legacyParams(LayerKind k);
// Exact, case-sensitive match of a raw value; nothing for any other text.
std::optional<LayerKind> layerKindFromRaw(std::string_view raw);

}  // namespace tavelin
