// Capture mode raw values and the bracket form of console lists.
#include "studio/StudioTypes.h"

#include <array>

namespace tavelin {

namespace {
constexpr std::array kCaptureModes = {CaptureMode::photo, CaptureMode::video};
// Indexed by the enumerator's value in rawValue, so the order must follow CaptureMode: photo is 0
// and gives "foto".
constexpr std::array<std::string_view, 2> kCaptureModeRaw = {"foto", "vídeo"};
}  // namespace

std::span<const CaptureMode> allCaptureModes() { return kCaptureModes; }

std::string_view rawValue(CaptureMode m) { return kCaptureModeRaw[static_cast<size_t>(m)]; }

std::optional<CaptureMode> captureModeFromRaw(std::string_view raw) {
  // Compared byte for byte, so "video" without its accent finds nothing.
  for (CaptureMode m : kCaptureModes)
    if (rawValue(m) == raw) return m;
  return std::nullopt;
}

std::string bracketed(std::span<const std::string> entries) {
  std::string out = "[";
  for (size_t i = 0; i < entries.size(); ++i) {
    // The separator goes before each entry but the first, so none trails.
    if (i) out += ", ";
    out += '"';
    out += entries[i];
    out += '"';
  }
  return out + "]";
}

}  // namespace tavelin
