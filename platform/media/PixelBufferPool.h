// Recycled pixel buffers for frames made one after another at one size.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>

namespace tavelin::media {

// A buffer returns to the pool when the last picture made from it goes away, so steady capture
// allocates nothing. A request of a new size drops the buffers of the old one.
class PixelBufferPool {
 public:
  PixelBufferPool();
  // A 64-byte aligned buffer of at least `bytes`; its deleter hands it back. Null when out of memory.
  std::shared_ptr<uint8_t> acquire(size_t bytes);

 private:
  struct State;
  std::shared_ptr<State> state_;
};

}  // namespace tavelin::media
