// Runs of qvzip at the same time as other runs, and runs that are killed:
// one run is stopped (SIGSTOP) at a known point while the other runs whole,
// so the interleaving is certain.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <string>
#include <vector>

#include "tests/qvunzip_support.h"
#include "tests/qvzip_support.h"

namespace {

using namespace qvtest;

// A run in the background, its output thrown away, standard error into a
// file when one is named.
pid_t Start(const fs::path& dir, const std::vector<std::string>& arguments, const fs::path& errors = {}) {
  const pid_t pid = fork();
  if (pid == 0) {
    if (chdir(dir.c_str()) != 0) _exit(126);
    const int null = open("/dev/null", O_RDWR);
    for (int fd = 0; fd < 3; ++fd) dup2(null, fd);
    if (!errors.empty()) dup2(open(errors.c_str(), O_CREAT | O_WRONLY | O_TRUNC, 0666), 2);
    const std::string program = ProgramPath("qvzip");
    std::vector<char*> argv = {const_cast<char*>(program.c_str())};
    for (const auto& a : arguments) argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    execv(program.c_str(), argv.data());
    _exit(127);
  }
  return pid;
}

bool HasData(const fs::path& file) {
  std::error_code ec;
  const auto size = fs::file_size(file, ec);
  return !ec && size > 0;
}

// Stops the run once the file has data in it; false when it never came or the
// run ended first.
bool StopWhenWriting(pid_t pid, const fs::path& file) {
  for (int i = 0; i < 5000 && !HasData(file); ++i) usleep(1000);
  kill(pid, SIGSTOP);
  // The signal is only sent by then: the run stops when the kernel reports it
  // stopped, and a write it was in the middle of has ended.
  int status = 0;
  if (waitpid(pid, &status, WUNTRACED) != pid || !WIFSTOPPED(status)) return false;
  return HasData(file);
}

int Finish(pid_t pid) {
  kill(pid, SIGCONT);
  int status = 0;
  waitpid(pid, &status, 0);
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

class ConcurrentRuns : public ::testing::Test {
 protected:
  ConcurrentRuns() {
    WriteFileBytes(dir_ / "BIG.TXT", SampleText(30000000));
    WriteFileBytes(dir_ / "A.TXT", SampleText(3000, 1));
    WriteFileBytes(dir_ / "B.TXT", SampleText(4000, 2));
    fs::create_directories(dir_ / "sub");
    EXPECT_EQ(RunQvZip(dir_, {"ONE.ZIP", "A.TXT"}).exitCode, 0);
    EXPECT_EQ(RunQvZip(dir_, {"TWO.ZIP", "A.TXT"}).exitCode, 0);
    EXPECT_EQ(RunQvZip(dir_, {"sub/THREE.ZIP", "A.TXT"}).exitCode, 0);
  }
  TempDir dir_;
};

// The second run refuses, touching nothing; the first completes as if alone.
TEST_F(ConcurrentRuns, TheSecondRunRefusesAndTheFirstIsWhole) {
  struct Case {
    std::vector<std::string> first;
    std::string watched;  // the file the first run is stopped in
    std::vector<std::string> second;
    std::string message;
    std::string untouched;  // the second run's archive
  };
  const std::vector<Case> cases = {
      {{"-es", "ONE.ZIP", "BIG.TXT"}, "QVZIPBAK.$$$", {"-et", "ONE.ZIP", "B.TXT"},
       "Archive in Use: ONE.ZIP is being changed by another run\n", "ONE.ZIP"},
      {{"-es", "ONE.ZIP", "BIG.TXT"}, "QVZIPBAK.$$$", {"-d", "ONE.ZIP", "A.TXT"},
       "Archive in Use: ONE.ZIP is being changed by another run\n", "ONE.ZIP"},
      // Two archives in one directory share the temporary archive's name.
      {{"-es", "ONE.ZIP", "BIG.TXT"}, "QVZIPBAK.$$$", {"-ei", "TWO.ZIP", "B.TXT"},
       "Temporary Archive in Use: QVZIPBAK.$$$ is being written by another run\n", "TWO.ZIP"},
      // The work file of the Imploded and Huffed first pass is in the current directory.
      {{"-ei", "ONE.ZIP", "BIG.TXT"}, "QVCMPRS.$$$", {"-eh", "sub/THREE.ZIP", "B.TXT"},
       "Work File in Use: QVCMPRS.$$$ is being written by another run\n", "sub/THREE.ZIP"},
  };
  const Bytes one = ReadFileBytes(dir_ / "ONE.ZIP");
  for (const Case& c : cases) {
    SCOPED_TRACE(c.second[0] + " " + c.second[1]);
    WriteFileBytes(dir_ / "ONE.ZIP", one);
    const Bytes untouched = ReadFileBytes(dir_ / c.untouched);
    const pid_t first = Start(dir_.path(), c.first);
    ASSERT_TRUE(StopWhenWriting(first, dir_ / c.watched));
    const auto held = fs::file_size(dir_ / c.watched);
    const ProcessResult second = RunQvZip(dir_, c.second);
    EXPECT_EQ(second.exitCode, 3);
    EXPECT_NE(second.out.find(c.message), std::string::npos) << second.out;
    EXPECT_EQ(second.out.find("Operation Successful!"), std::string::npos) << second.out;
    EXPECT_EQ(ReadFileBytes(dir_ / c.untouched), untouched);
    EXPECT_EQ(fs::file_size(dir_ / c.watched), held);
    EXPECT_EQ(Finish(first), 0);
    const ZipView zip = ReadZipFile(dir_, "ONE.ZIP");
    EXPECT_EQ(zip.Names(), (std::vector<std::string>{"BIG.TXT", "A.TXT"}));
    EXPECT_FALSE(fs::exists(dir_ / "QVZIPBAK.$$$"));
    EXPECT_FALSE(fs::exists(dir_ / "QVCMPRS.$$$"));
  }
}

// A run that needs no work file still clears one an earlier run left, but
// never one that a live run writes.
TEST_F(ConcurrentRuns, ALiveWorkFileIsNoLeftover) {
  const pid_t first = Start(dir_.path(), {"-ei", "ONE.ZIP", "BIG.TXT"});
  ASSERT_TRUE(StopWhenWriting(first, dir_ / "QVCMPRS.$$$"));
  EXPECT_EQ(RunQvZip(dir_, {"-et", "sub/THREE.ZIP", "B.TXT"}).exitCode, 0);
  EXPECT_TRUE(fs::exists(dir_ / "QVCMPRS.$$$"));
  EXPECT_EQ(Finish(first), 0);
  EXPECT_EQ(ReadZipFile(dir_, "ONE.ZIP").Names(), (std::vector<std::string>{"BIG.TXT", "A.TXT"}));

  WriteFileText(dir_ / "QVCMPRS.$$$", "left over");
  EXPECT_EQ(RunQvZip(dir_, {"-et", "sub/THREE.ZIP", "B.TXT"}).exitCode, 0);
  EXPECT_FALSE(fs::exists(dir_ / "QVCMPRS.$$$"));
}

// The entry holds what was read, and stays whole; the warning says the file
// no longer matches it.
TEST_F(ConcurrentRuns, ASourceThatGrowsWhileReadIsWarnedOf) {
  const TempDir logs;
  const pid_t run = Start(dir_.path(), {"-es", "ONE.ZIP", "BIG.TXT"}, logs / "err");
  ASSERT_TRUE(StopWhenWriting(run, dir_ / "QVZIPBAK.$$$"));
  const Bytes read = ReadFileBytes(dir_ / "BIG.TXT");
  Bytes grown = read;
  grown.insert(grown.end(), 100, 'x');
  WriteFileBytes(dir_ / "BIG.TXT", grown);
  EXPECT_EQ(Finish(run), 0);
  const Bytes err = ReadFileBytes(logs / "err");
  EXPECT_EQ(std::string(err.begin(), err.end()),
            "qvzip: warning: BIG.TXT changed size while it was compressed (30000000 bytes, then 30000100); the entry "
            "holds the 30000000 read\n");
  const ZipView zip = ReadZipFile(dir_, "ONE.ZIP");
  ASSERT_EQ(zip.Names(), (std::vector<std::string>{"BIG.TXT", "A.TXT"}));
  EXPECT_EQ(DecodeEntry(zip.entries[0]), read);
  EXPECT_EQ(RunUnzip(dir_, {"-v", "ONE.ZIP"}).exitCode, 0);
}

// SIGKILL runs no clean-up: the old archive is whole, a new one is not
// there at all, and the next run takes over the temporary archive that was
// left.
TEST_F(ConcurrentRuns, KilledRunsLeaveNoBrokenArchive) {
  const Bytes one = ReadFileBytes(dir_ / "ONE.ZIP");
  for (const std::string archive : {"ONE.ZIP", "NEW.ZIP"}) {
    SCOPED_TRACE(archive);
    const pid_t run = Start(dir_.path(), {"-es", archive, "BIG.TXT"});
    ASSERT_TRUE(StopWhenWriting(run, dir_ / "QVZIPBAK.$$$"));
    kill(run, SIGKILL);
    waitpid(run, nullptr, 0);
    if (archive == "ONE.ZIP") {
      EXPECT_EQ(ReadFileBytes(dir_ / "ONE.ZIP"), one);
    } else {
      EXPECT_FALSE(fs::exists(dir_ / archive));
    }
    const ProcessResult next = RunQvZip(dir_, {archive, "B.TXT"});
    EXPECT_EQ(next.exitCode, 0) << next.out;
    EXPECT_TRUE(ReadZipFile(dir_, archive).valid);
    EXPECT_FALSE(fs::exists(dir_ / "QVZIPBAK.$$$"));
  }
}

}  // namespace
