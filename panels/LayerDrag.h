// Dragging a layer row onto another: what a dragged row carries, what a row does with a drop,
// and which row the panel marks while a drag hovers.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "model/Layer.h"
#include "model/Uuid.h"

namespace tavelin {
class Studio;
}

namespace tavelin::panels {

// The plain text a dragged row carries: the layer's identifier in its 36-character form.
std::string dragPayload(const Layer& layer);

// A drop of these plain-text items on the row of `target`: refused (false) when there is no item
// or the first does not parse as an identifier; otherwise the studio moves that layer onto the
// target's place (it leaves the stack alone for an unknown or equal identifier) and the drop is
// taken. Further items are ignored.
bool performDrop(Studio& studio, const Uuid& target, const std::vector<std::string>& items);

// The hovered row once a drag enters (`targeted`) or leaves the row of `target`: leaving a row
// clears the mark only while that row holds it, so leaving A after entering B keeps B marked.
std::optional<Uuid> targetedChange(const std::optional<Uuid>& current, const Uuid& target, bool targeted);

}  // namespace tavelin::panels
