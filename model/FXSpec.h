// Effect descriptors: what a layer kind's parameter dictionary holds, and how presets match it.
#pragma once

#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "model/Param.h"

namespace tavelin {

// An effect layer's parameters: dotted string keys ("ink.r", "k.az") to 64-bit floats.
using FXValues = ParamValues;

struct FXOption {
  std::string label;
  double value = 0;
  bool operator==(const FXOption&) const = default;
};

struct FXCondition {
  std::string key;
  double value = 0;
  bool operator==(const FXCondition&) const = default;
};

// One control of an effect. A colour's key is the stem of K.r, K.g, K.b (and K.a).
struct FXParam {
  enum class Kind { choice, slider, toggle, color };

  std::string key;
  std::string label;
  std::string icon;
  double lower = 0;  // closed range lower...upper
  double upper = 1;
  Kind kind = Kind::slider;
  std::vector<FXOption> options;  // the choices of a `choice`, in display order
  bool integer = false;
  std::vector<FXCondition> showIf;
  std::vector<FXCondition> hideIf;

  // Whether the control shows for a layer holding `values` over the kind's `defaults`.
  bool isVisible(const FXValues& values, const FXValues& defaults) const;

  bool operator==(const FXParam&) const = default;
};

struct FXPreset {
  std::string name;
  FXValues params;  // only the keys the preset changes
  bool operator==(const FXPreset&) const = default;
};

// One catalogue entry: everything known about a layer kind's parameters.
struct FXSpec {
  FXValues defaults;
  std::vector<FXPreset> presets;  // display and matching order
  std::vector<FXParam> params;    // display order
  std::optional<std::string> credit;
  std::set<std::string, std::less<>> keep;  // ignored by matching, kept when a preset applies
  std::optional<std::string> hint;

  // The defaults with the named preset written over them (the defaults alone for an unknown name).
  FXValues presetValues(std::string_view name) const;
  // The first preset that `values` reproduce outside `keep`, if any.
  std::optional<std::string> matchingPreset(const FXValues& values) const;
};

// The value of `key` as a layer reads it: its own entry, else the default, else 0.
double fxValue(std::string_view key, const FXValues& values, const FXValues& defaults);

}  // namespace tavelin
