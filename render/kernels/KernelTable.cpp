// The table that the kernel library exports: one entry for every kernel of the list.
#include <iterator>

#include "render/kernels/KernelList.h"

namespace {

const tavelin::gfx::KernelEntry kTable[] = {
    TAVELIN_KERNELS(TAVELIN_KERNEL_ENTRY)
};

}  // namespace

extern "C" __attribute__((visibility("default"))) const tavelin::gfx::KernelEntry* tavelin_kernel_table(
    int* count) {
  if (count) *count = int(std::size(kTable));
  return kTable;
}
