// A test suite sharing one private PipeWire session among its tests, with the tests' feeder at
// hand; every child a test started is stopped after it.
#pragma once

#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "tests/devices/support/PipeWireSession.h"
#include "tests/vdev/support/Child.h"

namespace tavelin::testing {

class SessionSuite : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    if (!PipeWireSession::missingProgram().empty()) return;
    session_ = new PipeWireSession();
    session_->start(failure_);
  }
  static void TearDownTestSuite() {
    delete session_;  // stops every daemon by its id
    session_ = nullptr;
  }
  void SetUp() override {
    if (auto missing = PipeWireSession::missingProgram(); !missing.empty()) GTEST_SKIP() << missing << " is not installed";
    ASSERT_TRUE(failure_.empty()) << failure_;
  }
  void TearDown() override { stopChildren(); }
  void stopChildren() {
    for (auto& c : children_) stopChild(c);
    children_.clear();
  }
  // The tests' feeder with these arguments; its output goes to feeder.log in the session.
  Child& feeder(std::vector<std::string> args) {
    args.insert(args.begin(), TAVELIN_TEST_FEEDER);
    children_.push_back(startChild(args, path("feeder.log")));
    return children_.back();
  }
  static std::string path(const std::string& name) { return session_->runtimeDir() + "/" + name; }

  static inline PipeWireSession* session_ = nullptr;
  static inline std::string failure_;
  std::vector<Child> children_;
};

}  // namespace tavelin::testing
