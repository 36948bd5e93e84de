// The few shell operations beside the studio's own: a zoom step, a new panel request, and the
// capture buttons' photo and recording as the shell calls them.
#pragma once

#include <optional>

#include "studio/Studio.h"

namespace tavelin::app {

// The studio's zoom with the current zoom × factor, the hint shown.
void zoomBy(Studio& studio, double factor);
// A new panel request for `group` (none keeps the panel's tab), its counter one higher.
void requestPanel(Studio& studio, std::optional<ParamGroup> group);

// The studio's photo and recording; the capture buttons reach here when no stand-in is given.
void takePhoto(Studio& studio);
void toggleRecording(Studio& studio);

}  // namespace tavelin::app
