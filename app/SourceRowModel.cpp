// The source row's rules.
#include "app/SourceRowModel.h"

#include <QVariantMap>

#include "studio/Studio.h"

namespace tavelin::app {

// Derives the source row's icon, name and menu from the studio's state on each call, and turns a
// chosen menu index back into a studio call. One entry list serves both the menu handed to QML and
// the trigger, so an index means the same row in both as long as the devices have not changed in
// between. No copy of the state is kept; the studio's change signals are passed on as one signal
// that makes bindings read again.
SourceRowModel::SourceRowModel(Studio& studio, std::function<void()> openCleanOutput, QObject* parent)
    : QObject(parent), studio_(studio), openCleanOutput_(std::move(openCleanOutput)) {
  for (auto signal : {&Studio::useTestSourceChanged, &Studio::devicesChanged, &Studio::deviceIDChanged})
    connect(&studio_, signal, this, &SourceRowModel::changed);
}

QString SourceRowModel::sourceIcon() const {
  return studio_.useTestSource() ? QStringLiteral("photo") : QStringLiteral("video");
}

QString SourceRowModel::sourceName() const {
  if (studio_.useTestSource()) return QStringLiteral("foto de prueba");
  // With no ID set, or an ID no longer in the device list, the generic name below is used.
  if (const OptionalText& id = studio_.deviceID()) {
    for (const CameraDevice& d : studio_.devices())
      if (d.uniqueID == *id) return QString::fromStdString(d.localizedName);
  }
  return QStringLiteral("cámara");
}

QString SourceRowModel::sourceHelp() const { return QStringLiteral("fuente"); }

// The order is the contract for indexes: 0 is the photo, 1 the divider, and 2 either the
// activation entry or the first camera.
std::vector<SourceMenuEntry> SourceRowModel::entries() const {
  using Kind = SourceMenuEntry::Kind;
  std::vector<SourceMenuEntry> out;
  out.push_back({Kind::testPhoto, QStringLiteral("foto de prueba")});
  out.push_back({Kind::divider, {}});
  if (studio_.devices().empty()) out.push_back({Kind::activateCamera, QStringLiteral("activar cámara")});
  for (const CameraDevice& d : studio_.devices()) {
    // A device ID can be set while the test photo is in use, so both are checked; an unset ID
    // equals no camera's.
    const bool chosen = !studio_.useTestSource() && studio_.deviceID() == d.uniqueID;
    out.push_back({Kind::device, QString::fromStdString(d.localizedName), chosen, d.uniqueID});
  }
  return out;
}

QVariantList SourceRowModel::menu() const {
  QVariantList list;
  for (const SourceMenuEntry& e : entries()) {
    QVariantMap item;
    item["title"] = e.title;
    item["checked"] = e.checked;
    item["divider"] = e.kind == SourceMenuEntry::Kind::divider;
    list.push_back(item);
  }
  return list;
}

QString SourceRowModel::cleanOutputHelp() const { return QStringLiteral("salida limpia (para compartir en llamadas)"); }

void SourceRowModel::trigger(int index) {
  const std::vector<SourceMenuEntry> all = entries();
  // The negative test comes first, since the cast would turn -1 into a huge index.
  if (index < 0 || size_t(index) >= all.size()) return;
  const SourceMenuEntry& e = all[size_t(index)];
  switch (e.kind) {
    case SourceMenuEntry::Kind::testPhoto: return useTestPhoto();
    case SourceMenuEntry::Kind::activateCamera: return studio_.activateCamera();
    case SourceMenuEntry::Kind::device:
      // The device as the studio knows it now: one unplugged since the menu was built is not chosen.
      for (const CameraDevice& d : studio_.devices())
        if (d.uniqueID == e.deviceID) return studio_.selectDevice(d);
      return;
    case SourceMenuEntry::Kind::divider: return;
  }
}

void SourceRowModel::useTestPhoto() { studio_.setUseTestSource(true); }

// Does nothing when no callback was given.
void SourceRowModel::openCleanOutput() {
  if (openCleanOutput_) openCleanOutput_();
}

}  // namespace tavelin::app
