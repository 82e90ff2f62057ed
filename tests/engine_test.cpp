// Engine services against real files in a scratch directory.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <cstdlib>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "engine/QVENGINE.h"
#include "host/QVHOSTTEST.h"
#include "tests/support.h"

namespace fs = std::filesystem;
using qvtest::Bytes;

namespace {

// Each test runs in a fresh scratch directory with the engine's tables empty.
class Services : public ::testing::Test {
 protected:
  void SetUp() override {
    home_ = fs::current_path();
    fs::current_path(dir_.path());
  }
  // Some tests end with handles or blocks still held, so the engine is started and shut down here
  // before the next test. The memory limit is process-wide too and is lifted. The old working
  // directory comes back before dir_ is destroyed.
  void TearDown() override {
    EngineInit();
    EngineShutdown();
    HostSetConventionalFree(-1);
    fs::current_path(home_);
  }
  fs::path Path(const std::string& name) const { return dir_ / name; }
  void Write(const std::string& name, const std::string& text) const { qvtest::WriteFileText(Path(name), text); }
  std::string Read(const std::string& name) const {
    Bytes b = qvtest::ReadFileBytes(Path(name));
    return std::string(b.begin(), b.end());
  }
  // Sorted, because a directory iterator gives names in no fixed order.
  std::vector<std::string> Listing() const {
    std::vector<std::string> names;
    for (const auto& e : fs::directory_iterator(dir_.path())) names.push_back(e.path().filename().string());
    std::sort(names.begin(), names.end());
    return names;
  }

  qvtest::TempDir dir_;
  fs::path home_;
};

// Keeps the trailing blanks, so that tests can check the padding as well.
std::string Name(const FindName& n) { return std::string(n.data(), n.size()); }

// The expanded-memory probe runs once per process, so the tests that need
// it start over in a new process of this program running that test alone.
// Gives true in that process; in the calling one it checks the outcome.
bool InFreshProcess() {
  // The variable marks the child process. Without it the child would start another copy of itself,
  // and so on.
  if (std::getenv("QV_FRESH_PROCESS")) return true;
  const auto* info = ::testing::UnitTest::GetInstance()->current_test_info();
  std::string filter = std::string("--gtest_filter=") + info->test_suite_name() + "." + info->name();
  setenv("QV_FRESH_PROCESS", "1", 1);
  qvtest::ProcessResult r = qvtest::RunProcess({"/proc/self/exe", filter}, fs::current_path());
  // Cleared again so that later tests in this process also start a child of their own.
  unsetenv("QV_FRESH_PROCESS");
  EXPECT_EQ(r.exitCode, 0) << r.out << r.err;
  return false;
}

TEST_F(Services, OpenCreatesAMissingFileWithEitherService) {
  FileHandle h = -1;
  EXPECT_EQ(FileOpenRead("NEW1.TXT", 0, h), 0);
  // Handles 0 to 2 belong to the standard streams.
  EXPECT_GT(h, 2);
  FileClose(h);
  EXPECT_EQ(FileOpenUpdate("NEW2.TXT", 0, h), 0);
  FileClose(h);
  EXPECT_EQ(Listing(), (std::vector<std::string>{"NEW1.TXT", "NEW2.TXT"}));
  EXPECT_EQ(fs::file_size(Path("NEW1.TXT")), 0u);
}

TEST_F(Services, TheTwentyFirstOpenFailsWithoutTouchingTheFile) {
  std::vector<FileHandle> handles(20);
  // The files are named A to T, so none of them is EXTRA. All twenty stay open to fill the handle
  // table.
  for (int k = 0; k < 20; ++k) ASSERT_EQ(FileOpenUpdate(std::string(1, static_cast<char>('A' + k)), 0, handles[k]), 0);
  // Starts at 7 to show that the failed open sets the handle to 0.
  FileHandle h = 7;
  EXPECT_EQ(FileOpenUpdate("EXTRA", 0, h), -2);
  EXPECT_EQ(h, 0);
  EXPECT_FALSE(fs::exists(Path("EXTRA")));
  FileClose(handles[3]);
  EXPECT_EQ(FileOpenUpdate("EXTRA", 0, h), 0);
}

TEST_F(Services, CloseLeavesAForeignHandleOpen) {
  Write("MINE", "x");
  int fd = open(Path("MINE").c_str(), O_RDONLY);
  ASSERT_GE(fd, 0);
  // This descriptor came straight from open, so the engine does not count it as its own, and
  // FileClose must leave it alone. The same goes for handle 0.
  FileClose(static_cast<FileHandle>(fd));
  FileClose(0);
  EXPECT_NE(fcntl(fd, F_GETFD), -1);
  close(fd);
}

TEST_F(Services, ReadsMoveWhatIsThereAndSayWhenShort) {
  // The count goes in as the bytes asked for and comes back as the bytes moved. Asking 100 of a
  // 40-byte file gives 40 and -2, while asking exactly 100 of 100 is no short read. 65535 is the
  // most a 16-bit count can ask.
  struct Case {
    size_t fileSize;
    uint16_t asked;
    uint16_t moved;
    StatusCode status;
  } cases[] = {{0, 10, 0, -2}, {40, 100, 40, -2}, {100, 100, 100, 0}, {70000, 65535, 65535, 0}};
  for (const Case& c : cases) {
    qvtest::WriteFileBytes(Path("DATA"), qvtest::SampleBinary(c.fileSize));
    FileHandle h;
    ASSERT_EQ(FileOpenRead("DATA", 0, h), 0);
    std::vector<uint8_t> buf(65535);
    uint16_t count = c.asked;
    EXPECT_EQ(FileRead(h, buf.data(), count), c.status) << c.fileSize;
    EXPECT_EQ(count, c.moved) << c.fileSize;
    FileClose(h);
  }
}

TEST_F(Services, AWriteOfNothingCutsTheFileAtThePosition) {
  FileHandle h;
  ASSERT_EQ(FileOpenUpdate("CUT", 0, h), 0);
  const uint8_t data[] = "0123456789";
  uint16_t count = 10;
  EXPECT_EQ(FileWrite(h, data, count), 0);
  EXPECT_EQ(count, 10);
  EXPECT_EQ(FileSeek(h, 4), 0);
  // As in DOS, a count of 0 sets the file's end at the position: ten bytes become four.
  count = 0;
  EXPECT_EQ(FileWrite(h, data, count), 0);
  EXPECT_EQ(count, 0);
  EXPECT_EQ(FileLength(h), 4);
  FileClose(h);
  EXPECT_EQ(Read("CUT"), "0123");
}

TEST_F(Services, PositionsAndTheirErrors) {
  Write("POS", "abcdefgh");
  FileHandle h;
  ASSERT_EQ(FileOpenRead("POS", 0, h), 0);
  EXPECT_EQ(FileSeek(h, 3), 0);
  EXPECT_EQ(FileTell(h), 3);
  EXPECT_EQ(FileLength(h), 8);
  EXPECT_EQ(FileTell(h), 3);  // FileLength puts the position back
  // Zero and negative handles are refused with a plain -1, unlike the closed handle below, which
  // gives DOS error 6.
  EXPECT_EQ(FileSeek(0, 1), -1);
  EXPECT_EQ(FileSeek(-4, 1), -1);
  EXPECT_EQ(FileTell(0), -1);
  EXPECT_EQ(FileLength(0), -1);
  FileClose(h);
  EXPECT_EQ(FileSeek(h, 1), 6);  // bare DOS error: invalid handle
  // Tell and length return the error negated, since a positive result would read as a position or
  // a size.
  EXPECT_EQ(FileTell(h), -6);
  EXPECT_EQ(FileLength(h), -6);
}

TEST_F(Services, ReadLongAndReadWordAreLittleEndian) {
  qvtest::WriteFileBytes(Path("LE"), {0x50, 0x4B, 0x05, 0x06, 0x34, 0x12});
  FileHandle h;
  ASSERT_EQ(FileOpenRead("LE", 0, h), 0);
  StatusCode status = 0;
  EXPECT_EQ(ReadLong(h, status), 0x06054B50);
  EXPECT_EQ(ReadWord(h, status), 0x1234);
  EXPECT_EQ(status, 0);
  // Here the DOS error is reported with 100 added: 6, invalid handle, becomes 106.
  ReadWord(0, status);
  EXPECT_EQ(status, 106);
  FileClose(h);
}

TEST_F(Services, ExistenceTests) {
  Write("PLAIN.TXT", "");
  fs::create_directory(Path("SUB"));
  // These tests answer -1 for yes and 0 for no.
  EXPECT_EQ(FileExists("PLAIN.TXT"), -1);
  EXPECT_EQ(FileExists("*.TXT"), -1);
  EXPECT_EQ(FileExists("SUB"), 0);
  EXPECT_EQ(DirExists("SUB"), -1);
  EXPECT_EQ(DirExists("PLAIN.TXT"), -1);  // a directory search matches files too
  EXPECT_EQ(DirExists("."), -1);
  EXPECT_EQ(DirExists(".."), -1);
  EXPECT_EQ(FileExists(""), 0);
  EXPECT_EQ(FileExists("NONE.TXT"), 0);
}

TEST_F(Services, DeleteRenameAndMakeDir) {
  Write("A.TXT", "a");
  Write("B.TXT", "b");
  // 105 is 100 plus DOS error 5, access denied. Below, 102 stands for file not found and 103 for
  // path not found.
  EXPECT_EQ(FileRename("A.TXT", "B.TXT"), 105);  // never replaces
  EXPECT_EQ(Read("B.TXT"), "b");
  EXPECT_EQ(FileRename("A.TXT", "C.TXT"), 0);
  EXPECT_EQ(Read("C.TXT"), "a");
  EXPECT_EQ(FileDelete("A.TXT"), 102);
  EXPECT_EQ(FileDelete("C.TXT"), 0);
  EXPECT_FALSE(fs::exists(Path("C.TXT")));
  EXPECT_EQ(FileDelete(""), -1);
  EXPECT_EQ(FileRename("", "X"), -1);
  EXPECT_EQ(MakeDir("NEWDIR"), 0);
  EXPECT_TRUE(fs::is_directory(Path("NEWDIR")));
  EXPECT_EQ(MakeDir("NEWDIR"), 105);
  EXPECT_EQ(MakeDir("NOPE\\DEEPER"), 103);
  EXPECT_EQ(MakeDir(""), -1);
}

TEST_F(Services, FindFillsTheArrayInSortedOrder) {
  for (const char* n : {"C.TXT", "A.TXT", "B.TXT", "D.DOC"}) Write(n, "");
  // Three files match but only two slots exist: the call fills both and still succeeds.
  std::vector<FindName> names(2);
  int16_t found = -1;
  EXPECT_EQ(FileFind("*.TXT", names, found), 0);
  ASSERT_EQ(found, 2);
  // Names are padded with blanks to 12 characters, the length of a full 8.3 name with its dot.
  EXPECT_EQ(Name(names[0]), "A.TXT       ");
  EXPECT_EQ(Name(names[1]), "B.TXT       ");
  names.resize(10);
  EXPECT_EQ(FileFind("*.*", names, found), 0);
  EXPECT_EQ(found, 4);
  EXPECT_EQ(Name(names[3]), "D.DOC       ");
  EXPECT_EQ(Name(names[4]), std::string(12, ' '));
  // A search without a match succeeds with a count of 0; only a missing directory or an empty spec
  // gives an error.
  EXPECT_EQ(FileFind("*.ZZZ", names, found), 0);
  EXPECT_EQ(found, 0);
  EXPECT_EQ(FileFind("NOWHERE\\*.*", names, found), 103);
  EXPECT_EQ(FileFind("", names, found), -2);
}

TEST_F(Services, FileTimesRoundTripInDosWords) {
  FileHandle h;
  ASSERT_EQ(FileOpenUpdate("STAMP", 0, h), 0);
  // 2001-07-14 13:45:30. The seconds are even, so halving them loses nothing and the round trip
  // can be exact.
  const uint16_t date = ((2001 - 1980) << 9) | (7 << 5) | 14, time = (13 << 11) | (45 << 5) | (30 / 2);
  uint8_t byte = 'x';
  uint16_t count = 1;
  ASSERT_EQ(FileWrite(h, &byte, count), 0);
  // Set after the write, which would itself change the file's time; closing must then keep the
  // stamp.
  EXPECT_EQ(FileSetTime(h, date, time), 0);
  FileClose(h);
  ASSERT_EQ(FileOpenRead("STAMP", 0, h), 0);
  uint16_t d = 0, t = 0;
  EXPECT_EQ(FileGetTime(h, d, t), 0);
  EXPECT_EQ(d, date);
  EXPECT_EQ(t, time);
  FileClose(h);
}

TEST_F(Services, ConventionalBlocks) {
  MemKind kind = MemConventional;
  int32_t size = 0;
  // A request for no bytes gives block 0, which means no block.
  EXPECT_EQ(MemAlloc(size, kind), 0);
  std::vector<int16_t> blocks;
  for (int k = 0; k < 10; ++k) {
    size = 1000 + k;
    blocks.push_back(MemAlloc(size, kind));
    EXPECT_EQ(blocks.back(), k + 1);
    uint8_t* p = MemMap(blocks.back());
    ASSERT_NE(p, nullptr);
    // Blocks start on a 16-byte paragraph, as DOS memory does.
    EXPECT_EQ(reinterpret_cast<uintptr_t>(p) % 16, 0u);
    // Each block is filled with its own number, so that an overlap or a wrong release shows up in
    // the last check.
    std::fill(p, p + size, static_cast<uint8_t>(k));
  }
  size = 10;
  EXPECT_EQ(MemAlloc(size, kind), 0);  // the eleventh
  EXPECT_EQ(MemMap(0), nullptr);
  EXPECT_EQ(MemMap(11), nullptr);
  EXPECT_EQ(MemFree(4), 0);
  EXPECT_EQ(MemFree(4), -1);
  EXPECT_EQ(MemMap(4), nullptr);
  EXPECT_EQ(MemFree(11), -1);
  // Block 5 was made with k = 4 and 1004 bytes, so its last byte still holds 4 after block 4 is
  // freed.
  EXPECT_EQ(MemMap(5)[1003], 4);
}

TEST_F(Services, ExpandedOnlyWithoutExpandedMemoryGivesNothing) {
  if (!InFreshProcess()) return;
  {
    MemKind kind = MemExpanded;
    int32_t size = 40000;
    EXPECT_EQ(MemAlloc(size, kind), 0);
    // A failed request leaves in size what could be had, here nothing.
    EXPECT_EQ(size, 0);
    kind = MemAny;  // falls back to conventional memory
    size = 40000;
    int16_t block = MemAlloc(size, kind);
    EXPECT_EQ(block, 1);
    EXPECT_NE(MemMap(block), nullptr);
  }
}

TEST_F(Services, ExpandedBlocksShareThePageFrame) {
  if (!InFreshProcess()) return;
  {
    // Must come before the first allocation, because the probe's answer holds for the rest of the
    // process.
    HostEmsEmulate(true, 8);
    MemKind any = MemAny;
    // Each block takes four 16 KB pages, so two of them use up all eight.
    int32_t size = 65532;
    int16_t a = MemAlloc(size, any);
    int16_t b = MemAlloc(size, any);
    ASSERT_NE(a, 0);
    ASSERT_NE(b, 0);
    uint8_t* frame = MemMap(a);
    ASSERT_NE(frame, nullptr);
    std::fill(frame, frame + 65532, 0xAA);
    EXPECT_EQ(MemMap(b), frame);  // one frame for every expanded block
    std::fill(frame, frame + 65532, 0xBB);
    // Mapping a block brings its own bytes back into the frame. A pointer from MemMap therefore
    // shows its block only until another expanded block is mapped.
    EXPECT_EQ(MemMap(a)[65531], 0xAA);
    EXPECT_EQ(MemMap(b)[0], 0xBB);
    // All 8 pages are taken: expanded-only fails, saying what is free.
    MemKind expanded = MemExpanded;
    size = 20000;
    EXPECT_EQ(MemAlloc(size, expanded), 0);
    EXPECT_EQ(size, 0);
    EXPECT_EQ(MemFree(a), 0);
    size = 20000;
    EXPECT_NE(MemAlloc(size, expanded), 0);
  }
}

TEST_F(Services, ConventionalLimitReportsWhatIsFree) {
  HostSetConventionalFree(20000);
  MemKind kind = MemConventional;
  int32_t size = 65532;
  EXPECT_EQ(MemAlloc(size, kind), 0);
  EXPECT_EQ(size, 20000);
  // Passes the reported 20000 straight back as the request, which takes all that is left; even 16
  // bytes then fail.
  int16_t block = MemAlloc(size, kind);
  EXPECT_NE(block, 0);
  size = 16;
  EXPECT_EQ(MemAlloc(size, kind), 0);
  EXPECT_EQ(size, 0);
  EXPECT_EQ(MemFree(block), 0);
  size = 16;
  EXPECT_NE(MemAlloc(size, kind), 0);
}

TEST_F(Services, ExistingNamesAreFoundWhateverTheirCase) {
  Write("readme.txt", "lower");
  FileHandle h;
  ASSERT_EQ(FileOpenRead("README.TXT", 0, h), 0);
  uint8_t buf[8];
  uint16_t count = 8;
  // Only five of the eight bytes exist, hence the short-read status.
  EXPECT_EQ(FileRead(h, buf, count), -2);
  EXPECT_EQ(std::string(reinterpret_cast<char*>(buf), count), "lower");
  FileClose(h);
  // Opening for reading creates a missing file, so a single name here proves that the existing one
  // was found.
  EXPECT_EQ(Listing(), std::vector<std::string>{"readme.txt"});
}

}  // namespace
