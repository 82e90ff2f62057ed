// qvzip run as a process: what it writes into archives and what it says.
#include <gtest/gtest.h>
#include <fcntl.h>
#include <poll.h>
#include <pty.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <csignal>
#include <cstdio>
#include <filesystem>
#include <string>
#include <vector>

#include "engine/crc32.h"
#include "engine/codecs/shrink_encoder.h"
#include "tests/catalogue_support.h"
#include "tests/qvzip_support.h"
#include "tests/zipwrap.h"

using namespace qv;

namespace {

namespace fs = std::filesystem;
using qvtest::Bytes;
using qvtest::Get16;
using qvtest::TempDir;

const std::string kBanner =
    "\nQVZIP v1.00\nData Compression Utility\nCreates, updates and lists ZIP archives.\n"
    "Provided as is, without warranty of any kind.\n\n";

const std::string kSuccess = "\nOperation Successful!\n";

std::vector<std::string> Files(const TempDir& dir) {
  std::vector<std::string> names;
  for (const auto& entry : fs::directory_iterator(dir.path())) names.push_back(entry.path().filename().string());
  std::sort(names.begin(), names.end());
  return names;
}

bool HasOwnFiles(const TempDir& dir) {
  for (const std::string& name : Files(dir)) {
    if (name == "QVZIPBAK.$$$" || name == "QVCMPRS.$$$") return true;
  }
  return false;
}

void Write(const TempDir& dir, const std::string& name, const Bytes& data) {
  fs::create_directories((dir / name).parent_path());
  qvtest::WriteFileBytes(dir / name, data);
}

// Every field that the rebuild writes for a new entry, against the file.
void ExpectNewEntry(const qvtest::ZipEntryView& e, const Bytes& file, uint16_t method) {
  SCOPED_TRACE(e.name);
  EXPECT_EQ(e.method(), method);
  EXPECT_EQ(e.madeBy(), 11);
  EXPECT_EQ(e.needed(), 10);
  EXPECT_EQ(e.flags(), method == 6 ? 6 : 0);
  EXPECT_EQ(e.disk(), 1);
  EXPECT_EQ(e.size(), file.size());
  EXPECT_EQ(e.crc(), file.empty() ? 0u : qvtest::Crc32Of(file));
  EXPECT_TRUE(e.tail.empty());
  EXPECT_EQ(Get16(e.central, 36), 0);
  EXPECT_EQ(qvtest::Get32(e.central, 38), 0u);
  // The local header repeats the central fields from version needed to the name length.
  EXPECT_EQ(Bytes(e.local.begin() + 4, e.local.begin() + 28), Bytes(e.central.begin() + 6, e.central.begin() + 30));
  EXPECT_EQ(qvtest::Get16(e.local, 28), 0);
  EXPECT_EQ(e.localName, e.name);
  EXPECT_EQ(qvtest::DecodeEntry(e), file);
}

struct MethodCase {
  std::string switches;  // empty: none
  size_t size;
  uint16_t method;
};

TEST(QvZipRebuild, MethodBySizeAndBySwitch) {
  const std::vector<MethodCase> cases = {
      {"", 0, 0},        {"", 5, 0},        {"", 6, 1},        {"", 320, 1},      {"", 321, 6},
      {"-es", 4000, 1},  {"-ei", 4000, 6},  {"-ec", 4000, 10}, {"-eh", 4000, 11}, {"-em", 4000, 12},
      {"-et", 4000, 0},  {"-eies", 4000, 1}, {"-ei", 0, 0},    {"-eh", 0, 0},     {"-ec", 1, 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.switches + " " + std::to_string(c.size));
    TempDir dir;
    // Runs of one byte: every method makes them smaller from 6 bytes on.
    const Bytes file = c.size < 1000 ? Bytes(c.size, 'a') : qvtest::SampleText(c.size, static_cast<uint32_t>(c.size));
    Write(dir, "f.txt", file);
    std::vector<std::string> arguments = {"arc", "f.txt"};
    if (!c.switches.empty()) arguments.insert(arguments.begin(), c.switches);
    const auto run = qvtest::RunQvZip(dir, arguments);
    ASSERT_EQ(run.exitCode, 0) << run.out;
    const auto zip = qvtest::ReadZipFile(dir, "ARC.ZIP");
    ASSERT_TRUE(zip.valid);
    ASSERT_EQ(zip.entries.size(), 1u);
    ExpectNewEntry(zip.entries[0], file, c.method);
    EXPECT_EQ(Files(dir), (std::vector<std::string>{"ARC.ZIP", "f.txt"}));
  }
}

// Files either side of the chunk size, and one of exactly two chunks.
TEST(QvZipRebuild, ChunkBoundariesWithEveryMethod) {
  TempDir dir;
  std::vector<std::string> names;
  for (size_t size : {32751u, 32752u, 32753u, 65504u}) {
    const std::string name = "F" + std::to_string(size) + ".TXT";
    Write(dir, name, qvtest::SampleText(size, static_cast<uint32_t>(size)));
    names.push_back(name);
  }
  for (const std::string method : {"-et", "-es", "-ei", "-ec", "-eh", "-em"}) {
    SCOPED_TRACE(method);
    fs::remove(dir / "ARC.ZIP");
    const auto run = qvtest::RunQvZip(dir, {method, "arc", "F*.TXT"});
    ASSERT_EQ(run.exitCode, 0) << run.out;
    const auto zip = qvtest::ReadZipFile(dir, "ARC.ZIP");
    ASSERT_TRUE(zip.valid);
    ASSERT_EQ(zip.Names(), (std::vector<std::string>{"F32751.TXT", "F32752.TXT", "F32753.TXT", "F65504.TXT"}));
    for (const auto& e : zip.entries) {
      EXPECT_EQ(qvtest::DecodeEntry(e), qvtest::ReadFileBytes(dir / e.name)) << e.name;
      EXPECT_EQ(e.crc(), qvtest::Crc32Of(qvtest::ReadFileBytes(dir / e.name))) << e.name;
    }
    EXPECT_FALSE(HasOwnFiles(dir));
  }
}

// The two-pass methods share one work file across a run, and an entry that
// fits the output half goes out whole with its local header filled in: an
// entry after a longer token stream, after one kept in memory, or after a
// fall-back to Stored (random data, .BIN) is written as in a run of its own.
TEST(QvZipRebuild, EntriesOfOneRunAreThoseOfRunsOfTheirOwn) {
  TempDir dir;
  const std::vector<std::pair<std::string, Bytes>> files = {
      {"A1.TXT", qvtest::SampleText(400000, 1)}, {"A2.BIN", qvtest::SampleRandom(60000, 2)},
      {"A3.TXT", qvtest::SampleText(150000, 3)}, {"A4.TXT", qvtest::SampleText(2000, 4)},
      {"A5.TXT", qvtest::SampleText(90000, 5)},  {"A6.BIN", qvtest::SampleRandom(900, 6)},
      {"A7.TXT", qvtest::SampleText(700, 7)},    {"A8.TXT", {}},
  };
  for (const auto& [name, data] : files) Write(dir, name, data);
  for (const auto& [method, id] : {std::pair<std::string, uint16_t>{"-ei", 6}, {"-eh", 11}}) {
    SCOPED_TRACE(method);
    fs::remove(dir / "ARC.ZIP");
    ASSERT_EQ(qvtest::RunQvZip(dir, {method, "arc", "A*.*"}).exitCode, 0);
    const auto all = qvtest::ReadZipFile(dir, "ARC.ZIP");
    ASSERT_EQ(all.entries.size(), files.size());
    EXPECT_FALSE(HasOwnFiles(dir));
    for (const auto& [name, data] : files) {
      SCOPED_TRACE(name);
      fs::remove(dir / "ONE.ZIP");
      ASSERT_EQ(qvtest::RunQvZip(dir, {method, "one", name}).exitCode, 0);
      const auto one = qvtest::ReadZipFile(dir, "ONE.ZIP");
      ASSERT_EQ(one.entries.size(), 1u);
      const auto* entry = all.Find(name);
      ASSERT_NE(entry, nullptr);
      EXPECT_EQ(entry->data, one.entries[0].data);
      EXPECT_EQ(entry->local, one.entries[0].local);
      ExpectNewEntry(*entry, data, data.empty() || name.ends_with(".BIN") ? 0 : id);
    }
    fs::remove(dir / "ONE.ZIP");
  }
}

TEST(QvZipRebuild, ProgressLinesAndFallBackToStored) {
  TempDir dir;
  Write(dir, "random.bin", qvtest::SampleRandom(5000, 7));
  Write(dir, "text.txt", Bytes(1000, 'a'));
  for (const std::string method : {"-es", "-ei", "-eh", "-ec", "-em"}) {
    SCOPED_TRACE(method);
    fs::remove(dir / "ARC.ZIP");
    const auto run = qvtest::RunQvZip(dir, {method, "arc", "random.bin"});
    EXPECT_EQ(run.out, kBanner + "RANDOM.BIN    Storing    Finished! ( 0 % )\n" + kSuccess);
    const auto zip = qvtest::ReadZipFile(dir, "ARC.ZIP");
    ASSERT_EQ(zip.entries.size(), 1u);
    ExpectNewEntry(zip.entries[0], qvtest::ReadFileBytes(dir / "random.bin"), 0);
    EXPECT_EQ(fs::file_size(dir / "ARC.ZIP"), 30 + 10 + 5000 + 46 + 10 + 22u);
  }
  const auto run = qvtest::RunQvZip(dir, {"-es", "arc", "text.txt"});
  EXPECT_EQ(run.out, kBanner + "TEXT.TXT      Shrinking  Finished! ( 94 % )\n" + kSuccess);
}

// A file whose Shrunk form is exactly as long as the file.
TEST(QvZipRebuild, CompressedSizeEqualToFileKeepsMethod) {
  Bytes found;
  std::vector<uint8_t> work(kShrinkWorkSize + 16);
  for (size_t zeros = 0; zeros < 400 && found.empty(); ++zeros) {
    Bytes file(zeros, 0);
    const Bytes tail = qvtest::SampleRandom(600, 3);
    file.insert(file.end(), tail.begin(), tail.end());
    ShrinkInit(work.data());
    std::vector<uint8_t> out(4096);
    uint32_t inCount = static_cast<uint32_t>(file.size()), outCount = static_cast<uint32_t>(out.size());
    ASSERT_EQ(ShrinkEncode(file.data(), 0, inCount, out.data(), 0, outCount, work.data(), 1), 1);
    if (outCount == file.size()) found = file;
  }
  ASSERT_FALSE(found.empty());
  TempDir dir;
  Write(dir, "even.bin", found);
  ASSERT_EQ(qvtest::RunQvZip(dir, {"-es", "arc", "even.bin"}).exitCode, 0);
  const auto zip = qvtest::ReadZipFile(dir, "ARC.ZIP");
  ASSERT_EQ(zip.entries.size(), 1u);
  EXPECT_EQ(zip.entries[0].compressed(), found.size());
  ExpectNewEntry(zip.entries[0], found, 1);
}

TEST(QvZipRebuild, ReplacesSameNameKeepsOtherCaseNewEntriesFirst) {
  TempDir dir;
  // An old entry in lower case, as other programs store names.
  Write(dir, "ARC.ZIP", qvtest::ZipWrap({{"b.txt", 0, 0, qvtest::Crc32Of({'o', 'l', 'd'}), 3, {'o', 'l', 'd'}}}));
  for (const char* name : {"a.txt", "b.txt", "c.txt", "d.txt"}) Write(dir, name, qvtest::SampleText(50, name[0]));
  ASSERT_EQ(qvtest::RunQvZip(dir, {"arc", "a.txt", "c.txt"}).exitCode, 0);
  Write(dir, "c.txt", qvtest::SampleText(70, 99));
  const auto run = qvtest::RunQvZip(dir, {"arc", "d.txt", "c.txt", "b.txt"});
  ASSERT_EQ(run.exitCode, 0) << run.out;
  const auto zip = qvtest::ReadZipFile(dir, "ARC.ZIP");
  ASSERT_TRUE(zip.valid);
  // New entries in spec order, then the survivors in their old order;
  // B.TXT replaces nothing, since the old b.txt differs in case.
  EXPECT_EQ(zip.Names(), (std::vector<std::string>{"D.TXT", "C.TXT", "B.TXT", "A.TXT", "b.txt"}));
  uint32_t previous = 0;
  for (const auto& e : zip.entries) {
    EXPECT_TRUE(e.offset() >= previous) << e.name;  // the data in the directory's order
    previous = e.offset();
  }
  EXPECT_EQ(qvtest::DecodeEntry(*zip.Find("C.TXT")), qvtest::SampleText(70, 99));
  EXPECT_EQ(qvtest::DecodeEntry(*zip.Find("b.txt")), (Bytes{'o', 'l', 'd'}));
  EXPECT_EQ(zip.entries[0].offset(), 0u);
}

TEST(QvZipRebuild, TwoSpecsFindingTheSameName) {
  TempDir dir;
  Write(dir, "x/f.txt", qvtest::SampleText(100, 1));
  Write(dir, "y/f.txt", qvtest::SampleText(100, 2));
  Write(dir, "lib/a.c", qvtest::SampleText(30, 3));
  fs::create_directories(dir / "work");
  auto run = qvtest::RunQvZip(dir, {"arc", "x/*.txt", "y/*.txt"});
  EXPECT_EQ(run.out, kBanner + "F.TXT         Shrinking  Finished! ( 12 % )\n" + kSuccess);
  auto zip = qvtest::ReadZipFile(dir, "ARC.ZIP");
  ASSERT_EQ(zip.Names(), std::vector<std::string>{"F.TXT"});
  EXPECT_EQ(qvtest::DecodeEntry(zip.entries[0]), qvtest::SampleText(100, 1));

  fs::remove(dir / "ARC.ZIP");
  run = qvtest::RunQvZip(dir, {"-p", "arc", "x/*.txt", "y/*.txt", "x\\f.txt", ".\\lib\\*.c"});
  zip = qvtest::ReadZipFile(dir, "ARC.ZIP");
  EXPECT_EQ(zip.Names(), (std::vector<std::string>{"X\\F.TXT", "Y\\F.TXT", "LIB\\A.C"}));
  // The line shows the directory as it is stored, without "." or "..".
  EXPECT_NE(run.out.find("\nX\\F.TXT       Shrinking"), std::string::npos) << run.out;
  EXPECT_NE(run.out.find("\nLIB\\A.C       Storing"), std::string::npos) << run.out;

  // No stored name leads out of the directory it is extracted into.
  run = qvtest::RunProcess({qvtest::ProgramPath("qvzip"), "-p", "../w.zip", "..\\lib\\*.c", (dir / "x/*.txt").string()},
                           dir / "work");
  ASSERT_EQ(run.exitCode, 0) << run.out;
  EXPECT_NE(run.out.find("\nLIB\\A.C       Storing"), std::string::npos) << run.out;
  std::string absolute = fs::path(dir.path()).relative_path().string() + "/X/";
  std::transform(absolute.begin(), absolute.end(), absolute.begin(), [](char c) { return c == '/' ? '\\' : std::toupper(c); });
  EXPECT_EQ(qvtest::ReadZipFile(dir, "W.ZIP").Names(), (std::vector<std::string>{"LIB\\A.C", absolute + "F.TXT"}));
}

// An archive holding A.C, B.TXT, SRC\A.C and SRC\SUB\A.C, with a comment.
void MakeTree(const TempDir& dir) {
  uint32_t seed = 1;
  for (const char* name : {"a.c", "b.txt", "src/a.c", "src/sub/a.c"}) Write(dir, name, qvtest::SampleText(400, seed++));
  ASSERT_EQ(qvtest::RunQvZip(dir, {"-p", "arc", "*.*", "src\\*.c", "src\\sub\\*.c"}).exitCode, 0);
  ASSERT_EQ(qvtest::RunQvZip(dir, {"-z", "-v", "arc"}, "kept comment").exitCode, 0);
}

struct DeleteCase {
  std::vector<std::string> specs;
  std::string lines;
  std::vector<std::string> left;
};

TEST(QvZipRebuild, DeletesMatchingEntriesKeepsTheRestByteForByte) {
  const std::vector<DeleteCase> cases = {
      {{"*.*"}, "Deleting: A.C\nDeleting: B.TXT\n", {"SRC\\A.C", "SRC\\SUB\\A.C"}},
      {{}, "Deleting: A.C\nDeleting: B.TXT\n", {"SRC\\A.C", "SRC\\SUB\\A.C"}},
      {{"src\\*.c"}, "Deleting: SRC\\A.C\n", {"A.C", "B.TXT", "SRC\\SUB\\A.C"}},
      {{"src/sub/A.?", "none.*"}, "Deleting: SRC\\SUB\\A.C\n", {"A.C", "B.TXT", "SRC\\A.C"}},
      {{"*.x"}, "", {"A.C", "B.TXT", "SRC\\A.C", "SRC\\SUB\\A.C"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.lines);
    TempDir dir;
    MakeTree(dir);
    const auto before = qvtest::ReadZipFile(dir, "ARC.ZIP");
    std::vector<std::string> arguments = {"-d", "arc"};
    arguments.insert(arguments.end(), c.specs.begin(), c.specs.end());
    const auto run = qvtest::RunQvZip(dir, arguments);
    EXPECT_EQ(run.out, kBanner + c.lines + kSuccess);
    const auto after = qvtest::ReadZipFile(dir, "ARC.ZIP");
    ASSERT_TRUE(after.valid);
    EXPECT_EQ(after.Names(), c.left);
    EXPECT_EQ(after.comment, "kept comment");
    for (const auto& e : after.entries) {
      const auto* old = before.Find(e.name);
      ASSERT_NE(old, nullptr);
      EXPECT_EQ(Bytes(e.central.begin(), e.central.begin() + 42), Bytes(old->central.begin(), old->central.begin() + 42));
      EXPECT_EQ(e.local, old->local);
      EXPECT_EQ(e.data, old->data);
    }
    EXPECT_EQ(after.thisDisk, 1);
    EXPECT_EQ(after.centralDisk, 1);
    EXPECT_FALSE(HasOwnFiles(dir));
  }
}

// Old entries around and beyond the size of the pieces they are copied in,
// some next to each other and some with a gap where one was replaced or
// deleted: each kept entry comes over byte for byte, found at its new offset.
TEST(QvZipRebuild, OldEntriesOfEverySizeAcrossCopyPieces) {
  // The first entry ends 10 bytes before the first piece does, so that the
  // second one's header runs over into the next piece.
  const std::vector<size_t> sizes = {65474, 10, 65519, 65520, 65521, 200000, 30, 70000, 131041};
  for (const std::vector<std::string>& job :
       {std::vector<std::string>{"-et", "arc", "F4.BIN"}, {"-d", "arc", "F5.BIN"}, {"-d", "arc", "F0.BIN"}}) {
    SCOPED_TRACE(job[2]);
    TempDir dir;
    std::vector<std::string> arguments = {"-et", "arc"};
    for (size_t i = 0; i < sizes.size(); ++i) {
      const std::string name = std::string(1, 'F').append(std::to_string(i)).append(".BIN");
      Write(dir, name, qvtest::SampleBinary(sizes[i], static_cast<uint32_t>(i)));
      arguments.push_back(name);
    }
    ASSERT_EQ(qvtest::RunQvZip(dir, arguments).exitCode, 0);
    const auto before = qvtest::ReadZipFile(dir, "ARC.ZIP");
    ASSERT_TRUE(before.valid);
    ASSERT_EQ(qvtest::RunQvZip(dir, job).exitCode, 0);
    const auto after = qvtest::ReadZipFile(dir, "ARC.ZIP");
    ASSERT_TRUE(after.valid);
    EXPECT_EQ(after.entries.size(), job[0] == "-d" ? sizes.size() - 1 : sizes.size());
    for (const auto& e : after.entries) {
      const auto* old = before.Find(e.name);
      ASSERT_NE(old, nullptr);
      if (e.name == job[2]) continue;
      EXPECT_EQ(e.local, old->local) << e.name;
      EXPECT_EQ(e.data, old->data) << e.name;
    }
  }
}

TEST(QvZipRebuild, DeletingEveryEntryLeavesTheEndRecordAndComment) {
  TempDir dir;
  Write(dir, "a.txt", qvtest::SampleText(100));
  ASSERT_EQ(qvtest::RunQvZip(dir, {"-z", "arc", "a.txt"}, "the comment").exitCode, 0);
  EXPECT_EQ(qvtest::RunQvZip(dir, {"-d", "arc", "*.*"}).out, kBanner + "Deleting: A.TXT\n" + kSuccess);
  Bytes expected = {'P', 'K', 5, 6, 1, 0, 1, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 11, 0};
  const std::string comment = "the comment";
  expected.insert(expected.end(), comment.begin(), comment.end());
  EXPECT_EQ(qvtest::ReadFileBytes(dir / "ARC.ZIP"), expected);

  // Such an archive holds no ZIP archive for later runs, and stays as it is.
  auto run = qvtest::RunQvZip(dir, {"arc", "a.txt"});
  EXPECT_EQ(run.out, kBanner + "Unrecognized File Format: ARC.zip\n");
  EXPECT_EQ(run.exitCode, 3);
  EXPECT_EQ(qvtest::ReadFileBytes(dir / "ARC.ZIP"), expected);

  // Deleting from a new archive leaves an end record alone.
  run = qvtest::RunQvZip(dir, {"-d", "new", "*.*"});
  EXPECT_EQ(run.out, kBanner + kSuccess);
  expected.resize(22);
  expected[20] = 0;
  EXPECT_EQ(qvtest::ReadFileBytes(dir / "NEW.ZIP"), expected);
}

TEST(QvZipRebuild, NeverAddsTheArchiveOrItsOwnFiles) {
  TempDir dir;
  Write(dir, "a.txt", qvtest::SampleText(500));
  ASSERT_EQ(qvtest::RunQvZip(dir, {"arc", "a.txt"}).exitCode, 0);
  fs::create_hard_link(dir / "ARC.ZIP", dir / "link.zip");
  Write(dir, "QVZIPBAK.$$$", {'s', 't', 'a', 'l', 'e'});
  Write(dir, "qvcmprs.$$$", {'s', 't', 'a', 'l', 'e'});
  Write(dir, "sub/QVZIPBAK.$$$", {'x'});
  const Bytes before = qvtest::ReadFileBytes(dir / "ARC.ZIP");

  // Only the archive would be taken in: nothing to do, and the message runs on.
  auto run = qvtest::RunQvZip(dir, {"arc", "arc.zip", ".\\ARC.ZIP", "link.zip", "Q*.*", "sub\\*.*"});
  EXPECT_EQ(run.out, kBanner + "Nothing to do!No Files to Compress\n");
  EXPECT_EQ(run.exitCode, 1);
  EXPECT_EQ(qvtest::ReadFileBytes(dir / "ARC.ZIP"), before);

  run = qvtest::RunQvZip(dir, {"-ei", "arc", "*.*"});
  ASSERT_EQ(run.exitCode, 0) << run.out;
  EXPECT_EQ(qvtest::ReadFileBytes(dir / "ARC.ZIP").size() > before.size(), false);
  EXPECT_EQ(qvtest::ReadZipFile(dir, "ARC.ZIP").Names(), std::vector<std::string>{"A.TXT"});
  EXPECT_EQ(Files(dir), (std::vector<std::string>{"ARC.ZIP", "a.txt", "link.zip", "sub"}));

  // The rebuild's own names can't be the archive.
  for (const std::string name : {"QVZIPBAK.$$$", "sub/qvzipbak.$$$", "QVCMPRS.$$$"}) {
    run = qvtest::RunQvZip(dir, {name, "a.txt"});
    EXPECT_EQ(run.out.substr(0, kBanner.size() + 19), kBanner + "Illegal File Name: ") << name;
    EXPECT_EQ(run.exitCode, 3);
  }
  EXPECT_EQ(qvtest::ReadFileBytes(dir / "sub/QVZIPBAK.$$$"), Bytes{'x'});
}

// Every entry compressed or copied clears a work file left in the current
// directory, whether or not its method needs one.
TEST(QvZipRebuild, StaleWorkFileGoesWithEveryMethod) {
  TempDir dir;
  Write(dir, "a.txt", qvtest::SampleText(500));
  Write(dir, "b.txt", qvtest::SampleText(700));
  ASSERT_EQ(qvtest::RunQvZip(dir, {"arc", "a.txt", "b.txt"}).exitCode, 0);
  for (const std::vector<std::string>& arguments :
       {std::vector<std::string>{"-et", "arc", "a.txt"}, {"-es", "arc", "a.txt"}, {"-ec", "arc", "a.txt"},
        {"-em", "arc", "a.txt"}, {"-d", "arc", "none.txt"}}) {
    SCOPED_TRACE(arguments[0]);
    Write(dir, "QVCMPRS.$$$", {'s', 't', 'a', 'l', 'e'});
    ASSERT_EQ(qvtest::RunQvZip(dir, arguments).exitCode, 0);
    EXPECT_FALSE(HasOwnFiles(dir));
  }
}

TEST(QvZipRebuild, CommentFromRedirectedInput) {
  TempDir dir;
  Write(dir, "a.txt", qvtest::SampleText(100));
  auto run = qvtest::RunQvZip(dir, {"-z", "arc", "a.txt"}, "AB\r\nCD\r\n\x1a" "EF");
  EXPECT_EQ(run.out, kBanner + "A.TXT         Shrinking  Finished! ( 12 % )\n\n" + kSuccess);
  EXPECT_EQ(qvtest::ReadZipFile(dir, "ARC.ZIP").comment, "AB\rCD\r");

  // An empty answer leaves the comment alone; the old one is shown first.
  run = qvtest::RunQvZip(dir, {"-zv", "arc"});
  EXPECT_NE(run.out.find("\nOld Comment:AB"), std::string::npos) << run.out;
  EXPECT_EQ(run.exitCode, 0);
  EXPECT_EQ(qvtest::ReadZipFile(dir, "ARC.ZIP").comment, "AB\rCD\r");

  run = qvtest::RunQvZip(dir, {"-z", "-d", "arc", "none"}, "x\r\n\n\ny\n\rz");
  EXPECT_EQ(qvtest::ReadZipFile(dir, "ARC.ZIP").comment, "x\ry\n\rz");

  // A long comment of another program's size is carried over by a rebuild;
  // one beyond what the format holds is refused.
  const std::string longComment(40000, 'c');
  ASSERT_EQ(qvtest::RunQvZip(dir, {"-dz", "arc", "none"}, longComment).exitCode, 0);
  ASSERT_EQ(qvtest::RunQvZip(dir, {"-es", "arc", "a.txt"}).exitCode, 0);
  EXPECT_EQ(qvtest::ReadZipFile(dir, "ARC.ZIP").comment, longComment);
  const Bytes before = qvtest::ReadFileBytes(dir / "ARC.ZIP");
  run = qvtest::RunQvZip(dir, {"-vz", "arc"}, std::string(65536, 'd'));
  EXPECT_NE(run.out.find("\nComment Too Long: a ZIP comment holds at most 65535 bytes\nError Status: -9 \n"),
            std::string::npos);
  EXPECT_EQ(run.exitCode, 3);
  EXPECT_EQ(qvtest::ReadFileBytes(dir / "ARC.ZIP"), before);
  run = qvtest::RunQvZip(dir, {"-vz", "arc"}, std::string(65535, 'e') + "\x1a" + std::string(10, 'f'));
  EXPECT_EQ(run.exitCode, 0);
  EXPECT_EQ(qvtest::ReadZipFile(dir, "ARC.ZIP").comment, std::string(65535, 'e'));
}

struct StatusCase {
  std::string what;
  Bytes archive;  // empty: no archive
  std::vector<std::string> arguments;
  std::string message;
  int exitCode;
};

Bytes SimpleArj() {
  Bytes out = qvtest::ArjHeader({.name = "T.ARJ", .withData = false});
  const Bytes file = qvtest::ArjHeader({.name = "A.TXT", .compressed = 5});
  out.insert(out.end(), file.begin(), file.end());
  const Bytes end = qvtest::ArjEnd();
  out.insert(out.end(), end.begin(), end.end());
  return out;
}

Bytes DamagedZip() {
  Bytes zip = qvtest::ZipWrap({{"A.TXT", 0, 0, 0, 3, {'a', 'b', 'c'}}, {"B.TXT", 0, 0, 0, 3, {'d', 'e', 'f'}}});
  zip[zip.size() - 22 - 51] = 'X';  // the second central record's signature
  return zip;
}

Bytes ShortEntryZip() {
  Bytes zip = qvtest::ZipWrap({{"C.TXT", 0, 0, 0, 3, {'a', 'b', 'c'}}});
  zip[zip.size() - 22 - 51 + 20] = 200;  // a compressed size past the end of the file
  return zip;
}

TEST(QvZipRebuild, StatusMessages) {
  const Bytes lha = qvtest::Concat({qvtest::LhaHeader({.name = "A.TXT", .data = 10}), {0}});
  const std::vector<StatusCase> cases = {
      {"ARJ", SimpleArj(), {"arc.zip", "a.txt"}, "Cannot Compress ARJ files ... Use -v to view\n", 3},
      {"LHA", lha, {"arc.zip", "a.txt"}, "Cannot Compress LZH files ... Use -v to view\n", 3},
      {"other", Bytes(300, 'x'), {"arc.zip", "a.txt"}, "Unrecognized File Format: ARC.ZIP\n", 3},
      {"listing", Bytes(300, 'x'), {"-v", "arc.zip"},
       "Not A Recognized Archive File\nUnrecognized File Format: ARC.ZIP\n", 3},
      {"damaged directory", DamagedZip(), {"arc.zip", "a.txt"}, "Error in Archive: ARC.ZIP\n", 3},
      {"entry past the end", ShortEntryZip(), {"-es", "arc.zip", "a.txt", "b.txt"},
       "Error in Archive: ARC.ZIP\n", 3},
      {"nothing", {}, {"-d", "arc.zip", "none"}, kSuccess, 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    TempDir dir;
    Write(dir, "a.txt", qvtest::SampleText(10));
    Write(dir, "b.txt", qvtest::SampleText(10));
    if (!c.archive.empty()) Write(dir, "ARC.ZIP", c.archive);
    const auto run = qvtest::RunQvZip(dir, c.arguments);
    const std::string tail = run.out.substr(std::min(run.out.size(), run.out.size() - std::min(run.out.size(), c.message.size())));
    EXPECT_EQ(tail, c.message) << run.out;
    EXPECT_EQ(run.exitCode, c.exitCode);
    if (!c.archive.empty()) {
      EXPECT_EQ(qvtest::ReadFileBytes(dir / "ARC.ZIP"), c.archive);
    }
    EXPECT_FALSE(HasOwnFiles(dir));
  }

  // Access denied, and a new archive whose file can't be read goes again.
  TempDir dir;
  Write(dir, "a.txt", qvtest::SampleText(10));
  ASSERT_EQ(qvtest::RunQvZip(dir, {"arc", "a.txt"}).exitCode, 0);
  fs::permissions(dir / "ARC.ZIP", fs::perms::owner_read);
  auto run = qvtest::RunQvZip(dir, {"arc", "a.txt"});
  EXPECT_EQ(run.out, kBanner + "DOS Error :  105 \n");
  EXPECT_EQ(run.exitCode, 3);
}

// A file size limit makes every write beyond it fail as a full disk does.
TEST(QvZipRebuild, FullDiskLeavesTheOldArchive) {
  TempDir dir;
  Write(dir, "a.txt", qvtest::SampleText(3000));
  Write(dir, "big.bin", qvtest::SampleRandom(300000));
  ASSERT_EQ(qvtest::RunQvZip(dir, {"arc", "a.txt"}).exitCode, 0);
  const Bytes before = qvtest::ReadFileBytes(dir / "ARC.ZIP");
  for (const auto& [method, word] : {std::pair{"-et", "Storing    "}, std::pair{"-ei", "Imploding  "}}) {
    const std::string command = "trap '' XFSZ; ulimit -f 200; exec " + qvtest::ProgramPath("qvzip") + " " + method + " arc big.bin";
    const auto run = qvtest::RunProcess({"sh", "-c", command}, dir.path());
    // The entry's line ends where the failure came.
    EXPECT_NE(run.out.find(std::string("\nBIG.BIN       ") + word), std::string::npos) << run.out;
    EXPECT_EQ(run.out.substr(run.out.size() - 27), "\nError in Archive: ARC.zip\n") << run.out;
    EXPECT_EQ(run.exitCode, 3);
    EXPECT_EQ(qvtest::ReadFileBytes(dir / "ARC.ZIP"), before);
    EXPECT_FALSE(HasOwnFiles(dir));
    // A new archive that fails is not left behind.
    const std::string newCommand = "trap '' XFSZ; ulimit -f 200; exec " + qvtest::ProgramPath("qvzip") + " " + method + " new big.bin";
    EXPECT_EQ(qvtest::RunProcess({"sh", "-c", newCommand}, dir.path()).exitCode, 3);
    EXPECT_FALSE(fs::exists(dir / "NEW.ZIP"));
  }
}

// A signal in the middle of a rebuild: the old archive stays, nothing of the
// run is left.
TEST(QvZipRebuild, SignalLeavesTheOldArchive) {
  TempDir dir;
  Write(dir, "a.txt", qvtest::SampleText(3000));
  Write(dir, "big.txt", qvtest::SampleText(30000000));
  ASSERT_EQ(qvtest::RunQvZip(dir, {"arc", "a.txt"}).exitCode, 0);
  const Bytes before = qvtest::ReadFileBytes(dir / "ARC.ZIP");
  for (const std::string method : {"-ei", "-es"}) {
    SCOPED_TRACE(method);
    const pid_t pid = fork();
    if (pid == 0) {
      if (chdir(dir.path().c_str()) != 0) _exit(126);
      const int null = open("/dev/null", O_RDWR);
      dup2(null, 0);
      dup2(null, 1);
      const std::string program = qvtest::ProgramPath("qvzip");
      execl(program.c_str(), program.c_str(), method.c_str(), "arc", "big.txt", "a.txt", nullptr);
      _exit(127);
    }
    const std::string watched = method == "-ei" ? "QVCMPRS.$$$" : "QVZIPBAK.$$$";
    for (int i = 0; i < 2000 && !fs::exists(dir / watched); ++i) usleep(1000);
    EXPECT_TRUE(fs::exists(dir / watched));
    usleep(20000);
    kill(pid, SIGINT);
    int status = 0;
    waitpid(pid, &status, 0);
    EXPECT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGINT);
    EXPECT_EQ(qvtest::ReadFileBytes(dir / "ARC.ZIP"), before);
    EXPECT_FALSE(HasOwnFiles(dir));
  }
  // And a new archive goes with it.
  const pid_t pid = fork();
  if (pid == 0) {
    if (chdir(dir.path().c_str()) != 0) _exit(126);
    const int null = open("/dev/null", O_RDWR);
    dup2(null, 1);
    const std::string program = qvtest::ProgramPath("qvzip");
    execl(program.c_str(), program.c_str(), "-es", "new", "big.txt", nullptr);
    _exit(127);
  }
  // A new archive is written as the temporary archive too, which comes and
  // goes while the run sets up: ask without throwing.
  auto started = [&] {
    std::error_code ec;
    const auto size = fs::file_size(dir / "QVZIPBAK.$$$", ec);
    return !ec && size > 0;
  };
  for (int i = 0; i < 2000 && !started(); ++i) usleep(1000);
  EXPECT_TRUE(started());
  kill(pid, SIGTERM);
  int status = 0;
  waitpid(pid, &status, 0);
  EXPECT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGTERM);
  EXPECT_FALSE(fs::exists(dir / "NEW.ZIP"));
  EXPECT_FALSE(HasOwnFiles(dir));
}

}  // namespace

namespace {

TEST(QvZipRebuild, EntryAndFileLimits) {
  TempDir dir;
  // An archive of 32,767 entries takes no new one, and is left as it was.
  std::vector<qvtest::ZipWrapEntry> entries(32767);
  for (size_t i = 0; i < entries.size(); ++i) entries[i].name = std::to_string(i) + ".E";
  Write(dir, "FULL.ZIP", qvtest::ZipWrap(entries));
  Write(dir, "new.txt", qvtest::SampleText(10));
  const Bytes full = qvtest::ReadFileBytes(dir / "FULL.ZIP");
  auto run = qvtest::RunQvZip(dir, {"full.zip", "new.txt"});
  EXPECT_EQ(run.out, kBanner + "Too Many Entries: the archive would hold 32768 (at most 32767)\nError Status: -9 \n");
  EXPECT_EQ(run.exitCode, 3);
  EXPECT_EQ(qvtest::ReadFileBytes(dir / "FULL.ZIP"), full);
  EXPECT_FALSE(HasOwnFiles(dir));

  // More files than a rebuild collects: the first 1,000, a warning, and an
  // exit code that tells a script some were not added.
  TempDir many;
  for (int i = 0; i <= 1000; ++i) {
    char name[16];
    std::snprintf(name, sizeof name, "F%04d.TXT", i);
    Write(many, name, {'x'});
  }
  run = qvtest::RunQvZip(many, {"-et", "arc", "F*.TXT"});
  EXPECT_EQ(run.exitCode, 2);
  EXPECT_TRUE(run.out.ends_with("\nOperation Successful!\n")) << run.out;
  EXPECT_EQ(run.err, "qvzip: warning: more than 1000 files found; only the first 1000 are added\n");
  const auto zip = qvtest::ReadZipFile(many, "ARC.ZIP");
  ASSERT_EQ(zip.entries.size(), 1000u);
  EXPECT_EQ(zip.entries.back().name, "F0999.TXT");
}

// A Stored ZIP file as the last entry brings a second end record near the end.
TEST(QvZipRebuild, StoredZipAsTheLastEntry) {
  TempDir dir;
  Write(dir, "a.txt", qvtest::SampleText(2000));
  Write(dir, "inner.zip", qvtest::ZipWrap({{"X", 0, 0, 0, 1, {'x'}}}));
  ASSERT_EQ(qvtest::RunQvZip(dir, {"arc", "a.txt"}).exitCode, 0);
  ASSERT_EQ(qvtest::RunQvZip(dir, {"-et", "arc", "inner.zip"}).exitCode, 0);
  ASSERT_EQ(qvtest::RunQvZip(dir, {"-z", "-et", "arc", "inner.zip"}, "outer comment").exitCode, 0);
  const auto zip = qvtest::ReadZipFile(dir, "ARC.ZIP");
  ASSERT_TRUE(zip.valid);
  EXPECT_EQ(zip.Names(), (std::vector<std::string>{"INNER.ZIP", "A.TXT"}));
  EXPECT_EQ(zip.comment, "outer comment");
  EXPECT_EQ(zip.entries[0].data, qvtest::ReadFileBytes(dir / "inner.zip"));
}

// The keyboard line, when standard input is a terminal.
TEST(QvZipRebuild, CommentFromTheKeyboard) {
  TempDir dir;
  Write(dir, "a.txt", qvtest::SampleText(100));
  ASSERT_EQ(qvtest::RunQvZip(dir, {"arc", "a.txt"}).exitCode, 0);
  int master = -1, slave = -1;
  ASSERT_EQ(openpty(&master, &slave, nullptr, nullptr, nullptr), 0);
  const pid_t pid = fork();
  if (pid == 0) {
    if (chdir(dir.path().c_str()) != 0) _exit(126);
    setsid();
    ioctl(slave, TIOCSCTTY, 0);
    dup2(slave, 0);
    dup2(slave, 1);
    close(master);
    const std::string program = qvtest::ProgramPath("qvzip");
    execl(program.c_str(), program.c_str(), "-vz", "arc", nullptr);
    _exit(127);
  }
  close(slave);
  std::string screen;
  char buffer[4096];
  for (int i = 0; i < 500 && screen.find("Enter Zip Comment:") == std::string::npos; ++i) {
    pollfd p = {master, POLLIN, 0};
    if (poll(&p, 1, 10) > 0) {
      const ssize_t n = read(master, buffer, sizeof buffer);
      if (n > 0) screen.append(buffer, static_cast<size_t>(n));
    }
  }
  EXPECT_NE(screen.find("Enter Zip Comment:"), std::string::npos) << screen;
  ASSERT_EQ(write(master, "typed words\r", 12), 12);
  for (ssize_t n; (n = read(master, buffer, sizeof buffer)) > 0;) screen.append(buffer, static_cast<size_t>(n));
  int status = 0;
  waitpid(pid, &status, 0);
  close(master);
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << screen;
  EXPECT_EQ(qvtest::ReadZipFile(dir, "ARC.ZIP").comment, "typed words");
}

}  // namespace
