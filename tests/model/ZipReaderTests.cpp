// Tests of the zip reader: real archives from zip and 7z, and hand-made damaged ones.
#include <gtest/gtest.h>

#include <map>

#include "model/ZipReader.h"
#include "tests/model/ZipTestSupport.h"

namespace tavelin {
namespace {

using testing::bytesOf;
using testing::makeZip;
using testing::ZipLayout;
using testing::ZipMember;

// Wraps the bytes in a span to reach the in-memory overload of entries. The path overload is used
// only by the missing-file test and the test with real tools.
std::vector<ZipReader::Entry> read(const std::vector<uint8_t>& bytes) {
  return ZipReader::entries(std::span<const uint8_t>(bytes));
}

std::string text(const ZipReader::Entry& e) { return {e.data.begin(), e.data.end()}; }

// Fields are little-endian, and a 16-bit read needs both of its bytes: at offset 3 only 0x56 is
// left, and the result is 0. A 32-bit read at offset 2 still delivers its low half, so the two
// halves are bounded separately.
TEST(ZipReader, FieldsPastTheEndReadAsZero) {
  const std::vector<uint8_t> d{0x34, 0x12, 0x78, 0x56};
  EXPECT_EQ(ZipReader::u16(d, 0), 0x1234);
  EXPECT_EQ(ZipReader::u32(d, 0), 0x56781234u);
  EXPECT_EQ(ZipReader::u16(d, 3), 0);
  EXPECT_EQ(ZipReader::u32(d, 2), 0x5678u);  // high half past the end
  // At the largest 64-bit offset, offset + 2 wraps round to 1, so a bound check written as that
  // sum would let the read through.
  EXPECT_EQ(ZipReader::u16(d, ~uint64_t{0}), 0);
}

TEST(ZipReader, FilesWithoutEndRecordAreCorrupt) {
  // 65535 is the longest comment the 16-bit length field can state. With the 22-byte end record
  // and one trailing byte, the signature starts 22 + 65535 + 1 = 65558 bytes before the end,
  // against 65557 in the accepted archive below.
  std::vector<uint8_t> longComment = makeZip({{.name = "a", .data = bytesOf("x")}},
                                             {.comment = std::string(65535, 'c'), .trailingBytes = 1});
  // 21 bytes are one short of the smallest end record; 4000 bytes have room for one but hold no
  // signature.
  const std::vector<std::vector<uint8_t>> cases = {
      {}, std::vector<uint8_t>(21, 0), std::vector<uint8_t>(4000, 'z'),
      // The end record lies one byte further from the end than the search window reaches.
      longComment};
  for (const auto& c : cases) {
    try {
      read(c);
      ADD_FAILURE() << "no error for " << c.size() << " bytes";
    } catch (const std::system_error& e) {
      EXPECT_EQ(e.code(), FileReadError::corruptFile);
    }
  }
  // The longest comment still leaves the end record inside the window.
  auto ok = read(makeZip({{.name = "a", .data = bytesOf("x")}}, {.comment = std::string(65535, 'c')}));
  ASSERT_EQ(ok.size(), 1u);
  EXPECT_EQ(text(ok[0]), "x");
}

TEST(ZipReader, UnreadableFilePassesThePlatformError) {
  try {
    // freshFolder empties the folder first, so a none.zip left by an earlier run cannot be found.
    ZipReader::entries(testing::freshFolder("zip-missing") / "none.zip");
    FAIL();
  } catch (const std::system_error& e) {
    EXPECT_EQ(e.code(), std::errc::no_such_file_or_directory);
  }
}

TEST(ZipReader, MembersAsTheyAreStored) {
  const std::vector<uint8_t> binary{0, 1, 2, 255, 0};
  // The explicit empty payload stores zero bytes under method 8; without it deflateRaw would write
  // a short final block even for no data. Such a member has no stream to finish, yet must read as
  // empty and without error.
  auto entries = read(makeZip({
      {.name = "dir/", .data = {}, .method = 0},
      {.name = "dir/stored.bin", .data = binary, .method = 0},
      {.name = "empty-deflated", .data = {}, .method = 8, .payload = std::vector<uint8_t>{}},
      {.name = "deflated.txt", .data = bytesOf(std::string(5000, 'q') + "end"), .method = 8},
  }));
  ASSERT_EQ(entries.size(), 4u);
  EXPECT_EQ(entries[0].name, "dir/");
  EXPECT_TRUE(entries[0].data.empty());
  EXPECT_EQ(entries[1].data, binary);
  EXPECT_EQ(entries[2].name, "empty-deflated");
  EXPECT_TRUE(entries[2].data.empty());
  EXPECT_EQ(text(entries[3]), std::string(5000, 'q') + "end");
  for (const auto& e : entries) EXPECT_FALSE(e.error) << e.name;
}

TEST(ZipReader, EntryCountAndCentralDirectoryBoundTheWalk) {
  const ZipMember a{.name = "a", .data = bytesOf("A")}, b{.name = "b", .data = bytesOf("B")};
  // The end record's count wins over the headers that are present: 0 gives nothing although two
  // members follow the rules.
  EXPECT_TRUE(read(makeZip({a, b}, {.total = 0})).empty());
  EXPECT_EQ(read(makeZip({a, b}, {.total = 1})).size(), 1u);
  ZipMember broken = b;
  broken.badCentralSignature = true;
  // The third member is intact but is not reached: a bad central signature stops the walk, whereas
  // a bad local header costs only its own member.
  auto early = read(makeZip({a, broken, a}));
  ASSERT_EQ(early.size(), 1u);
  EXPECT_EQ(early[0].name, "a");
  // A central directory that claims more entries than it has ends at the end record.
  EXPECT_EQ(read(makeZip({a, b}, {.total = 9})).size(), 2u);
  // A name that runs past the end of the data ends the walk without reading beyond it.
  auto bytes = makeZip({a, b});
  // Each match overwrites the one before, so this ends at the central header of b.
  size_t last = 0;
  for (size_t i = 0; i + 4 <= bytes.size(); ++i) {
    if (ZipReader::u32(bytes, i) == 0x02014b50) last = i;
  }
  // Bytes 28 and 29 of a central header hold the name length, here raised to 65535.
  bytes[last + 28] = 0xff;
  bytes[last + 29] = 0xff;
  auto cut = read(bytes);
  ASSERT_EQ(cut.size(), 1u);
  EXPECT_EQ(cut[0].name, "a");
}

TEST(ZipReader, UnusableMembersAreLeftOutAndTheWalkGoesOn) {
  const auto good = ZipMember{.name = "good", .data = bytesOf("fine")};
  // Each member before the last is unusable in one way and yields no entry at all, not even one
  // with an error. Inflating to 3 bytes where 10 are declared belongs here, while inflating past
  // the declared size is reported as sizeMismatch. The bytes 0xff select a reserved DEFLATE block
  // type. The good member comes last to show that the walk got past the others.
  auto entries = read(makeZip({
      {.name = "bad-local", .data = bytesOf("x"), .badLocalSignature = true},
      {.name = "bad-offset", .data = bytesOf("x"), .localOffset = 0x7fffffff},
      {.name = "past-end", .data = bytesOf("x"), .method = 0, .compressedSize = 4096},
      {.name = "method-12", .data = bytesOf("x"), .method = 12, .payload = bytesOf("x")},
      {.name = "short-inflate", .data = bytesOf("abc"), .uncompressedSize = 10},
      {.name = "bad-deflate", .data = bytesOf("abc"), .payload = std::vector<uint8_t>{0xff, 0xff, 0xff}},
      good,
  }));
  ASSERT_EQ(entries.size(), 1u);
  EXPECT_EQ(entries[0].name, "good");
  EXPECT_EQ(text(entries[0]), "fine");
}

TEST(ZipReader, InvalidNameBytesBecomeReplacementCharacters) {
  // One replacement stands for each maximal ill-formed subpart. E2 82 begins a valid three-byte
  // sequence, so it counts once; ED may not be followed by A0, so ED, A0 and 80 count separately.
  // The literal is split after \xff because a hex escape would otherwise swallow the b.
  const std::map<std::string, std::string> cases = {
      {"a\xff" "b", "a\uFFFD" "b"},
      {"\xe2\x82", "\uFFFD"},             // a truncated sequence is one subpart
      {"\xe0\x80" "x", "\uFFFD\uFFFDx"},  // E0 80 is never well formed
      {"\xed\xa0\x80", "\uFFFD\uFFFD\uFFFD"},  // surrogates are not UTF-8
      {"caf\xc3\xa9.cube", "café.cube"},
  };
  for (const auto& [raw, decoded] : cases) {
    auto entries = read(makeZip({{.name = raw, .data = bytesOf("x"), .method = 0}}));
    ASSERT_EQ(entries.size(), 1u);
    EXPECT_EQ(entries[0].name, decoded);
  }
}

TEST(ZipReader, SizesAndChecksumsAreChecked) {
  const auto data = bytesOf("LUT_3D_SIZE 2\n");
  // The stored-size member keeps the right checksum for its 14 bytes, so only the declared 3 is at
  // odds with it.
  auto entries = read(makeZip({
      {.name = "crc", .data = data, .crc = 0x12345678},
      {.name = "stored-crc", .data = data, .method = 0, .crc = 1},
      {.name = "stored-size", .data = data, .method = 0, .uncompressedSize = 3},
      // Inflates past its declared size: the tail would have been cut off silently.
      {.name = "long-inflate", .data = data, .uncompressedSize = 5},
      {.name = "ok", .data = data},
  }));
  // Keyed by name, so a member that was dropped instead of reported makes at() throw and fails the
  // test.
  std::map<std::string, std::error_code> got;
  for (const auto& e : entries) {
    got[e.name] = e.error;
    if (e.error) {
      EXPECT_TRUE(e.data.empty()) << e.name;
    }
  }
  EXPECT_EQ(got.at("crc"), FileReadError::checksumMismatch);
  EXPECT_EQ(got.at("stored-crc"), FileReadError::checksumMismatch);
  EXPECT_EQ(got.at("stored-size"), FileReadError::sizeMismatch);
  EXPECT_EQ(got.at("long-inflate"), FileReadError::sizeMismatch);
  EXPECT_FALSE(got.at("ok"));
}

TEST(ZipReader, ArchiveThatInflatesToGigabytesFailsCleanly) {
  // Deflated zeros shrink a thousandfold; a declared 3 GiB is refused before any allocation.
  const uint64_t huge = uint64_t{3} << 30;
  // Both oversized members carry this same stream of 200 MiB, so their different errors come from
  // the declared size alone: 3 GiB breaks the member bound, while 1000 passes it and is then
  // contradicted by the output.
  const auto payload = testing::deflateZeros(uint64_t{200} << 20);
  auto entries = read(makeZip({
      {.name = "bomb.cube", .payload = payload, .uncompressedSize = static_cast<uint32_t>(huge), .crc = 0},
      // The same stream under a small declared size: inflating stops one byte past it.
      {.name = "liar.cube", .payload = payload, .uncompressedSize = 1000, .crc = 0},
      {.name = "ok.cube", .data = bytesOf("fine")},
  }));
  ASSERT_EQ(entries.size(), 3u);
  EXPECT_EQ(entries[0].error, FileReadError::memberTooLarge);
  EXPECT_EQ(entries[1].error, FileReadError::sizeMismatch);
  EXPECT_FALSE(entries[2].error);
  EXPECT_EQ(text(entries[2]), "fine");
}

TEST(ZipReader, TotalInflatedSizeIsBounded) {
  // One member listed five times: each is under the member bound, together they pass the total.
  const uint64_t size = 60ull << 20;
  // Guards the premise of the test: if the limits change, the size here must be chosen anew, or
  // the fifth member would no longer be the one to fail.
  static_assert(5 * (60ull << 20) > ZipReader::maxTotalSize && 60ull << 20 <= ZipReader::maxMemberSize);
  const std::vector<uint8_t> zeros(size, 0);
  ZipMember first{.name = "z0", .data = zeros, .payload = testing::deflateZeros(size)};
  std::vector<ZipMember> members{first};
  for (size_t i = 1; i < 5; ++i) {
    ZipMember again = first;
    again.name = "z" + std::to_string(i);
    // The copy gets its own central header, but that points at the local header of z0, so the
    // archive holds the compressed data once. The local name then differs from the central one,
    // which must not count as an error.
    again.sharesLocalOf = 0;
    members.push_back(again);
  }
  const auto bytes = makeZip(members);
  auto entries = read(bytes);
  ASSERT_EQ(entries.size(), 5u);
  // Four members come to 240 MiB and must fit the total; the fifth would bring it to 300 MiB. It
  // stays in the list with the member-size error code and no data.
  for (size_t i = 0; i < 4; ++i) EXPECT_FALSE(entries[i].error) << i;
  EXPECT_EQ(entries[4].error, FileReadError::memberTooLarge);
  EXPECT_TRUE(entries[4].data.empty());
}

// Archives written by the real tools: a folder, stored and deflated members, resource forks.
TEST(ZipReader, ReadsArchivesOfZipAnd7z) {
  const auto dir = testing::freshFolder("zip-tools");
  // The first number repeats every 1000 lines, which gives the deflating tools something to
  // shrink.
  const std::string big = [] {
    std::string s;
    for (int i = 0; i < 3000; ++i) s += std::to_string(i * 7 % 1000) + " 0.5 0.25\n";
    return s;
  }();
  testing::writeFile(dir / "src/looks/warm.cube", big);
  testing::writeFile(dir / "src/tiny.txt", "hi");
  const std::map<std::string, std::string> expected = {{"looks/warm.cube", big}, {"tiny.txt", "hi"}};
  // The commands run inside src, so member names are relative to it, and the archives land one
  // level up, outside the tree being packed.
  const std::vector<std::pair<std::string, std::string>> tools = {
      {"deflate.zip", "zip -r -9 ../deflate.zip looks tiny.txt"},
      {"store.zip", "zip -r -0 ../store.zip looks tiny.txt"},
      {"7z-deflate.zip", "7z a -tzip -mm=Deflate ../7z-deflate.zip looks tiny.txt"},
      {"7z-store.zip", "7z a -tzip -mx=0 ../7z-store.zip looks tiny.txt"},
  };
  for (const auto& [file, command] : tools) {
    // Needs zip and 7z on the path; a missing tool ends the test here.
    ASSERT_TRUE(testing::runIn(dir / "src", command)) << command;
    std::map<std::string, std::string> got;
    for (const auto& e : ZipReader::entries(dir / file)) {
      EXPECT_FALSE(e.error) << file << " " << e.name;
      // Folder entries are skipped because expected lists files only, and the map makes the order
      // in which a tool writes its members irrelevant.
      if (!e.name.ends_with("/")) got[e.name] = text(e);
    }
    EXPECT_EQ(got, expected) << file;
  }
}

}  // namespace
}  // namespace tavelin
