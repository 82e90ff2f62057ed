/*
 * Tests the reading of ARJ directories, first on built images and then on archives packed by the
 * arj program. ReadArjDirectory follows the chain of headers and fills two parallel lists, raw
 * header records and names, where index i means the same file in both. The built images cover odd
 * but valid layouts and broken chains, with ArjCount checked against the same files. For real
 * archives, the program's own listing, the source files and their set timestamp supply the
 * expected values.
 */
#include <gtest/gtest.h>

#include <cctype>
#include <sstream>

#include "catalogue/archive_kind.h"
#include "catalogue/arj_directory.h"
#include "catalogue/zip_directory.h"
#include "engine/crc32.h"
#include "tests/catalogue_support.h"

using namespace qv;

using namespace qvtest;

namespace {

// The main header that most images start with. Its size is also the offset of the first file
// header, which the tests below use to find bytes.
const Bytes kMain = ArjHeader({.name = "T.ARJ", .withData = false});

struct ArjCase {
  const char* what;
  Bytes archive;
  // 0 for a chain read to its end header, -1 when the file holds no id, and -2 when an id is found
  // but the chain breaks or has no file in it.
  StatusCode status;
  // Compared for status 0 alone; the lists are not checked after a failure.
  std::vector<std::string> names;
};

TEST(ReadArjDirectory, Chains) {
  const Bytes a = ArjHeader({.name = "A.TXT", .compressed = 12, .original = 20});
  const Bytes b = ArjHeader({.name = "SUB/B.TXT", .method = 0, .compressed = 5, .original = 5});
  const Bytes c = ArjHeader({.name = "C", .compressed = 0});
  // With its NUL this name takes exactly 100 bytes, the longest that the cases expect to be read.
  const std::string long99(99, 'n');
  // The first 100 bytes hold no NUL, so the name comes back empty. The entry still counts, and the
  // header after it must still be found.
  Bytes noNul = ArjHeader({.name = std::string(120, 'x'), .compressed = 2});
  Bytes lostId = Concat({kMain, a, b, ArjEnd()});
  // a.size() includes the 12 data bytes, so this index is the first id byte of b.
  lostId[kMain.size() + a.size()] = 'X';
  Bytes extendedCut = Concat({kMain, ArjHeader({.name = "A", .extended = {Bytes(40000, 'e')}}), ArjEnd()});
  // The 20000 bytes cut are the last 10 of the file (CRC, closing size, end header) and 19990 of
  // the extended header. Its size field still says 40000 with 20010 bytes left, so the step over
  // it leads past the end.
  extendedCut.resize(extendedCut.size() - 20000);
  const ArjCase cases[] = {
      {"three files, the end header at the end of the file", Concat({kMain, a, b, c, ArjEnd()}), 0,
       {"A.TXT", "SUB/B.TXT", "C"}},
      {"bytes after the end header", Concat({kMain, a, b, c, ArjEnd(), Bytes(50, 'z')}), 0, {"A.TXT", "SUB/B.TXT", "C"}},
      {"a name of 99 characters", Concat({kMain, ArjHeader({.name = long99}), ArjEnd()}), 0, {long99}},
      {"a name without a NUL in 100 bytes", Concat({kMain, noNul, a, ArjEnd()}), 0, {"", "A.TXT"}},
      {"a longer fixed part, extended headers",
       Concat({ArjHeader({.name = "T.ARJ", .fixedSize = 34, .extended = {Bytes(7, 'm')}, .withData = false}),
               ArjHeader({.name = "A.TXT", .compressed = 9, .fixedSize = 46, .extended = {Bytes(3, 'e'), Bytes(20, 'f')}}),
               ArjHeader({.name = "B.TXT", .compressed = 1, .fixedSize = 46}), ArjEnd()}),
       0,
       {"A.TXT", "B.TXT"}},
      {"a main header with a date where the simple rule reads a size",
       Concat({ArjHeader({.name = "T.ARJ", .compressed = 0x6B2846F5, .withData = false}), a, ArjEnd()}), 0, {"A.TXT"}},
      {"a chain that leads off the ids", lostId, -2, {}},
      {"no file header", Concat({kMain, ArjEnd()}), -2, {}},
      {"no id in the file", Bytes(60, 'q'), -1, {}},
      {"no end header", Concat({kMain, a, b}), -2, {}},
      {"a compressed size past the end", Concat({kMain, ArjHeader({.name = "A", .compressed = 0xFFFFFFF0, .withData = false})}),
       -2, {}},
      {"an extended header chain past the end", extendedCut, -2, {}},
  };
  TempDir dir;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    WriteFileBytes(dir / "t.arj", c.archive);
    EngineFile file(dir / "t.arj");
    ArjDirectory records;
    std::vector<std::string> names;
    EXPECT_EQ(ReadArjDirectory(file.handle(), records, names), c.status);
    if (c.status != 0) continue;
    EXPECT_EQ(names, c.names);
    StatusCode status = 0;
    // Runs on the same handle with no seek in between, so the count must not depend on where the
    // directory read stopped.
    EXPECT_EQ(ArjCount(file.handle(), status), static_cast<int32_t>(c.names.size()));
    EXPECT_EQ(status, 0);
  }
}

TEST(ReadArjDirectory, RecordsAsRead) {
  const Bytes archive = Concat({kMain,
                                ArjHeader({.name = "A.TXT", .method = 3, .time = 0x1234, .date = 0x5678,
                                           .compressed = 12, .original = 20, .crc = 0xCAFEF00D}),
                                ArjHeader({.name = "B", .method = 0, .compressed = 4, .original = 4}), ArjEnd()});
  TempDir dir;
  WriteFileBytes(dir / "t.arj", archive);
  EngineFile file(dir / "t.arj");
  ArjDirectory records;
  std::vector<std::string> names;
  ASSERT_EQ(ReadArjDirectory(file.handle(), records, names), 0);
  ASSERT_EQ(records.size(), 2u);
  // A record is a plain copy of the file from the header's id on. Offsets into it therefore count
  // the 2 id bytes and the 2 size bytes: the method is at 2 + 2 + 1 + 4 = 9.
  EXPECT_TRUE(std::equal(records[0].begin(), records[0].end(), archive.begin() + static_cast<long>(kMain.size())));
  EXPECT_EQ(records[0][9], 3);
  EXPECT_EQ(LoadWord(&records[0][12]), 0x1234);
  EXPECT_EQ(LoadWord(&records[0][14]), 0x5678);
  EXPECT_EQ(LoadLong(&records[0][16]), 12u);
  EXPECT_EQ(LoadLong(&records[0][20]), 20u);
  EXPECT_EQ(LoadLong(&records[0][24]), 0xCAFEF00Du);
  // Reached by stepping over the 12 data bytes of the first file.
  EXPECT_EQ(records[1][9], 0);
}

TEST(ArjReadName, NearTheEnd) {
  TempDir dir;
  Bytes data = {'x'};
  // The explicit length keeps the NUL inside the text: 8 + 1 + 4 = 13 bytes.
  PutText(data, std::string("NAME.TXT\0tail", 13));
  WriteFileBytes(dir / "n.bin", data);
  EngineFile file(dir / "n.bin");
  ASSERT_EQ(FileSeek(file.handle(), 1), 0);
  // Starts at a nonzero value to show that a good read sets it to 0.
  StatusCode status = 7;
  EXPECT_EQ(ArjReadName(file.handle(), status), "NAME.TXT");
  EXPECT_EQ(status, 0);
  // The position ends just behind the NUL, 1 + 8 + 1 = 10, however much was read to find it.
  EXPECT_EQ(FileTell(file.handle()), 10);
  EXPECT_EQ(ArjReadName(file.handle(), status), "");  // "tail" has no NUL: back to where it started
  EXPECT_EQ(FileTell(file.handle()), 10);
}

uint32_t FileCrc(const std::filesystem::path& file) { return qvtest::Crc32Of(ReadFileBytes(file)); }

// What "arj v" shows of each file: name, sizes, the method digit.
struct ArjRow {
  std::string name;
  uint32_t original = 0, compressed = 0;
  // Stays -1 if the listing line has too few words, which then differs from any method byte in a
  // record.
  int method = -1;
};

std::vector<ArjRow> ArjVerbose(const std::string& arj, const TempDir& dir, const std::string& archive) {
  std::vector<ArjRow> rows;
  std::istringstream out(RunProcess({arj, "v", archive}, dir.path()).out);
  std::string line;
  while (std::getline(out, line)) {
    // "001) sub/name"
    if (line.size() < 6 || line.compare(3, 2, ") ") != 0 || !std::isdigit(static_cast<unsigned char>(line[0]))) continue;
    ArjRow row{line.substr(5)};
    // The figures stand on the line after the name, so each entry uses up two lines.
    std::getline(out, line);
    std::istringstream words(line);
    std::string rev, os, ratio, date, time, attributes, gua, bpmgs;
    words >> rev >> os >> row.original >> row.compressed >> ratio >> date >> time >> attributes >> gua >> bpmgs;
    // The method is the last character of the last word read, so a word ending in "1" gives 1.
    if (!bpmgs.empty()) row.method = bpmgs.back() - '0';
    rows.push_back(row);
  }
  return rows;
}

TEST(ReadArjDirectory, ArchivesOfTheArjProgram) {
  QV_REQUIRE_PEER(arj, "arj");
  TempDir dir;
  std::filesystem::create_directory(dir / "sub");
  WriteFileBytes(dir / "text.txt", SampleText(30000));
  WriteFileBytes(dir / "bin.dat", SampleBinary(5000));
  WriteFileText(dir / "sub/inner.txt", "a file in a subdirectory, long enough to be packed packed packed");
  // One fixed time for all files makes the date and time words predictable. DOS time counts in
  // steps of 2 seconds, so an even second is kept exactly.
  RunProcess({"touch", "-d", "2021-03-04 05:06:08", "text.txt", "bin.dat", "sub/inner.txt"}, dir.path());
  ASSERT_EQ(RunProcess({arj, "a", "packed.arj", "text.txt", "bin.dat", "sub/inner.txt"}, dir.path()).exitCode, 0);
  ASSERT_EQ(RunProcess({arj, "a", "-m0", "stored.arj", "text.txt", "sub/inner.txt"}, dir.path()).exitCode, 0);
  ASSERT_EQ(RunProcess({arj, "a", "-m4", "fast.arj", "text.txt", "bin.dat"}, dir.path()).exitCode, 0);
  for (const std::string archive : {"packed.arj", "stored.arj", "fast.arj"}) {
    SCOPED_TRACE(archive);
    const auto rows = ArjVerbose(arj, dir, archive);
    ASSERT_FALSE(rows.empty());
    EngineFile file(dir / archive);
    StatusCode status = 0;
    ASSERT_EQ(DetectArchiveKind(file.handle(), status), kArchiveArj);
    ArjDirectory records;
    std::vector<std::string> names;
    ASSERT_EQ(ReadArjDirectory(file.handle(), records, names), 0);
    // Stops the test on a mismatch, since the loop below indexes rows, records and names alike.
    ASSERT_EQ(records.size(), rows.size());
    for (size_t i = 0; i < rows.size(); ++i) {
      EXPECT_EQ(names[i], rows[i].name);
      EXPECT_EQ(LoadLong(&records[i][20]), rows[i].original);
      EXPECT_EQ(LoadLong(&records[i][16]), rows[i].compressed);
      EXPECT_EQ(records[i][9], rows[i].method);
      // The stored name keeps its directory, as in sub/inner.txt, so it also leads to the source
      // file.
      EXPECT_EQ(LoadLong(&records[i][24]), FileCrc(dir / names[i]));
      // The year counts from 1980: 2021 gives 41, followed by month 3 and day 4.
      EXPECT_EQ(LoadWord(&records[i][14]), (41 << 9) | (3 << 5) | 4);
      // Hour 5, minute 6 and 8 seconds stored as 4.
      EXPECT_EQ(LoadWord(&records[i][12]), (5 << 11) | (6 << 5) | 4);
    }
  }
}

}  // namespace
