// Layer bindings: reads with their fallbacks, writes held to the controls' ranges.
#include "studio/LayerBinding.h"

#include <algorithm>
#include <cmath>
#include <span>

#include "model/BanknoteTables.h"
#include "model/FXCatalogue.h"
#include "studio/Studio.h"

namespace tavelin {

namespace {

// Reads and writes one number of a layer that is looked up through the studio at each use, so no
// layer pointer is kept between calls. get() falls back to a default or 0 without a layer, and
// set() changes the layer inside editLayer(). Effect and banknote values are limited by the range
// found here, where a colour parameter answers for its components and not for its own key: a
// colour "tint" matches "tint.r" or "tint.a" with 0 to 1, but not "tint".
std::optional<ParamRange> rangeIn(std::span<const FXParam> params, std::string_view key) {
  for (const FXParam& p : params) {
    if (p.kind == FXParam::Kind::color) {
      if (key.size() == p.key.size() + 2 && key.starts_with(p.key) && key[p.key.size()] == '.' &&
          std::string_view("rgba").find(key.back()) != std::string_view::npos)
        return ParamRange{0, 1};
    } else if (p.key == key) {
      return ParamRange{p.lower, p.upper};
    }
  }
  return std::nullopt;
}

}  // namespace

std::optional<ParamRange> effectValueRange(LayerKind kind, std::string_view key) {
  if (kind == LayerKind::banknote) return rangeIn(banknoteParams(), key);
  if (const FXSpec* spec = fxSpec(kind)) return rangeIn(spec->params, key);
  return std::nullopt;
}

LayerBinding::LayerBinding(Studio* studio, Uuid layer, Kind kind, std::string key, std::optional<Param> param)
    : studio_(studio), layer_(layer), kind_(kind), key_(std::move(key)), param_(param) {}

double LayerBinding::get() const {
  const Layer* l = studio_ ? studio_->layer(layer_) : nullptr;
  switch (kind_) {
    case Kind::opacity:
      return l ? l->opacity : 0;
    case Kind::param:
      // A binding of this kind must be made with a parameter: param_ is dereferenced whether or
      // not the layer still exists.
      return l ? l->paramValue(*param_) : defaultValue(*param_);
    case Kind::value:
      return l ? l->value(key_) : 0;
    case Kind::banknote:
      return l ? l->banknoteValue(key_) : banknoteParam(key_, {});
  }
  return 0;
}

void LayerBinding::set(double value) const {
  // NaN has to stop here because std::clamp would let it through: it compares false with both
  // bounds.
  if (!studio_ || !std::isfinite(value)) return;
  studio_->editLayer(layer_, [&](Layer& l) {
    switch (kind_) {
      case Kind::opacity:
        l.opacity = std::clamp(value, 0.0, 1.0);
        break;
      case Kind::param:
        l.setParamValue(*param_, value);
        break;
      case Kind::value:
      case Kind::banknote:
        // A banknote binding uses the banknote ranges whatever the layer's kind, while a value
        // binding follows the kind the layer has at this moment. A key without a range is stored
        // unclamped.
        if (const auto r = effectValueRange(kind_ == Kind::banknote ? LayerKind::banknote : l.kind, key_))
          value = r->clamp(value);
        l.params.insert_or_assign(key_, value);
        break;
    }
  });
}

}  // namespace tavelin
