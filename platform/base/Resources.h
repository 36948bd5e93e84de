// Bundle resources and the user's folders.
#pragma once

#include <filesystem>
#include <optional>
#include <string_view>

namespace tavelin::base {

// The bundle resource folder: $TAVELIN_RESOURCES, else <prefix>/share/tavelin next to an
// installed program, else the build tree's resources.
std::filesystem::path resourceDirectory();
// The file `name` in the bundle resources, when it exists.
std::optional<std::filesystem::path> resourcePath(std::string_view name);

// $XDG_DATA_HOME/Tavelin (default ~/.local/share/Tavelin); not created here.
std::filesystem::path applicationSupportDirectory();

}  // namespace tavelin::base
