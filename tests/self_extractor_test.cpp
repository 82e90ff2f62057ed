// ARJ and LHA archives behind a program (self-extractors) or stray signature
// bytes: only headers that pass their format's own check are taken.
#include <gtest/gtest.h>

#include "catalogue/archive_kind.h"
#include "catalogue/arj_directory.h"
#include "catalogue/lha_directory.h"
#include "catalogue/little_endian.h"
#include "tests/catalogue_support.h"
#include "tests/qvunzip_support.h"

using namespace qv;

using namespace qvtest;

namespace {

// A program's bytes that hold both formats' signatures where no header is.
Bytes Stub() {
  Bytes stub = {'M', 'Z'};
  PutFill(stub, 60);
  PutText(stub, "cmp -lh5- jne");
  stub.insert(stub.end(), {0x60, 0xEA, 0x20, 0x00, 0x60, 0xEA, 0x00, 0x01});
  for (int i = 0; i < 600; ++i) Put8(stub, static_cast<uint32_t>(i * 7));
  PutText(stub, "-lh1-");
  return stub;
}

struct ListCase {
  const char* what;
  Bytes file;
  ArchiveKind kind;
  StatusCode status;  // of the kind's reader
  std::vector<std::string> names;
};

std::vector<std::string> NamesOf(ArchiveKind kind, FileHandle handle, StatusCode& status) {
  std::vector<std::string> names;
  if (kind == kArchiveArj) {
    ArjDirectory records;
    status = ReadArjDirectory(handle, records, names);
  } else {
    LhaDirectory records;
    status = ReadLhaDirectory(handle, records, names);
  }
  return names;
}

TEST(HeaderChecks, StraySignaturesArePassedOver) {
  const ArjSpec a{.name = "A.TXT", .compressed = 12, .original = 20};
  const ArjSpec b{.name = "B.TXT", .method = 0, .compressed = 5, .original = 5};
  const Bytes lhaA = LhaHeader({.name = "A.TXT", .data = 10});
  const Bytes lhaB = LhaHeader({.name = "B.TXT", .level = 1, .data = 7, .directory = "SUB\xFF"});
  Bytes arjMainBad = SimpleArj({a, b});
  arjMainBad[5] ^= 1;  // inside the main header's basic header
  const ListCase cases[] = {
      {"ARJ behind a program", Concat({Stub(), SimpleArj({a, b})}), kArchiveArj, 0, {"A.TXT", "B.TXT"}},
      // The first file header is then the first that checks; as a main header it leads into its data.
      {"ARJ whose main header fails its CRC", arjMainBad, kArchiveUnknown, -2, {}},
      {"ARJ whose second file header fails its CRC", SimpleArj({a, {.name = "B.TXT", .crcFault = 1}}), kArchiveArj, -2, {}},
      {"LHA behind a program", Concat({Stub(), lhaA, lhaB, {0}}), kArchiveLha, 0, {"A.TXT", "SUB\\B.TXT"}},
      {"LHA behind a header that fails its checksum",
       Concat({LhaHeader({.name = "X.TXT", .data = 3, .checkFault = 1}), lhaA, {0}}), kArchiveLha, 0, {"A.TXT"}},
      {"a program alone", Stub(), kArchiveUnknown, -2, {}},
      {"LHA whose second header fails its checksum",
       Concat({lhaA, LhaHeader({.name = "B.TXT", .data = 3, .checkFault = 1}), {0}}), kArchiveLha, 0, {"A.TXT"}},
      {"level 2 with its header CRC-16",
       Concat({LhaHeader({.name = "C.TXT", .level = 2, .data = 9, .directory = "X\xFF", .headerCrc = true}), {0}}),
       kArchiveLha, 0, {"X\\C.TXT"}},
      {"level 2 whose header CRC-16 fails",
       Concat({LhaHeader({.name = "C.TXT", .level = 2, .data = 9, .headerCrc = true, .checkFault = 1}), {0}}),
       kArchiveUnknown, -2, {}},
      {"level 3 with and without a header CRC-16",
       Concat({LhaHeader({.name = "D.TXT", .level = 3, .data = 4, .directory = "Y\xFF", .headerCrc = true}),
               LhaHeader({.name = "E.TXT", .level = 3, .data = 2}), lhaA, {0}}),
       kArchiveLha, 0, {"Y\\D.TXT", "E.TXT", "A.TXT"}},
      {"level 3 whose header CRC-16 fails",
       Concat({LhaHeader({.name = "D.TXT", .level = 3, .data = 4, .headerCrc = true, .checkFault = 1}), {0}}),
       kArchiveUnknown, -2, {}},
  };
  TempDir dir;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    WriteFileBytes(dir / "a.bin", c.file);
    EngineFile file(dir / "a.bin");
    StatusCode status = 0;
    EXPECT_EQ(DetectArchiveKind(file.handle(), status), c.kind);
    // The reader of the kind the file was meant to be.
    const ArchiveKind reader = c.what[0] == 'A' ? kArchiveArj : kArchiveLha;
    EXPECT_EQ(NamesOf(reader, file.handle(), status), c.names);
    EXPECT_EQ(status, c.status);
  }
}

TEST(HeaderChecks, Level3GivesTheRecordOfLevel2) {
  const LhaSpec spec{.name = "F.TXT", .level = 2, .method = "-lh0-", .data = 9, .original = 9,
                     .unixTime = 1700000000, .crc = 0xBEEF, .directory = "D\xFF", .headerCrc = true};
  LhaSpec level3 = spec;
  level3.level = 3;
  TempDir dir;
  std::vector<LhaRecord> records[2];
  std::vector<std::string> names[2];
  int i = 0;
  for (const LhaSpec& s : {spec, level3}) {
    WriteFileBytes(dir / "a.lzh", Concat({LhaHeader(s), {0}}));
    EngineFile file(dir / "a.lzh");
    ASSERT_EQ(ReadLhaDirectory(file.handle(), records[i], names[i]), 0);
    ++i;
  }
  EXPECT_EQ(names[1], names[0]);
  ASSERT_EQ(records[1].size(), 1u);
  for (size_t at : {7, 11, 15, 17, 19, 21, 22, 23}) EXPECT_EQ(records[1][0][at], records[0][0][at]) << at;
}

// The listing of a self-extractor is, line for line, that of the bare archive.
struct Pair {
  const char* what;
  std::filesystem::path bare, wrapped;
};

std::string Listing(const std::string& program, const std::filesystem::path& archive) {
  const ProcessResult r = RunProcess({ProgramPath(program), "-v", archive.filename().string()}, archive.parent_path());
  EXPECT_EQ(r.exitCode, 0) << program << " " << archive << "\n" << r.out;
  return r.out;
}

TEST(SelfExtractors, ListAsTheBareArchive) {
  QV_REQUIRE_PEER(arj, "arj");
  QV_REQUIRE_PEER(jlha, "jlha");
  TempDir dir;
  WriteFileBytes(dir / "LETTER.TXT", SampleText(5000));
  WriteFileBytes(dir / "DATA.BIN", SampleBinary(3000));
  // The stub's last signature takes the archive's first bytes as the rest of
  // a level-0 header, whose 8-bit sum then covers the first file's time: at
  // the time of the run, about one second in 256 made that stray header pass
  // its check (09:57:33 on 2026-12-21 did). A fixed time keeps the bytes the same.
  for (const char* name : {"LETTER.TXT", "DATA.BIN"}) SetLocalStamp(dir / name, 2001, 2, 3, 4, 5, 6);
  std::vector<Pair> pairs;
  ASSERT_EQ(RunProcess({arj, "a", "BARE", "LETTER.TXT", "DATA.BIN"}, dir.path()).exitCode, 0);
  ASSERT_EQ(RunProcess({arj, "a", "-je", "SFX", "LETTER.TXT", "DATA.BIN"}, dir.path()).exitCode, 0);
  std::filesystem::rename(dir / "SFX", dir / "ARJSFX.EXE");
  pairs.push_back({"arj a -je", dir / "BARE.arj", dir / "ARJSFX.EXE"});
  for (const char* level : {"0", "1", "2"}) {
    const std::string bare = std::string("L") + level + ".LZH", wrapped = std::string("L") + level + ".EXE";
    ASSERT_EQ(RunProcess({jlha, std::string("a") + level, bare, "LETTER.TXT", "DATA.BIN"}, dir.path()).exitCode, 0);
    WriteFileBytes(dir / wrapped, Concat({Stub(), ReadFileBytes(dir / bare)}));
    pairs.push_back({level, dir / bare, dir / wrapped});
  }
  for (const auto& p : pairs) {
    SCOPED_TRACE(p.what);
    for (const char* program : {"qvunzip", "qvzip"}) {
      const std::string bare = Listing(program, p.bare);
      EXPECT_NE(bare.find("LETTER.TXT"), std::string::npos) << bare;
      EXPECT_EQ(Listing(program, p.wrapped), bare);
    }
  }
  WriteFileBytes(dir / "STUB.EXE", Stub());
  const ProcessResult stub = RunProcess({ProgramPath("qvunzip"), "-v", "STUB.EXE"}, dir.path());
  EXPECT_NE(stub.out.find("Not A Recognized Archive File"), std::string::npos) << stub.out;
}

}  // namespace
