// A two-way value of one layer of the current look: it holds the studio, the layer's identifier
// and the key, and reads and writes the current look each time it is used (main thread), so it
// stays valid across look changes and falls back when its layer is gone.
#pragma once

#include <QPointer>

#include <optional>
#include <string>
#include <string_view>

#include "model/LayerKind.h"
#include "model/Param.h"
#include "model/Uuid.h"

namespace tavelin {

class Studio;

// The range a control of the kind's effect may write under `key` (a slider's, a choice's or a
// switch's own range, 0 to 1 for a colour component): from the effect catalogue, and from the
// banknote controls for `banknote`; nothing for a key no control writes.
std::optional<ParamRange> effectValueRange(LayerKind kind, std::string_view key);

class LayerBinding {
 public:
  enum class Kind {
    opacity,   // the layer's opacity, 0 to 1
    param,     // a look parameter stored in the layer, held to the parameter's range
    value,     // an effect parameter with the catalogue's defaults and ranges
    banknote,  // a banknote-engraving parameter with the banknote defaults and ranges
  };

  LayerBinding(Studio* studio, Uuid layer, Kind kind, std::string key, std::optional<Param> param = std::nullopt);

  double get() const;
  // Stores the value held to its range and publishes the look; a value that is not finite, a
  // layer that is gone or a studio that is gone changes nothing.
  void set(double value) const;

  const Uuid& layer() const { return layer_; }
  Kind kind() const { return kind_; }
  const std::string& key() const { return key_; }

 private:
  QPointer<Studio> studio_;
  Uuid layer_;
  Kind kind_;
  std::string key_;
  std::optional<Param> param_;
};

}  // namespace tavelin
