// Look: everything that turns a source picture into the finished picture.
#pragma once

#include <map>
#include <optional>
#include <string>
#include <vector>

#include "model/Framing.h"
#include "model/Layer.h"
#include "model/Param.h"
#include "model/Uuid.h"

namespace tavelin {

// A plain value; build one with designated initialisers.
struct Look {
  Uuid id = Uuid::random();
  std::string name;
  bool isBuiltIn = false;
  // Keyed by Param raw value; a missing key means the parameter's default. Values equal to the
  // default are never stored (see setValue).
  ParamValues values;
  std::optional<std::string> lut;
  std::optional<double> lutAmount;  // none means full strength 1
  std::vector<Layer> layers;        // applied in order
  std::optional<Framing> framing;   // none leaves the current framing alone

  double value(Param p) const;
  // A look whose values are stored by setValue's rule; the amount is kept only with a LUT
  // (defined beside the built-in looks).
  static Look builtIn(Uuid id, std::string name, bool isBuiltIn, std::optional<std::string> lut,
                      double lutAmount, const std::map<Param, double>& values, std::vector<Layer> layers);
  // Stores the value clamped to the parameter's range, or removes the key when that is the default.
  void setValue(Param p, double value);
  // Whether two looks render alike: identity, name and built-in flag take no part, and an absent
  // LUT amount counts as 1 when both looks have a LUT.
  bool sameSettings(const Look& other) const;

  bool operator==(const Look&) const = default;
};

}  // namespace tavelin

template <>
struct std::hash<tavelin::Look> {
  size_t operator()(const tavelin::Look& l) const noexcept;
};
