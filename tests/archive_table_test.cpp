/*
 * Exercises the table of open archives and the buffer its entries share, through OpenArchive and
 * CloseArchive. The first open obtains the buffer and the last close gives it back, so the tests
 * check the count, block and size together. The table outlives a single test, so each test has to
 * leave it empty for the next one.
 */
#include <gtest/gtest.h>

#include <cerrno>

#include "catalogue/archive_table.h"
#include "host/test_hooks.h"
#include "tests/catalogue_support.h"

using namespace qv;

using namespace qvtest;

namespace {

TEST(OpenArchive, TableAndBuffer) {
  TempDir dir;
  OpenArchiveTable& table = ArchiveTable();
  ASSERT_EQ(table.openCount, 0);
  FileHandle handles[6] = {};
  const char* names[6] = {"A.ZIP", "B.ZIP", "C.ZIP", "D.ZIP", "E.ZIP", "F.ZIP"};
  for (int i = 0; i < 5; ++i) {
    ASSERT_EQ(OpenArchive((dir / names[i]).string(), 0, handles[i]), 0);
    EXPECT_GT(handles[i], 0);
  }
  EXPECT_EQ(EngineActive(), -1);
  EXPECT_EQ(table.bufferSize, kSharedBufferSize);
  EXPECT_NE(MemMap(table.bufferBlock), nullptr);
  EXPECT_EQ(table.openCount, 5);
  EXPECT_TRUE(std::filesystem::exists(dir / "E.ZIP"));  // created

  // A value that is no result, to show that the refused open sets the handle to 0 itself.
  handles[5] = 77;
  // Five archives fill the table; the sixth gets 104 and its file must not be created.
  EXPECT_EQ(OpenArchive((dir / names[5]).string(), 0, handles[5]), 104);
  EXPECT_EQ(handles[5], 0);
  EXPECT_FALSE(std::filesystem::exists(dir / "F.ZIP"));

  // closing A and opening F puts F into A's slot
  CloseArchive(handles[0]);
  EXPECT_EQ(table.openCount, 4);
  EXPECT_EQ(ArchiveSlot(handles[0]), -1);
  ASSERT_EQ(OpenArchive((dir / names[5]).string(), 0, handles[5]), 0);
  EXPECT_EQ(ArchiveSlot(handles[5]), 0);
  EXPECT_EQ(table.names[0], (dir / names[5]).string());
  EXPECT_EQ(ArchiveSlot(handles[1]), 1);

  // a handle the table does not hold changes nothing
  CloseArchive(0);
  CloseArchive(-3);
  FileHandle other = 0;
  // A valid engine handle that did not come from OpenArchive, so closing it here must leave the
  // count at 5.
  ASSERT_EQ(FileOpenRead((dir / "A.ZIP").string(), 0, other), 0);
  CloseArchive(other);
  EXPECT_EQ(table.openCount, 5);

  // Starts at 1 because handles[0] is closed already and handles[5] took over its slot.
  for (int i = 1; i < 6; ++i) CloseArchive(handles[i]);
  EXPECT_EQ(table.openCount, 0);
  EXPECT_EQ(table.bufferBlock, 0);
  EXPECT_EQ(table.bufferSize, 0);
  EXPECT_EQ(EngineActive(), 0);
  CloseArchive(handles[1]);  // nothing open: nothing happens
  EXPECT_EQ(table.openCount, 0);
}

TEST(OpenArchive, FirstOpenFailingReleasesTheBuffer) {
  TempDir dir;
  WriteFileText(dir / "A.ZIP", "");
  struct Case {
    const char* what;
    std::string name;
    StatusCode status;
  };
  const Case cases[] = {
      {"access denied", (dir / "A.ZIP").string(), 105},
      {"path not found", (dir / "missing/A.ZIP").string(), 103},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    // The failure is armed for both cases, yet the missing directory must still give 103 and not
    // 105.
    HostFailCall(HostCall::Open, 1, EACCES);
    FileHandle handle = 5;
    EXPECT_EQ(OpenArchive(c.name, 0, handle), c.status);
    HostFailCall(HostCall::Open, 0, 0);
    EXPECT_EQ(handle, 0);
    EXPECT_EQ(ArchiveTable().openCount, 0);
    // No close follows a failed open, so the open itself has to release the buffer it obtained.
    EXPECT_EQ(ArchiveTable().bufferBlock, 0);
    EXPECT_EQ(ArchiveTable().bufferSize, 0);
  }
  EngineShutdown();
}

TEST(OpenArchive, BufferFromWhatMemoryOffers) {
  TempDir dir;
  struct Case {
    int64_t free;
    StatusCode status;
    int32_t size;
  };
  // With less memory than the full size, the buffer takes what is free: 20000 gives 20000. 16384
  // is still enough, while 10000 is refused with 108 and leaves no buffer.
  const Case cases[] = {{20000, 0, 20000}, {16384, 0, 16384}, {10000, 108, 0}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.free);
    HostSetConventionalFree(c.free);
    FileHandle handle = 0;
    EXPECT_EQ(OpenArchive((dir / "A.ZIP").string(), 0, handle), c.status);
    EXPECT_EQ(ArchiveTable().bufferSize, c.size);
    EXPECT_EQ(ArchiveTable().bufferBlock != 0, c.status == 0);
    // Empties the table, so that the next case is a first open again and sizes a new buffer.
    CloseArchive(handle);
    HostSetConventionalFree(-1);
  }
  EngineShutdown();
}

}  // namespace
