// The user's looks on disk: looks.json in the application-support folder, read once and
// rewritten whole and atomically. A file that is there but cannot be read or decoded is never
// overwritten: it is moved aside under a name of its own before the first write.
#pragma once

#include <filesystem>
#include <functional>
#include <span>
#include <string_view>
#include <vector>

#include "model/Look.h"

namespace tavelin {

class LooksStore {
 public:
  using Console = std::function<void(std::string_view)>;

  // looks.json in base::applicationSupportDirectory(), which is created here (a failure is
  // ignored: the writes report it).
  explicit LooksStore(Console console);
  LooksStore(std::filesystem::path file, Console console);

  const std::filesystem::path& url() const { return url_; }

  // The stored looks in their order; empty when the file is missing, unreadable or invalid.
  std::vector<Look> read();
  // Replaces the file with exactly these looks. False after a console line when the looks cannot
  // be encoded, an unusable file cannot be moved aside, or the write fails; the old file stays.
  bool write(std::span<const Look> looks);
  // Where an unusable file went, once it was moved aside.
  const std::filesystem::path& setAside() const { return setAside_; }

 private:
  bool moveUnusableAside();

  std::filesystem::path url_;
  Console console_;
  bool unusable_ = false;
  std::filesystem::path setAside_;
};

}  // namespace tavelin
