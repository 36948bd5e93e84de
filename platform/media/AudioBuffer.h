// A buffer of sound samples as the microphone delivers them.
#pragma once

#include <vector>

namespace tavelin::media {

// Mono float samples with the media time of the first one.
struct AudioBuffer {
  std::vector<float> samples;
  int sampleRate = 48000;
  double captureTime = 0;
};

}  // namespace tavelin::media
