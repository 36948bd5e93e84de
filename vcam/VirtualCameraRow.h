// The model of the virtual camera's row at the foot of the side panel: the state text in a colour
// that marks trouble, success or neither, the switch bound to the client's `enabled`, and the one
// action that resolves a state. It holds no state of its own; the view draws what it says.
#pragma once

#include <QObject>
#include <QString>

#include "vcam/VirtualCamera.h"

namespace tavelin {

// A colour of the row: sRGB components and opacity, written for QML as "#AARRGGBB".
struct RowColor {
  double r = 1, g = 1, b = 1, a = 1;
  QString argb() const;
  bool operator==(const RowColor&) const = default;
};

// The row's colours.
namespace rowcolors {
inline constexpr RowColor kAlert{1, 0.27, 0.23, 0.95};   // accent red, states that need the user
inline constexpr RowColor kSending{0.45, 0.85, 0.55, 1};  // active and frames flowing
inline constexpr RowColor kDim{1, 1, 1, 0.5};             // everything else
inline constexpr RowColor kTrackOn{0.3, 0.78, 0.45, 1};
inline constexpr RowColor kTrackOff{1, 1, 1, 0.18};
inline constexpr RowColor kKnob{1, 1, 1, 1};
inline constexpr RowColor kKnobShadow{0, 0, 0, 0.33};
inline constexpr RowColor kActionBackground{1, 1, 1, 0.1};
}  // namespace rowcolors

class VirtualCameraRow : public QObject {
  Q_OBJECT
  Q_PROPERTY(QString title READ title CONSTANT)
  Q_PROPERTY(QString symbol READ symbol CONSTANT)
  Q_PROPERTY(QString help READ help CONSTANT)
  Q_PROPERTY(QString stateText READ stateText NOTIFY changed)
  Q_PROPERTY(QString stateColor READ stateColor NOTIFY changed)
  Q_PROPERTY(bool switchOn READ switchOn NOTIFY changed)
  Q_PROPERTY(bool switchEnabled READ switchEnabled NOTIFY changed)
  Q_PROPERTY(double switchOpacity READ switchOpacity NOTIFY changed)
  Q_PROPERTY(QString trackColor READ trackColor NOTIFY changed)
  Q_PROPERTY(QString accessibilityLabel READ accessibilityLabel CONSTANT)
  Q_PROPERTY(QString accessibilityValue READ accessibilityValue NOTIFY changed)
  Q_PROPERTY(QString actionTitle READ actionTitle NOTIFY changed)

 public:
  // What the row's one button does.
  enum class Action { None, RevealInFiles, OpenExtensionSettings, Retry };
  Q_ENUM(Action)

  explicit VirtualCameraRow(VirtualCamera& cam, QObject* parent = nullptr);

  QString title() const { return QStringLiteral("cámara virtual"); }
  QString symbol() const { return QStringLiteral("web.camera"); }
  QString help() const;
  QString stateText() const { return cam_.stateTextQ(); }
  RowColor stateRowColor() const;
  QString stateColor() const { return stateRowColor().argb(); }
  bool switchOn() const { return cam_.enabled(); }
  // Dimmed to 0.4 and not clickable only while the app must be installed first.
  bool switchEnabled() const;
  double switchOpacity() const { return switchEnabled() ? 1.0 : 0.4; }
  QString trackColor() const { return (switchOn() ? rowcolors::kTrackOn : rowcolors::kTrackOff).argb(); }
  QString accessibilityLabel() const { return title(); }
  QString accessibilityValue() const;
  Action action() const;
  // The button's title; empty when the state has no action.
  QString actionTitle() const;

  Q_INVOKABLE void toggleEnabled();
  Q_INVOKABLE void runAction();

 signals:
  void changed();

 private:
  VirtualCamera& cam_;
};

}  // namespace tavelin
