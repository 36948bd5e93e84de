// The kernel library's one registration list: each family's entries, joined into the table that
// the library exports. A new family adds its header and one line to kFamilies.
#include <algorithm>
#include <span>
#include <vector>

#include "platform/gfx/KernelABI.h"
#include "render/kernels/GradingKernels.h"

namespace tavelin::kernels {

namespace {

// Passes its picture through; keeps the library whole before any family is listed.
void identity(const gfx::ColorSpan& s) { std::copy_n(s.in[0], 4 * size_t(std::max(s.n, 0)), s.out); }

const gfx::KernelEntry kBaseKernels[] = {
    {"identity", gfx::kColorKernel, reinterpret_cast<const void*>(&identity), "i"},
};

// One line per family.
const std::span<const gfx::KernelEntry> kFamilies[] = {
    kBaseKernels,
    kGradingKernels,
};

}  // namespace

}  // namespace tavelin::kernels

extern "C" __attribute__((visibility("default"))) const tavelin::gfx::KernelEntry* tavelin_kernel_table(
    int* count) {
  static const std::vector<tavelin::gfx::KernelEntry> table = [] {
    std::vector<tavelin::gfx::KernelEntry> all;
    for (auto family : tavelin::kernels::kFamilies) {
      for (const auto& entry : family) all.push_back(entry);
    }
    return all;
  }();
  if (count) *count = int(table.size());
  return table.data();
}
