// The drop logic of the layer rows.
#include "panels/LayerDrag.h"

#include "studio/Studio.h"

namespace tavelin::panels {

std::string dragPayload(const Layer& layer) { return layer.id.string(); }

bool performDrop(Studio& studio, const Uuid& target, const std::vector<std::string>& items) {
  if (items.empty()) return false;
  // Only the first text is parsed. Once it is an identifier the result is true, whatever dropLayer
  // does with the stack.
  const std::optional<Uuid> dragged = Uuid::parse(items.front());
  if (!dragged) return false;
  studio.dropLayer(*dragged, target);
  return true;
}

std::optional<Uuid> targetedChange(const std::optional<Uuid>& current, const Uuid& target, bool targeted) {
  if (targeted) return target;
  // With B marked, leaving A returns B. An empty mark equals no target and stays empty.
  return current == target ? std::nullopt : current;
}

}  // namespace tavelin::panels
