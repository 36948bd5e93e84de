// Resolving a look: LUT tables loaded, catalogue and banknote defaults filled in, every value held
// to its parameter's range.
#include "render/ResolvedLook.h"

#include <algorithm>
#include <cmath>
#include <map>
#include <string>

#include "model/BanknoteTables.h"
#include "model/FXCatalogue.h"

namespace tavelin {

static_assert(ResolvedLook::kParamCount == static_cast<size_t>(Param::crackle) + 1, "one value per Param");

namespace {

// NaN takes the fallback; anything else (infinities too) is held to lo … hi.
double held(double v, double lo, double hi, double fallback) {
  return std::isnan(v) ? fallback : std::clamp(v, lo, hi);
}

std::optional<LUTLibrary::Table> loadLUT(const std::optional<std::string>& name) {
  return name ? LUTLibrary::shared().load(*name) : std::nullopt;
}

// The ranges of a catalogue kind's controls, by key; a colour control covers its four channels,
// and a choice runs over its options' values (its nominal range is 0 … 1 whatever they are).
std::map<std::string, ParamRange, std::less<>> controlRanges(const FXSpec& spec) {
  std::map<std::string, ParamRange, std::less<>> ranges;
  for (const FXParam& c : spec.params) {
    ParamRange r{c.lower, c.upper};
    if (c.kind == FXParam::Kind::choice && !c.options.empty()) {
      auto [lo, hi] = std::minmax_element(c.options.begin(), c.options.end(),
                                          [](const FXOption& a, const FXOption& b) { return a.value < b.value; });
      r = {lo->value, hi->value};
    }
    if (c.kind == FXParam::Kind::color) {
      for (const char* channel : {".r", ".g", ".b", ".a"}) ranges.emplace(c.key + channel, r);
    } else {
      ranges.emplace(c.key, r);
    }
  }
  return ranges;
}

// Every key of the defaults and of the layer, the layer's value else the default, held to its
// range where one is known.
ParamValues filled(const ParamValues& own, const ParamValues& defaults,
                   const std::map<std::string, ParamRange, std::less<>>& ranges) {
  ParamValues out = defaults;
  for (const auto& [key, v] : own) out.insert_or_assign(key, v);
  for (auto& [key, v] : out) {
    auto d = defaults.find(key);
    const double fallback = d != defaults.end() && !std::isnan(d->second) ? d->second : 0;
    auto r = ranges.find(key);
    v = r != ranges.end() ? held(v, r->second.lower, r->second.upper, fallback) : (std::isnan(v) ? fallback : v);
  }
  return out;
}

ResolvedLook resolveValues(const Look& look) {
  ResolvedLook r;
  r.look = look;
  for (Param p : allParams()) {
    const ParamRange range = tavelin::range(p);
    r.values[static_cast<size_t>(p)] = held(look.value(p), range.lower, range.upper, defaultValue(p));
  }
  r.lut = loadLUT(look.lut);
  r.lutAmount = held(look.lutAmount.value_or(1), 0, 1, 1);
  return r;
}

ResolvedLayer resolveLayer(const Layer& layer) {
  ResolvedLayer r;
  r.layer = layer;
  r.opacity = held(layer.opacity, 0, 1, 1);
  switch (layer.kind) {
    case LayerKind::lut:
      r.lut = loadLUT(layer.lut);
      return r;
    case LayerKind::banknote:
      r.params = filled(layer.params, banknoteDefaults(), {});
      return r;
    default:
      break;
  }
  if (const FXSpec* spec = fxSpec(layer.kind)) {
    r.params = filled(layer.params, spec->defaults, controlRanges(*spec));
    return r;
  }
  // A colour-graded kind grades a look that holds only the layer's own parameters, stored as a
  // look stores them.
  Look scratch;
  for (const ParamSeed& seed : legacyParams(layer.kind)) scratch.setValue(seed.param, layer.paramValue(seed.param));
  r.grading = std::make_shared<const ResolvedLook>(resolveValues(scratch));
  return r;
}

}  // namespace

double ResolvedLayer::value(std::string_view key) const {
  auto it = params.find(key);
  return it != params.end() ? it->second : 0;
}

std::shared_ptr<const ResolvedLook> resolveLook(const Look& look) {
  ResolvedLook r = resolveValues(look);
  r.layers.reserve(look.layers.size());
  for (const Layer& layer : look.layers) r.layers.push_back(resolveLayer(layer));
  return std::make_shared<const ResolvedLook>(std::move(r));
}

}  // namespace tavelin
