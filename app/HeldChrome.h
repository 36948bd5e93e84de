// The chrome the stage last asked for, held here until the frame holder keeps one: the stage
// writes it on the main thread and the main preview's loop reads it for every frame.
#pragma once

#include "render/Chrome.h"

namespace tavelin::app {

Chrome heldChrome();
void setHeldChrome(const Chrome& chrome);

}  // namespace tavelin::app
