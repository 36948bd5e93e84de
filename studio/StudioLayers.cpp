// Layer operations on the current look's stack and the bindings of the layer controls.
#include <algorithm>

#include "studio/Studio.h"

namespace tavelin {

namespace {

// Gives a position rather than a pointer, so callers can look a layer up in look_ and then change
// the same slot in a copy.
std::optional<size_t> indexOf(const Look& look, const Uuid& id) {
  const auto it = std::find_if(look.layers.begin(), look.layers.end(), [&](const Layer& l) { return l.id == id; });
  if (it == look.layers.end()) return std::nullopt;
  return static_cast<size_t>(it - look.layers.begin());
}

}  // namespace

// The pointer goes into look_'s own stack, so it must not be kept across an edit that publishes a
// new look.
const Layer* Studio::layer(const Uuid& id) const {
  const std::optional<size_t> i = indexOf(look_, id);
  return i ? &look_.layers[*i] : nullptr;
}

// The edit runs on a copy that setLook then publishes whole. False means the identifier is not in
// the stack and the edit was not called; true does not promise that anything changed.
bool Studio::editLayer(const Uuid& id, const std::function<void(Layer&)>& edit) {
  const std::optional<size_t> i = indexOf(look_, id);
  if (!i) return false;
  Look next = look_;
  edit(next.layers[*i]);
  setLook(next);
  return true;
}

void Studio::addLayer(LayerKind kind, const OptionalText& lut) {
  Layer layer = Layer::init(Uuid::random(), kind, lut, std::nullopt, 1.0);
  // Read before the move below, which leaves the local layer unusable for this.
  const Uuid id = layer.id;
  Look next = look_;
  next.layers.push_back(std::move(layer));
  setLook(next);
  // A new LUT layer closes whichever layer was open; other kinds open themselves.
  setOpenLayer(kind == LayerKind::lut ? OptionalID() : OptionalID(id));
}

void Studio::removeLayer(const Uuid& id) {
  Look next = look_;
  std::erase_if(next.layers, [&](const Layer& l) { return l.id == id; });
  setLook(next);
  // Otherwise openLayer_ would go on naming a layer that has left the stack.
  if (openLayer_ == id) setOpenLayer(std::nullopt);
}

void Studio::moveLayer(const Uuid& id, int64_t step) {
  const std::optional<size_t> i = indexOf(look_, id);
  if (!i) return;
  const int64_t last = static_cast<int64_t>(look_.layers.size()) - 1;
  // Saturating: no step, however large, can overflow the index.
  const int64_t from = static_cast<int64_t>(*i);
  // With four layers and from = 1, a step of 5 exceeds the 2 places left and gives 3, -9 gives 0,
  // and 1 gives 2.
  const int64_t target = step >= 0 ? (step > last - from ? last : from + step) : (step < -from ? 0 : from + step);
  if (target == from) return;
  Look next = look_;
  // Only the two ends trade places: a step of 2 on the first of A B C gives C B A.
  std::swap(next.layers[*i], next.layers[static_cast<size_t>(target)]);
  setLook(next);
}

void Studio::dropLayer(const Uuid& dragged, const Uuid& target) {
  if (dragged == target) return;
  const std::optional<size_t> from = indexOf(look_, dragged);
  const std::optional<size_t> to = indexOf(look_, target);
  if (!from || !to) return;
  // One publish: no frame renders the stack with the dragged layer missing.
  Look next = look_;
  Layer moving = std::move(next.layers[*from]);
  next.layers.erase(next.layers.begin() + static_cast<std::ptrdiff_t>(*from));
  // The target's index was taken before the erase, so the side depends on the direction. In A B C
  // D, A dropped on C gives B C A D, while D dropped on B gives A D B C. The index is at most the
  // shortened size, so inserting at the end stays valid.
  next.layers.insert(next.layers.begin() + static_cast<std::ptrdiff_t>(*to), std::move(moving));
  setLook(next);
}

void Studio::toggleLayer(const Uuid& id) {
  editLayer(id, [](Layer& l) { l.enabled = !l.enabled; });
}

void Studio::setLayerLUT(const Uuid& id, const OptionalText& lut) {
  editLayer(id, [&](Layer& l) { l.lut = lut; });
}

// Replaces the whole set, so a key missing from the new values does not survive from the old.
void Studio::setLayerParams(const Uuid& id, const ParamValues& params) {
  editLayer(id, [&](Layer& l) { l.params = params; });
}

LayerBinding Studio::layerOpacityBinding(const Uuid& id) {
  return LayerBinding(this, id, LayerBinding::Kind::opacity, "opacity");
}

LayerBinding Studio::layerParamBinding(const Uuid& id, Param p) {
  return LayerBinding(this, id, LayerBinding::Kind::param, std::string(rawValue(p)), p);
}

LayerBinding Studio::layerValueBinding(const Uuid& id, const std::string& key) {
  return LayerBinding(this, id, LayerBinding::Kind::value, key);
}

LayerBinding Studio::banknoteValueBinding(const Uuid& id, const std::string& key) {
  return LayerBinding(this, id, LayerBinding::Kind::banknote, key);
}

}  // namespace tavelin
