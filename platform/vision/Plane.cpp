// Bounds of a model output plane.
#include "platform/vision/Plane.h"

namespace tavelin::vision {

size_t bytesPerSample(PlaneFormat format) {
  switch (format) {
    case PlaneFormat::float32: return 4;
    case PlaneFormat::float16: return 2;
    case PlaneFormat::uint8: return 1;
  }
  return 0;
}

bool Plane::holdsItsRows() const {
  if (!bytes || width <= 0 || height <= 0) return false;
  const size_t rowLength = size_t(width) * bytesPerSample(format);
  if (rowBytes < 0 || size_t(rowBytes) < rowLength) return false;
  // The last row needs only its samples, not a whole stride.
  const size_t needed = size_t(rowBytes) * size_t(height - 1) + rowLength;
  return bytes->size() >= needed;
}

}  // namespace tavelin::vision
