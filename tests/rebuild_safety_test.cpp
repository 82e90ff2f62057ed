// Rebuilds that must refuse or warn rather than lose entries or show a
// misleading line: end records that count too few, sources too large to add,
// names stored with "/".
#include <gtest/gtest.h>
#include <fcntl.h>
#include <unistd.h>

#include <filesystem>
#include <string>
#include <vector>

#include "tests/qvunzip_support.h"
#include "tests/qvzip_support.h"

namespace {

using namespace qvtest;

// Listing reads what the count says; a rebuild would drop the rest with
// their data, so it refuses.
TEST(RebuildSafety, AnEndRecordCountingTooFewChangesNothing) {
  TempDir dir;
  for (const char* name : {"A.TXT", "B.TXT", "C.TXT"}) WriteFileBytes(dir / name, SampleText(500, name[0]));
  ASSERT_EQ(RunQvZip(dir, {"ARC.ZIP", "*.TXT"}).exitCode, 0);
  Bytes archive = ReadFileBytes(dir / "ARC.ZIP");
  const ZipView zip = ReadZip(archive);
  for (size_t at : {zip.end + 8, zip.end + 10}) archive[at] = 1;
  WriteFileBytes(dir / "ARC.ZIP", archive);
  WriteFileBytes(dir / "D.TXT", SampleText(500, 4));
  for (const std::vector<std::string>& job : {std::vector<std::string>{"ARC.ZIP", "D.TXT"},
                                              std::vector<std::string>{"-d", "ARC.ZIP", "A.TXT"}}) {
    const ProcessResult run = RunQvZip(dir, job);
    EXPECT_EQ(run.out, kBanner + "Error in Archive: ARC.ZIP\n") << job[0];
    EXPECT_EQ(run.exitCode, 3);
    EXPECT_EQ(ReadFileBytes(dir / "ARC.ZIP"), archive);
  }
  EXPECT_EQ(RunUnzip(dir, {"-v", "ARC.ZIP"}).exitCode, 0);
}

// A file of 2 GiB or more can never be added: the search leaves it out,
// with one warning, and the rest is added.
TEST(RebuildSafety, FilesOfTwoGibibytesAreLeftOutOfTheSearch) {
  TempDir dir;
  const int fd = open((dir / "HUGE.BIN").c_str(), O_CREAT | O_WRONLY, 0666);  // sparse
  ASSERT_GE(fd, 0);
  ASSERT_EQ(ftruncate(fd, off_t{1} << 31), 0);
  close(fd);
  WriteFileBytes(dir / "A.TXT", SampleText(500));
  const ProcessResult run = RunQvZip(dir, {"ARC.ZIP", "*.*"});
  EXPECT_EQ(run.exitCode, 0) << run.out;
  EXPECT_EQ(ReadZipFile(dir, "ARC.ZIP").Names(), std::vector<std::string>{"A.TXT"});
  const std::string warning = "File of 2 GiB or more left alone (too large for these tools): ";
  ASSERT_NE(run.err.find(warning), std::string::npos) << run.err;
  EXPECT_EQ(run.err.find(warning), run.err.rfind(warning)) << run.err;
  // Named alone, it is no file to archive.
  EXPECT_EQ(RunQvZip(dir, {"ARC.ZIP", "HUGE.BIN"}).exitCode, 1);
}

// Every line shows a stored name with "\"; the entries kept keep their own bytes.
TEST(RebuildSafety, DeletingShowsSlashNamesWithBackslashes) {
  TempDir dir;
  WriteFileBytes(dir / "ARC.ZIP", ZipWrap({{"SRC/A.C", 0, 0, Crc32Of({'a'}), 1, {'a'}},
                                           {"SRC/B.C", 0, 0, Crc32Of({'b'}), 1, {'b'}}}));
  const ProcessResult run = RunQvZip(dir, {"-d", "ARC.ZIP", "SRC\\A.C"});
  EXPECT_EQ(run.out, kBanner + "Deleting: SRC\\A.C\n\nOperation Successful!\n");
  const ZipView zip = ReadZipFile(dir, "ARC.ZIP");
  ASSERT_EQ(zip.entries.size(), 1u);
  EXPECT_EQ(zip.entries[0].localName, "SRC/B.C");
}

// The comment is written into the archive itself: when the disk can't take
// it, the old comment and its length go back and the file ends where it did.
TEST(RebuildSafety, ACommentTheDiskCanNotTakeLeavesTheArchiveAsItWas) {
  TempDir dir;
  WriteFileBytes(dir / "A.TXT", SampleText(3000));
  ASSERT_EQ(RunQvZip(dir, {"-z", "ARC.ZIP", "A.TXT"}, "old comment").exitCode, 0);
  const Bytes before = ReadFileBytes(dir / "ARC.ZIP");
  WriteFileBytes(dir / "COMMENT", SampleText(30000));
  // A file size limit of 10 KB makes the write beyond it short, as a full disk does.
  const std::string command =
      "trap '' XFSZ; ulimit -f 20; exec " + ProgramPath("qvzip") + " -z -v ARC.ZIP < COMMENT";
  const ProcessResult run = RunProcess({"sh", "-c", command}, dir.path());
  EXPECT_NE(run.out.find("\nDisk Full: the comment was not written; ARC.ZIP is as it was\n"), std::string::npos)
      << run.out;
  EXPECT_EQ(run.exitCode, 3);
  EXPECT_EQ(ReadFileBytes(dir / "ARC.ZIP"), before);
  EXPECT_EQ(RunUnzip(dir, {"-v", "ARC.ZIP"}).exitCode, 0);
}

// Reading goes through the link; an update replaces the file it leads to,
// in that file's directory, and the link stays a link.
TEST(RebuildSafety, AnArchiveBehindASymbolicLink) {
  TempDir dir;
  fs::create_directories(dir / "real");
  fs::create_directories(dir / "out");
  WriteFileBytes(dir / "F1.TXT", SampleText(400, 1));
  WriteFileBytes(dir / "F2.TXT", SampleText(400, 2));
  ASSERT_EQ(RunQvZip(dir, {"real/ARC.ZIP", "F1.TXT"}).exitCode, 0);
  fs::create_symlink("real/ARC.ZIP", dir / "LINK.ZIP");
  EXPECT_EQ(RunUnzip(dir, {"-v", "LINK.ZIP"}).exitCode, 0);
  EXPECT_EQ(RunUnzip(dir, {"LINK.ZIP", "out"}).exitCode, 0);
  EXPECT_EQ(ReadFileBytes(dir / "out" / "F1.TXT"), SampleText(400, 1));
  const ProcessResult run = RunQvZip(dir, {"LINK.ZIP", "F2.TXT"});
  EXPECT_EQ(run.exitCode, 0) << run.out;
  EXPECT_TRUE(fs::is_symlink(dir / "LINK.ZIP"));
  EXPECT_EQ(ReadZipFile(dir, "real/ARC.ZIP").Names(), (std::vector<std::string>{"F2.TXT", "F1.TXT"}));
  EXPECT_FALSE(fs::exists(dir / "QVZIPBAK.$$$"));
  EXPECT_FALSE(fs::exists(dir / "real" / "QVZIPBAK.$$$"));
}

}  // namespace
