// LUT operations: import with its console line and toast, choice, and the renames and deletes
// that keep every look's LUT names in step with the user's LUT folder.
#include <algorithm>

#include "model/LUTLibrary.h"
#include "studio/Studio.h"

namespace tavelin {

namespace {

bool contains(const NameList& names, std::string_view name) {
  return std::find(names.begin(), names.end(), name) != names.end();
}

std::string importToast(size_t saved, int64_t failures, size_t given) {
  if (saved == 1 && failures == 0) return "lut importado";
  if (saved == 0) return given == 1 ? "ese archivo no es un .cube válido" : "ningún .cube válido";
  if (failures == 0) return std::to_string(saved) + " luts importados";
  return std::to_string(saved) + " importados · " + std::to_string(failures) + " no válidos";
}

// Renames the LUT of the look and of its layers; true when anything changed.
bool renameIn(Look& look, const std::string& from, const std::string& to) {
  bool changed = false;
  if (look.lut == from) {
    look.lut = to;
    changed = true;
  }
  for (Layer& layer : look.layers) {
    if (layer.lut == from) {
      layer.lut = to;
      changed = true;
    }
  }
  return changed;
}

bool names(const Look& look, const std::string& lut) {
  return look.lut == lut || std::any_of(look.layers.begin(), look.layers.end(), [&](const Layer& l) { return l.lut == lut; });
}

}  // namespace

void Studio::refreshLUTNames() {
  publish(lutNames_, LUTLibrary::allNames(), &Studio::lutNamesChanged);
  publish(userLUTs_, LUTLibrary::userNames(), &Studio::userLUTsChanged);
}

void Studio::importLUTs(const std::vector<std::filesystem::path>& files) {
  const LUTLibrary::ImportResult result = LUTLibrary::shared().importFiles(files);
  refreshLUTNames();
  if (!result.names.empty()) chooseLUT(result.names.back());
  print("tavelin: luts importados " + bracketed(result.names) + " fallidos " + std::to_string(result.failures));
  showToast(importToast(result.names.size(), result.failures, files.size()));
}

void Studio::chooseLUT(const OptionalText& name) {
  Look next = look_;
  next.lut = name;
  if (name && !next.lutAmount) next.lutAmount = 1.0;
  setLook(next);
}

void Studio::renameLUT(const std::string& oldName, const std::string& newName) {
  const std::optional<std::string> renamed = LUTLibrary::shared().rename(oldName, newName);
  if (!renamed) {
    showToast("no se pudo renombrar");
    return;
  }
  // The LUT keeps its users: every look and LUT layer that named it follows the new name.
  LookList next = userLooks_;
  for (Look& l : next) renameIn(l, oldName, *renamed);
  publish(userLooks_, std::move(next), &Studio::userLooksChanged);
  if (Look current = look_; renameIn(current, oldName, *renamed)) setLook(current);
  refreshLUTNames();
  saveUserLooks();
}

void Studio::deleteLUT(const std::string& name) {
  if (!LUTLibrary::userExists(name)) {
    // A built-in LUT is never removed, and a name without a file has nothing to remove.
    showToast("no se pudo borrar");
    return;
  }
  LUTLibrary::shared().deleteLUT(name);
  if (LUTLibrary::userExists(name)) {
    showToast("no se pudo borrar");
    return;
  }
  refreshLUTNames();
  // A built-in LUT of the same name takes over the name: nothing is lost then.
  if (!contains(lutNames_, name)) {
    if (look_.lut == name) {
      Look next = look_;
      next.lut.reset();
      setLook(next);
    }
    std::vector<std::string> losing;
    bool currentListed = false;
    for (const Look& l : userLooks_) {
      if (!names(l, name)) continue;
      losing.push_back(l.name);
      currentListed = currentListed || l.id == look_.id;
    }
    // The look on stage too, when its unsaved layers still name the LUT.
    if (names(look_, name) && !currentListed) losing.push_back(look_.name);
    if (!losing.empty()) print("tavelin: looks sin su lut \"" + name + "\" " + bracketed(losing));
  }
  showToast("lut borrado");
}

OptionalText Studio::currentLUT() const {
  if (look_.lut && contains(lutNames_, *look_.lut)) return look_.lut;
  return std::nullopt;
}

OptionalText Studio::missingLUT() const {
  if (look_.lut && !contains(lutNames_, *look_.lut)) return look_.lut;
  return std::nullopt;
}

}  // namespace tavelin
