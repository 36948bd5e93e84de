// Tests of the LUT library: `.cube` parsing, names, the user folder, the cache, save and import.
#include <gtest/gtest.h>

#include <atomic>
#include <fstream>
#include <map>
#include <set>
#include <sstream>
#include <thread>

#include <opencv2/imgcodecs.hpp>
#include <opencv2/imgproc.hpp>

#include "model/LUTLibrary.h"
#include "model/ZipReader.h"
#include "platform/gfx/Context.h"
#include "tests/model/LUT3DReference.h"
#include "tests/model/ZipTestSupport.h"
#include "tests/support/FileSizeLimit.h"
#include "tests/support/Fixture.h"

namespace tavelin {
namespace {

namespace fs = std::filesystem;

// The user folder is fixed on first use: point it into the test output before anything asks.
const fs::path kDataHome = [] {
  // This runs during static initialisation, before main starts a test, so the variable is set in
  // time. The process id gives each test process a home of its own; two running at once would
  // otherwise empty each other's folder in SetUp.
  fs::path home = fs::path(TAVELIN_TEST_OUTPUT) / ("lut-home-" + std::to_string(::getpid()));
  ::setenv("XDG_DATA_HOME", home.c_str(), 1);
  return home;
}();

// A valid cube of edge n whose entry i is (i/10, (i+1)/10, (i+2)/10) scaled by `scale`.
std::string cubeText(int n, float scale = 1) {
  // Each row differs from the next, so a test can tell an entry by its red value. With n = 2 and
  // scale 2, entry 1 is (0.2, 0.4, 0.6). Larger cubes run past 1: the last red of cubeText(5) is
  // 12.4, which the parser has to accept.
  std::string s = "LUT_3D_SIZE " + std::to_string(n) + "\n";
  for (int i = 0; i < n * n * n; ++i) {
    std::ostringstream row;
    row << (i / 10.0f) * scale << " " << ((i + 1) / 10.0f) * scale << " " << ((i + 2) / 10.0f) * scale << "\n";
    s += row.str();
  }
  return s;
}

// The line end follows every row, the last one included. Callers choose the count against n cubed,
// so 8 rows fill a cube of size 2, while 7 or 9 make it invalid.
std::string rows(int count, std::string_view row = "0.1 0.2 0.3", std::string_view end = "\n") {
  std::string s;
  for (int i = 0; i < count; ++i) s += std::string(row) + std::string(end);
  return s;
}

// Binary mode keeps CR LF and other bytes as they are on disk, which the byte-for-byte comparisons
// need. A file that cannot be opened gives an empty string, not an error.
std::string readText(const fs::path& p) {
  std::ifstream f(p, std::ios::binary);
  std::stringstream ss;
  ss << f.rdbuf();
  return ss.str();
}

TEST(LUTParse, Cases) {
  struct Case {
    const char* label;
    std::string text;
    // The edge length the parser must report, not the number of rows.
    int64_t size;                      // 0: invalid
    // Red, green, blue and the added fourth value of entry 0, after any domain scaling. Left
    // empty, the comparison loop below runs zero times.
    std::vector<float> firstEntry{};   // checked when given
  };
  const std::string eight = rows(8);
  // Some numbers behind the cases: 3000000 cubed is 2.7e19, beyond int64_t. With four rows before
  // and four after the second size line, the 8 rows fit the last size, 2. A domain of 0 to 2 turns
  // 1 into (1 - 0) / (2 - 0) = 0.5. A channel whose minimum equals its maximum has no range to
  // divide by, so its 0.7 stays. "2 x 2 2" still leaves three numbers once x is dropped, whereas
  // "0.5 0.5" is one short and changes nothing. 1e39 is finite as text but exceeds the largest
  // float, about 3.4e38.
  const std::vector<Case> cases = {
      {"size 2, eight rows", "LUT_3D_SIZE 2\n" + eight, 2, {0.1f, 0.2f, 0.3f, 1.0f}},
      {"1D anywhere", "LUT_3D_SIZE 2\n" + eight + "LUT_1D_SIZE 2\n", 0},
      {"size 1", "LUT_3D_SIZE 1\n0 0 0\n", 0},
      {"size without value", "LUT_3D_SIZE\n" + eight, 0},
      {"size is a word", "LUT_3D_SIZE big\n" + eight, 0},
      {"size with a point", "LUT_3D_SIZE 2.0\n" + eight, 0},
      {"size overflows the count", "LUT_3D_SIZE 3000000\n" + eight, 0},
      {"huge declared size, no rows", "LUT_3D_SIZE 1000000\n", 0},
      {"negative size", "LUT_3D_SIZE -2\n" + eight, 0},
      {"plus sign", "LUT_3D_SIZE +2\n" + eight, 2},
      {"seven rows", "LUT_3D_SIZE 2\n" + rows(7), 0},
      {"nine rows", "LUT_3D_SIZE 2\n" + rows(9), 0},
      {"short and wordy rows ignored", "LUT_3D_SIZE 2\n0.5 0.5\n1 2 x\nLUT_3D_FOO 1 2 3\n" + eight, 2,
       {0.1f, 0.2f, 0.3f, 1.0f}},
      {"extra tokens ignored", "LUT_3D_SIZE 2\n" + rows(8, "0.1 0.2 0.3 9 junk"), 2},
      {"later size replaces, rows stay", "LUT_3D_SIZE 3\n" + rows(4) + "LUT_3D_SIZE 2\n" + rows(4), 2},
      {"no size at all", eight, 0},
      {"comments, titles, blanks, tabs, CR LF",
       "# comment\r\nTITLE \"x\"\r\n\r\n  \t\r\n\tLUT_3D_SIZE\t2 \r\n" + rows(8, " 0.1\t0.2  0.3\t", "\r\n"), 2,
       {0.1f, 0.2f, 0.3f, 1.0f}},
      {"title is case-sensitive", "title x\nLUT_3D_SIZE 2\n" + eight, 2},
      {"every newline kind",
       "LUT_3D_SIZE 2\v0.1 0.2 0.3\f0.1 0.2 0.3\r0.1 0.2 0.3\r\n0.1 0.2 0.3\xC2\x85"
       "0.1 0.2 0.3\xE2\x80\xA8" "0.1 0.2 0.3\xE2\x80\xA9" "0.1 0.2 0.3\n0.1 0.2 0.3",
       2, {0.1f, 0.2f, 0.3f, 1.0f}},
      {"non-breaking spaces trimmed", "\xC2\xA0LUT_3D_SIZE 2\xE3\x80\x80\n" + eight, 2},
      {"domain 0..2 halves", "DOMAIN_MIN 0 0 0\nDOMAIN_MAX 2 2 2\nLUT_3D_SIZE 2\n" + rows(8, "1 1 1"), 2,
       {0.5f, 0.5f, 0.5f, 1.0f}},
      {"flat channel stays", "DOMAIN_MAX 1 0 1\nLUT_3D_SIZE 2\n" + rows(8, "0.5 0.7 0.5"), 2,
       {0.5f, 0.7f, 0.5f, 1.0f}},
      {"two-number domain leaves rows", "DOMAIN_MIN 0.5 0.5\nLUT_3D_SIZE 2\n" + rows(8, "1 1 1"), 2,
       {1, 1, 1, 1}},
      {"bad domain tokens dropped", "DOMAIN_MAX 2 x 2 2\nLUT_3D_SIZE 2\n" + rows(8, "1 1 1"), 2,
       {0.5f, 0.5f, 0.5f, 1.0f}},
      {"domain applies from its line on",
       "LUT_3D_SIZE 2\n1 1 1\nDOMAIN_MAX 2 2 2\n" + rows(7, "1 1 1"), 2, {1, 1, 1, 1}},
      {"float forms", "LUT_3D_SIZE 2\n+1e0 -0.5 .25\n" + rows(7), 2, {1, -0.5f, 0.25f, 1}},
      {"hexadecimal floats", "LUT_3D_SIZE 2\n0x1p-1 0x0.8p0 -0X1P-2\n" + rows(7), 2, {0.5f, 0.5f, -0.25f, 1}},
      {"nan in a row", "LUT_3D_SIZE 2\n" + rows(7) + "0 nan 0\n", 0},
      {"infinity in a row", "LUT_3D_SIZE 2\ninf 0 0\n" + rows(7), 0},
      {"negative infinity", "LUT_3D_SIZE 2\n" + rows(7, "0 0 -Infinity"), 0},
      {"beyond the float range", "LUT_3D_SIZE 2\n1e39 0 0\n" + rows(7), 0},
      {"non-finite after the domain", "DOMAIN_MIN -inf 0 0\nDOMAIN_MAX inf 1 1\nLUT_3D_SIZE 2\n" + eight, 0},
      {"nan beyond the first three tokens is ignored", "LUT_3D_SIZE 2\n" + rows(8, "0.1 0.2 0.3 nan"), 2},
      {"empty", "", 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    const auto table = LUTLibrary::parse(c.text);
    if (c.size == 0) {
      // A refused text has no table, so the checks below must not dereference it.
      EXPECT_FALSE(table);
      continue;
    }
    ASSERT_TRUE(table);
    EXPECT_EQ(table->size, c.size);
    // Four floats are stored per entry, so size 2 gives 2 * 2 * 2 * 4 = 32. This is an ASSERT
    // because the loops below index by that layout.
    ASSERT_EQ(table->data->size(), static_cast<size_t>(c.size * c.size * c.size * 4));
    // The text has three numbers per row; the fourth float of each entry is filled in by the
    // parser and must be 1.
    for (size_t i = 3; i < table->data->size(); i += 4) ASSERT_EQ((*table->data)[i], 1.0f);
    for (size_t i = 0; i < c.firstEntry.size(); ++i) EXPECT_FLOAT_EQ((*table->data)[i], c.firstEntry[i]) << i;
  }
}

TEST(LUTParse, KeepsRowOrder) {
  const auto table = LUTLibrary::parse(cubeText(3));
  ASSERT_TRUE(table);
  ASSERT_EQ(table->data->size(), 27u * 4);
  // Index i * 4 is the red of entry i. If the axes were swapped, entry 1 would hold entry 9's red,
  // 0.9, instead of 0.1.
  for (int i = 0; i < 27; ++i) EXPECT_FLOAT_EQ((*table->data)[i * 4], i / 10.0f);
}

// Every test starts with an empty user folder but works on the one shared library object, so
// anything cached by an earlier test must not outlive its file. Files a test writes beside the
// folder are not cleared here and need their own clean-up.
class LUTLibraryTest : public ::testing::Test {
 protected:
  void SetUp() override {
    folder = LUTLibrary::userFolder();
    // Never touch a real user's LUTs.
    ASSERT_EQ(folder, kDataHome / "Tavelin" / "LUTs");
    // The ASSERT above returns from SetUp when the folder is not the test's own, so the removal
    // below is never reached for another folder.
    std::error_code ec;
    for (const auto& e : fs::directory_iterator(folder)) fs::remove_all(e.path(), ec);
  }
  // Lists every entry, not just LUTs, so comparing the whole set also reveals temporary or partial
  // files left behind by a save.
  std::set<std::string> filesInFolder() const {
    std::set<std::string> names;
    for (const auto& e : fs::directory_iterator(folder)) names.insert(e.path().filename().string());
    return names;
  }
  LUTLibrary& lib = LUTLibrary::shared();
  fs::path folder;
};

TEST_F(LUTLibraryTest, BuiltInLUTsAreRealCubes) {
  const std::vector<std::string> expected = {"moonrise", "noir", "teal-orange", "velva-pastel"};
  EXPECT_EQ(LUTLibrary::builtInNames(), expected);
  for (const auto& name : expected) {
    SCOPED_TRACE(name);
    const auto table = lib.load(name);
    ASSERT_TRUE(table);
    EXPECT_EQ(table->size, 33);
    // A grade, not an identity: some entry moves visibly.
    const int n = 33;
    double moved = 0;
    for (int i = 0; i < n * n * n; ++i) {
      // Red runs fastest, then green, then blue: entry 34 is 1 + 1 * 33, so its identity colour is
      // (1/32, 1/32, 0).
      const float identity[3] = {float(i % n) / (n - 1), float(i / n % n) / (n - 1), float(i / (n * n)) / (n - 1)};
      for (int k = 0; k < 3; ++k) moved = std::max(moved, double(std::abs((*table->data)[i * 4 + k] - identity[k])));
    }
    // 0.05 is roughly 13 of 255 levels, well above what rounding in the cube's text could cause.
    EXPECT_GT(moved, 0.05);
  }
  // noir is black and white: every entry close to grey.
  const auto noir = lib.load("noir");
  // The loop above has already asserted that noir loads, so the table can be dereferenced here.
  // Red and blue are each compared with green, which bounds their own difference to 0.04.
  for (size_t i = 0; i < noir->data->size(); i += 4) {
    ASSERT_NEAR((*noir->data)[i], (*noir->data)[i + 1], 0.02f);
    ASSERT_NEAR((*noir->data)[i + 2], (*noir->data)[i + 1], 0.02f);
  }
}

TEST_F(LUTLibraryTest, NameListsAndLookup) {
  testing::writeFile(folder / "b.cube", cubeText(2));
  testing::writeFile(folder / "A.CUBE", cubeText(2));
  testing::writeFile(folder / "noir.cube", cubeText(2));  // shadows the built-in
  testing::writeFile(folder / "notes.txt", "x");
  // The extension is cut off whatever its case, the file's own capitals are kept, and notes.txt is
  // left out.
  EXPECT_EQ(LUTLibrary::userNames(), (std::vector<std::string>{"A", "b", "noir"}));
  // Built-in names come first, then the user's. The shadowing noir is listed once, in the
  // built-in's place, so there are six names and not seven.
  EXPECT_EQ(LUTLibrary::allNames(),
            (std::vector<std::string>{"moonrise", "noir", "teal-orange", "velva-pastel", "A", "b"}));
  EXPECT_EQ(LUTLibrary::url("noir"), folder / "noir.cube");
  EXPECT_EQ(LUTLibrary::url("moonrise")->filename(), "moonrise.cube");
  EXPECT_NE(LUTLibrary::url("moonrise")->parent_path(), folder);
  EXPECT_FALSE(LUTLibrary::url("missing"));
  EXPECT_TRUE(LUTLibrary::userExists("b"));
  EXPECT_FALSE(LUTLibrary::userExists("moonrise"));
  // The size tells which file was read: the user's copy has 2, the built-in 33.
  EXPECT_EQ(lib.load("noir")->size, 2);
}

TEST_F(LUTLibraryTest, OutsideNamesNeverLeaveTheFolder) {
  // A real, valid cube, so a refusal below comes from the name and not from a missing or broken
  // file.
  const fs::path outside = folder.parent_path() / "outside.cube";
  testing::writeFile(outside, cubeText(2));
  // Joining a path with an absolute one discards the left side, so simply appending this name to
  // the folder would lead straight to the outside file.
  const std::string absolute = (outside.parent_path() / "outside").string();
  // The explicit length 9 keeps the NUL and the x in the string. A call taking a C string would
  // stop at the NUL and see just "outside".
  for (const std::string& name : std::vector<std::string>{"../outside", absolute, std::string("outside\0x", 9)}) {
    SCOPED_TRACE(name);
    EXPECT_FALSE(LUTLibrary::userExists(name));
    EXPECT_FALSE(LUTLibrary::url(name));
    EXPECT_FALSE(lib.load(name));
    // Deletion reports nothing here; the check at the end of the loop body shows that the outside
    // file survived it.
    lib.deleteLUT(name);
    EXPECT_FALSE(lib.rename(name, "stolen"));
    EXPECT_TRUE(fs::exists(outside));
  }
  // Requested names are sanitised into the folder; a NUL cannot be.
  EXPECT_EQ(lib.save(cubeText(2), "../../evil"), "..-..-evil");
  EXPECT_TRUE(fs::exists(folder / "..-..-evil.cube"));
  // The length 10 carries the NUL and the path after it into the name. Renaming refuses by
  // returning nothing, while save, below, throws.
  EXPECT_FALSE(lib.rename("..-..-evil", std::string("a\0/../../b", 10)));
  try {
    lib.save(cubeText(2), std::string("ev\0il", 5));
    // Reached only when save did not throw, so a silently accepted name fails the test.
    ADD_FAILURE();
  } catch (const std::system_error& e) {
    EXPECT_EQ(e.code(), FileReadError::invalidName);
  }
  EXPECT_EQ(filesInFolder(), (std::set<std::string>{"..-..-evil.cube"}));
  // An archive member's path is reduced to its last component.
  const fs::path zip = testing::freshFolder("lut-evil") / "evil.zip";
  testing::writeFile(zip, testing::makeZip({{.name = "../../../escape.cube", .data = testing::bytesOf(cubeText(2))}}));
  EXPECT_EQ(lib.importFiles({zip}).names, std::vector<std::string>{"escape"});
  EXPECT_TRUE(fs::exists(folder / "escape.cube"));
  // The file lies next to the user folder, where SetUp does not clear, so it has to be removed by
  // hand.
  fs::remove(outside);
}

TEST_F(LUTLibraryTest, SaveSanitisesAndReplaces) {
  // Names are trimmed, lower-cased, and have underscores turned into spaces and slashes and colons
  // into hyphens. A name with nothing left becomes "lut". A built-in's name gets a number, but a
  // user LUT's name is reused: "NOIR" yields "noir 2" again, replacing the file saved just before,
  // and not "noir 3".
  const std::vector<std::pair<std::string, std::string>> names = {
      {"Warm_Tone/2:X", "warm tone-2-x"}, {" \t\n", "lut"}, {"ÉCLAIR_Ñ", "éclair ñ"},
      {"\xE2\x80\xA8name\xC2\xA0", "name"}, {"noir", "noir 2"}, {"NOIR", "noir 2"}};
  for (const auto& [requested, stored] : names) EXPECT_EQ(lib.save(cubeText(2), requested), stored) << requested;
  // The fallback "lut" belongs to save; the sanitiser itself reports a blank name as empty.
  EXPECT_EQ(LUTLibrary::sanitizedName(" \t"), "");
  lib.save(cubeText(2, 2), "twice");
  // Index 4 is the red of entry 1, which is 0.1 times the scale: 0.2 here, and 0.3 after the
  // second save. A stale cached table would still show 0.2.
  EXPECT_FLOAT_EQ((*lib.load("twice")->data)[4], 0.2f);
  lib.save(cubeText(2, 3), "twice");
  EXPECT_FLOAT_EQ((*lib.load("twice")->data)[4], 0.3f);
  try {
    // One row where size 2 needs eight. The text must be refused before the stored file is
    // touched, which the comparison at the end confirms.
    lib.save("LUT_3D_SIZE 2\n0 0 0\n", "twice");
    ADD_FAILURE();
  } catch (const std::system_error& e) {
    EXPECT_EQ(e.code(), FileReadError::corruptFile);
  }
  EXPECT_EQ(readText(folder / "twice.cube"), cubeText(2, 3));
}

TEST_F(LUTLibraryTest, FailedWriteKeepsTheStoredLUT) {
  const std::string before = cubeText(2);
  lib.save(before, "keep");
  ASSERT_TRUE(lib.load("keep"));
  // Writing past a file-size limit fails even for root.
  const std::string larger = cubeText(9);
  // The limit below only bites if the new text is longer than it.
  ASSERT_GT(larger.size(), 4096u);
  // Starts as "no error", so a save that wrongly succeeds also fails the comparison below.
  std::error_code code;
  try {
    // Declared inside the try block so that its scope ends before the checks below and before
    // later tests write their files.
    const test::ScopedFileSizeLimit limit(4096);
    lib.save(larger, "keep");
  } catch (const std::system_error& e) {
    code = e.code();
  }
  EXPECT_EQ(code, std::errc::file_too_large);
  EXPECT_EQ(readText(folder / "keep.cube"), before);
  // Neither a partial cube nor a temporary file may remain after the failed write.
  EXPECT_EQ(filesInFolder(), std::set<std::string>{"keep.cube"});
  EXPECT_EQ(lib.load("keep")->size, 2);
}

TEST_F(LUTLibraryTest, CacheFollowsTheFile) {
  lib.save(cubeText(2), "live");
  EXPECT_EQ(lib.load("live")->size, 2);
  // Replaced behind the library's back, in place and by rename.
  testing::writeFile(folder / "live.cube", cubeText(3));
  EXPECT_EQ(lib.load("live")->size, 3);
  testing::writeFile(folder / "other.tmp", cubeText(4));
  fs::rename(folder / "other.tmp", folder / "live.cube");
  EXPECT_EQ(lib.load("live")->size, 4);
  // A user file that appears over a cached built-in wins.
  EXPECT_EQ(lib.load("moonrise")->size, 33);
  testing::writeFile(folder / "moonrise.cube", cubeText(2));
  EXPECT_EQ(lib.load("moonrise")->size, 2);
  fs::remove(folder / "moonrise.cube");
  EXPECT_EQ(lib.load("moonrise")->size, 33);
  // A file that turns invalid is not served from the cache.
  testing::writeFile(folder / "live.cube", "LUT_3D_SIZE 2\n");
  EXPECT_FALSE(lib.load("live"));
  fs::remove(folder / "live.cube");
  EXPECT_FALSE(lib.load("live"));
}

TEST_F(LUTLibraryTest, RenameRules) {
  lib.save(cubeText(2), "old");
  lib.save(cubeText(3), "taken");
  EXPECT_EQ(lib.load("old")->size, 2);
  // In turn: a built-in's name, another user LUT's name, the same in capitals, the LUT's own name,
  // and two names that are blank once trimmed. After every refusal "old" must still be there,
  // since the successful rename below starts from it.
  for (const char* refused : {"noir", "taken", "TAKEN", "old", " ", ""}) EXPECT_FALSE(lib.rename("old", refused)) << refused;
  EXPECT_FALSE(lib.rename("moonrise", "mine"));
  EXPECT_FALSE(lib.rename("missing", "mine"));
  EXPECT_EQ(lib.rename("old", "New_Name"), "new name");
  EXPECT_FALSE(LUTLibrary::userExists("old"));
  // "old" was loaded before the rename, so this also shows that its cached table is no longer
  // handed out.
  EXPECT_FALSE(lib.load("old"));
  EXPECT_EQ(lib.load("new name")->size, 2);
  EXPECT_EQ(filesInFolder(), (std::set<std::string>{"new name.cube", "taken.cube"}));
}

TEST_F(LUTLibraryTest, DeleteOnlyUserLUTs) {
  testing::writeFile(folder / "noir.cube", cubeText(2));
  lib.save(cubeText(2), "mine");
  EXPECT_EQ(lib.load("noir")->size, 2);
  lib.deleteLUT("noir");  // the user copy goes, the built-in shows again
  EXPECT_EQ(lib.load("noir")->size, 33);
  // With no user copy left, deleting a built-in's name has no effect.
  lib.deleteLUT("noir");
  EXPECT_EQ(lib.load("noir")->size, 33);
  lib.deleteLUT("mine");
  EXPECT_FALSE(lib.load("mine"));
  EXPECT_TRUE(filesInFolder().empty());
}

// Renderers load while the main thread saves and deletes: every load sees a whole table or none.
TEST_F(LUTLibraryTest, LoadsWhileSaving) {
  lib.save(cubeText(2), "busy");
  std::atomic<bool> stop{false};
  // Four threads may count at once, hence the atomic.
  std::atomic<int> bad{0};
  std::vector<std::thread> readers;
  for (int t = 0; t < 4; ++t) {
    readers.emplace_back([&] {
      while (!stop) {
        // A load may come back empty, since the main thread deletes the LUT now and then; only a
        // table at odds with its own size counts as bad.
        if (auto table = lib.load("busy")) {
          if (table->data->size() != size_t(table->size * table->size * table->size * 4)) ++bad;
        }
      }
    });
  }
  for (int i = 0; i < 60; ++i) {
    // Sizes cycle through 2, 3 and 4, so a table mixing two saves shows up: size 3 needs 108
    // floats, but the data of size 2 has 32. Every tenth round also deletes, the last one
    // included.
    lib.save(cubeText(2 + i % 3), "busy");
    if (i % 10 == 9) lib.deleteLUT("busy");
  }
  // Size 5 does not occur in the loop, so the final check cannot be met by a leftover table.
  lib.save(cubeText(5), "busy");
  stop = true;
  // Joining comes before reading the result, and the threads refer to locals of this test, which
  // must outlive them.
  for (auto& r : readers) r.join();
  EXPECT_EQ(bad, 0);
  EXPECT_EQ(lib.load("busy")->size, 5);
}

// Archives from the real tools, each holding a folder, a resource fork entry, a non-LUT file and
// one invalid LUT.
TEST_F(LUTLibraryTest, ImportsArchivesOfZipAnd7z) {
  const fs::path dir = testing::freshFolder("lut-archives");
  const fs::path src = dir / "src";
  testing::writeFile(src / "pack/a.cube", cubeText(2));
  testing::writeFile(src / "pack/sub/B_Warm.CUBE", cubeText(3));
  testing::writeFile(src / "pack/._hidden.cube", "\x00\x05\x16\x07 resource fork");
  testing::writeFile(src / "__MACOSX/pack/._a.cube", "\x00\x05\x16\x07 resource fork");
  testing::writeFile(src / "pack/bad.cube", "LUT_3D_SIZE 2\n1 2 3\n");
  testing::writeFile(src / "readme.txt", "read me");
  // The commands run inside src and write one level up, so an archive never packs itself. Both
  // tools must be installed for the test to pass.
  const std::vector<std::pair<std::string, std::string>> tools = {
      {"zip-deflate.zip", "zip -r -9 ../zip-deflate.zip pack __MACOSX readme.txt"},
      {"zip-store.zip", "zip -r -0 ../zip-store.zip pack __MACOSX readme.txt"},
      {"7z-deflate.zip", "7z a -tzip -mm=Deflate ../7z-deflate.zip pack __MACOSX readme.txt"},
      {"7z-store.zip", "7z a -tzip -mx=0 ../7z-store.zip pack __MACOSX readme.txt"},
  };
  for (const auto& [file, command] : tools) {
    SCOPED_TRACE(file);
    // Empties the user folder again, so every archive is judged by its own import alone.
    SetUp();
    ASSERT_TRUE(testing::runIn(src, command));
    const auto result = lib.importFiles({dir / file});
    // The order of members is up to the tool that packed them, so the names are sorted before
    // comparing.
    std::vector<std::string> sorted = result.names;
    std::sort(sorted.begin(), sorted.end());
    EXPECT_EQ(sorted, (std::vector<std::string>{"a", "b warm"}));
    // Just bad.cube counts. The resource forks and the readme are passed over without being a
    // failure.
    EXPECT_EQ(result.failures, 1);
    EXPECT_EQ(filesInFolder(), (std::set<std::string>{"a.cube", "b warm.cube"}));
    EXPECT_EQ(lib.load("b warm")->size, 3);
  }
}

TEST_F(LUTLibraryTest, ImportsFilesAndCountsFailures) {
  const fs::path dir = testing::freshFolder("lut-files");
  testing::writeFile(dir / "Plain.cube", cubeText(2));
  testing::writeFile(dir / "latin.cube", "TITLE \"caf\xE9\"\n" + cubeText(2));  // ISO Latin-1
  testing::writeFile(dir / "bom.cube", "\xEF\xBB\xBF" + cubeText(2));
  testing::writeFile(dir / "noir.cube", cubeText(2));
  testing::writeFile(dir / "bad.cube", "not a lut");
  testing::writeFile(dir / "notzip.zip", "no end record here");
  testing::writeFile(dir / "empty.zip", testing::makeZip({{.name = "readme.txt", .data = testing::bytesOf("x")}}));
  const auto result = lib.importFiles({dir / "Plain.cube", dir / "latin.cube", dir / "bom.cube", dir / "missing.cube",
                                       dir / "noir.cube", dir / "bad.cube", dir / "notzip.zip", dir / "empty.zip"});
  // Names follow the order of the request, and the built-in's name gets a number as in save.
  EXPECT_EQ(result.names, (std::vector<std::string>{"plain", "latin", "bom", "noir 2"}));
  // The missing file, the bad cube and the file that is no archive. empty.zip is readable and
  // merely holds no LUT, so it adds neither a name nor a failure.
  EXPECT_EQ(result.failures, 3);
  // The twelve bytes are ten of ASCII plus the two-byte UTF-8 form of é: the single Latin-1 byte
  // E9 is stored as C3 A9.
  EXPECT_EQ(readText(folder / "latin.cube").substr(0, 12), "TITLE \"caf\xC3\xA9");
}

TEST_F(LUTLibraryTest, ImportRefusesBombsAndCountsThem) {
  const fs::path zip = testing::freshFolder("lut-bomb") / "bomb.zip";
  const auto payload = testing::deflateZeros(uint64_t{8} << 20);
  // The payload inflates to 8 MiB of zeros. huge.cube declares 3.75 GiB, liar.cube declares just
  // 100 bytes, and flipped.cube has sound data under a wrong checksum. The good member comes last,
  // so the import must carry on after each refusal.
  testing::writeFile(zip, testing::makeZip({
      {.name = "huge.cube", .payload = payload, .uncompressedSize = 0xF0000000u, .crc = 0},
      {.name = "liar.cube", .payload = payload, .uncompressedSize = 100, .crc = 0},
      {.name = "flipped.cube", .data = testing::bytesOf(cubeText(2)), .crc = 7},
      {.name = "huge.txt", .payload = payload, .uncompressedSize = 0xF0000000u, .crc = 0},  // not a LUT
      {.name = "ok.cube", .data = testing::bytesOf(cubeText(2))},
  }));
  const auto result = lib.importFiles({zip});
  EXPECT_EQ(result.names, std::vector<std::string>{"ok"});
  // The three bad cubes; huge.txt is skipped by its name and not counted.
  EXPECT_EQ(result.failures, 3);
}

// Files of one name in one import are LUTs of their own; importing the same files again replaces.
TEST_F(LUTLibraryTest, SameNameInOneImportGetsANameOfItsOwn) {
  const fs::path dir = testing::freshFolder("lut-same");
  testing::writeFile(dir / "pack.zip", testing::makeZip({
      {.name = "warm/a.cube", .data = testing::bytesOf(cubeText(2))},
      {.name = "cool/A.cube", .data = testing::bytesOf(cubeText(3))},
      {.name = "bad/a.cube", .data = testing::bytesOf("LUT_3D_SIZE 2\n")},
      {.name = "y.cube", .data = testing::bytesOf(cubeText(2))},
      {.name = "noir.cube", .data = testing::bytesOf(cubeText(2))},
      {.name = "more/noir.cube", .data = testing::bytesOf(cubeText(3))},
  }));
  testing::writeFile(dir / "again/y.cube", cubeText(4));
  // Case does not tell names apart, so A.cube becomes "a 2". bad/a.cube is refused and uses up no
  // number. The count spans the whole call, which is why the y.cube outside the archive becomes "y
  // 2".
  const std::vector<std::string> expected = {"a", "a 2", "y", "noir 2", "noir 3", "y 2"};
  // The second round must produce the same names: a file from an earlier import is replaced, and
  // only names given out in the current call are avoided.
  for (int round = 0; round < 2; ++round) {
    SCOPED_TRACE(round);
    const auto result = lib.importFiles({dir / "pack.zip", dir / "again/y.cube"});
    EXPECT_EQ(result.names, expected);
    EXPECT_EQ(result.failures, 1);
    EXPECT_EQ(lib.load("a")->size, 2);
    EXPECT_EQ(lib.load("a 2")->size, 3);
    EXPECT_EQ(lib.load("y")->size, 2);
    EXPECT_EQ(lib.load("y 2")->size, 4);
    EXPECT_EQ(lib.load("noir 3")->size, 3);
    // Still six files after the second round, not twelve.
    EXPECT_EQ(filesInFolder().size(), expected.size());
  }
}

// What a user copies into the folder by hand is listed when it loads and only then.
TEST_F(LUTLibraryTest, HandCopiedFilesAreListedWhenTheyLoad) {
  testing::writeFile(folder / "Hand.CUBE", cubeText(2));
  testing::writeFile(folder / "Mixed.Cube", cubeText(3));
  testing::writeFile(folder / "twice.CUBE", cubeText(2));
  testing::writeFile(folder / "twice.cube", cubeText(3));
  testing::writeFile(folder / "broken.cube", "LUT_3D_SIZE 2\n0 0 0\n");
  testing::writeFile(folder / "nan.cube", "LUT_3D_SIZE 2\n" + rows(7) + "nan 0 0\n");
  testing::writeFile(folder / "latin.cube", "TITLE \"caf\xE9\"\n" + cubeText(2));  // not UTF-8
  testing::writeFile(folder / "caf\xE9.cube", cubeText(2));                        // a name JSON cannot hold
  fs::create_directory(folder / "folder.cube");
  // Left out are the short cube, the one with a nan, the one whose text is not UTF-8, the one
  // whose name is not, and the directory. The two spellings of twice share one entry.
  EXPECT_EQ(LUTLibrary::userNames(), (std::vector<std::string>{"Hand", "Mixed", "twice"}));
  for (const auto& name : LUTLibrary::userNames()) EXPECT_TRUE(lib.load(name)) << name;
  EXPECT_EQ(lib.load("Hand")->size, 2);
  EXPECT_EQ(lib.load("twice")->size, 3);  // ".cube" itself wins over another spelling
  EXPECT_TRUE(LUTLibrary::userExists("Mixed"));

  // A listed file that turns invalid leaves the list; mended, it comes back.
  testing::writeFile(folder / "Mixed.Cube", "LUT_3D_SIZE 2\n");
  EXPECT_EQ(LUTLibrary::userNames(), (std::vector<std::string>{"Hand", "twice"}));
  testing::writeFile(folder / "Mixed.Cube", cubeText(2) + "# mended\n");
  EXPECT_EQ(LUTLibrary::userNames(), (std::vector<std::string>{"Hand", "Mixed", "twice"}));

  // Rename, save and delete reach every spelling.
  EXPECT_EQ(lib.rename("Hand", "by hand"), "by hand");
  EXPECT_EQ(lib.load("by hand")->size, 2);
  EXPECT_FALSE(fs::exists(folder / "Hand.CUBE"));
  testing::writeFile(folder / "kept.CUBE", cubeText(2));
  // The new file is kept.cube. If the old spelling stayed, two files would stand for one name.
  lib.save(cubeText(3), "kept");
  EXPECT_EQ(lib.load("kept")->size, 3);
  EXPECT_FALSE(fs::exists(folder / "kept.CUBE"));
  lib.deleteLUT("twice");
  // Removing just one spelling would let the other bring the LUT back.
  EXPECT_FALSE(fs::exists(folder / "twice.CUBE") || fs::exists(folder / "twice.cube"));
  EXPECT_FALSE(LUTLibrary::userExists("twice"));
  // A hand-copied name in another encoding is imported under its Latin-1 reading.
  EXPECT_EQ(lib.importFiles({folder / "caf\xE9.cube"}).names, std::vector<std::string>{"café"});
}

// Frames for the LUT comparisons: the test photo, and a sweep that visits every cube cell.
std::vector<std::pair<std::string, cv::Mat>> testFrames() {
  cv::Mat photo = cv::imread(tavelin::test::fixturePath("portrait.png").string(), cv::IMREAD_COLOR);
  // imread returns an empty image on failure, and cvtColor throws on one; the grey square lets the
  // callers run on.
  if (photo.empty()) photo = cv::Mat(64, 64, CV_8UC3, cv::Scalar(128, 128, 128));  // test already failed
  cv::cvtColor(photo, photo, cv::COLOR_BGR2BGRA);
  cv::Mat sweep(256, 256, CV_8UC4);
  for (int y = 0; y < 256; ++y) {
    // Channels are in B, G, R, A order. Green is the row and red the column, so each red and green
    // pair occurs once, while blue wraps: x = 40, y = 10 gives 280 + 30 = 310, and 310 & 255 = 54.
    for (int x = 0; x < 256; ++x) sweep.at<cv::Vec4b>(y, x) = cv::Vec4b(uint8_t((x * 7 + y * 3) & 255), uint8_t(y), uint8_t(x), 255);
  }
  return {{"portrait", photo}, {"sweep", sweep}};
}

// A rough 5-point cube with jumps between neighbours, to show interpolation differences.
fs::path roughCube() {
  const fs::path p = testing::freshFolder("lut-rough") / "rough.cube";
  std::string s = "LUT_3D_SIZE 5\n";
  // A fixed seed gives the same cube on every run, so a mismatch can be reproduced.
  uint32_t seed = 12345;
  for (int i = 0; i < 125 * 3; ++i) {
    seed = seed * 1664525u + 1013904223u;
    char buf[32];
    // Dropping the low 8 bits leaves 24, and dividing by 2 to the 24th maps them to 0 … 1. Every
    // third number ends its row.
    std::snprintf(buf, sizeof buf, "%.6f%c", (seed >> 8) / 16777216.0, i % 3 == 2 ? '\n' : ' ');
    s += buf;
  }
  testing::writeFile(p, s);
  return p;
}

// The plain-loop reference must itself agree with FFmpeg before the library is held to either.
TEST(LUTReference, PlainTrilinearMatchesFFmpegLut3d) {
  for (const fs::path& cube : {*LUTLibrary::url("teal-orange"), *LUTLibrary::url("noir"), roughCube()}) {
    const auto table = LUTLibrary::parse(readText(cube));
    ASSERT_TRUE(table);
    for (const auto& [frameName, frame] : testFrames()) {
      SCOPED_TRACE(cube.filename().string() + " on " + frameName);
      testing::FFmpegLUT3D filter(cube, frame.cols, frame.rows, 2);
      filter.setInput(frame.data);
      filter.run();
      const auto theirs = filter.output();
      int worst = 0;
      for (int i = 0; i < frame.cols * frame.rows; ++i) {
        float ref[3];
        // Stepping by i * 4 across rows needs frames without row padding, which holds for the
        // freshly allocated ones from testFrames.
        testing::trilinearPixel(table->data->data(), int(table->size), frame.data + i * 4, ref);
        // The reference is rounded to 8 bits just here; one level of difference is allowed for the
        // filter's own rounding.
        for (int k = 0; k < 3; ++k) worst = std::max(worst, std::abs(int(std::lround(ref[k] * 255)) - theirs[i * 4 + k]));
      }
      EXPECT_LE(worst, 1);
    }
  }
}


std::vector<uint8_t> renderBGRA(const gfx::Image& image, int width, int height) {
  // The cast comes first so that the whole product is computed in size_t, not int.
  std::vector<uint8_t> out(size_t(width) * height * 4);
  gfx::BitmapView dest{out.data(), width, height, width * 4, gfx::PixelFormat::BGRA8, true};
  EXPECT_TRUE(gfx::Context::shared().render(image, gfx::Rect{0, 0, double(width), double(height)}, dest));
  return out;
}

gfx::Image pictureOf(const cv::Mat& bgra) {
  // The row stride is taken from the Mat itself, so padded rows would be read correctly too.
  gfx::BitmapView view{bgra.data, bgra.cols, bgra.rows, static_cast<ptrdiff_t>(bgra.step), gfx::PixelFormat::BGRA8, true};
  return gfx::Image::fromPixelsCopy(view);
}

// apply on sRGB-encoded values, trilinear, red fastest: FFmpeg's lut3d and the plain loop agree.
TEST_F(LUTLibraryTest, ApplyMatchesFFmpegLut3d) {
  lib.save(readText(roughCube()), "rough");
  for (const std::string name : {"teal-orange", "noir", "rough"}) {
    const auto table = lib.load(name);
    ASSERT_TRUE(table);
    for (const auto& [frameName, frame] : testFrames()) {
      SCOPED_TRACE(name + " on " + frameName);
      const auto ours = renderBGRA(lib.apply(name, pictureOf(frame), 1.0), frame.cols, frame.rows);
      // Takes the path the library resolves for the name, so both sides read the same cube, for
      // "rough" the saved copy.
      testing::FFmpegLUT3D filter(*LUTLibrary::url(name), frame.cols, frame.rows, 2);
      filter.setInput(frame.data);
      filter.run();
      const auto theirs = filter.output();
      int worstFFmpeg = 0, worstPlain = 0;
      for (int i = 0; i < frame.cols * frame.rows; ++i) {
        float ref[3];
        testing::trilinearPixel(table->data->data(), int(table->size), frame.data + i * 4, ref);
        for (int k = 0; k < 3; ++k) {
          worstFFmpeg = std::max(worstFFmpeg, std::abs(int(ours[i * 4 + k]) - int(theirs[i * 4 + k])));
          worstPlain = std::max(worstPlain, std::abs(int(ours[i * 4 + k]) - int(std::lround(ref[k] * 255))));
        }
        // Both frames are opaque, and the LUT must leave it so.
        ASSERT_EQ(ours[i * 4 + 3], 255);
      }
      EXPECT_LE(worstFFmpeg, 1);
      EXPECT_LE(worstPlain, 1);
    }
  }
}

TEST_F(LUTLibraryTest, ApplyByAmount) {
  // The Mat shares its reference-counted pixels, so they outlive the temporary vector it is taken
  // from.
  const cv::Mat frame = testFrames()[1].second;
  const gfx::Image picture = pictureOf(frame);
  // NaN is false in every comparison, so a plain test for amount <= 0 would let it through to the
  // blend.
  for (double amount : {0.0, -1.0, std::nan("")}) EXPECT_TRUE(lib.apply("noir", picture, amount).sameRecipe(picture)) << amount;
  EXPECT_TRUE(lib.apply("missing", picture, 1).sameRecipe(picture));
  testing::writeFile(folder / "broken.cube", "LUT_3D_SIZE 2\n");
  EXPECT_TRUE(lib.apply("broken", picture, 1).sameRecipe(picture));

  const auto full = lib.apply("noir", picture, 1);
  EXPECT_EQ(full.extent(), picture.extent());
  const auto one = renderBGRA(full, frame.cols, frame.rows);
  // Amounts above 1 act as 1, byte for byte.
  EXPECT_EQ(renderBGRA(lib.apply("noir", picture, 2.5), frame.cols, frame.rows), one);
  // Half way is the dissolve between the picture and the LUT result, in linear light.
  const auto half = lib.apply("noir", picture, 0.5);
  EXPECT_EQ(half.extent(), picture.extent());
  const auto mixed = renderBGRA(half, frame.cols, frame.rows);
  const auto table = lib.load("noir");
  int worst = 0;
  for (int i = 0; i < frame.cols * frame.rows; ++i) {
    float lut[3];
    testing::trilinearPixel(table->data->data(), int(table->size), frame.data + i * 4, lut);
    for (int k = 0; k < 3; ++k) {
      const float in = testing::srgbToLinear(frame.data[i * 4 + k] / 255.0f);
      // Decode both, average, encode again. For an input of 1 and a LUT result of 0 the linear
      // mean 0.5 encodes to about 0.735, level 188; averaging the encoded values would give 128,
      // far outside the tolerance of one level.
      const float expected = testing::linearToSRGB(0.5f * in + 0.5f * testing::srgbToLinear(lut[k]));
      worst = std::max(worst, std::abs(int(mixed[i * 4 + k]) - int(std::lround(expected * 255))));
    }
  }
  EXPECT_LE(worst, 1);
}

}  // namespace
}  // namespace tavelin
