// The chrome held for the stage.
#include "app/HeldChrome.h"

#include <mutex>

namespace tavelin::app {

namespace {
std::mutex mutex;  // guards held
Chrome held = defaultChrome();
}  // namespace

Chrome heldChrome() {
  std::lock_guard lock(mutex);
  return held;
}

void setHeldChrome(const Chrome& chrome) {
  std::lock_guard lock(mutex);
  held = chrome;
}

}  // namespace tavelin::app
