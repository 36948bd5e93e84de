// What the virtual camera tests share besides the fakes: the product's console lines kept apart
// from the rest of standard output, and the test photo laid out in any shape.
#pragma once

#include <gtest/gtest.h>

#include <algorithm>
#include <iostream>
#include <sstream>
#include <string>
#include <vector>

#include "platform/gfx/Image.h"
#include "tests/support/Fixture.h"

namespace tavelin::testing {

// Standard output captured while it lives: lines() hands over the product's lines ("tavelin: ")
// written since the last call and passes the rest (a failing check's report) on to standard error.
class ConsoleLines {
 public:
  ConsoleLines() { ::testing::internal::CaptureStdout(); }
  ~ConsoleLines() {
    lines();
    ::testing::internal::GetCapturedStdout();
  }
  ConsoleLines(const ConsoleLines&) = delete;
  ConsoleLines& operator=(const ConsoleLines&) = delete;
  std::vector<std::string> lines() {
    std::istringstream in(::testing::internal::GetCapturedStdout());
    ::testing::internal::CaptureStdout();
    std::vector<std::string> out;
    for (std::string l; std::getline(in, l);) {
      if (l.rfind("tavelin: ", 0) == 0) out.push_back(l);
      else std::cerr << l << "\n";
    }
    return out;
  }
};

// The test photo scaled to cover w×h and cut to it, its extent at (0, 0).
inline gfx::Image photo(double w, double h) {
  auto p = gfx::Image::fromFile(test::fixturePath("portrait.png"));
  EXPECT_TRUE(p);
  if (!p) return gfx::Image();
  const gfx::Rect e = p->extent();
  const double s = std::max(w / e.width, h / e.height);
  return p->transformed(gfx::Affine::scale(s, s).then(gfx::Affine::translation((w - e.width * s) / 2, (h - e.height * s) / 2)))
      .cropped({0, 0, w, h});
}

}  // namespace tavelin::testing
