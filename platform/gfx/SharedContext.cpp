// The one device and rendering context every renderer shares, and the dissolve blend.
#include "platform/gfx/Filters.h"
#include "platform/gfx/KernelLibrary.h"

namespace tavelin::gfx {

Device& sharedMetalDevice() { return Device::shared(); }

Context& sharedCIContext() { return Context::shared(); }

Image dissolve(const Image& toward, const Image& from, double t) {
  auto blended = dissolveTransition(from, toward, float(t));
  return blended ? *blended : toward;
}

}  // namespace tavelin::gfx
