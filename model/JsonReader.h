// JsonReader: JSON text into a JSON value, without recursion, within a nesting bound.
#pragma once

#include <nlohmann/json.hpp>

#include <optional>
#include <string_view>

namespace tavelin {

using Json = nlohmann::ordered_json;

class JsonReader {
 public:
  JsonReader() = delete;

  // Arrays and objects nested deeper than this make the text invalid; the look files nest four.
  static constexpr int maxDepth = 256;

  enum class Failure { syntax, tooDeep };

  // The value of a strict JSON text (RFC 8259; a leading byte-order mark is passed over), or
  // nothing. Numbers are read from their text: a whole number within the signed 64-bit range is
  // an integer even when written "3.0" or "2e1", any other number a double, and a number beyond
  // the double range reads as null, so that it takes its member's default.
  static std::optional<Json> read(std::string_view text, Failure* failure = nullptr);
};

}  // namespace tavelin
