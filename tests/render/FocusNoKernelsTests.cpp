// Selective focus without the kernel library: every focus layer passes its picture through.
#include <gtest/gtest.h>

#include "platform/gfx/KernelLibrary.h"
#include "render/SelectiveFocus.h"
#include "render/kernels/KernelList.h"

namespace tavelin {
namespace {

TEST(SelectiveFocusWithoutKernels, PassesThePictureThrough) {
  ASSERT_FALSE(gfx::kernel(kernels::dz_blur));
  const gfx::Image picture = gfx::Image::color({0.2, 0.3, 0.4, 1}).cropped({10, 20, 300, 200});
  const FXValues params[] = {{}, {{"blur", 1}, {"glow", 1}, {"fringe", 1}}, {{"shape", 1}, {"warmth", -1}}};
  for (const FXValues& p : params) EXPECT_TRUE(renderDesenfoque(picture, p).sameRecipe(picture));
}

}  // namespace
}  // namespace tavelin
