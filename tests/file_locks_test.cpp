// The locks by which runs keep off each other's files, seen through the
// services: a lock held through another open refuses, a kept lock outlives its handle
// until the engine's files are all closed.
#include <gtest/gtest.h>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>

#include "engine/services.h"
#include "tests/support.h"

using namespace qv;

namespace {

namespace fs = std::filesystem;

// Whether another process can take the lock on the file now.
bool FreeForOthers(const fs::path& file) {
  const pid_t pid = fork();
  if (pid == 0) {
    const int fd = open(file.c_str(), O_RDONLY);
    _exit(fd >= 0 && flock(fd, LOCK_EX | LOCK_NB) == 0 ? 0 : 1);
  }
  int status = 0;
  waitpid(pid, &status, 0);
  return WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

class FileLocks : public ::testing::Test {
 protected:
  FileLocks() : home_(fs::current_path()) {
    fs::current_path(dir_.path());
    qvtest::WriteFileText(dir_ / "F", "data");
  }
  ~FileLocks() override {
    EngineInit();
    EngineShutdown();
    fs::current_path(home_);
  }
  qvtest::TempDir dir_;
  fs::path home_;
};

TEST_F(FileLocks, HeldThroughAnotherOpenIsInUse) {
  const int fd = open((dir_ / "F").c_str(), O_RDONLY);
  ASSERT_EQ(flock(fd, LOCK_EX), 0);
  FileHandle h = 0;
  ASSERT_EQ(FileOpenUpdate("F", 0, h), 0);
  EXPECT_EQ(FileLock(h, 0), kStatusInUse);
  FileDeleteUnlessHeld("F");
  EXPECT_TRUE(fs::exists(dir_ / "F"));
  FileClose(h);
  close(fd);
  FileDeleteUnlessHeld("F");
  EXPECT_FALSE(fs::exists(dir_ / "F"));
}

TEST_F(FileLocks, AKeptLockOutlivesItsHandleUntilTheEngineEnds) {
  EngineInit();
  FileHandle h = 0;
  ASSERT_EQ(FileOpenUpdate("F", 0, h), 0);
  ASSERT_EQ(FileLock(h, 0), 0);
  EXPECT_FALSE(FreeForOthers(dir_ / "F"));
  FileClose(h);
  EXPECT_TRUE(FreeForOthers(dir_ / "F"));

  ASSERT_EQ(FileOpenUpdate("F", 0, h), 0);
  ASSERT_EQ(FileLock(h, -1), 0);
  FileClose(h);
  EXPECT_FALSE(FreeForOthers(dir_ / "F"));
  EngineShutdown();
  EXPECT_TRUE(FreeForOthers(dir_ / "F"));
}

}  // namespace
