// The constant form in which each effect file writes its catalogue entry, and the one builder
// that turns it into an FXSpec.
#pragma once

#include <span>
#include <string_view>

#include "model/FXSpec.h"

namespace tavelin {

namespace fxrows {

struct ValueRow {
  std::string_view key;
  double value;
};

struct OptionRow {
  std::string_view label;
  double value;
};

struct ConditionRow {
  std::string_view key;
  double value;
};

// One control; a `choice` lists its options, `showIf` and `hideIf` their conditions.
struct ParamRow {
  std::string_view key;
  std::string_view label;
  std::string_view icon;
  double lower;
  double upper;
  FXParam::Kind kind;
  bool integer = false;
  std::span<const OptionRow> options = {};
  std::span<const ConditionRow> showIf = {};
  std::span<const ConditionRow> hideIf = {};
};

// One cell of a presets table: the preset sets `key` to `value`.
struct PresetCell {
  std::string_view preset;
  std::string_view key;
  double value;
};

}  // namespace fxrows

// An effect's catalogue entry as constant data: each model/FX<Name>.cpp defines one over constant
// arrays of its own, `namespace fx { extern constexpr FXDescriptor <name>{...}; }`, and
// FXCatalogue.cpp registers it for its layer kind. An empty credit or hint means none.
struct FXDescriptor {
  std::span<const fxrows::ValueRow> defaults;
  std::span<const std::string_view> presetNames;  // display and matching order
  std::span<const fxrows::PresetCell> presets;     // each preset holds the cells that name it
  std::span<const fxrows::ParamRow> params;        // display order
  bool grain = false;                              // the two grain controls end the controls
  std::string_view credit = {};
  std::span<const std::string_view> keep = {};
  std::string_view hint = {};
};

// The value form of a descriptor.
FXSpec specOf(const FXDescriptor& descriptor);

// The credit line of the seven paper-shader effects.
inline constexpr std::string_view kPaperShadersCredit = "paper shaders · apache 2.0";

}  // namespace tavelin
