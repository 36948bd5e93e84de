// The placeholder picture readers of the camera see while the app sends nothing: a dark radial
// gradient, the name in a large serif type, and a line that asks the user to open the app.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>

#include "platform/media/PixelBufferPool.h"

namespace tavelin {

// 32-bit BGRA pixels, premultiplied, top row first.
struct PixelBuffer {
  std::shared_ptr<uint8_t> pixels;
  int width = 0;
  int height = 0;
  int stride = 0;
};

// The faces the picture is set in: the serif one for the name (at semibold), the plain system one
// for the hint, and for the name where the serif face is missing.
struct PlaceholderFonts {
  std::string serif = "DejaVu Serif";
  std::string system = "DejaVu Sans";
};

inline constexpr const char* kPlaceholderTitle = "tavelin";
inline constexpr const char* kPlaceholderHint = "abre tavelin para enviar tu imagen";

// Draws the picture once into a buffer of `pool`; none when the pool gives no buffer. A buffer
// that could not be drawn into comes back as the pool gave it.
std::optional<PixelBuffer> makePlaceholder(media::PixelBufferPool& pool, int width = 1280,
                                           int height = 720, const PlaceholderFonts& fonts = {});

}  // namespace tavelin
