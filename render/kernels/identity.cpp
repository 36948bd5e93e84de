// The loader's own kernel: passes its picture through, so the library is never empty.
#include <algorithm>

#include "render/kernels/KernelList.h"

namespace tavelin::kernels::bodies {

void identity(const gfx::ColorSpan& s) { std::copy_n(s.in[0], 4 * size_t(std::max(s.n, 0)), s.out); }

}  // namespace tavelin::kernels::bodies
