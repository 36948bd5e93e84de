// Uuid generation, parsing and formatting through libuuid.
#include "model/Uuid.h"

#include <uuid/uuid.h>

#include <cstring>

#include "model/Hash.h"

namespace tavelin {

Uuid Uuid::random() {
  Uuid u;
  uuid_t raw;
  uuid_generate_random(raw);
  std::memcpy(u.bytes_.data(), raw, 16);
  return u;
}

std::optional<Uuid> Uuid::parse(std::string_view text) {
  // Checked here first: the text may hold a NUL or sit in a buffer libuuid would read past.
  if (text.size() != 36) return std::nullopt;
  for (size_t i = 0; i < text.size(); ++i) {
    const char c = text[i];
    const bool hyphenSlot = i == 8 || i == 13 || i == 18 || i == 23;
    const bool hex = (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F');
    if (hyphenSlot ? c != '-' : !hex) return std::nullopt;
  }
  char buf[37];
  std::memcpy(buf, text.data(), 36);
  buf[36] = '\0';
  uuid_t raw;
  if (uuid_parse(buf, raw) != 0) return std::nullopt;
  Uuid u;
  std::memcpy(u.bytes_.data(), raw, 16);
  return u;
}

std::string Uuid::string() const {
  uuid_t raw;
  std::memcpy(raw, bytes_.data(), 16);
  char buf[37];
  uuid_unparse_upper(raw, buf);
  return std::string(buf, 36);
}

}  // namespace tavelin

size_t std::hash<tavelin::Uuid>::operator()(const tavelin::Uuid& u) const noexcept {
  size_t h = 0;
  for (uint8_t b : u.bytes()) tavelin::hashCombine(h, b);
  return h;
}
