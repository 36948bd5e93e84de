// A test suite that shares one private PipeWire session and camera backend among its tests, and
// stops every camera producer a test started.
#pragma once

#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "platform/devices/PipeWireCameraBackend.h"
#include "tests/devices/support/PipeWireSession.h"

namespace tavelin::testing {

class PipeWireSuite : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    if (!PipeWireSession::missingProgram().empty()) return;
    session_ = new PipeWireSession();
    std::string error;
    if (!session_->start(error)) {
      failure_ = error;
      return;
    }
    backend_ = std::shared_ptr<devices::PipeWireCameraBackend>(devices::PipeWireCameraBackend::connect(10));
    if (!backend_) failure_ = "no PipeWire connection";
  }
  static void TearDownTestSuite() {
    backend_.reset();
    delete session_;  // stops every daemon by its id
    session_ = nullptr;
  }
  void SetUp() override {
    if (auto missing = PipeWireSession::missingProgram(); !missing.empty())
      GTEST_SKIP() << missing << " is not installed";
    ASSERT_TRUE(failure_.empty()) << failure_;
  }
  void TearDown() override {
    for (pid_t p : producers_) PipeWireSession::terminate(p);
    producers_.clear();
  }
  // Starts the tests' own camera producer with these arguments.
  pid_t producer(std::vector<std::string> args) {
    args.insert(args.begin(), TAVELIN_TEST_CAMERA);
    pid_t p = session_->spawn(args);
    producers_.push_back(p);
    return p;
  }
  // Frames a producer started with "--report <reportPath(name)>" says it sent; -1 before the first.
  static std::string reportPath(const std::string& name) { return session_->runtimeDir() + "/sent-" + name; }
  static long framesSent(const std::string& name) {
    std::ifstream in(reportPath(name));
    long n = -1;
    in >> n;
    return in ? n : -1;
  }
  // A null sink whose monitor becomes the default sound source, tried until the sound server just
  // started takes it.
  static bool nullSinkAsDefaultSource(const std::string& name) {
    return waitFor([&] {
      return session_->run({"pactl", "load-module", "module-null-sink", "sink_name=" + name}) == 0 &&
             session_->run({"pactl", "set-default-source", name + ".monitor"}) == 0;
    }, 20);
  }
  static bool listed(const std::string& id) {
    for (auto& d : backend_->devices())
      if (d.uniqueID == id) return true;
    return false;
  }

  static inline PipeWireSession* session_ = nullptr;
  static inline std::shared_ptr<devices::PipeWireCameraBackend> backend_;
  static inline std::string failure_;
  std::vector<pid_t> producers_;
};

}  // namespace tavelin::testing
