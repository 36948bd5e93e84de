// The row's texts, colours and actions, each a table read by the state.
#include "vcam/VirtualCameraRow.h"

#include <algorithm>
#include <array>
#include <cmath>

namespace tavelin {

namespace {

using Kind = VirtualCamera::Kind;
using Action = VirtualCameraRow::Action;

struct ActionInfo {
  Kind kind;
  Action action;
  const char* title;
};
// action and actionTitle both search this table, so the button's title and its effect cannot drift
// apart. A kind that has no row gets no button.
constexpr std::array<ActionInfo, 3> kActions = {{
    {Kind::NotInApplications, Action::RevealInFiles, "mostrar en archivos"},
    {Kind::NeedsApproval, Action::OpenExtensionSettings, "abrir la configuración del sistema"},
    {Kind::Failed, Action::Retry, "reintentar"},
}};

// The states whose text is red: the user has something to do.
constexpr std::array<Kind, 4> kAlertStates = {Kind::Failed, Kind::NotInApplications, Kind::NeedsApproval,
                                              Kind::RebootRequired};

}  // namespace

// Components are clamped to 0…1, scaled to 255 and rounded, and opacity is written first. For
// kAlert, 0.95 gives 242 (F2), 1 gives FF, 0.27 gives 69 (45) and 0.23 gives 59 (3B), so the
// result is "#F2FF453B".
QString RowColor::argb() const {
  auto byte = [](double v) { return int(std::lround(std::clamp(v, 0.0, 1.0) * 255)); };
  return QStringLiteral("#%1%2%3%4")
      .arg(byte(a), 2, 16, QLatin1Char('0'))
      .arg(byte(r), 2, 16, QLatin1Char('0'))
      .arg(byte(g), 2, 16, QLatin1Char('0'))
      .arg(byte(b), 2, 16, QLatin1Char('0'))
      .toUpper();
}

// All four signals of the client feed the one changed signal, so the view reads every non-constant
// property again after any of them. The row keeps a reference, so the client must outlive it.
VirtualCameraRow::VirtualCameraRow(VirtualCamera& cam, QObject* parent) : QObject(parent), cam_(cam) {
  for (auto signal : {&VirtualCamera::stateChanged, &VirtualCamera::stateTextChanged,
                      &VirtualCamera::enabledChanged, &VirtualCamera::sendingChanged})
    connect(&cam_, signal, this, &VirtualCameraRow::changed);
}

QString VirtualCameraRow::help() const {
  return QStringLiteral("Tavelin aparece como cámara «Tavelin» en Meet, Zoom y Jitsi con el look actual");
}

// Alert states are matched first. Active turns green only while frames are being sent; with the
// switch off or the feed not connected it stays dim.
RowColor VirtualCameraRow::stateRowColor() const {
  for (Kind k : kAlertStates)
    if (cam_.stateKind() == k) return rowcolors::kAlert;
  if (cam_.stateKind() == Kind::Active && cam_.sending()) return rowcolors::kSending;
  return rowcolors::kDim;
}

bool VirtualCameraRow::switchEnabled() const { return cam_.stateKind() != Kind::NotInApplications; }

QString VirtualCameraRow::accessibilityValue() const {
  return cam_.enabled() ? QStringLiteral("activada") : QStringLiteral("desactivada");
}

VirtualCameraRow::Action VirtualCameraRow::action() const {
  for (const ActionInfo& a : kActions)
    if (a.kind == cam_.stateKind()) return a.action;
  return Action::None;
}

QString VirtualCameraRow::actionTitle() const {
  for (const ActionInfo& a : kActions)
    if (a.kind == cam_.stateKind()) return QString::fromUtf8(a.title);
  return {};
}

void VirtualCameraRow::toggleEnabled() {
  // The guard is repeated here so that a call from anywhere but the dimmed switch cannot change
  // the setting either.
  if (!switchEnabled()) return;
  cam_.setEnabled(!cam_.enabled());
}

// The action is worked out from the state at the moment of the call, so a press after the state
// has moved on runs what fits now, or nothing.
void VirtualCameraRow::runAction() {
  switch (action()) {
    case Action::RevealInFiles: cam_.revealInFiles(); break;
    case Action::OpenExtensionSettings: cam_.openExtensionSettings(); break;
    case Action::Retry: cam_.activate(); break;
    case Action::None: break;
  }
}

}  // namespace tavelin
