// Uuid: a 128-bit identifier of looks and layers, written in the 36-character upper-case form.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace tavelin {

class Uuid {
 public:
  // The nil identifier (all zeros); use random() for a fresh one.
  Uuid() = default;
  static Uuid random();
  // The hyphenated 8-4-4-4-12 hexadecimal form, either case; nothing for anything else.
  static std::optional<Uuid> parse(std::string_view text);

  std::string string() const;  // upper case
  const std::array<uint8_t, 16>& bytes() const { return bytes_; }
  bool operator==(const Uuid&) const = default;
  auto operator<=>(const Uuid&) const = default;

 private:
  std::array<uint8_t, 16> bytes_{};
};

}  // namespace tavelin

template <>
struct std::hash<tavelin::Uuid> {
  size_t operator()(const tavelin::Uuid& u) const noexcept;
};
