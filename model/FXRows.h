// Constant row types in which the effect tables are written, and the builders that read them.
#pragma once

#include <span>
#include <string_view>
#include <vector>

#include "model/FXSpec.h"

namespace tavelin::fxrows {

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

FXValues values(std::span<const ValueRow> rows);
std::vector<FXParam> params(std::span<const ParamRow> rows);
// Presets in the order of `names`, each holding the cells that name it.
std::vector<FXPreset> presets(std::span<const std::string_view> names, std::span<const PresetCell> cells);

}  // namespace tavelin::fxrows
