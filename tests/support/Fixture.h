// Paths of the project's own test fixtures (tests/fixtures); a missing file fails the calling test
// with one clear line instead of handing back a path that crashes a reader later.
#pragma once

#include <gtest/gtest.h>

#include <filesystem>
#include <string>

namespace tavelin::test {

inline std::filesystem::path fixturePath(const std::string& name) {
  std::filesystem::path p = std::filesystem::path(TAVELIN_FIXTURES) / name;
  std::error_code ec;
  if (!std::filesystem::is_regular_file(p, ec)) ADD_FAILURE() << "missing test fixture " << p.string();
  return p;
}

}  // namespace tavelin::test
