// Look selection with its crossfade, parameter edits, and the operations on the user's looks
// that rewrite looks.json.
#include <algorithm>
#include <cmath>

#include "model/BuiltInLooks.h"
#include "platform/base/Text.h"
#include "studio/Studio.h"

namespace tavelin {

// Leaves selectedID_ alone, which is what lets hasUnsavedEdits compare the edited look with the
// saved one.
void Studio::setLook(const Look& look) {
  publish(look_, look, &Studio::lookChanged);
  box_->setLook(look_);
}

void Studio::selectLook(const Look& look) {
  // Decided before selectedID_ is published; afterwards the two identifiers would match and no
  // selection would fade.
  const bool crossfade = look.id != selectedID_ && !args_.has("-snapshot");
  publish(selectedID_, look.id, &Studio::selectedIDChanged);
  publish(look_, look, &Studio::lookChanged);
  // The fade from the look being left and the new look enter the frame holder in one hold.
  box_->selectLook(look_, crossfade);
  // A look without a framing of its own keeps the one in use.
  if (look.framing) setFraming(*look.framing);
}

std::optional<Look> Studio::savedLook() const {
  for (const Look& l : builtInLooks())
    if (l.id == selectedID_) return l;
  for (const Look& l : userLooks_)
    if (l.id == selectedID_) return l;
  return std::nullopt;
}

// Also true when the selected identifier is in neither list, as there is nothing saved to compare
// with.
bool Studio::hasUnsavedEdits() const {
  const std::optional<Look> saved = savedLook();
  return !saved || !look_.sameSettings(*saved);
}

double Studio::paramValue(Param p) const { return look_.value(p); }

void Studio::setParamValue(Param p, double value) {
  // NaN and infinities are dropped here, before they can enter the look.
  if (!std::isfinite(value)) return;
  Look next = look_;
  next.setValue(p, value);
  setLook(next);
}

// Goes back to the selected look's saved value; the parameter's general default serves only when
// no saved look is found.
void Studio::resetParam(Param p) {
  const std::optional<Look> saved = savedLook();
  Look next = look_;
  next.setValue(p, saved ? saved->value(p) : defaultValue(p));
  setLook(next);
}

// The identifier and name of look_ stay as they are; only the settings copied below go back.
void Studio::revertLook() {
  const std::optional<Look> saved = savedLook();
  if (!saved) return;
  // One publish: no render may see the values of one look with the layers of the other.
  Look next = look_;
  next.values = saved->values;
  next.lut = saved->lut;
  next.lutAmount = saved->lutAmount;
  next.layers = saved->layers;
  next.framing = saved->framing;
  setLook(next);
  if (saved->framing) setFraming(*saved->framing);
}

// Matches on look_.id, not on the selection. A look that is not among the user's, such as a
// built-in one, is stored as a new copy instead.
void Studio::saveLook() {
  const auto it = std::find_if(userLooks_.begin(), userLooks_.end(), [&](const Look& l) { return l.id == look_.id; });
  bool stored = false;
  if (it != userLooks_.end()) {
    LookList next = userLooks_;
    next[static_cast<size_t>(it - userLooks_.begin())] = look_;
    publish(userLooks_, std::move(next), &Studio::userLooksChanged);
    stored = saveUserLooks();
  } else {
    stored = addLookCopy(look_);
  }
  if (stored) showToast("look guardado");
}

// For the current look the copy is taken from look_, so it carries the unsaved edits.
void Studio::duplicateLook(const Look& look) { addLookCopy(look.id == look_.id ? look_ : look); }

// The copy is listed and selected before the write, so it stays in use for the session even if the
// result is false.
bool Studio::addLookCopy(const Look& look) {
  Look copy = look;
  copy.id = Uuid::random();
  copy.isBuiltIn = false;
  copy.name = uniqueLookName(look.isBuiltIn ? "mi " + look.name : look.name + " copia");
  LookList next = userLooks_;
  next.push_back(copy);
  publish(userLooks_, std::move(next), &Studio::userLooksChanged);
  selectLook(copy);
  return saveUserLooks();
}

std::string Studio::uniqueLookName(const std::string& base) const {
  auto taken = [&](const std::string& name) {
    auto named = [&](const Look& l) { return l.name == name; };
    return std::any_of(builtInLooks().begin(), builtInLooks().end(), named) ||
           std::any_of(userLooks_.begin(), userLooks_.end(), named);
  };
  if (!taken(base)) return base;
  // Counting starts at 2 because the bare name stands for the first: with "mi a" and "mi a 2"
  // taken, the result is "mi a 3".
  for (int64_t n = 2;; ++n) {
    std::string candidate = base + " " + std::to_string(n);
    if (!taken(candidate)) return candidate;
  }
}

void Studio::renameLook(const Uuid& id, const std::string& name) {
  const auto it = std::find_if(userLooks_.begin(), userLooks_.end(), [&](const Look& l) { return l.id == id; });
  if (it == userLooks_.end()) return;
  const std::string cleaned = base::lowercased(base::trimmed(name, base::isBlank));
  if (cleaned.empty()) return;
  LookList next = userLooks_;
  next[static_cast<size_t>(it - userLooks_.begin())].name = cleaned;
  publish(userLooks_, std::move(next), &Studio::userLooksChanged);
  // look_ holds its own copy of the name; left alone, the next saveLook would write the old one
  // back. Its other unsaved edits are kept.
  if (look_.id == id) {
    Look current = look_;
    current.name = cleaned;
    setLook(current);
  }
  saveUserLooks();
}

void Studio::deleteLook(const Uuid& id) {
  LookList next = userLooks_;
  std::erase_if(next, [&](const Look& l) { return l.id == id; });
  publish(userLooks_, std::move(next), &Studio::userLooksChanged);
  // Runs after the list is published, and falls back to the first built-in look, so that list must
  // not be empty.
  if (selectedID_ == id) selectLook(builtInLooks().front());
  saveUserLooks();
}

// A failed write does not undo the change in userLooks_; the next call hands the whole list to the
// store again.
bool Studio::saveUserLooks() {
  if (store_.write(userLooks_)) return true;
  showToast("no se pudieron guardar los looks");
  return false;
}

}  // namespace tavelin
