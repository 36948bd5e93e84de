// A reader of the virtual camera inside the test: a consumer linked to the source node "Tavelin"
// that tells each frame it gets apart, byte for byte: the placeholder, a pattern frame, or other.
#pragma once

#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "platform/media/RawFrame.h"
#include "platform/pipewire/Buffers.h"
#include "platform/pipewire/Connection.h"
#include "platform/pipewire/Stream.h"

namespace tavelin::testing {

struct SeenFrame {
  enum Kind { Placeholder, Pattern, Other };
  Kind kind = Other;
  uint32_t number = 0;     // of a pattern frame
  int64_t ptsNs = 0;       // the header's, 0 without one
  double arrival = 0;      // media time
};

// Sorts frames the way the readers of the tests do; `placeholder` is the picture's exact bytes.
SeenFrame classify(const uint8_t* frame, int stride, const std::vector<uint8_t>& placeholder);

class TestReader {
 public:
  // Links to the node named `target` on its own connection; `placeholder`: the exact bytes of
  // the placeholder (packed rows), empty when frames need not be told from it. `wholeFrames`
  // false: a frame is told by its first pixel only (benchmarks, where reading costs).
  bool start(std::vector<uint8_t> placeholder, std::string& error, const std::string& target = "Tavelin",
             bool wholeFrames = true);
  void stop();
  ~TestReader() { stop(); }

  std::vector<SeenFrame> frames() const;
  size_t count() const;
  std::optional<media::VideoFormat> format() const;
  std::vector<std::string> refusals() const;
  // A copy of the next frame that arrives (packed rows), within `seconds`.
  std::optional<std::vector<uint8_t>> grab(double seconds);
  void clear();

 private:
  void onProcess();
  std::shared_ptr<pipewire::Connection> conn_;
  std::unique_ptr<pipewire::Stream> stream_;
  std::vector<uint8_t> placeholder_;
  bool wholeFrames_ = true;
  mutable std::mutex mutex_;
  std::optional<media::VideoFormat> format_;
  std::vector<SeenFrame> frames_;
  std::vector<std::string> refusals_;
  bool grabbing_ = false;
  std::optional<std::vector<uint8_t>> grabbed_;
};

}  // namespace tavelin::testing
