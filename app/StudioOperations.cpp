// The shell's own operations on the studio.
#include "app/StudioOperations.h"

namespace tavelin::app {

void zoomBy(Studio& studio, double factor) { studio.setZoom(studio.framing().zoom * factor, true); }

void requestPanel(Studio& studio, std::optional<ParamGroup> group) {
  studio.setPanelRequest(PanelRequest{group, studio.panelRequest().n + 1});
}

void takePhoto(Studio& studio) { studio.takePhoto(); }

void toggleRecording(Studio& studio) { studio.toggleRecording(); }

}  // namespace tavelin::app
