// The main of a test program that drives real windows: its own X display from `base` upward,
// one application for every test, and the display stopped at the end.
#pragma once

#include <gtest/gtest.h>

#include <QGuiApplication>

#include "app/Shell.h"
#include "tests/app/support/Xvfb.h"

#define TAVELIN_APP_TEST_MAIN(base)                                                                      \
  int main(int argc, char** argv) {                                                                       \
    ::testing::InitGoogleTest(&argc, argv);                                                               \
    tavelin::testing::Xvfb display(base, std::filesystem::path(TAVELIN_TEST_OUTPUT) / "app-runtime" /     \
                                             std::to_string(::getpid()));                                 \
    if (!display.running()) {                                                                             \
      std::fprintf(stderr, "no X display could be started\n");                                            \
      return 1;                                                                                           \
    }                                                                                                     \
    QGuiApplication app(argc, argv);                                                                      \
    tavelin::app::Shell::prepareApplication();                                                            \
    return RUN_ALL_TESTS();                                                                               \
  }
