// The menu "encuadre". Zoom in also answers to Ctrl+= and Ctrl+Shift++ through the framing keys,
// which take those keys before any shortcut sees them, so each press zooms once.
#include "app/FramingMenu.h"

#include <QKeySequence>
#include <QVariantMap>

#include "app/ShortcutText.h"
#include "app/StudioOperations.h"

namespace tavelin::app {

namespace {

// Describes the framing menu as one fixed table and carries out its commands on the studio. The
// model hands QML one map per row, dividers included, and QML sends back a row's index, which is
// looked up in the same table and run. Row order is therefore the contract between the listing and
// the trigger.
constexpr double kZoomInFactor = 1.25;
// The reciprocal of the zoom-in factor: 1.25 × 0.8 = 1.
constexpr double kZoomOutFactor = 0.8;

// Indices count the dividers: 3 is the first one and 4 is the quarter turn. R and H appear only in
// the titles, with the shortcut left empty; those keys are rows of the framing keys' table.
constexpr FramingMenuRow kMenu[] = {
    {FramingCommand::zoomIn, "ampliar", "Ctrl++"},
    {FramingCommand::zoomOut, "reducir", "Ctrl+-"},
    {FramingCommand::actualSize, "tamaño real", "Ctrl+0"},
    {FramingCommand::divider, "", ""},
    {FramingCommand::rotate, "girar 90° · R", ""},
    {FramingCommand::flipH, "voltear horizontal · H", ""},
    {FramingCommand::flipV, "voltear vertical · Mayús+H", ""},
    {FramingCommand::divider, "", ""},
    {FramingCommand::reset, "restablecer encuadre", ""},
    {FramingCommand::settings, "ajustes de encuadre", ""},
};

}  // namespace

std::span<const FramingMenuRow> framingMenuTable() { return kMenu; }

void runFramingCommand(Studio& studio, FramingCommand command) {
  switch (command) {
    case FramingCommand::zoomIn: return zoomBy(studio, kZoomInFactor);
    case FramingCommand::zoomOut: return zoomBy(studio, kZoomOutFactor);
    case FramingCommand::actualSize: return studio.setZoom(1.0, true);
    case FramingCommand::rotate: return studio.rotateQuarter(1);
    case FramingCommand::flipH: return studio.toggleFlipH();
    case FramingCommand::flipV: return studio.toggleFlipV();
    case FramingCommand::reset:
      studio.resetFraming();
      studio.showToast("encuadre restablecido");
      return;
    case FramingCommand::settings: return requestPanel(studio, ParamGroup::encuadre);
    case FramingCommand::divider: return;
  }
}

FramingMenuModel::FramingMenuModel(Studio& studio, QObject* parent) : QObject(parent), studio_(studio) {}

QString FramingMenuModel::title() const { return QStringLiteral("encuadre"); }

QVariantList FramingMenuModel::items() const {
  QVariantList out;
  for (const FramingMenuRow& row : kMenu) {
    QVariantMap item;
    item["title"] = QString::fromUtf8(row.title);
    item["shortcut"] = QString::fromUtf8(row.shortcut);
    item["shortcutText"] = shortcutText(row.shortcut);
    item["divider"] = row.command == FramingCommand::divider;
    out.push_back(item);
  }
  return out;
}

void FramingMenuModel::trigger(int index) {
  // Indices outside the table are ignored; a divider's index gets through and runs a command that
  // does nothing.
  if (index < 0 || size_t(index) >= std::size(kMenu)) return;
  runFramingCommand(studio_, kMenu[index].command);
}

}  // namespace tavelin::app
