// Where the camera extension program lies: in the build tree when run from there, else under the
// install prefix's libexec/tavelin.
#pragma once

#include <filesystem>

namespace tavelin::vdev {

inline constexpr const char* kExtensionProgramName = "tavelin-camera-extension";

// $TAVELIN_EXTENSION, else <prefix>/libexec/tavelin/tavelin-camera-extension beside the running
// program's bin/ when it is there, else the build tree's program when the running one lies in the
// build tree, else that installed path all the same.
std::filesystem::path extensionProgram();

}  // namespace tavelin::vdev
