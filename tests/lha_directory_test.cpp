/*
 * Checks how the entries of an LHA archive are walked and turned into records of one fixed layout,
 * with the names in a parallel list. Archives built in memory cover chains that end early or
 * mislead, and entries whose field values are known. Archives packed by jlha are compared with
 * what lhasa prints for them. Each test puts its archive into a temporary directory, opens it as
 * an EngineFile and hands the file handle to ReadLhaDirectory.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <sstream>

#include "catalogue/archive_kind.h"
#include "catalogue/lha_directory.h"
#include "catalogue/zip_directory.h"
#include "host/dos_time.h"
#include "tests/catalogue_support.h"

using namespace qv;

using namespace qvtest;

namespace {

struct LhaCase {
  const char* what;
  Bytes archive;
  StatusCode status;
  std::vector<std::string> names;
};

TEST(ReadLhaDirectory, Chains) {
  const Bytes a = LhaHeader({.name = "A.TXT", .data = 10});
  const Bytes b = LhaHeader({.name = "B.TXT", .data = 3});
  // Offset 7 starts the compressed size, 10 for A. With 5 there, the walk looks for the next
  // header in the middle of A's data and stops, so B is not reached although it is intact.
  Bytes wrongSize = Concat({a, b});
  wrongSize[7] = 5;  // A's compressed size now leads into its data
  ResealLha(wrongSize, 0);
  Bytes loop = LhaHeader({.name = "L", .level = 2});
  StoreWord(&loop[0], 0);  // a level-2 size of 0 and no data would never move on
  // The last six bytes are the 2-byte size that closes the extended headers and the 4 data bytes.
  // The directory read before the bad size must be kept, giving D\H.TXT, and the entry behind it
  // must still be found.
  Bytes level1Hostile = LhaHeader({.name = "H.TXT", .level = 1, .data = 4, .directory = "D\xFF"});
  StoreWord(&level1Hostile[level1Hostile.size() - 4 - 2], 0xFFFF);  // the chain's last size points far away
  // The method text stands at offset 2 of a header. With two bytes cut off it is at offset 0, so
  // its header would have to begin before the file.
  Bytes lhAtStart(a.begin() + 2, a.end());
  Bytes farSize = a;
  // This is 15 below the largest signed 32-bit number, so adding even the length of a header goes
  // past that limit. A must still be listed before the chain ends.
  StoreLong(&farSize[7], 0x7FFFFFF0);
  ResealLha(farSize, 0);
  const LhaCase cases[] = {
      {"two entries and the end byte", Concat({a, b, {0}}), 0, {"A.TXT", "B.TXT"}},
      {"two entries, no end byte", Concat({a, b}), 0, {"A.TXT", "B.TXT"}},
      {"a name of length 0", Concat({LhaHeader({.name = "", .data = 2}), b, {0}}), 0, {"", "B.TXT"}},
      {"a 2-byte prefix", Concat({{'M', 'Z'}, a, {0}}), 0, {"A.TXT"}},
      {"a wrong compressed size ends the chain there", wrongSize, 0, {"A.TXT"}},
      {"a compressed size past the end", Concat({farSize, b}), 0, {"A.TXT"}},
      {"a header cut short", Concat({a, Bytes(b.begin(), b.begin() + 12)}), 0, {"A.TXT"}},
      {"levels 1 and 2 with directories",
       Concat({LhaHeader({.name = "B.TXT", .level = 1, .data = 7, .directory = "SUB\xFF"}),
               LhaHeader({.name = "C.TXT", .level = 2, .data = 9, .directory = "X\xFFY\xFF"}),
               LhaHeader({.name = "D.TXT", .level = 2, .data = 1}), {0}}),
       0,
       {"SUB\\B.TXT", "X\\Y\\C.TXT", "D.TXT"}},
      {"a level-2 header that cannot lead on", Concat({a, loop, b}), 0, {"A.TXT"}},
      {"a level-1 extended chain pointing away", Concat({level1Hostile, a}), 0, {"D\\H.TXT", "A.TXT"}},
      {"no -lh in the file", Bytes(60, 'q'), -2, {}},
      {"-lh only at offset 0", lhAtStart, -2, {}},
  };
  TempDir dir;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    WriteFileBytes(dir / "t.lzh", c.archive);
    EngineFile file(dir / "t.lzh");
    LhaDirectory records;
    std::vector<std::string> names;
    EXPECT_EQ(ReadLhaDirectory(file.handle(), records, names), c.status);
    EXPECT_EQ(names, c.names);
    EXPECT_EQ(records.size(), c.names.size());
  }
}

TEST(ReadLhaDirectory, Records) {
  const Bytes archive = Concat({LhaHeader({.name = "A.TXT", .data = 10, .original = 33, .time = 0x1234,
                                           .date = 0x5678, .crc = 0x9ABC, .attribute = 0x21}),
                                LhaHeader({.name = "", .data = 2, .original = 2, .crc = 0xBEEF}),
                                LhaHeader({.name = "C.TXT", .level = 2, .method = "-lh0-", .data = 9, .original = 9,
                                           .unixTime = 1614834368, .crc = 0x4321}),
                                {0}});
  TempDir dir;
  WriteFileBytes(dir / "t.lzh", archive);
  EngineFile file(dir / "t.lzh");
  StatusCode status = 0;
  EXPECT_EQ(LhaCount(file.handle(), status), 3);
  EXPECT_EQ(status, -2);  // the walk ends at the end byte
  LhaDirectory records;
  std::vector<std::string> names;
  ASSERT_EQ(ReadLhaDirectory(file.handle(), records, names), 0);
  ASSERT_EQ(records.size(), 3u);
  // Bytes 0 to 21 are those of the level-0 header on disk. There the CRC follows the name, at
  // offset 27 for A.TXT. The record has it at 22 whatever the name's length, which is why the
  // entry with an empty name is checked too.
  EXPECT_TRUE(std::equal(records[0].begin(), records[0].begin() + 22, archive.begin()));
  EXPECT_EQ(LoadWord(&records[0][22]), 0x9ABC);
  EXPECT_EQ(LoadLong(&records[0][7]), 10u);
  EXPECT_EQ(LoadLong(&records[0][11]), 33u);
  EXPECT_EQ(LoadWord(&records[0][15]), 0x1234);
  EXPECT_EQ(LoadWord(&records[0][17]), 0x5678);
  EXPECT_EQ(records[0][19], 0x21);
  EXPECT_EQ(LoadWord(&records[1][22]), 0xBEEF);  // after an empty name
  // level 2 in the layout of the others
  const LhaRecord& c = records[2];
  EXPECT_EQ(std::string(c.begin() + 2, c.begin() + 7), "-lh0-");
  EXPECT_EQ(LoadLong(&c[7]), 9u);
  EXPECT_EQ(LoadLong(&c[11]), 9u);
  uint16_t time = 0, date = 0;
  // The expected words come from PackTime itself, so this checks that the Unix time was stored in
  // DOS form, not that the conversion is right.
  PackTime(1614834368, date, time);
  EXPECT_EQ(LoadWord(&c[15]), time);
  EXPECT_EQ(LoadWord(&c[17]), date);
  EXPECT_EQ(c[19], 0x01);  // from its MS-DOS attribute header
  EXPECT_EQ(c[20], 2);
  EXPECT_EQ(c[21], 5);
  EXPECT_EQ(LoadWord(&c[22]), 0x4321);
}

// What "lhasa v" shows of each entry.
struct LhaRow {
  uint32_t packed = 0, size = 0;
  std::string method, crc, name;
};

std::vector<LhaRow> LhasaVerbose(const std::string& lhasa, const TempDir& dir, const std::string& archive) {
  std::vector<LhaRow> rows;
  std::istringstream out(RunProcess({lhasa, "v", archive}, dir.path()).out);
  std::string line;
  while (std::getline(out, line)) {
    std::istringstream words(line);
    std::string perms, ratio, month, day, year;
    LhaRow row;
    // A line counts as an entry if all ten fields convert. Words where a number is due end the
    // extraction, which drops headings. A name with a space would be cut there.
    if (!(words >> perms >> row.packed >> row.size >> ratio >> row.method >> row.crc >> month >> day >> year >> row.name))
      continue;
    rows.push_back(row);
  }
  return rows;
}

TEST(ReadLhaDirectory, ArchivesOfJlha) {
  QV_REQUIRE_PEER(jlha, "jlha");
  QV_REQUIRE_PEER(lhasa, "lhasa");
  TempDir dir;
  std::filesystem::create_directories(dir / "sub/deeper");
  WriteFileBytes(dir / "text.txt", SampleText(30000));
  WriteFileBytes(dir / "bin.dat", SampleBinary(5000));
  WriteFileText(dir / "sub/deeper/in.txt", "tiny");
  RunProcess({"touch", "-d", "2021-03-04 05:06:08", "text.txt", "bin.dat", "sub/deeper/in.txt"}, dir.path());
  for (const std::string level : {"0", "1", "2"}) {
    SCOPED_TRACE("level " + level);
    const std::string archive = "t" + level + ".lzh";
    ASSERT_EQ(RunProcess({jlha, "a" + level, archive, "text.txt", "bin.dat", "sub/deeper/in.txt"}, dir.path()).exitCode, 0);
    const auto rows = LhasaVerbose(lhasa, dir, archive);
    ASSERT_EQ(rows.size(), 3u);
    EngineFile file(dir / archive);
    StatusCode status = 0;
    ASSERT_EQ(DetectArchiveKind(file.handle(), status), kArchiveLha);
    LhaDirectory records;
    std::vector<std::string> names;
    ASSERT_EQ(ReadLhaDirectory(file.handle(), records, names), 0);
    ASSERT_EQ(records.size(), rows.size());
    for (size_t i = 0; i < rows.size(); ++i) {
      std::string name = names[i];
      std::replace(name.begin(), name.end(), '\\', '/');
      EXPECT_EQ(name, rows[i].name);
      EXPECT_EQ(LoadLong(&records[i][7]), rows[i].packed);
      EXPECT_EQ(LoadLong(&records[i][11]), rows[i].size);
      EXPECT_EQ(std::string(records[i].begin() + 2, records[i].begin() + 7), rows[i].method);
      EXPECT_EQ(LoadWord(&records[i][22]), std::stoul(rows[i].crc, nullptr, 16));
      // The DOS words of the time set by touch: 41 years after 1980, and 8 seconds held as 4 units
      // of two seconds.
      EXPECT_EQ(LoadWord(&records[i][17]), (41 << 9) | (3 << 5) | 4);
      EXPECT_EQ(LoadWord(&records[i][15]), (5 << 11) | (6 << 5) | 4);
      EXPECT_EQ(records[i][20], std::stoi(level));
    }
  }
}

}  // namespace
