// The banknote engraving without the kernel library: every picture passes through unchanged.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>

#include "model/BanknoteTables.h"
#include "render/Banknote.h"
#include "tests/render/GradeSupport.h"

namespace tavelin {
namespace {

TEST(BanknoteWithoutKernels, EveryPicturePassesThrough) {
  const char* res = std::getenv("TAVELIN_RESOURCES");
  ASSERT_NE(res, nullptr);
  ASSERT_FALSE(std::filesystem::exists(std::filesystem::path(res) / "default.metallib"));
  EXPECT_FALSE(banknoteKernels());
  gfx::Image in = testing::gradeFixture(3, -4, 6);
  EXPECT_TRUE(applyBanknote(in, {}, 0.55).sameRecipe(in));
  for (const FXPreset& p : banknotePresets()) EXPECT_TRUE(applyBanknote(in, p.params, 0).sameRecipe(in)) << p.name;
  // The plan does not depend on the kernels.
  EXPECT_TRUE(banknotePlan(in.extent(), {}, 0.55));
}

}  // namespace
}  // namespace tavelin
