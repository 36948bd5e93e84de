// The look that sets every stage of the grading chain, which the engine's work tests and the
// grading benchmark both render.
#pragma once

#include <string>

#include "model/Look.h"

namespace tavelin::testing {

inline Look everyStageLook() {
  Look l;
  for (Param p : allParams()) l.values[std::string(rawValue(p))] = p == Param::grainSize ? 1.5 : 0.5;
  l.values["sharpness"] = 0.4;
  l.lut = "moonrise";
  return l;
}

}  // namespace tavelin::testing
