// Layer parameter access and hashing.
#include "model/Layer.h"

#include "model/Hash.h"

namespace tavelin {

// Looks up and stores layer parameters by raw value and hashes whole layers; clamping happens on
// writing, so a value put straight into `params` is returned as it stands.
double Layer::paramValue(Param p) const {
  auto it = params.find(rawValue(p));
  return it != params.end() ? it->second : defaultValue(p);
}

void Layer::setParamValue(Param p, double value) {
  params.insert_or_assign(std::string(rawValue(p)), range(p).clamp(value));
}

}  // namespace tavelin

size_t std::hash<tavelin::Layer>::operator()(const tavelin::Layer& l) const noexcept {
  using tavelin::hashCombine;
  size_t h = 0;
  hashCombine(h, l.id);
  hashCombine(h, tavelin::rawValue(l.kind));
  hashCombine(h, l.enabled);
  tavelin::hashCombineNumber(h, l.opacity);
  // A key stored at its default still changes the hash, though `paramValue` reads the same without
  // it.
  for (const auto& [k, v] : l.params) {
    hashCombine(h, k);
    tavelin::hashCombineNumber(h, v);
  }
  // A layer without a LUT contributes just this false.
  hashCombine(h, l.lut.has_value());
  if (l.lut) hashCombine(h, *l.lut);
  return h;
}
