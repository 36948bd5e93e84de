// The grain controls shared by the effects whose shaders mix in grain.
#include "model/FXRows.h"
#include "model/FXTables.h"

namespace tavelin {

namespace {

using K = FXParam::Kind;

constexpr fxrows::ParamRow kParams[] = {
    {"grainMixer", "grano en bordes", "circle.dotted", 0, 1, K::slider},
    {"grainOverlay", "grano encima", "circle.grid.3x3", 0, 1, K::slider},
};

}  // namespace

const std::vector<FXParam>& grainParams() {
  static const std::vector<FXParam> table = fxrows::params(kParams);
  return table;
}

}  // namespace tavelin
