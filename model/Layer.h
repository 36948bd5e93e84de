// Layer: one effect layer of a look's stack.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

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

  // Defined beside the effect catalogue (LayerDefaults.cpp, BuiltInLooks.cpp).
  // A new, enabled layer. Without `params` it is seeded for its kind: the catalogue defaults, the
  // first banknote preset, or the kind's look-parameter seeds.
  static Layer init(Uuid id, LayerKind kind, std::optional<std::string> lut,
                    std::optional<ParamValues> params, double opacity);
  // A built-in layer of a catalogue kind holding the named preset over the kind's defaults (empty
  // for a kind without an entry).
  static Layer builtIn(int64_t n, LayerKind kind, std::string_view preset, double opacity);
  // The layer's own value, else its kind's catalogue default, else 0.
  double value(std::string_view key) const;
  // The layer's own value, else the banknote default, else 0.
  double banknoteValue(std::string_view key) const;
  // "label" or "label · preset"; the LUT name (hyphens as spaces) for a lut layer.
  std::string title() const;
  // The matching catalogue preset's name alone when there is one other than "base", else the title.
  std::string presetOrTitle() const;

  bool operator==(const Layer&) const = default;
};

}  // namespace tavelin

template <>
struct std::hash<tavelin::Layer> {
  size_t operator()(const tavelin::Layer& l) const noexcept;
};
