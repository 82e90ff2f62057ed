/*
 * Checks which kind DetectArchiveKind reports for byte images of ZIP, LHA and ARJ files, whole and
 * damaged. Sound images come from the builders, and copies of them are then spoiled at chosen
 * bytes. A table pairs each image with the expected kind, and the loop writes it to a temporary
 * file, opens that through the engine and compares the answer. The spoiled bytes are found by
 * offset, so they depend on the builders' layout.
 */
#include <gtest/gtest.h>

#include "catalogue/archive_kind.h"
#include "catalogue/zip_directory.h"
#include "tests/catalogue_support.h"
#include "tests/zipwrap.h"

using namespace qv;

using namespace qvtest;

namespace {

struct KindCase {
  const char* what;
  Bytes file;
  ArchiveKind kind;
};

TEST(DetectArchiveKind, Kinds) {
  const Bytes zip = ZipWrap({{"A.TXT", 0, 0, 0, 3, {'a', 'b', 'c'}}});
  Bytes zipBadDirectory = zip;
  // A ZIP end record without a comment is 22 bytes long with the directory offset at byte 16,
  // hence size - 6. The offset now says 1, where no central record starts.
  StoreLong(&zipBadDirectory[zipBadDirectory.size() - 6], 1);
  Bytes endOnly;
  Put32(endOnly, kEndRecordSignature);
  // 4 signature bytes and 18 zeros make up a full 22-byte end record.
  PutFill(endOnly, 18);
  const Bytes nested = ZipWrap({{"I.ZIP", 0, 0, 0, static_cast<uint32_t>(zip.size()), zip}});
  const Bytes lha1 = LhaHeader({.name = "A.TXT", .data = 10});
  // At level 1 the size field also covers the extended header: 7 bytes for the directory part and
  // 7 of data give 14.
  const Bytes lha2 = LhaHeader({.name = "B.TXT", .level = 1, .data = 7, .directory = "SUB\xFF"});
  const Bytes lhaLevel2 = LhaHeader({.name = "C.TXT", .level = 2, .data = 9});
  Bytes lhaAtStart = lha1;
  // The two bytes dropped are the header's size and checksum, which stand before the method text.
  lhaAtStart.erase(lhaAtStart.begin(), lhaAtStart.begin() + 2);  // "-lh" at offset 0
  Bytes lhaAtOne = lhaAtStart;
  lhaAtOne.insert(lhaAtOne.begin(), 'x');
  const ArjSpec file1{.name = "A.TXT", .compressed = 12, .original = 20};
  const ArjSpec file2{.name = "B.TXT", .method = 0, .compressed = 5, .original = 5};
  Bytes arjBroken = SimpleArj({file1, file2});
  // Counting back over the 4-byte end header and the whole second entry, its 5 data bytes
  // included, lands on that entry's first id byte.
  arjBroken[arjBroken.size() - 4 - ArjHeader(file2).size()] = 'X';
  Bytes arjShortSecond = ArjHeader({.name = "T.ARJ", .withData = false});
  // The id is right, but the size field says 0x20 = 32, and the file ends 3 bytes later.
  arjShortSecond.insert(arjShortSecond.end(), {0x60, 0xEA, 0x20, 0x00, 1, 2, 3});
  const KindCase cases[] = {
      {"ZIP", zip, kArchiveZip},
      {"ZIP whose last entry is a Stored ZIP", nested, kArchiveZip},
      {"ZIP end record at position 0", endOnly, kArchiveUnknown},
      {"ZIP whose directory offset misses the central record", zipBadDirectory, kArchiveUnknown},
      {"LHA with one entry and the end byte", Concat({lha1, {0}}), kArchiveLha},
      {"LHA with one entry, no end byte", lha1, kArchiveLha},
      {"LHA with two entries", Concat({lha1, lha2, {0}}), kArchiveLha},
      {"LHA of level 2", Concat({lhaLevel2, lha1, {0}}), kArchiveLha},
      {"LHA behind a prefix", Concat({{'M', 'Z', 0, 0}, lha1, lha2}), kArchiveLha},
      {"LHA followed by something else", Concat({lha1, Bytes(30, 'q')}), kArchiveUnknown},
      {"-lh at offset 0", lhaAtStart, kArchiveUnknown},
      {"-lh at offset 1", lhaAtOne, kArchiveUnknown},
      {"ARJ", SimpleArj({file1, file2}), kArchiveArj},
      {"ARJ with a longer fixed part and extended headers",
       SimpleArj({{.name = "A.TXT", .compressed = 3, .fixedSize = 46, .extended = {Bytes(9, 'e')}}}), kArchiveArj},
      {"ARJ main header with a date at offset 16",
       Concat({ArjHeader({.name = "T.ARJ", .compressed = 0x6B2846F5, .fixedSize = 34, .withData = false}),
               ArjHeader(file1), ArjEnd()}),
       kArchiveArj},
      {"ARJ whose first header is followed by no id", Concat({ArjHeader({.name = "T", .withData = false}), Bytes(40, 0)}),
       kArchiveUnknown},
      {"ARJ whose next header has fewer than 34 bytes", arjShortSecond, kArchiveUnknown},
      {"ARJ whose second file header lost its id: the first chain still holds", arjBroken, kArchiveArj},
      {"nothing", Bytes(3000, 'n'), kArchiveUnknown},
      {"empty file", {}, kArchiveUnknown},
  };
  TempDir dir;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    WriteFileBytes(dir / "a.bin", c.file);
    EngineFile file(dir / "a.bin");
    StatusCode status = 0;
    EXPECT_EQ(DetectArchiveKind(file.handle(), status), c.kind);
  }
}

}  // namespace
