// The grading chain without the kernel library: only the built-in filter stages act.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <set>
#include <string>

#include "platform/gfx/KernelLibrary.h"
#include "render/GradeLook.h"
#include "render/kernels/KernelList.h"
#include "tests/render/GradeSupport.h"

namespace tavelin {
namespace {

using testing::gradeFixture;
using testing::lookSetting;
using testing::maxDifference;
using testing::pixels;

// Grades a small picture while the kernel library is absent and checks which settings still act.
// The resources directory comes from TAVELIN_RESOURCES and must hold no default.metallib, which is
// asserted before any grading. Each parameter is then tried alone against the ungraded pixels,
// followed by a LUT written here and a look made of kernel stages. Settings that need kernels must
// leave the pixels exactly equal, not merely close.
TEST(GradeLookWithoutKernels, OnlyBuiltInStagesChangeThePicture) {
  const char* res = std::getenv("TAVELIN_RESOURCES");
  ASSERT_NE(res, nullptr);
  ASSERT_FALSE(std::filesystem::exists(std::filesystem::path(res) / "default.metallib"));
  ASSERT_FALSE(gfx::kernelLibrary());
  ASSERT_FALSE(gfx::kernel(kernels::cc_grade));
  {
    // A LUT in the resources that swaps red and blue, so the LUT stage shows.
    std::ofstream cube(std::filesystem::path(res) / "swap.cube");
    cube << "LUT_3D_SIZE 2\n";
    // A .cube table lists its entries with red running fastest. Writing b first sends the second
    // entry, pure red, to "0 0 1", pure blue.
    for (int b = 0; b < 2; ++b)
      for (int g = 0; g < 2; ++g)
        for (int r = 0; r < 2; ++r) cube << b << " " << g << " " << r << "\n";
  }
  const std::set<Param> builtIn = {Param::exposure, Param::temperature, Param::tint, Param::highlights,
                                   Param::shadows, Param::brightness, Param::contrast, Param::saturation,
                                   Param::hue, Param::sepia, Param::mono, Param::fade, Param::sfumato,
                                   Param::bloom, Param::vignette};
  gfx::Image in = gradeFixture(0, 0, 8);
  auto base = pixels(in);
  for (Param p : allParams()) {
    // It grades nothing by itself.
    if (p == Param::grainSize) continue;
    for (double v : {0.6, -0.6}) {
      if (v < 0 && range(p).lower >= 0) continue;
      // Sharpness is split by sign: below zero it must act without kernels, above zero it must do
      // nothing.
      bool changes = builtIn.count(p) || (p == Param::sharpness && v < 0);
      double d = maxDifference(pixels(gradeLook(*resolveLook(lookSetting(p, v)), in, std::nullopt, 2.0, 0.3, -0.2)), base);
      if (changes) {
        EXPECT_GT(d, 1e-3) << rawValue(p) << " " << v;
      } else {
        EXPECT_EQ(d, 0) << rawValue(p) << " " << v;
      }
    }
  }
  Look lut;
  lut.lut = "swap";
  EXPECT_GT(maxDifference(pixels(gradeLook(*resolveLook(lut), in, std::nullopt, 0, 0, 0)), base), 1e-3);
  // A look of kernel stages only keeps the picture's pixels and extent.
  Look kernelsOnly;
  for (Param p : {Param::split, Param::vibrance, Param::posterize, Param::chroma, Param::holo, Param::crackle,
                  Param::scanlines, Param::chiaro, Param::grain, Param::sharpness})
    kernelsOnly.values[std::string(rawValue(p))] = 0.5;
  gfx::Image out = gradeLook(*resolveLook(kernelsOnly), in, std::nullopt, 1, 0, 0);
  EXPECT_EQ(out.extent(), in.extent());
  EXPECT_EQ(maxDifference(pixels(out), base), 0);
}

}  // namespace
}  // namespace tavelin
