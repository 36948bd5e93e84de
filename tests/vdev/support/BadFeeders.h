// Feeders that break the frame format, and what the sink says of their frames.
#pragma once

#include <string>
#include <vector>

namespace tavelin::testing {

struct BadFeeder {
  std::vector<std::string> args;  // of the tests' feeder
  std::string why;
};

inline const std::vector<BadFeeder>& badFeeders() {
  static const std::vector<BadFeeder> table = {
      {{"--format", "NV12"}, "format NV12 1280x720, the device takes BGRA 1280x720"},
      {{"--width", "640", "--height", "480"}, "format BGRA 640x480, the device takes BGRA 1280x720"},
      {{"--short", "1"}, "1843200 bytes, a frame takes 3686400"},
      {{"--unsealed", "1"}, "its memory is not sealed against shrinking"},
  };
  return table;
}

}  // namespace tavelin::testing
