// The small types the application model declares: the capture mode, the panel request, the
// camera permission, and the bracket form of its console lists.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "model/Param.h"

namespace tavelin {

// What the shutter does; raw values "foto" and "vídeo".
enum class CaptureMode : uint8_t { photo, video };

std::span<const CaptureMode> allCaptureModes();
std::string_view rawValue(CaptureMode m);
// Exact raw values only; nothing for any other text.
std::optional<CaptureMode> captureModeFromRaw(std::string_view raw);

// A request to open the side panel, on a tab when `group` is set. Views bump `n` so that asking
// twice for the same tab is still a change.
struct PanelRequest {
  std::optional<ParamGroup> group;
  int64_t n = 0;
  bool operator==(const PanelRequest&) const = default;
};

// Camera permission as last read; the values of the platform's enumeration.
enum class CameraAuth : uint8_t { notDetermined = 0, restricted = 1, denied = 2, authorized = 3 };

// ["a", "b"]: each entry in double quotes, separated by a comma and a blank; [] when empty.
std::string bracketed(std::span<const std::string> entries);

}  // namespace tavelin
