// Layer: one effect layer of a look's stack.
#pragma once

#include <optional>
#include <string>

#include "model/LayerKind.h"
#include "model/Param.h"
#include "model/Uuid.h"

namespace tavelin {

// A plain value; build one with designated initialisers. The operations that consult the effect
// catalogue (seeding by kind, catalogue values, titles) live beside the catalogue.
struct Layer {
  Uuid id = Uuid::random();
  LayerKind kind = LayerKind::lut;
  bool enabled = true;  // a disabled layer stays in the stack and is skipped when rendering
  double opacity = 1;
  // Param raw values for the seeded kinds, the effect's own keys for the catalogue kinds.
  ParamValues params;
  std::optional<std::string> lut;  // LUT name of a `lut` layer

  // The stored value under the parameter's raw value, else its default.
  double paramValue(Param p) const;
  // Stores the value clamped to the parameter's range; the key stays even at the default.
  void setParamValue(Param p, double value);

  bool operator==(const Layer&) const = default;
};

}  // namespace tavelin

template <>
struct std::hash<tavelin::Layer> {
  size_t operator()(const tavelin::Layer& l) const noexcept;
};
