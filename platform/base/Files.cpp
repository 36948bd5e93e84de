// Whole-file reads and atomic replacement through a synced temporary file.
#include "platform/base/Files.h"

#include <cerrno>

#include <fcntl.h>
#include <stdio.h>
#include <sys/stat.h>
#include <unistd.h>

namespace tavelin::base {

namespace fs = std::filesystem;

namespace {

// Reads whole files, and replaces or moves them so that the target name changes in a single step.
// A write runs in a fixed order: fill a temporary file, sync it, close it, rename it, sync the
// folder. Renaming before the sync could leave the name on incomplete data after a crash. Errors
// come from errno; a failed folder sync is not reported, as the new file is already in place by
// then.
FileIdentity identityOf(const struct stat& st) {
  return FileIdentity{static_cast<uint64_t>(st.st_dev), static_cast<uint64_t>(st.st_ino),
                      static_cast<uint64_t>(st.st_size),
                      int64_t{st.st_mtim.tv_sec} * 1'000'000'000 + st.st_mtim.tv_nsec};
}

// A code of 0 would read as success, so EIO stands in when errno is unset.
std::error_code lastError() { return {errno ? errno : EIO, std::generic_category()}; }

// A rename is durable once the folder that holds it is synced; a folder that refuses is left be.
void syncFolder(const fs::path& folder) {
  const int fd = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) return;
  ::fsync(fd);
  ::close(fd);
}

}  // namespace

std::optional<FileIdentity> fileIdentity(const fs::path& path) {
  struct stat st {};
  if (::stat(path.c_str(), &st) != 0) return std::nullopt;
  return identityOf(st);
}

std::optional<std::string> readFile(const fs::path& path, std::error_code& error, FileIdentity* identity) {
  error.clear();
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) {
    error = lastError();
    return std::nullopt;
  }
  auto fail = [&] {
    error = lastError();
    ::close(fd);
    return std::nullopt;
  };
  struct stat st {};
  if (::fstat(fd, &st) != 0) return fail();
  // Taken from the open descriptor, so it still describes the file being read if the path is
  // replaced meanwhile. It is filled in even when a later read fails.
  if (identity) *identity = identityOf(st);
  std::string bytes;
  // The size only saves reallocations; the loop reads up to the end, so a file that grows or
  // reports size 0 is still read whole.
  if (S_ISREG(st.st_mode) && st.st_size > 0) bytes.reserve(static_cast<size_t>(st.st_size));
  char buf[1 << 16];
  for (;;) {
    const ssize_t r = ::read(fd, buf, sizeof buf);
    if (r < 0 && errno == EINTR) continue;
    if (r < 0) return fail();
    if (r == 0) break;
    bytes.append(buf, static_cast<size_t>(r));
  }
  ::close(fd);
  return bytes;
}

std::error_code writeFileAtomically(const fs::path& path, std::string_view bytes) {
  // A bare name has no parent: "a.txt" gets the temporary "./.a.txt.XXXXXX". It shares the
  // target's folder because a rename cannot cross file systems.
  const fs::path folder = path.parent_path().empty() ? fs::path(".") : path.parent_path();
  std::string temporary = (folder / ("." + path.filename().string() + ".XXXXXX")).string();
  const int fd = ::mkstemp(temporary.data());
  if (fd < 0) return lastError();
  // The error is saved first, since close and unlink may overwrite errno. `open` is false once
  // close has been tried, so the descriptor is not closed twice.
  auto fail = [&](bool open) {
    const std::error_code ec = lastError();
    if (open) ::close(fd);
    ::unlink(temporary.c_str());
    return ec;
  };
  // mkstemp creates the file for its owner alone.
  if (::fchmod(fd, 0644) != 0) return fail(true);
  // A write may take only part: if 60 of 100 bytes go out, the next round sends the other 40.
  for (size_t done = 0; done < bytes.size();) {
    const ssize_t w = ::write(fd, bytes.data() + done, bytes.size() - done);
    if (w < 0 && errno == EINTR) continue;
    if (w == 0) errno = EIO;
    if (w <= 0) return fail(true);
    done += static_cast<size_t>(w);
  }
  if (::fsync(fd) != 0) return fail(true);
  if (::close(fd) != 0) return fail(false);
  if (::rename(temporary.c_str(), path.c_str()) != 0) return fail(false);
  syncFolder(folder);
  return {};
}

std::error_code moveWithoutReplacing(const fs::path& from, const fs::path& to) {
  if (::renameat2(AT_FDCWD, from.c_str(), AT_FDCWD, to.c_str(), RENAME_NOREPLACE) != 0) {
    // These two errors can mean that the no-replace rename is not supported; others, such as
    // EEXIST, are final.
    if (errno != EINVAL && errno != ENOSYS) return lastError();
    // Folders without the no-replace rename: a hard link fails when the name is taken.
    if (::link(from.c_str(), to.c_str()) != 0) return lastError();
    ::unlink(from.c_str());
  }
  syncFolder(to.parent_path().empty() ? fs::path(".") : to.parent_path());
  return {};
}

std::error_code writeFileAtomically(const fs::path& path, std::span<const uint8_t> bytes) {
  return writeFileAtomically(path, std::string_view(reinterpret_cast<const char*>(bytes.data()), bytes.size()));
}

}  // namespace tavelin::base
