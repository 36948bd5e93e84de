// LookCoding: the JSON form of looks, layers and framings (looks.json and the "framing" setting).
#pragma once

#include <optional>
#include <span>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

#include "model/Framing.h"
#include "model/JsonReader.h"
#include "model/Layer.h"
#include "model/LayerKind.h"
#include "model/Look.h"
#include "model/Param.h"

namespace tavelin {

// An encoding that JSON cannot hold (a number that is not finite, a text that is not UTF-8), or a
// value that must be an object (or looks.json an array of objects) and is not.
class LookCodingError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// Encoding: keys in their fixed order, optional members only when present. Throws
// LookCodingError, and produces nothing, when a number that would be written is not finite.
Json toJson(const Look& look);
Json toJson(const Layer& layer);
Json toJson(const Framing& framing);
Json toJson(LayerKind kind);
Json toJson(FrameAspect aspect);
Json toJson(Param param);
// Compact JSON text of looks.json (an array of looks) and of one framing.
std::string encodeLooks(std::span<const Look> looks);
std::string encodeFraming(const Framing& framing);

// Decoding is lenient inside an object: a member that is missing, null or of the wrong type takes
// its default. Throws LookCodingError only when the value itself is not an object. "quarter" takes
// an integer (JsonReader reads 3.0 as one); a double never counts as one.
Look lookFromJson(const Json& json);
Layer layerFromJson(const Json& json);
Framing framingFromJson(const Json& json);
// Never fails: anything but a raw value gives `lut` / `libre`.
LayerKind layerKindFromJson(const Json& json);
FrameAspect frameAspectFromJson(const Json& json);
// Throws LookCodingError for anything but a raw value.
Param paramFromJson(const Json& json);
// looks.json: the text must be a JSON array of objects, else LookCodingError. Read by JsonReader:
// nesting beyond its bound is an invalid text, and a number beyond the double range falls back
// for its own key only.
std::vector<Look> decodeLooks(std::string_view text);
// The "framing" setting: the text must be a JSON object, else LookCodingError.
Framing decodeFraming(std::string_view text);

}  // namespace tavelin
