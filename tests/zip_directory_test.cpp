/*
 * Builds small ZIP archives byte by byte, spoils chosen fields, and checks the status, lists,
 * comment and file bytes that the directory functions give back. BuildZip makes most of the
 * archives; the tables patch them at fixed distances from the end, which works because an end
 * record without a comment is exactly 22 bytes long. A case is written to a scratch directory,
 * opened through EngineFile and handed to the function under test by its handle. Tests that need
 * files make their own directory, so they do not depend on each other's order. The last test reads
 * archives made by zip and compares the result with zipinfo and the source files.
 */
#include <gtest/gtest.h>

#include <sstream>

#include "catalogue/archive_kind.h"
#include "catalogue/zip_directory.h"
#include "engine/crc32.h"
#include "tests/catalogue_support.h"
#include "tests/zipwrap.h"

using namespace qv;

using namespace qvtest;

namespace {

// One search: a file of fileSize filler bytes with the signature copied to the positions in at,
// and the status and position expected from it.
struct SignatureCase {
  const char* what;
  size_t fileSize;
  std::vector<size_t> at;  // where the signature is put
  std::string signature;
  bool forward;
  StatusCode status;
  int32_t position;  // expected; 12345 = left as it was
};

TEST(FindSignature, WindowRules) {
  const std::string lh = "-lh", end("PK\x05\x06", 4);
  // The search goes in windows of 100 bytes. Forward, a file of up to 100 bytes without the
  // signature gives -1, while a longer one ends with -2 when a window cannot be filled, even if
  // the signature lies there: 150 in a file of 170. Backward, a miss is -1. Matches across a
  // boundary must be found: "-lh" at 98 covers bytes 98 to 100, and the end signature at 899
  // begins one byte before the last 100 of 1000. Of two matches in one window the lower position
  // wins in both directions.
  const SignatureCase cases[] = {
      {"forward, a last window that cannot be filled", 170, {150}, lh, true, -2, 12345},
      {"backward over a 40-byte file", 40, {}, end, false, -1, 12345},
      {"backward, earliest of two in the window", 300, {220, 260}, end, false, 0, 220},
      {"backward back to position 0", 1000, {0}, end, false, 0, 0},
      {"backward across a window boundary", 1000, {899}, end, false, 0, 899},
      {"backward whole file, not there", 1000, {}, end, false, -1, 12345},
      {"forward across the first boundary", 300, {98}, lh, true, 0, 98},
      {"forward in a later window", 1000, {500}, lh, true, 0, 500},
      {"forward, earliest of two", 1000, {600, 520}, lh, true, 0, 520},
      {"forward in a short file, not there", 60, {}, lh, true, -1, 12345},
      {"forward in a short file", 60, {57}, lh, true, 0, 57},
      {"forward over exactly 100 bytes", 100, {}, lh, true, -1, 12345},
      {"forward, windows run out before the end", 1000, {}, lh, true, -2, 12345},
      {"empty file, forward", 0, {}, lh, true, -1, 12345},
      {"empty file, backward", 0, {}, end, false, -1, 12345},
      {"file shorter than the signature", 3, {}, end, false, -1, 12345},
  };
  TempDir dir;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    // The filler '.' occurs in neither signature, so a match can only come from the copies placed
    // below.
    Bytes data(c.fileSize, '.');
    for (size_t at : c.at) std::copy(c.signature.begin(), c.signature.end(), data.begin() + static_cast<long>(at));
    WriteFileBytes(dir / "f.bin", data);
    EngineFile file(dir / "f.bin");
    int32_t position = 12345;
    EXPECT_EQ(FindSignature(file.handle(), c.signature, position, c.forward), c.status);
    EXPECT_EQ(position, c.position);
  }
}

// Central records as this test describes them, in front of an end record.
struct CentralSpec {
  std::string name;
  // Length of the extra field, filled with 'E' in the central record. The local header always says
  // 0.
  uint16_t extra = 0;
  uint16_t comment = 0;
  // Another value here spoils this record while those around it stay valid.
  uint32_t signature = kCentralSignature;
};

// Writes the local headers with their data, then the central records, the end record and the
// comment. An entry is one stored byte, "x", so its local part takes 30 bytes, the name and 1
// more. A count of -1 means the true number of entries; 0 or more is written as given, which lets
// a test state a wrong number.
Bytes BuildZip(const std::vector<CentralSpec>& entries, const std::string& comment = "",
               int32_t count = -1) {
  Bytes out, central;
  uint32_t crc = 0x11223344;
  for (const auto& e : entries) {
    // Must be taken before the local header is added, since the central record points to the
    // header's first byte.
    const uint32_t offset = static_cast<uint32_t>(out.size());
    Put32(out, kLocalHeaderSignature);
    // Covers the five two-byte fields between the signature and the CRC: version, flags, method,
    // time and date.
    PutFill(out, 10);
    Put32(out, crc);
    Put32(out, 1);
    Put32(out, 1);
    Put16(out, static_cast<uint32_t>(e.name.size()));
    Put16(out, 0);
    PutText(out, e.name);
    PutText(out, "x");
    Put32(central, e.signature);
    Put16(central, 11);
    Put16(central, 10);
    Put16(central, 0);
    Put16(central, 0);
    // Time and date differ from each other, so a reader that swapped the two fields would be
    // caught.
    Put16(central, 0x1234);
    Put16(central, 0x5678);
    // Raised only after the local header has used it, so both headers of an entry agree and the
    // next entry gets another value: 0x11223344, then 0x11223345.
    Put32(central, crc++);
    Put32(central, 1);
    Put32(central, 1);
    Put16(central, static_cast<uint32_t>(e.name.size()));
    Put16(central, e.extra);
    Put16(central, e.comment);
    Put16(central, 1);
    Put16(central, 0);
    Put32(central, 0);
    Put32(central, offset);
    PutText(central, e.name);
    PutFill(central, e.extra, 'E');
    PutFill(central, e.comment, 'C');
  }
  // The offset is fixed before the central records are appended to the local ones.
  const uint32_t directory = static_cast<uint32_t>(out.size());
  out.insert(out.end(), central.begin(), central.end());
  Put32(out, kEndRecordSignature);
  Put16(out, 1);
  Put16(out, 1);
  const uint32_t n = count < 0 ? static_cast<uint32_t>(entries.size()) : static_cast<uint32_t>(count);
  Put16(out, n);
  Put16(out, n);
  Put32(out, static_cast<uint32_t>(central.size()));
  Put32(out, directory);
  Put16(out, static_cast<uint32_t>(comment.size()));
  PutText(out, comment);
  return out;
}

struct DirectoryCase {
  const char* what;
  Bytes archive;
  StatusCode status;
  std::vector<std::string> names;  // both lists after the read
};

TEST(ReadZipDirectory, StatusesAndLists) {
  // 4 bytes of signature and 18 of filling make a complete end record of 22 bytes with nothing in
  // front of it.
  Bytes endOnly;
  Put32(endOnly, kEndRecordSignature);
  PutFill(endOnly, 18);
  Bytes beyondEnd = BuildZip({{"A.TXT"}});
  // The directory offset is at byte 16 of the 22-byte end record, so 6 bytes before the end of an
  // archive without a comment.
  StoreLong(&beyondEnd[beyondEnd.size() - 6], 100000);
  Bytes nameOverrun = BuildZip({{"A.TXT"}});
  // Counts back over the end record (22), the name "A.TXT" (5) and the fixed part of the central
  // record (46). The name length is at byte 28 of that record.
  const size_t record = nameOverrun.size() - 22 - 5 - 46;
  StoreWord(&nameOverrun[record + 28], 60000);
  // The expected name is all that follows the fixed part, the end record included, filled up with
  // blanks to the 60000 that the record claims.
  std::string overrunName(nameOverrun.begin() + static_cast<long>(record + 46), nameOverrun.end());
  overrunName.resize(60000, ' ');
  // Beyond these tools: Zip64 in its three forms, offsets of 2 GiB.
  auto patched = [](size_t fromEnd, uint32_t value) {
    Bytes zip = BuildZip({{"A.TXT"}});
    StoreLong(&zip[zip.size() - fromEnd], value);
    return zip;
  };
  // Distance of the one central record from the end, 73 bytes. Taking off a field's offset gives
  // the field: 73 - 24 = 49 for the uncompressed size, 73 - 42 = 31 for the local header offset.
  const size_t recordFromEnd = 22 + 5 + 46;
  Bytes locator = BuildZip({{"A.TXT"}});
  const Bytes locatorBytes = {'P', 'K', 6, 7, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 1, 0, 0, 0};
  // The 20 bytes go directly in front of the end record. The directory lies before them, so its
  // offset stays right and the locator is the one sign of Zip64 here.
  locator.insert(locator.end() - 22, locatorBytes.begin(), locatorBytes.end());
  const std::vector<std::string> untouched = {"OLD"};
  // The names show how far the read came. Trouble found in the end record leaves the caller's
  // "OLD"; once records are being read, the lists already have their full length and unread names
  // are empty. So a bad second record out of three gives "A.TXT", "", "". Lengths of 20000 and
  // 20000 add up to 40000, more than a signed 16-bit number holds, and the next record must still
  // be found.
  const DirectoryCase cases[] = {
      {"Zip64: the directory offset marker", patched(6, 0xFFFFFFFF), kStatusZip64, untouched},
      {"Zip64: the locator before the end record", locator, kStatusZip64, untouched},
      {"Zip64: a record's size marker", patched(recordFromEnd - 24, 0xFFFFFFFF), kStatusZip64, {""}},
      {"a directory at 2 GiB", patched(6, 0x80000000), kStatusBeyond2GiB, untouched},
      {"a local header at 2 GiB", patched(recordFromEnd - 42, 0x80000000), kStatusBeyond2GiB, {""}},
      {"three entries", BuildZip({{"A.TXT"}, {"SRC\\B.C"}, {"C"}}), 0, {"A.TXT", "SRC\\B.C", "C"}},
      {"empty name, then extra 5 and comment 7 skipped", BuildZip({{"", 5, 7}, {"B.TXT"}}), 0, {"", "B.TXT"}},
      {"extra and comment past 32,767 together", BuildZip({{"A", 20000, 20000}, {"B"}}), 0, {"A", "B"}},
      {"a wrong signature stops after the records before it",
       BuildZip({{"A.TXT"}, {"B.TXT", 0, 0, 0x02014B51}, {"C.TXT"}}), -2, {"A.TXT", "", ""}},
      {"end record alone at position 0", endOnly, -1, untouched},
      {"no end record", Bytes(500, 'z'), -1, untouched},
      {"0 entries after other bytes", BuildZip({{"A.TXT"}}, "", 0), -2, untouched},
      {"32,768 entries and more", BuildZip({{"A.TXT"}}, "", 40000), kStatusTooManyEntries, untouched},
      {"directory offset past the end", beyondEnd, -2, {""}},
      {"name running past the end: what was there, then blanks", nameOverrun, -2, {overrunName}},
  };
  TempDir dir;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    WriteFileBytes(dir / "a.zip", c.archive);
    EngineFile file(dir / "a.zip");
    // One record to match the one name "OLD", so the sizes also agree where the lists stay
    // untouched.
    ZipDirectory entries(1);
    NameList names = untouched;
    EXPECT_EQ(ReadZipDirectory(file.handle(), entries, names), c.status);
    EXPECT_EQ(names, c.names);
    EXPECT_EQ(entries.size(), c.names.size());
  }
}

TEST(ReadZipDirectory, RecordsAsStored) {
  TempDir dir;
  // The extra field belongs to the second entry, so it does not move that entry's own record.
  const Bytes archive = BuildZip({{"A.TXT"}, {"B.TXT", 3, 0}});
  WriteFileBytes(dir / "a.zip", archive);
  EngineFile file(dir / "a.zip");
  ZipDirectory entries;
  NameList names;
  ASSERT_EQ(ReadZipDirectory(file.handle(), entries, names), 0);
  ASSERT_EQ(entries.size(), 2u);
  // the second record starts after the first record and its name
  const size_t directory = LoadLong(&archive[archive.size() - 6]);
  EXPECT_TRUE(std::equal(entries[1].bytes.begin(), entries[1].bytes.end(),
                         archive.begin() + static_cast<long>(directory + 46 + 5)));
  EXPECT_EQ(entries[1].signature(), kCentralSignature);
  EXPECT_EQ(entries[1].crc32(), 0x11223345u);
  EXPECT_EQ(entries[1].modTime(), 0x1234);
  EXPECT_EQ(entries[1].modDate(), 0x5678);
  EXPECT_EQ(entries[1].extraLength(), 3);
  EXPECT_EQ(entries[1].diskNumberStart(), 1);
  // The second local header follows the first header (30), its name (5) and its one data byte: 36.
  EXPECT_EQ(entries[1].localHeaderOffset(), 30u + 5 + 1);
  StatusCode status = 0;
  EXPECT_EQ(ZipEntryCount(file.handle(), status), 2);
  EXPECT_EQ(status, 0);
  // Counting leaves the file 12 bytes into the end record: behind the signature (4), two disk
  // numbers (4) and two counts (4), at the directory's size. Code that reads on from there relies
  // on this.
  EXPECT_EQ(FileTell(file.handle()), static_cast<int32_t>(archive.size() - 22 + 12));
}

struct CommentCase {
  const char* what;
  Bytes archive;
  StatusCode status;
  std::string comment;
};

TEST(ReadZipComment, EndRecordLookup) {
  // A complete end record with a comment, but at position 0, where it is reported as not found, as
  // in the directory test.
  Bytes endOnlyWithComment;
  Put32(endOnlyWithComment, kEndRecordSignature);
  PutFill(endOnlyWithComment, 16);
  Put16(endOnlyWithComment, 4);
  PutText(endOnlyWithComment, "NOTE");
  Bytes trailing = BuildZip({{"A.TXT"}}, "HI");
  // The comment no longer reaches the end of the file. The record must still be found, and its
  // length field must keep "junk" out of the result.
  PutText(trailing, "junk");
  // Joined from pieces because a hex escape takes in all hex digits after it: written in one
  // literal, "\x06" would swallow the "cdef" that follows.
  const std::string inComment = std::string("ab") + std::string("PK\x05\x06", 4) + "cdefgh";
  const std::string big(40000, 'q');
  const CommentCase cases[] = {
      {"plain comment", BuildZip({{"A.TXT"}}, "HELLO"), 0, "HELLO"},
      {"no comment", BuildZip({{"A.TXT"}}), 0, ""},
      {"a signature inside the comment", BuildZip({{"A.TXT"}}, inComment), 0, inComment},
      {"bytes after the comment: the earliest still wins", trailing, 0, "HI"},
      {"comments of 32,000 bytes and more", BuildZip({{"A.TXT"}}, big), 0, big},
      {"end record at position 0", endOnlyWithComment, -1, ""},
      {"no end record", Bytes(40, 'z'), -1, ""},
  };
  TempDir dir;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    WriteFileBytes(dir / "a.zip", c.archive);
    EngineFile file(dir / "a.zip");
    // 99 is none of the expected results, so the function has to set the status on success as
    // well.
    StatusCode status = 99;
    EXPECT_EQ(ReadZipComment(file.handle(), status), c.comment);
    EXPECT_EQ(status, c.status);
  }
}

// An archive whose last entry is a Stored ZIP has that ZIP's end record in its
// last 100 bytes; the outer end record is the one whose comment ends the file.
TEST(FindEndRecord, StoredZipAsLastEntry) {
  // From the end, the outer file has its end record (22), one central record with the name "I.ZIP"
  // (46 + 5) and then the inner end record (22). The inner signature is thus 95 bytes from the
  // end, inside the first window of a backward search, where the earliest match would be the wrong
  // one.
  const Bytes inner = BuildZip({{"IN1.TXT"}, {"IN2.TXT"}, {"IN3.TXT"}});
  const Bytes outer = ZipWrap({{"I.ZIP", 0, 0, 0, static_cast<uint32_t>(inner.size()), inner}});
  TempDir dir;
  WriteFileBytes(dir / "o.zip", outer);
  {
    EngineFile file(dir / "o.zip", true);
    int32_t position = 0;
    ASSERT_EQ(FindEndRecord(file.handle(), position), 0);
    // The outer record has no comment, so it is the last 22 bytes.
    EXPECT_EQ(position, static_cast<int32_t>(outer.size() - 22));
    ZipDirectory entries;
    NameList names;
    ASSERT_EQ(ReadZipDirectory(file.handle(), entries, names), 0);
    EXPECT_EQ(names, (NameList{"I.ZIP"}));
    EXPECT_EQ(WriteZipComment(file.handle(), "OUTER"), 0);
  }
  Bytes expected = outer;
  // The last two bytes of the old file are the comment length. Setting them to 5 and adding the
  // text must be the whole difference, with the inner ZIP unchanged.
  StoreWord(&expected[expected.size() - 2], 5);
  PutText(expected, "OUTER");
  EXPECT_EQ(ReadFileBytes(dir / "o.zip"), expected);
}

TEST(WriteZipComment, ReplacesAndCuts) {
  TempDir dir;
  const Bytes archive = BuildZip({{"A.TXT"}}, std::string(50, 'c'));
  // Position of the two-byte length in front of the 50-byte comment.
  const size_t lengthField = archive.size() - 50 - 2;
  struct Case {
    const char* what;
    std::string comment;
    StatusCode status;
  };
  // The length field has 16 bits, so 65535 is its largest value. A comment of 65536 bytes is
  // refused before anything is written.
  const Case cases[] = {
      {"3 bytes over 50", "NEW", 0},
      {"the most the length field holds", std::string(65535, 'm'), 0},
      {"one byte more is refused", std::string(65536, 'm'), -1},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    WriteFileBytes(dir / "a.zip", archive);
    {
      EngineFile file(dir / "a.zip", true);
      EXPECT_EQ(WriteZipComment(file.handle(), c.comment), c.status);
      StatusCode status = 0;
      EXPECT_EQ(ReadZipComment(file.handle(), status), c.status == 0 ? c.comment : std::string(50, 'c'));
    }
    const Bytes now = ReadFileBytes(dir / "a.zip");
    if (c.status != 0) {
      EXPECT_EQ(now, archive);
      continue;
    }
    // The file must end with the new comment. "NEW" in place of 50 bytes makes it 47 bytes
    // shorter, with no rest of the old comment behind it.
    EXPECT_EQ(now.size(), lengthField + 2 + c.comment.size());
    EXPECT_TRUE(std::equal(archive.begin(), archive.begin() + static_cast<long>(lengthField), now.begin()));
  }
  // An end record at position 0 is not accepted for writing either, and the file stays as it was.
  Bytes endOnly;
  Put32(endOnly, kEndRecordSignature);
  PutFill(endOnly, 18);
  WriteFileBytes(dir / "e.zip", endOnly);
  {
    EngineFile file(dir / "e.zip", true);
    EXPECT_EQ(WriteZipComment(file.handle(), "X"), -1);
  }
  EXPECT_EQ(ReadFileBytes(dir / "e.zip"), endOnly);
}

TEST(AttrText, Bits) {
  struct Case {
    uint32_t attributes;
    uint16_t flags;
    const char* text;
  };
  // Attribute bit 0 gives r instead of w, bit 1 gives h, bit 2 gives s, and bit 0 of the flags
  // gives the star. The row with 0xFFFFFFF8 and 0xFFFE sets all the other bits and must look like
  // 0, 0.
  const Case cases[] = {
      {0, 0, "--w "}, {1, 0, "--r "}, {2, 0, "-hw "}, {4, 0, "s-w "}, {6, 0, "shw "},
      {1, 1, "--r*"}, {0x20, 0, "--w "}, {0xFFFFFFF8, 0xFFFE, "--w "}, {7, 1, "shr*"},
  };
  for (const auto& c : cases) EXPECT_EQ(AttrText(c.attributes, c.flags), c.text) << c.attributes << " " << c.flags;
}

// zipinfo -l rows: size, compressed size, method, name.
struct PeerRow {
  uint32_t size, compressed;
  std::string method, name;
};

// Reads ten columns separated by blanks, so names in the test archives must not contain any. If
// zipinfo fails, there are no rows and the caller's size check reports it.
std::vector<PeerRow> ZipinfoRows(const std::string& zipinfo, const TempDir& dir, const std::string& archive) {
  std::vector<PeerRow> rows;
  std::istringstream out(RunProcess({zipinfo, "-l", archive}, dir.path()).out);
  std::string line;
  while (std::getline(out, line)) {
    std::istringstream words(line);
    std::string perms, version, os, tx, date, time;
    PeerRow row;
    if (!(words >> perms >> version >> os >> row.size >> tx >> row.compressed >> row.method >> date >> time >> row.name))
      continue;
    // Entry rows start with ten characters of permissions, such as "-rw-r--r--". This drops other
    // lines that happen to have enough fitting words.
    if (perms.size() == 10) rows.push_back(row);
  }
  return rows;
}

uint32_t FileCrc(const std::filesystem::path& file) { return qvtest::Crc32Of(ReadFileBytes(file)); }

TEST(ReadZipDirectory, InfoZipArchives) {
  QV_REQUIRE_PEER(zip, "zip");
  QV_REQUIRE_PEER(zipinfo, "zipinfo");
  TempDir dir;
  std::filesystem::create_directory(dir / "sub");
  WriteFileBytes(dir / "text.txt", SampleText(20000));
  WriteFileBytes(dir / "rand.bin", SampleRandom(3000));
  WriteFileText(dir / "sub/small.txt", "small");
  // A known time for the date checks below. The seconds are even because ZIP times count in steps
  // of two.
  RunProcess({"touch", "-d", "2021-03-04 05:06:08", "text.txt", "rand.bin", "sub/small.txt"}, dir.path());
  ASSERT_EQ(RunProcess({zip, "-q", "plain.zip", "text.txt", "rand.bin", "sub/small.txt"}, dir.path()).exitCode, 0);
  // The comment goes on a copy, so that plain.zip stays without one for its own case.
  std::filesystem::copy_file(dir / "plain.zip", dir / "commented.zip");
  ASSERT_EQ(RunProcess({zip, "-qz", "commented.zip"}, dir.path(), "A comment\nof two lines\n").exitCode, 0);
  const std::string comment = "A comment\r\nof two lines";  // zip ends its lines in CR LF
  // A stored ZIP as the last entry (zip stores .zip files as they are); without
  // extra fields its end record lies in the last 100 bytes of the outer one.
  std::filesystem::copy_file(dir / "plain.zip", dir / "i.zip");
  // i.zip becomes an entry itself and needs the same known time, which a new copy does not have.
  RunProcess({"touch", "-d", "2021-03-04 05:06:08", "commented.zip", "i.zip"}, dir.path());
  ASSERT_EQ(RunProcess({zip, "-qX", "nested.zip", "i.zip"}, dir.path()).exitCode, 0);
  const Bytes nested = ReadFileBytes(dir / "nested.zip");
  const std::string_view tail(reinterpret_cast<const char*>(nested.data()) + nested.size() - 100, 100);
  // The outer end record starts at 78 of these 100 bytes. A match below 78 proves that the inner
  // record is in the window; otherwise the nested case would test nothing special.
  ASSERT_LT(tail.find(std::string("PK\x05\x06", 4)), 100u - 22);
  struct Case {
    std::string archive, comment;
  };
  for (const Case& c : {Case{"plain.zip", ""}, Case{"commented.zip", comment}, Case{"nested.zip", ""}}) {
    SCOPED_TRACE(c.archive);
    const auto rows = ZipinfoRows(zipinfo, dir, c.archive);
    EngineFile file(dir / c.archive);
    ZipDirectory entries;
    NameList names;
    ASSERT_EQ(ReadZipDirectory(file.handle(), entries, names), 0);
    // Stops here on a difference, because the loop uses one index for names, entries and rows.
    ASSERT_EQ(entries.size(), rows.size());
    for (size_t i = 0; i < rows.size(); ++i) {
      EXPECT_EQ(names[i], rows[i].name);
      EXPECT_EQ(entries[i].uncompressedSize(), rows[i].size);
      EXPECT_EQ(entries[i].compressedSize(), rows[i].compressed);
      EXPECT_EQ(entries[i].method(), rows[i].method == "stor" ? 0 : 8);
      // The CRC is computed from the source file on disk, so it checks the record without relying
      // on zipinfo.
      EXPECT_EQ(entries[i].crc32(), FileCrc(dir / names[i]));
      // Year from 1980, month and day: 41, 3, 4. The time below holds hour 5, minute 6 and 8
      // seconds as 4 steps of two.
      EXPECT_EQ(entries[i].modDate(), (41 << 9) | (3 << 5) | 4);
      EXPECT_EQ(entries[i].modTime(), (5 << 11) | (6 << 5) | 4);
    }
    StatusCode status = 0;
    EXPECT_EQ(ReadZipComment(file.handle(), status), c.comment);
    EXPECT_EQ(status, 0);
  }
}

}  // namespace
