// Look parameter access, settings comparison and hashing.
#include "model/Look.h"

#include <cmath>

#include "model/Hash.h"

namespace tavelin {

// Keeps a look's parameters as a sparse map in which a missing key reads as the default. value()
// and setValue() are the two halves of that rule, while sameSettings() and the hash compare or
// digest whole looks.
double Look::value(Param p) const {
  auto it = values.find(rawValue(p));
  return it != values.end() ? it->second : defaultValue(p);
}

void Look::setValue(Param p, double value) {
  // Clamping comes before the default test: for grainSize, 9 is stored as 4, while 1.50005 lies
  // within 0.0001 of 1.5 and erases the key.
  const double c = range(p).clamp(value);
  if (std::abs(c - defaultValue(p)) < 0.0001)
    values.erase(std::string(rawValue(p)));
  else
    values.insert_or_assign(std::string(rawValue(p)), c);
}

bool Look::sameSettings(const Look& other) const {
  if (values != other.values) return false;
  if (lut.has_value() != other.lut.has_value()) return false;
  if (lut) {
    if (*lut != *other.lut) return false;
    if (lutAmount.value_or(1) != other.lutAmount.value_or(1)) return false;
  }
  if (layers != other.layers) return false;
  return framing == other.framing;
}

}  // namespace tavelin

size_t std::hash<tavelin::Look>::operator()(const tavelin::Look& l) const noexcept {
  using tavelin::hashCombine;
  using tavelin::hashCombineNumber;
  // Follows operator==, not sameSettings: identity counts, and an absent amount is marked apart
  // from 1.
  size_t h = 0;
  hashCombine(h, l.id);
  hashCombine(h, l.name);
  hashCombine(h, l.isBuiltIn);
  for (const auto& [k, v] : l.values) {
    hashCombine(h, k);
    hashCombineNumber(h, v);
  }
  hashCombine(h, l.lut.has_value());
  if (l.lut) hashCombine(h, *l.lut);
  hashCombine(h, l.lutAmount.has_value());
  if (l.lutAmount) hashCombineNumber(h, *l.lutAmount);
  hashCombine(h, l.layers.size());
  for (const auto& layer : l.layers) hashCombine(h, layer);
  hashCombine(h, l.framing.has_value());
  if (l.framing) hashCombine(h, *l.framing);
  return h;
}
