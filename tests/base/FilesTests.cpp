// Whole-file reads and atomic replacement: readers never see a part, failures leave the old file.
#include <atomic>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include "platform/base/Files.h"
#include "tests/support/FileSizeLimit.h"

namespace fs = std::filesystem;
using namespace tavelin::base;

namespace {

// The process id keeps simultaneous runs apart, and remove_all clears what an earlier process with
// the same id left. Tests that list the folder rely on it starting empty.
fs::path freshFolder(const std::string& name) {
  const fs::path p = fs::path(TAVELIN_TEST_OUTPUT) / "base" / (name + "-" + std::to_string(::getpid()));
  fs::remove_all(p);
  fs::create_directories(p);
  return p;
}

// Directory iteration has no fixed order, so the names are sorted to compare with literal lists.
// Hidden files are included, so a leftover temporary with a leading dot shows too.
std::vector<std::string> entriesOf(const fs::path& folder) {
  std::vector<std::string> names;
  for (const auto& e : fs::directory_iterator(folder)) names.push_back(e.path().filename().string());
  std::sort(names.begin(), names.end());
  return names;
}

// A failed read becomes a marker text, so a missing file can't pass for an empty one.
std::string contents(const fs::path& p) {
  std::error_code ec;
  return readFile(p, ec).value_or("<unreadable>");
}

}  // namespace

TEST(Files, WritesAndReplacesWholeFiles) {
  const fs::path dir = freshFolder("files-write");
  const fs::path target = dir / "looks.json";
  // The call returns an error code, which converts to true on failure; EXPECT_FALSE therefore
  // means the write succeeded.
  EXPECT_FALSE(writeFileAtomically(target, std::string_view("[]")));
  EXPECT_EQ(contents(target), "[]");
  // The zero bytes in the middle would expose any handling that stops at a terminator: all seven
  // bytes must come back.
  const std::vector<uint8_t> png = {0x89, 'P', 'N', 'G', 0, 0, 0xFF};
  EXPECT_FALSE(writeFileAtomically(target, std::span<const uint8_t>(png)));
  EXPECT_EQ(contents(target), std::string(png.begin(), png.end()));
  // Empty input is still a replacement: the file must end with no bytes, not keep the previous
  // seven.
  EXPECT_FALSE(writeFileAtomically(target, std::string_view()));
  EXPECT_EQ(contents(target), "");
  struct stat st {};
  ASSERT_EQ(::stat(target.c_str(), &st), 0);
  // A replacement file brings its own permissions, so one created private to its owner, as mkstemp
  // does, would fail here.
  EXPECT_EQ(st.st_mode & 0777, 0644u);
  EXPECT_EQ(entriesOf(dir), std::vector<std::string>{"looks.json"});  // no temporary left
}

TEST(Files, FailuresKeepTheOldFileAndLeaveNoTemporary) {
  const fs::path dir = freshFolder("files-fail");
  const fs::path target = dir / "keep.cube";
  ASSERT_FALSE(writeFileAtomically(target, std::string_view("old")));

  const std::string large(64 * 1024, 'x');
  std::error_code tooLarge;
  {
    // The 64 KiB text is sixteen times this limit, so the write fails partway. The block ends the
    // limit's lifetime before the checks run.
    const tavelin::test::ScopedFileSizeLimit limit(4096);
    tooLarge = writeFileAtomically(target, large);
  }
  EXPECT_EQ(tooLarge, std::errc::file_too_large);
  EXPECT_EQ(contents(target), "old");

  // A folder in the way cannot be replaced by a file; a missing folder cannot take one.
  fs::create_directory(dir / "folder");
  EXPECT_TRUE(writeFileAtomically(dir / "folder", std::string_view("x")));
  EXPECT_TRUE(fs::is_directory(dir / "folder"));
  EXPECT_EQ(writeFileAtomically(dir / "missing" / "x", std::string_view("x")), std::errc::no_such_file_or_directory);
  // Lists what all three failed writes left behind: only the old file and the folder made above.
  EXPECT_EQ(entriesOf(dir), (std::vector<std::string>{"folder", "keep.cube"}));
}

TEST(Files, ReadersSeeTheOldFileOrTheNewNeverAPart) {
  const fs::path target = freshFolder("files-race") / "busy";
  // The texts differ in both letter and length, so a truncated file or a mix of the two equals
  // neither.
  const std::string a(300'000, 'a'), b(200'000, 'b');
  ASSERT_FALSE(writeFileAtomically(target, a));
  std::atomic<bool> stop{false};
  std::atomic<int> torn{0}, reads{0};
  std::thread reader([&] {
    while (!stop) {
      std::error_code ec;
      if (auto text = readFile(target, ec)) {
        ++reads;
        if (*text != a && *text != b) ++torn;
      }
    }
  });
  // The file starts as `a` and the first pass writes `b`, so each of the forty writes changes the
  // contents under the reader.
  for (int i = 0; i < 40; ++i) ASSERT_FALSE(writeFileAtomically(target, i % 2 ? a : b));
  stop = true;
  reader.join();
  // Failed reads aren't counted, so without this check a reader that never succeeded would pass
  // with zero torn reads.
  EXPECT_GT(reads, 0);
  EXPECT_EQ(torn, 0);
}

TEST(Files, ReadReportsErrorsAndTheIdentityOfWhatItRead) {
  const fs::path dir = freshFolder("files-read");
  std::error_code ec;
  EXPECT_FALSE(readFile(dir / "missing", ec));
  EXPECT_EQ(ec, std::errc::no_such_file_or_directory);
  EXPECT_FALSE(fileIdentity(dir / "missing"));

  const fs::path p = dir / "a";
  ASSERT_FALSE(writeFileAtomically(p, std::string_view("one")));
  FileIdentity first;
  EXPECT_EQ(readFile(p, ec, &first), "one");
  // `ec` still held the error from the missing file, so a successful read has to clear it.
  EXPECT_FALSE(ec);
  EXPECT_EQ(fileIdentity(p), first);
  EXPECT_EQ(first.size, 3u);
  // A replacement is another file, even at the same size.
  ASSERT_FALSE(writeFileAtomically(p, std::string_view("two")));
  // Both texts are three bytes long, so the identity has to differ in something other than size.
  EXPECT_NE(fileIdentity(p), first);
}
