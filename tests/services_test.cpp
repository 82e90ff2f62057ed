// Engine services against real files in a scratch directory.
#include <fcntl.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <algorithm>
#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <set>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "engine/services.h"
#include "host/dos.h"
#include "host/ems.h"
#include "host/test_hooks.h"
#include "tests/services_fixture.h"
#include "tests/support.h"

using namespace qv;

namespace fs = std::filesystem;
using qvtest::Bytes;

namespace {

using qvtest::Name;
using qvtest::ReadThrough;
using qvtest::Services;

// The expanded-memory probe and the exit hooks act once per process, so the
// tests that need them run again in a new process of this program, alone,
// with `arg` in QV_FRESH_PROCESS.
qvtest::ProcessResult RunFresh(const std::string& arg, const fs::path& dir = fs::current_path()) {
  // The running test's suite and name make a filter that picks this one test in the child. The
  // variable is taken out again after the run, because FreshArg would otherwise send later tests
  // of this process into their fresh-process branch.
  const auto* info = ::testing::UnitTest::GetInstance()->current_test_info();
  std::string filter = std::string("--gtest_filter=") + info->test_suite_name() + "." + info->name();
  setenv("QV_FRESH_PROCESS", arg.c_str(), 1);
  qvtest::ProcessResult r = qvtest::RunProcess({"/proc/self/exe", filter}, dir);
  unsetenv("QV_FRESH_PROCESS");
  return r;
}

// The argument in the fresh process, or null in the test's own.
const char* FreshArg() { return std::getenv("QV_FRESH_PROCESS"); }

// Gives true in the fresh process; in the test's own, runs it and checks it passed.
bool InFreshProcess() {
  // A test calls this first and returns at once on false: the child runs the body, and the parent
  // only judges the child's result.
  if (FreshArg()) return true;
  qvtest::ProcessResult r = RunFresh("1");
  EXPECT_EQ(r.exitCode, 0) << r.out << r.err;
  // Exit code 0 is not enough, since a filter that matches no test ends with 0 too. The summary
  // line shows that exactly one test ran and passed.
  EXPECT_NE(r.out.find("[  PASSED  ] 1 test."), std::string::npos) << r.out;
  return false;
}

// The fixture's TearDown leans on this: it calls EngineInit and then EngineShutdown, which clears
// what a test left open whether or not the engine was started.
TEST_F(Services, StartingTwiceOrStoppingReleasesEverything) {
  EXPECT_EQ(EngineActive(), 0);
  EngineInit();
  EXPECT_EQ(EngineActive(), -1);
  FileHandle h;
  ASSERT_EQ(FileOpenUpdate("KEPT", 0, h), 0);
  MemKind kind = MemConventional;
  int32_t size = 100;
  ASSERT_EQ(MemAlloc(size, kind), 1);
  EngineInit();  // already started: only the exit routines run
  EXPECT_EQ(EngineActive(), -1);
  // The old number is still in h, so asking the system about it shows that the file itself was
  // closed and not just dropped from a table.
  EXPECT_EQ(fcntl(h, F_GETFD), -1);
  EXPECT_EQ(MemMap(1), nullptr);
  ASSERT_EQ(FileOpenUpdate("KEPT", 0, h), 0);
  EngineShutdown();
  EXPECT_EQ(EngineActive(), 0);
  EXPECT_EQ(fcntl(h, F_GETFD), -1);
  EngineShutdown();  // not started: nothing to do
  EXPECT_EQ(EngineActive(), 0);
}

// Only an open for update creates: a file to read that is gone stays gone.
TEST_F(Services, OpenForUpdateCreatesAMissingFileOpenForReadDoesNot) {
  // The start value is neither 0 nor a usable handle, so the 0 checked below must have been
  // written by the failed open.
  FileHandle h = -1;
  EXPECT_EQ(FileOpenRead("NEW1.TXT", 0, h), 102);
  EXPECT_EQ(h, 0);
  EXPECT_EQ(FileOpenUpdate("NEW2.TXT", 0, h), 0);
  // Handles 0 to 2 are the standard ones, and a file must not land on them.
  EXPECT_GT(h, 2);
  FileClose(h);
  EXPECT_EQ(ScratchNames(), (std::vector<std::string>{"NEW2.TXT"}));
  EXPECT_EQ(fs::file_size(Path("NEW2.TXT")), 0u);
}

// The file an open for update makes is open for reading and writing, unless
// the umask took the owner's write from it.
TEST_F(Services, AFileMadeByAnOpenIsOpenForUpdate) {
  FileHandle h = 0;
  ASSERT_EQ(FileOpenUpdate("MADE.TXT", 0, h), 0);
  uint8_t text[] = {'a', 'b', 'c'};
  uint16_t count = 3;
  EXPECT_EQ(FileWrite(h, text, count), 0);
  // Position 1 of "abc" leaves exactly the two bytes asked for, so the read is full and gives 0
  // rather than the status of a short one.
  EXPECT_EQ(FileSeek(h, 1), 0);
  uint8_t back[2] = {};
  count = 2;
  EXPECT_EQ(FileRead(h, back, count), 0);
  EXPECT_EQ(back[0], 'b');
  EXPECT_EQ(back[1], 'c');
  FileClose(h);
  // 0277 takes away the owner's write and everything of group and others. The mask belongs to the
  // whole process, so it is put back before the next check; files made later would otherwise be
  // read-only.
  const mode_t before = umask(0277);
  h = 7;
  EXPECT_EQ(FileOpenUpdate("LOCKED.TXT", 0, h), 105);
  umask(before);
  EXPECT_EQ(h, 0);
}

// A file that appears after the open's search found nothing, just before
// the file is made, is refused and never made over.
TEST_F(Services, AFileThatAppearsBeforeTheCreateIsNotMadeOver) {
  ASSERT_EQ(MakeDir("SUB"), 0);
  // A signal handler can't capture, so the path must have static storage. It is built before the
  // signal is armed, which leaves the handler with only open, write, close and _exit to call.
  static std::string late;
  late = Path("SUB/LATE.TXT").string();
  signal(SIGUSR1, [](int) {
    const int fd = open(late.c_str(), O_WRONLY | O_CREAT, 0644);
    if (write(fd, "there", 5) != 5) _exit(1);
    close(fd);
  });
  // The signal comes at the first create call, after the search has found nothing. The handler
  // makes the file in that gap, and the create must then fail with 105.
  HostSignalAtCall(HostCall::Create, 1, SIGUSR1);
  FileHandle h = 7;
  EXPECT_EQ(FileOpenUpdate("SUB\\LATE.TXT", 0, h), 105);
  // Zeros disarm the hook, so that creates in later tests raise no signal.
  HostSignalAtCall(HostCall::Create, 0, 0);
  signal(SIGUSR1, SIG_DFL);
  EXPECT_EQ(h, 0);
  EXPECT_EQ(ReadThrough("SUB\\LATE.TXT"), "there");
}

// Twenty files, A to T, fill the engine's table. The next open gives -2 before it creates
// anything, and closing a single file is enough to let the same open through.
TEST_F(Services, TheTwentyFirstOpenFailsWithoutTouchingTheFile) {
  std::vector<FileHandle> handles(20);
  for (int k = 0; k < 20; ++k) ASSERT_EQ(FileOpenUpdate(std::string(1, static_cast<char>('A' + k)), 0, handles[k]), 0);
  FileHandle h = 7;
  EXPECT_EQ(FileOpenUpdate("EXTRA", 0, h), -2);
  EXPECT_EQ(h, 0);
  EXPECT_FALSE(fs::exists(Path("EXTRA")));
  FileClose(handles[3]);
  EXPECT_EQ(FileOpenUpdate("EXTRA", 0, h), 0);
}

// This descriptor comes straight from the system and was never entered in the engine's table.
// FileClose must pass over such numbers, and over 0, or it would close files that belong to other
// code.
TEST_F(Services, CloseLeavesAForeignHandleOpen) {
  Write("MINE", "x");
  int fd = open(Path("MINE").c_str(), O_RDONLY);
  ASSERT_GE(fd, 0);
  FileClose(static_cast<FileHandle>(fd));
  FileClose(0);
  EXPECT_NE(fcntl(fd, F_GETFD), -1);
  close(fd);
}

// The count goes in as the bytes asked for and comes back as the bytes moved. Fewer than asked
// gives -2, even when nothing was moved. Reading exactly to the end, 100 of 100, is not short, and
// neither is 65535 of 70000, the most a 16-bit count can ask for.
TEST_F(Services, ReadsMoveWhatIsThereAndSayWhenShort) {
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

// As in DOS, a write with count 0 sets the file's end at the current position. After ten bytes and
// a seek to 4, the length is 4 and "0123" is left. Code that computes a count must therefore not
// pass 0 by chance.
TEST_F(Services, AWriteOfNothingCutsTheFileAtThePosition) {
  FileHandle h;
  ASSERT_EQ(FileOpenUpdate("CUT", 0, h), 0);
  const uint8_t data[] = "0123456789";
  uint16_t count = 10;
  EXPECT_EQ(FileWrite(h, data, count), 0);
  EXPECT_EQ(count, 10);
  EXPECT_EQ(FileSeek(h, 4), 0);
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
  uint8_t two[2] = {};
  uint16_t count = 2;
  EXPECT_EQ(FileRead(h, two, count), 0);  // and a read starts there
  EXPECT_EQ(std::string(two, two + 2), "de");
  EXPECT_EQ(FileTell(h), 5);
  // Handles of 0 and below are turned away with -1, while a negative position on a good handle
  // gives 1.
  EXPECT_EQ(FileSeek(0, 1), -1);
  EXPECT_EQ(FileSeek(-4, 1), -1);
  EXPECT_EQ(FileTell(0), -1);
  EXPECT_EQ(FileLength(0), -1);
  EXPECT_EQ(FileSeek(h, -1), 1);
  FileClose(h);
  EXPECT_EQ(FileSeek(h, 1), 6);  // bare DOS error: invalid handle
  // FileTell and FileLength return their result directly, so an error comes back negated: 6 from
  // FileSeek is -6 here, where it can't be mistaken for a position.
  EXPECT_EQ(FileTell(h), -6);
  EXPECT_EQ(FileLength(h), -6);
}

TEST_F(Services, ReadLongAndReadWordAreLittleEndian) {
  qvtest::WriteFileBytes(Path("LE"), {0x50, 0x4B, 0x05, 0x06, 0x34, 0x12});
  FileHandle h;
  ASSERT_EQ(FileOpenRead("LE", 0, h), 0);
  StatusCode status = 0;
  // The low byte comes first: 50 4B 05 06 reads as 0x06054B50. The word that follows starts at
  // byte 4, where the long ended, and 34 12 gives 0x1234.
  EXPECT_EQ(ReadLong(h, status), 0x06054B50);
  EXPECT_EQ(ReadWord(h, status), 0x1234);
  EXPECT_EQ(status, 0);
  ReadWord(0, status);
  EXPECT_EQ(status, 106);
  FileClose(h);
}

// -1 stands for true and 0 for false. FileExists accepts wildcards but doesn't count directories,
// so "SUB" is no file to it.
TEST_F(Services, ExistenceTests) {
  Write("PLAIN.TXT", "");
  fs::create_directory(Path("SUB"));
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
  EXPECT_EQ(FileRename("A.TXT", "B.TXT"), 105);  // never replaces
  EXPECT_EQ(Read("B.TXT"), "b");
  EXPECT_EQ(FileRename("A.TXT", "C.TXT"), 0);
  EXPECT_EQ(Read("C.TXT"), "a");
  // The rename moved A.TXT away, so deleting it finds nothing and gives 102. An empty name is
  // refused with -1 instead, as the calls below show for each service.
  EXPECT_EQ(FileDelete("A.TXT"), 102);
  EXPECT_EQ(FileDelete("C.TXT"), 0);
  EXPECT_FALSE(fs::exists(Path("C.TXT")));
  EXPECT_EQ(FileDelete(""), -1);
  EXPECT_EQ(FileRename("", "X"), -1);
  EXPECT_EQ(MakeDir("NEWDIR"), 0);
  EXPECT_TRUE(fs::is_directory(Path("NEWDIR")));
  EXPECT_EQ(MakeDir("NEWDIR"), 105);
  // A missing parent gives 103, which differs from the 105 for a directory that is already there.
  EXPECT_EQ(MakeDir("NOPE\\DEEPER"), 103);
  EXPECT_EQ(MakeDir(""), -1);
}

// The files are written out of order, so the sorted result can't come from the order of creation.
// The array's size is the limit: three names match *.TXT, but only the first two fit and found is
// 2.
TEST_F(Services, FindFillsTheArrayInSortedOrder) {
  for (const char* n : {"C.TXT", "A.TXT", "B.TXT", "D.DOC"}) Write(n, "");
  std::vector<FindName> names(2);
  int16_t found = -1;
  EXPECT_EQ(FileFind("*.TXT", names, found), 0);
  ASSERT_EQ(found, 2);
  // A found name fills 12 characters: the 5 of "A.TXT" are followed by 7 blanks. The fixture's
  // Trim takes these off for tests that compare plain names.
  EXPECT_EQ(Name(names[0]), "A.TXT       ");
  EXPECT_EQ(Name(names[1]), "B.TXT       ");
  names.resize(10);
  EXPECT_EQ(FileFind("*.*", names, found), 0);
  EXPECT_EQ(found, 4);
  EXPECT_EQ(Name(names[3]), "D.DOC       ");
  // Entries past the last name found are filled with blanks, so nothing from an earlier search
  // stays in them.
  EXPECT_EQ(Name(names[4]), std::string(12, ' '));
  // No match is not an error: the status is 0 and found is 0. Only a missing directory (103) or an
  // empty pattern (-2) makes the search itself fail.
  EXPECT_EQ(FileFind("*.ZZZ", names, found), 0);
  EXPECT_EQ(found, 0);
  EXPECT_EQ(FileFind("NOWHERE\\*.*", names, found), 103);
  EXPECT_EQ(FileFind("", names, found), -2);
}

TEST_F(Services, FileTimesRoundTripInDosWords) {
  FileHandle h;
  ASSERT_EQ(FileOpenUpdate("STAMP", 0, h), 0);
  // The date word holds years since 1980, month and day, and the time word holds hours, minutes
  // and half seconds. 2001-07-14 gives 0x2AEE and 13:45:30 gives 0x6DAF. The seconds are even, so
  // halving loses nothing and the words can come back unchanged.
  const uint16_t date = ((2001 - 1980) << 9) | (7 << 5) | 14, time = (13 << 11) | (45 << 5) | (30 / 2);
  uint8_t byte = 'x';
  uint16_t count = 1;
  ASSERT_EQ(FileWrite(h, &byte, count), 0);
  // The time is set after the write, because a write moves the modification time to now. Reading
  // it through a new handle shows that closing the file kept it.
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
  // A size of 0 gets no block, and it uses up no number: the first real block below is still 1.
  EXPECT_EQ(MemAlloc(size, kind), 0);
  std::vector<int16_t> blocks;
  for (int k = 0; k < 10; ++k) {
    size = 1000 + k;
    blocks.push_back(MemAlloc(size, kind));
    EXPECT_EQ(blocks.back(), k + 1);
    uint8_t* p = MemMap(blocks.back());
    ASSERT_NE(p, nullptr);
    EXPECT_EQ(reinterpret_cast<uintptr_t>(p) % 16, 0u);
    // Each block is filled to its end with its own value, so that blocks lying over each other
    // would show in the last check.
    std::fill(p, p + size, static_cast<uint8_t>(k));
  }
  size = 10;
  EXPECT_EQ(MemAlloc(size, kind), 0);  // the eleventh
  EXPECT_EQ(MemMap(0), nullptr);
  EXPECT_EQ(MemMap(11), nullptr);
  EXPECT_EQ(MemFree(4), 0);
  // A freed number is empty until it is given out again, so a second free gives -1 and mapping it
  // gives null.
  EXPECT_EQ(MemFree(4), -1);
  EXPECT_EQ(MemMap(4), nullptr);
  EXPECT_EQ(MemFree(11), -1);
  // Block 5 was made with k = 4 and 1004 bytes, so this is its last byte. Freeing block 4 must
  // leave it as it was.
  EXPECT_EQ(MemMap(5)[1003], 4);
}

TEST_F(Services, ExpandedOnlyWithoutExpandedMemoryGivesNothing) {
  // The probe for expanded memory acts once per process, and an earlier test may already have set
  // it off.
  if (!InFreshProcess()) return;
  {
    MemKind kind = MemExpanded;
    int32_t size = 40000;
    EXPECT_EQ(MemAlloc(size, kind), 0);
    // A refusal writes the free amount into size, here 0. That is why size is set again before the
    // next request.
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
    // The emulation must be in place before the first MemAlloc. A page has 16384 bytes, so each
    // block of 65532 takes 4 pages and the two together take all 8.
    HostEmsEmulate(true, 8);
    MemKind any = MemAny;
    int32_t size = 65532;
    int16_t a = MemAlloc(size, any);
    int16_t b = MemAlloc(size, any);
    ASSERT_NE(a, 0);
    ASSERT_NE(b, 0);
    uint8_t* frame = MemMap(a);
    ASSERT_NE(frame, nullptr);
    std::fill(frame, frame + 65532, 0xAA);
    // Mapping b puts its pages where a's were. The pointer got for a stays the same but now shows
    // b's bytes, so a block must be mapped again before each use that follows another block's
    // mapping.
    EXPECT_EQ(MemMap(b), frame);  // one frame for every expanded block
    std::fill(frame, frame + 65532, 0xBB);
    // Mapping a again brings back its 0xAA, though the frame was filled with 0xBB in between: the
    // bytes stay with the pages and not with the frame.
    EXPECT_EQ(MemMap(a)[65531], 0xAA);
    EXPECT_EQ(MemMap(b)[0], 0xBB);
    // All 8 pages are taken: expanded-only fails, saying what is free.
    MemKind expanded = MemExpanded;
    size = 20000;
    EXPECT_EQ(MemAlloc(size, expanded), 0);
    EXPECT_EQ(size, 0);
    EXPECT_EQ(MemFree(a), 0);
    // The refused call left 0 in size. Freeing a gave back 4 pages, and 20000 bytes need 2 of
    // them.
    size = 20000;
    EXPECT_NE(MemAlloc(size, expanded), 0);
  }
}

TEST_F(Services, ConventionalLimitReportsWhatIsFree) {
  // The limit holds for the whole process until the fixture's TearDown sets it back to -1.
  HostSetConventionalFree(20000);
  MemKind kind = MemConventional;
  int32_t size = 65532;
  EXPECT_EQ(MemAlloc(size, kind), 0);
  EXPECT_EQ(size, 20000);
  // The size now holds the 20000 that the refusal reported, and asking for just that succeeds. A
  // caller can thus ask for too much and then take what there is. The next 16 bytes fail, so
  // nothing is left over.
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
  // Eight bytes are asked for and the file has five, so the short read gives -2 with count 5.
  EXPECT_EQ(FileRead(h, buf, count), -2);
  EXPECT_EQ(std::string(reinterpret_cast<char*>(buf), count), "lower");
  FileClose(h);
  EXPECT_EQ(ScratchNames(), std::vector<std::string>{"readme.txt"});
}

// A directory's names answer alike whether they are kept bare or already
// built into a listing, and through the changes made in between: the rounds
// run past the point where the listing gets built.
TEST_F(Services, NamesAnswerAlikeThroughTheDirectorysChanges) {
  // Two spellings of one DOS form each: neither is meant.
  Write("readme.txt", "");
  Write("ReadMe.txt", "");
  // In UTF-8 the accented letter is the two bytes C3 A9, while in the DOS code page it is the
  // single byte 82. The lookups below use the DOS form.
  Write("Caf\xC3\xA9.txt", "");  // DOS form CAF\x82.TXT
  Write("caf\xC3\xA9.TXT", "");
  Write("GO0.TXT", "");
  // A handle that was opened is closed at once, since the rounds would otherwise fill the engine's
  // table of twenty.
  auto opens = [](const std::string& name) {
    FileHandle h;
    const StatusCode status = FileOpenRead(name, 0, h);
    if (status == 0) FileClose(h);
    return status;
  };
  // Each round looks for the next name in vain, makes it and deletes the one before: round 0 makes
  // GO1.TXT and removes GO0.TXT. Both the new name and the missing one must show at once, whatever
  // the engine remembers of the directory.
  for (int round = 0; round < 20; ++round) {
    SCOPED_TRACE(round);
    const std::string from = "GO" + std::to_string(round) + ".TXT", to = "GO" + std::to_string(round + 1) + ".TXT";
    EXPECT_EQ(opens(to), 102);
    FileHandle made;
    ASSERT_EQ(FileOpenUpdate(to, 0, made), 0);
    FileClose(made);
    ASSERT_EQ(FileDelete(from), 0);
    EXPECT_EQ(opens(from), 102);
    // Only after round 0 is the remaining file GO1.TXT, so only then can its lower-case spelling
    // find it.
    if (round == 0) {
      EXPECT_EQ(opens("go1.txt"), 0);
    }
    // Two files answer to this name, and the open gives 105 instead of picking one. A plain E for
    // the accented letter, or a name cut short, matches nothing and gives 102.
    EXPECT_EQ(opens("README.TXT"), 105);
    EXPECT_EQ(opens("CAF\x82.TXT"), 105);
    EXPECT_EQ(opens("CAFE.TXT"), 102);
    EXPECT_EQ(opens("README.TX"), 102);
  }
  // After round 19 only GO20.TXT is left, which the pattern doesn't match. A hit here would be a
  // name deleted rounds ago.
  EXPECT_EQ(FileExists("GO1?.TXT"), 0);
}

// The engine has to look at the mode bit itself, because the system lets root write to a file
// whose owner's write bit is off.
TEST_F(Services, ReadOnlyComesFromTheOwnersWriteBitWhoeverRuns) {
  Write("RO.TXT", "keep");
  fs::permissions(Path("RO.TXT"), fs::perms::owner_read | fs::perms::group_read);
  FileHandle h = 9;
  EXPECT_EQ(FileOpenUpdate("RO.TXT", 0, h), 105);
  EXPECT_EQ(h, 0);
  EXPECT_EQ(FileDelete("RO.TXT"), 105);
  EXPECT_EQ(FileRename("RO.TXT", "RW.TXT"), 105);
  EXPECT_EQ(ReadThrough("RO.TXT"), "keep");
  uint16_t attributes = 0x26;  // hidden, system, archive: accepted, no effect
  // The value lacks bit 0, the read-only bit, so this call also gives the owner's write back.
  EXPECT_EQ(FileSetAttr("RO.TXT", attributes), 0);
  EXPECT_TRUE((fs::status(Path("RO.TXT")).permissions() & fs::perms::owner_write) != fs::perms::none);
  attributes = 0x01;
  EXPECT_EQ(FileSetAttr("RO.TXT", attributes), 0);
  // The three read bits are masked out, so write or execute permission for anyone would leave
  // something over and fail the check.
  EXPECT_TRUE((fs::status(Path("RO.TXT")).permissions() & fs::perms::all & ~fs::perms::owner_read &
               ~fs::perms::group_read & ~fs::perms::others_read) == fs::perms::none);
  // 0x10 is the DOS directory attribute, which can't be set on a file.
  attributes = 0x10;
  EXPECT_EQ(FileSetAttr("RO.TXT", attributes), 105);
  attributes = 0x00;
  EXPECT_EQ(FileSetAttr("RO.TXT", attributes), 0);
  EXPECT_EQ(FileDelete("RO.TXT"), 0);
  EXPECT_EQ(FileSetAttr("RO.TXT", attributes), 102);
}

// The system keeps a deleted file's data until its last handle is closed, so the name is gone
// while reads go on. The 10 bytes there are fewer than the 32 asked for, hence -2.
TEST_F(Services, AnOpenFileCanBeDeletedAndItsHandleStillServes) {
  Write("GONE.TXT", "still here");
  FileHandle h;
  ASSERT_EQ(FileOpenUpdate("GONE.TXT", 0, h), 0);
  EXPECT_EQ(FileDelete("GONE.TXT"), 0);
  EXPECT_FALSE(fs::exists(Path("GONE.TXT")));
  uint8_t buf[32];
  uint16_t count = sizeof buf;
  EXPECT_EQ(FileRead(h, buf, count), -2);
  EXPECT_EQ(std::string(reinterpret_cast<char*>(buf), count), "still here");
  FileClose(h);
}

TEST_F(Services, DatesAreClampedToTheDosRange) {
  // DOS stamps are local time, so the test times are built with mktime. The -1 lets it work out
  // whether daylight saving applies on that date.
  auto localSeconds = [](int year, int month, int day, int hour, int minute, int second) {
    struct tm tm = {};
    tm.tm_year = year - 1900;
    tm.tm_mon = month - 1;
    tm.tm_mday = day;
    tm.tm_hour = hour;
    tm.tm_min = minute;
    tm.tm_sec = second;
    tm.tm_isdst = -1;
    return mktime(&tm);
  };
  // A time before 1980 becomes 1980-01-01 00:00:00, and one after 2107 becomes 2107-12-31
  // 23:59:58, the last moment the words can hold (127 years, 29 half seconds). Odd seconds are
  // rounded down: 13 becomes 6.
  struct Case {
    time_t mtime;
    uint16_t date, time;
  } cases[] = {
      {localSeconds(1975, 6, 1, 12, 0, 0), (0 << 9) | (1 << 5) | 1, 0},
      {localSeconds(2200, 1, 1, 0, 0, 0), (127 << 9) | (12 << 5) | 31, (23 << 11) | (59 << 5) | 29},
      {localSeconds(1999, 12, 31, 23, 59, 13), (19 << 9) | (12 << 5) | 31, (23 << 11) | (59 << 5) | 6},
  };
  Write("WHEN", "");
  for (const Case& c : cases) {
    const timespec times[2] = {{c.mtime, 0}, {c.mtime, 0}};
    ASSERT_EQ(utimensat(AT_FDCWD, Path("WHEN").c_str(), times, 0), 0);
    FileHandle h;
    ASSERT_EQ(FileOpenRead("WHEN", 0, h), 0);
    uint16_t date = 0, time = 0;
    EXPECT_EQ(FileGetTime(h, date, time), 0);
    EXPECT_EQ(date, c.date);
    EXPECT_EQ(time, c.time);
    FileClose(h);
  }
}

TEST_F(Services, SystemCallFailuresBecomeStatuses) {
  // An interrupted call is tried again and ends with 0 and the full count. When there is no room
  // for the data, a write gives -2 with 0 moved, like any short write. The other errors leave the
  // count at the 100 asked for, so a caller must look at the status before it trusts the count.
  struct Case {
    const char* what;
    HostCall call;
    int err;
    StatusCode status;
    uint16_t count;  // moved, for reads and writes
  } cases[] = {
      {"read", HostCall::Read, EINTR, 0, 100},     {"read", HostCall::Read, EIO, 11, 100},
      {"read", HostCall::Read, EACCES, 105, 100},  {"write", HostCall::Write, EINTR, 0, 100},
      {"write", HostCall::Write, EIO, 10, 100},    {"write", HostCall::Write, ENOSPC, -2, 0},
      {"write", HostCall::Write, EDQUOT, -2, 0},   {"write", HostCall::Write, EFBIG, -2, 0},
      {"write", HostCall::Write, EROFS, 183, 100}, {"open", HostCall::Open, EMFILE, 104, 0},
      {"open", HostCall::Open, EIO, 11, 0},        {"rename", HostCall::Rename, EXDEV, 117, 0},
      {"delete", HostCall::Delete, EROFS, 183, 0}, {"time", HostCall::SetTime, EPERM, 105, 0},
  };
  DosCriticalHandler before = DosGetCriticalHandler();
  for (const Case& c : cases) {
    qvtest::WriteFileBytes(Path("F"), qvtest::SampleText(100));
    std::string what = c.what;
    FileHandle h = 0;
    // For "open" the call under test is the open itself, so h stays 0, and the FileClose at the
    // end does nothing with it.
    if (what != "open") {
      ASSERT_EQ(FileOpenUpdate("F", 0, h), 0);
    }
    // The failure is armed only after the file has been opened, so that it strikes the first call
    // of its kind made by the service under test.
    HostFailCall(c.call, 1, c.err);
    uint8_t buf[100];
    uint16_t count = 100;
    StatusCode status;
    if (what == "read") {
      status = FileRead(h, buf, count);
    } else if (what == "write") {
      status = FileWrite(h, buf, count);
    } else if (what == "open") {
      status = FileOpenRead("F", 0, h);
    } else if (what == "rename") {
      status = FileRename("F", "G");
    } else if (what == "delete") {
      status = FileDelete("F");
    } else {
      status = FileSetTime(h, 0x21, 0);
    }
    // Disarmed before the checks and the close, so that it can't reach into the next case.
    HostFailCall(c.call, 0, 0);
    EXPECT_EQ(status, c.status) << what << " errno " << c.err;
    if (what == "read" || what == "write") {
      EXPECT_EQ(count, c.count) << what << " errno " << c.err;
    }
    EXPECT_EQ(DosGetCriticalHandler(), before);  // the guard is out again
    FileClose(h);
  }
}

TEST_F(Services, FilesOfTwoGibibytesAreRefusedAndWritesStopBelowThem) {
  // 2147483648 is one more than a signed 32-bit position can hold.
  const off_t limit = off_t{1} << 31;
  for (auto [name, length] : {std::pair{"HUGE", limit}, std::pair{"NEARLY", limit - 10}}) {
    int fd = open(Path(name).c_str(), O_CREAT | O_WRONLY, 0666);  // sparse
    ASSERT_GE(fd, 0);
    ASSERT_EQ(ftruncate(fd, length), 0);
    close(fd);
  }
  // The refusal is said on standard error.
  fflush(stderr);
  // Standard error is sent to a file for this one open and put back before any check, so that
  // messages of failed checks still reach the real one. It is flushed before each switch, which
  // keeps buffered text on its own side.
  int saved = dup(2);
  int log = open(Path("LOG").c_str(), O_CREAT | O_WRONLY | O_TRUNC, 0666);
  dup2(log, 2);
  FileHandle h = 9;
  StatusCode status = FileOpenRead("HUGE", 0, h);
  fflush(stderr);
  dup2(saved, 2);
  close(saved);
  close(log);
  EXPECT_EQ(status, 105);
  EXPECT_EQ(h, 0);
  EXPECT_NE(Read("LOG").find("2 GiB"), std::string::npos) << Read("LOG");
  EXPECT_EQ(fs::file_size(Path("HUGE")), static_cast<uintmax_t>(limit));
  ASSERT_EQ(FileOpenUpdate("NEARLY", 0, h), 0);
  ASSERT_EQ(FileSeek(h, static_cast<int32_t>(limit - 10)), 0);
  uint8_t buf[100] = {};
  uint16_t count = 100;
  EXPECT_EQ(FileWrite(h, buf, count), -2);
  // From 2147483638, nine bytes lead to 2147483647, the largest 32-bit position. A tenth would
  // make the file 2 GiB long, so the write stops short with -2.
  EXPECT_EQ(count, 9);
  FileClose(h);
}

TEST_F(Services, APipeIsReadToTheFullCount) {
  int pipeFds[2];
  ASSERT_EQ(pipe(pipeFds), 0);
  int saved = dup(0);
  dup2(pipeFds[0], 0);
  close(pipeFds[0]);
  // The child writes five bytes, waits and writes five more, so a single system read will as a
  // rule return only the first half. FileRead has to go on until it has all ten.
  pid_t writer = fork();
  if (writer == 0) {
    if (write(pipeFds[1], "12345", 5) != 5) _exit(1);
    usleep(50000);
    if (write(pipeFds[1], "67890", 5) != 5) _exit(1);
    // _exit leaves without the exit routines and buffered output that the child copied from the
    // test program.
    _exit(0);
  }
  // With the parent's copy of the write end closed, the read meets the end of the pipe if the
  // child ends early, instead of waiting forever.
  close(pipeFds[1]);
  uint8_t buf[10];
  uint16_t count = 10;
  StatusCode status = FileRead(0, buf, count);
  dup2(saved, 0);
  close(saved);
  waitpid(writer, nullptr, 0);
  EXPECT_EQ(status, 0);
  EXPECT_EQ(std::string(reinterpret_cast<char*>(buf), count), "1234567890");
}

TEST_F(Services, DiskFree) {
  EXPECT_GT(DiskFree(0), 0);
  // Drive 0 is the current drive and 3 is C, and both report the same space. 27 is past Z and
  // gives -1.
  EXPECT_EQ(DiskFree(3), DiskFree(0));
  EXPECT_EQ(DiskFree(27), -1);
}

TEST_F(Services, ExpandedMemoryCountsOnlyWhenTheManagerIsGoodEnough) {
  // The version is read as hex digits, so 32 is 3.2. 3.0 is refused with 0 even though 4 pages are
  // free. 40000 bytes need 3 pages: with 2, the refusal reports 2 * 16384 = 32768.
  struct Case {
    const char* arg;   // version:pages:size asked
    bool granted;
    int32_t sizeAfter;  // what a refusal writes into the size
  } cases[] = {
      {"32:4:16384", true, 16384},  {"30:4:16384", false, 0}, {"40:0:16384", false, 0},
      {"40:2:40000", false, 32768}, {"40:3:40000", true, 40000},
  };
  // Each case needs a process whose probe hasn't run yet, so the child emulates one manager,
  // prints what it got and returns, and the parent compares the printed line.
  if (const char* arg = FreshArg()) {
    unsigned version, pages;
    int size;
    ASSERT_EQ(sscanf(arg, "%x:%u:%d", &version, &pages, &size), 3);
    HostEmsEmulate(true, static_cast<uint16_t>(pages), static_cast<uint8_t>(version));
    int32_t asked = size;
    MemKind kind = MemExpanded;
    int16_t block = MemAlloc(asked, kind);
    std::printf("granted=%d size=%d\n", block != 0, asked);
    return;
  }
  for (const Case& c : cases) {
    qvtest::ProcessResult r = RunFresh(c.arg);
    std::string want = "granted=" + std::to_string(c.granted) + " size=" + std::to_string(c.sizeAfter);
    EXPECT_NE(r.out.find(want), std::string::npos) << c.arg << "\n" << r.out << r.err;
  }
}

// Every way the process ends closes the engine's files and frees its
// expanded memory before the end reaches the dispatcher the engine hooked.
FileHandle endingHandles[3];

void ReportAtTheEnd(uint16_t ax) {
  int open = 0;
  // Counts the three files that are still open when the end gets here. The engine should have
  // closed them all before.
  for (FileHandle h : endingHandles) open += fcntl(h, F_GETFD) != -1;
  uint16_t freePages = 0, totalPages = 0;
  EmsPageCounts(freePages, totalPages);
  char line[80];
  // The line goes straight to handle 1, because a process ended by a signal doesn't flush its
  // stdio buffers.
  int n = std::snprintf(line, sizeof line, "end ax=%04X open=%d free=%u\n", ax, open, freePages);
  if (write(1, line, static_cast<size_t>(n)) != n) _exit(99);
}

// Without the fixture: a process ended by a signal can't remove a scratch
// directory of its own, so it works in the one its parent made.
TEST(Ending, EveryEndingCleansUp) {
  // The low byte of ax is the exit code and the high byte is 4C, the DOS function that ends a
  // program. SIGINT gives 128 + 2 = 130, which is 82 in hex, and SIGTERM 128 + 15 = 143, which is
  // 8F.
  struct Case {
    const char* arg;
    int exitCode;
    const char* report;
  } cases[] = {
      {"0", 0, "end ax=4C00 open=0 free=8"},
      {"2", 128 + SIGINT, "end ax=4C82 open=0 free=8"},
      {"15", 128 + SIGTERM, "end ax=4C8F open=0 free=8"},
      {"1", 128 + SIGHUP, "end ax=4C81 open=0 free=8"},
      {"3", 128 + SIGQUIT, "end ax=4C83 open=0 free=8"},
  };
  if (const char* arg = FreshArg()) {
    // SIGQUIT would otherwise leave a core file behind.
    struct rlimit none = {0, 0};
    setrlimit(RLIMIT_CORE, &none);
    HostEmsEmulate(true, 8);
    // The dispatcher must be set before EngineInit, so that the engine hooks in front of it and
    // the report runs after the engine's cleaning up.
    DosSetDispatcher(ReportAtTheEnd);
    EngineInit();
    for (int k = 0; k < 3; ++k) ASSERT_EQ(FileOpenUpdate(std::string("END") + char('0' + k), 0, endingHandles[k]), 0);
    // 40000 bytes take 3 of the 8 pages, which gives the "free=5" the parent looks for. The
    // conventional block below takes none. At the end all 8 must be free again.
    int32_t size = 40000;
    MemKind kind = MemAny;
    ASSERT_NE(MemAlloc(size, kind), 0);
    kind = MemConventional;
    ASSERT_NE(MemAlloc(size, kind), 0);
    uint16_t freePages = 0, totalPages = 0;
    EmsPageCounts(freePages, totalPages);
    std::printf("running free=%u\n", freePages);
    // Flushed now, since the signal would lose whatever is still in the buffer.
    std::fflush(stdout);
    int sig = std::atoi(arg);
    if (sig == 0) std::exit(0);
    raise(sig);
    return;
  }
  qvtest::TempDir dir;
  for (const Case& c : cases) {
    qvtest::ProcessResult r = RunFresh(c.arg, dir.path());
    EXPECT_EQ(r.exitCode, c.exitCode) << c.arg;
    EXPECT_NE(r.out.find("running free=5"), std::string::npos) << r.out << r.err;
    EXPECT_NE(r.out.find(c.report), std::string::npos) << c.arg << "\n" << r.out << r.err;
  }
}

// Standard handles the process was started without go to /dev/null, so no
// file gets handle 0.
TEST_F(Services, MissingStandardHandlesAreFilledFirst) {
  if (FreshArg()) {
    // Handle 0 was closed before this process started. Equal device numbers show that it is now
    // open on /dev/null, and the first file then lands above 2.
    struct stat zero, null;
    ASSERT_EQ(fstat(0, &zero), 0);
    ASSERT_EQ(stat("/dev/null", &null), 0);
    EXPECT_EQ(zero.st_rdev, null.st_rdev);
    FileHandle h;
    ASSERT_EQ(FileOpenUpdate("FIRST", 0, h), 0);
    EXPECT_GT(h, 2);
    return;
  }
  const auto* info = ::testing::UnitTest::GetInstance()->current_test_info();
  std::string filter = std::string("--gtest_filter=") + info->test_suite_name() + "." + info->name();
  pid_t pid = fork();
  if (pid == 0) {
    // Handle 0 has to be closed between fork and exec, which RunFresh offers no way to do, so the
    // test starts its fresh process itself.
    close(0);
    setenv("QV_FRESH_PROCESS", "1", 1);
    execl("/proc/self/exe", "qvtests", filter.c_str(), static_cast<char*>(nullptr));
    // Reached only if the exec failed; the nonzero code then fails the parent's check.
    _exit(127);
  }
  int status = 0;
  waitpid(pid, &status, 0);
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
}

}  // namespace
