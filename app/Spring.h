// The damped spring that every animated view of the shell moves with: the motion itself (exact,
// frame-rate independent) and the QML object that runs it on the window's animation clock.
#pragma once

#include <QAbstractAnimation>
#include <QObject>

#include <optional>
#include <span>

namespace tavelin::app {

// A spring as the views name it: `response` is the period in seconds of the undamped spring,
// `dampingFraction` 1 is critical damping, below 1 it overshoots.
struct SpringParameters {
  double response = 0.4;
  double dampingFraction = 0.88;
};

// The springs of the shell, one row each.
enum class SpringKind : uint8_t { panel, tile, reset, recordMark, shutter, strip, custom };
struct SpringRow {
  SpringKind kind;
  SpringParameters parameters;
};
std::span<const SpringRow> springTable();
SpringParameters springParameters(SpringKind kind);

// The state of a unit mass on the spring; `step` moves it exactly (closed form), so a frame of
// any length lands where the continuous motion is.
struct SpringMotion {
  SpringParameters parameters;
  double value = 0;
  double velocity = 0;
  double target = 0;

  void step(double seconds);
  // Near enough to the target, and slow enough, to stop there.
  bool settled() const;
};

// The QML object: `value` follows `target` along the spring; setting `value` directly jumps.
// `pulse(to, seconds)` eases out to `to` over `seconds`, then springs back to the target: the
// shutter's dip and return.
class Spring : public QObject {
  Q_OBJECT
  Q_PROPERTY(Kind kind READ kind WRITE setKind NOTIFY kindChanged)
  Q_PROPERTY(double response READ response WRITE setResponse NOTIFY parametersChanged)
  Q_PROPERTY(double dampingFraction READ dampingFraction WRITE setDampingFraction NOTIFY parametersChanged)
  Q_PROPERTY(double target READ target WRITE setTarget NOTIFY targetChanged)
  Q_PROPERTY(double value READ value WRITE setValue NOTIFY valueChanged)
  Q_PROPERTY(bool running READ running NOTIFY runningChanged)

 public:
  enum class Kind { Panel, Tile, Reset, RecordMark, Shutter, Strip, Custom };
  Q_ENUM(Kind)

  explicit Spring(QObject* parent = nullptr);
  ~Spring() override;

  Kind kind() const { return kind_; }
  void setKind(Kind kind);
  double response() const { return motion_.parameters.response; }
  void setResponse(double seconds);
  double dampingFraction() const { return motion_.parameters.dampingFraction; }
  void setDampingFraction(double fraction);
  double target() const { return motion_.target; }
  void setTarget(double target);
  double value() const { return motion_.value; }
  void setValue(double value);
  bool running() const;

  Q_INVOKABLE void pulse(double to, double seconds);
  // Moves the motion on by `seconds` (what the animation clock does each frame; tests call it).
  void advance(double seconds);

 signals:
  void kindChanged();
  void parametersChanged();
  void targetChanged();
  void valueChanged();
  void runningChanged();

 private:
  class Driver;
  void startDriver();
  void publishValue(double before);

  Kind kind_ = Kind::Custom;
  SpringMotion motion_;
  // The ease-out leg of a pulse: from, to and its length, and how far it has run.
  struct Ease {
    double from = 0, to = 0, seconds = 0, elapsed = 0;
  };
  std::optional<Ease> ease_;
  Driver* driver_;
  bool wasRunning_ = false;
};

}  // namespace tavelin::app
