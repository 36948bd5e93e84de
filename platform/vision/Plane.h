// One plane of a model's output as a pixel buffer holds it, and what a model request hands back.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace tavelin::vision {

enum class PlaneFormat { float32, float16, uint8 };

size_t bytesPerSample(PlaneFormat format);

// One component a pixel, row 0 at the top, rows `rowBytes` apart.
struct Plane {
  int width = 0, height = 0;
  ptrdiff_t rowBytes = 0;
  PlaneFormat format = PlaneFormat::float32;
  std::shared_ptr<const std::vector<uint8_t>> bytes;  // none: the buffer has no base address

  const uint8_t* row(int i) const { return bytes->data() + ptrdiff_t(i) * rowBytes; }
  // Whether `bytes` holds every sample of every row where the rows say they are.
  bool holdsItsRows() const;
};

// A request's answer: its first result (none when the request found nothing), or the error it
// failed with.
struct ModelResult {
  std::optional<Plane> plane;
  std::optional<std::string> error;
};

}  // namespace tavelin::vision
