// A look made ready for rendering: its LUT tables loaded and every value a render reads filled in
// and held to its parameter's range. The stored look is kept beside it as it was.
#pragma once

#include <array>
#include <cstddef>
#include <memory>
#include <optional>
#include <string_view>
#include <vector>

#include "model/LUTLibrary.h"
#include "model/Look.h"

namespace tavelin {

struct ResolvedLook;

// One layer of a resolved look, as the renderer of its kind reads it.
struct ResolvedLayer {
  Layer layer;  // as stored
  double opacity = 1;  // 0 … 1; NaN reads as 1
  // Every key of the kind's defaults and of the layer: the layer's value, else the default, held
  // to its control's range where the kind has one; NaN takes the default. Catalogue and banknote
  // kinds only (the graded kinds read `grading`, a lut layer `lut`).
  ParamValues params;
  // A lut layer's table; none without a name or when the LUT cannot be loaded.
  std::optional<LUTLibrary::Table> lut;
  // The colour-graded kinds (grano … vineta): the grading of the layer's own parameters alone.
  std::shared_ptr<const ResolvedLook> grading;

  // params[key], else 0.
  double value(std::string_view key) const;
};

struct ResolvedLook {
  static constexpr size_t kParamCount = 28;

  Look look;  // as stored, values and all
  // Every Param, indexed by its case: the stored value else the default, held to its range;
  // NaN takes the default.
  std::array<double, kParamCount> values{};
  // The look's LUT; none without a name or when the LUT cannot be loaded.
  std::optional<LUTLibrary::Table> lut;
  double lutAmount = 1;  // 0 … 1; absent or NaN reads as 1
  std::vector<ResolvedLayer> layers;

  double value(Param p) const { return values[static_cast<size_t>(p)]; }
};

// The look resolved once, when it enters the frame holder (and wherever a look is rendered
// outside it): renders then read no file. A LUT file changed on disk reaches the next resolve.
std::shared_ptr<const ResolvedLook> resolveLook(const Look& look);

}  // namespace tavelin
