// The launch arguments the start-up applies: LUT maintenance, the look arguments, the stacked
// look "pila" and the focus arguments.
#include "model/BuiltInLooks.h"
#include "studio/Studio.h"

namespace tavelin {

void Studio::applyLUTArguments() {
  if (const auto files = args_.importLUT()) importLUTs(*files);
  if (const auto rename = args_.renameLUT()) renameLUT(rename->first, rename->second);
  if (const auto name = args_.value("-deleteLUT")) deleteLUT(*name);
}

const Look* Studio::lookNamed(std::string_view name) const {
  for (const Look& l : builtInLooks())
    if (l.name == name) return &l;
  for (const Look& l : userLooks_)
    if (l.name == name) return &l;
  return nullptr;
}

void Studio::applyLookArguments() {
  if (const auto name = args_.value("-look")) {
    if (const Look* l = lookNamed(*name)) selectLook(*l);
  }
  if (const auto names = args_.stackLooks()) stackLooks(*names);
  if (args_.has("-openLayer"))
    setOpenLayer(look_.layers.empty() ? OptionalID() : OptionalID(look_.layers.front().id));
  applyFocusArguments();
}

// A new look "pila" holding copies of the layers of the named looks in order; it counts as
// unsaved edits of the look selected before.
void Studio::stackLooks(const std::vector<std::string>& names) {
  Look pila{.name = "pila"};
  for (const std::string& name : names) {
    const Look* l = lookNamed(name);
    if (!l) continue;
    for (Layer layer : l->layers) {
      layer.id = Uuid::random();
      pila.layers.push_back(std::move(layer));
    }
  }
  setLook(pila);
}

void Studio::applyFocusArguments() {
  const auto point = args_.focus();
  const auto track = args_.track();
  const auto faces = args_.faces();
  if (!point && !track && !faces) return;
  Look next = look_;
  for (Layer& layer : next.layers) {
    if (layer.kind != LayerKind::desenfoque) continue;
    if (point) {
      // Held to the zone's range, as a click on the picture would place it.
      auto held = [&](std::string_view key, double v) {
        const auto r = effectValueRange(LayerKind::desenfoque, key);
        return r ? r->clamp(v) : v;
      };
      layer.params.insert_or_assign("x", held("x", point->first));
      layer.params.insert_or_assign("y", held("y", point->second));
    }
    if (track) layer.params.insert_or_assign("track", *track);
    if (faces) layer.params.insert_or_assign("faces", *faces);
  }
  if (next != look_) setLook(next);
}

}  // namespace tavelin
