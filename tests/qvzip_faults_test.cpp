// qvzip run in this process, with the host's calls failing one after another.
#include <gtest/gtest.h>

#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <filesystem>
#include <string>
#include <vector>

#include "catalogue/archive_table.h"
#include "compressor/qvzip_program.h"
#include "host/test_hooks.h"
#include "tests/console_capture.h"
#include "tests/qvzip_support.h"

using namespace qv;

namespace {

namespace fs = std::filesystem;
using qvtest::Bytes;

class QvZipFaults : public ::testing::Test {
 protected:
  QvZipFaults() : old_(fs::current_path()) {
    fs::current_path(dir_.path());
    qvtest::WriteFileBytes(dir_ / "a.txt", qvtest::SampleText(5000, 1));
    qvtest::WriteFileBytes(dir_ / "b.txt", qvtest::SampleText(40000, 2));
    qvtest::WriteFileBytes(dir_ / "c.bin", qvtest::SampleRandom(3000, 3));
    EXPECT_EQ(qvtest::RunQvZip(dir_, {"-z", "arc", "a.txt", "c.bin"}, "keep").exitCode, 0);
    archive_ = qvtest::ReadFileBytes(dir_ / "ARC.ZIP");
  }
  ~QvZipFaults() override {
    for (int call = 0; call < static_cast<int>(HostCall::Count); ++call) {
      HostFailCall(static_cast<HostCall>(call), 0, 0);
      HostFailPath(static_cast<HostCall>(call), "", 0);
    }
    fs::current_path(old_);
  }

  // The program's output and exit code.
  std::pair<std::string, int> Run(std::vector<std::string> arguments) {
    arguments.insert(arguments.begin(), "qvzip");
    std::vector<char*> argv;
    for (auto& a : arguments) argv.push_back(a.data());
    qvtest::RedirectedConsole console;
    const int code = qvzip::QvZipMain(static_cast<int>(argv.size()), argv.data());
    return {console.Close(), code};
  }

  std::vector<std::string> Files() const {
    std::vector<std::string> names;
    for (const auto& entry : fs::directory_iterator(dir_.path())) names.push_back(entry.path().filename().string());
    std::sort(names.begin(), names.end());
    return names;
  }

  bool IsRebuilt() const {
    const auto zip = qvtest::ReadZipFile(dir_, "ARC.ZIP");
    return zip.valid && zip.Names() == std::vector<std::string>{"B.TXT", "A.TXT", "C.BIN"} && zip.comment == "keep" &&
           qvtest::DecodeEntry(zip.entries[0]) == qvtest::ReadFileBytes(dir_ / "b.txt");
  }

  qvtest::TempDir dir_;
  fs::path old_;
  Bytes archive_;
};

// The closing message of a status, as the report words it.
std::string Message(int status) {
  if (status == -2) return "Error in Archive: ARC.zip\n";
  return "DOS Error :  " + std::to_string(status) + " \n";
}

struct Fault {
  const char* what;
  HostCall call;
  int err;
  int status;
  bool anyMessage = false;  // the end-record search takes a failed length for an empty file
};

// Each call of a kind fails in turn, until the rebuild needs no more of them:
// every failure leaves the old archive as it was and nothing of the run.
TEST_F(QvZipFaults, EveryFailingCallLeavesTheOldArchive) {
  const std::vector<Fault> faults = {
      {"read", HostCall::Read, EIO, 11},        {"write", HostCall::Write, EIO, 10},
      {"disk full", HostCall::Write, ENOSPC, -2}, {"seek", HostCall::Seek, EBADF, 6, true},
      {"open", HostCall::Open, EACCES, 105},     {"create", HostCall::Create, EACCES, 105},
      {"cut", HostCall::Truncate, EIO, 10},     {"commit", HostCall::Commit, EIO, 10},
  };
  for (const auto& f : faults) {
    int failures = 0;
    for (int n = 1;; ++n) {
      SCOPED_TRACE(std::string(f.what) + " " + std::to_string(n));
      HostFailCall(f.call, n, f.err);
      const auto [out, code] = Run({"-ei", "arc", "b.txt", "a.txt"});
      HostFailCall(f.call, 0, 0);
      if (code == 0) break;
      ++failures;
      EXPECT_EQ(code, 3);
      // A failure inside the end-record search is a damaged archive to it.
      const std::string last = out.substr(out.rfind('\n', out.size() - 2) + 1);
      EXPECT_TRUE(last == Message(f.status) || last == Message(-2) ||
                  (f.anyMessage && last == "Unrecognized File Format: ARC.zip\n"))
          << out;
      // Only the open of the archive after its replacement fails later.
      EXPECT_TRUE(qvtest::ReadFileBytes(dir_ / "ARC.ZIP") == archive_ || IsRebuilt()) << out;
      EXPECT_EQ(Files(), (std::vector<std::string>{"ARC.ZIP", "a.txt", "b.txt", "c.bin"}));
      ASSERT_LT(n, 400);
    }
    EXPECT_GT(failures, 0) << f.what;
    // The run that got through replaced the archive; the next fault starts from the old one again.
    EXPECT_TRUE(IsRebuilt()) << f.what;
    qvtest::WriteFileBytes(dir_ / "ARC.ZIP", archive_);
  }
}

TEST_F(QvZipFaults, UnreadableSource) {
  HostFailPath(HostCall::Open, "b.txt", EACCES);
  const auto [out, code] = Run({"arc", "a.txt", "b.txt"});
  EXPECT_TRUE(out.ends_with("\nUnable to Open B.TXT\nDOS Error :  105 \n")) << out;
  EXPECT_EQ(code, 3);
  EXPECT_EQ(qvtest::ReadFileBytes(dir_ / "ARC.ZIP"), archive_);
  EXPECT_EQ(Files(), (std::vector<std::string>{"ARC.ZIP", "a.txt", "b.txt", "c.bin"}));
}

TEST_F(QvZipFaults, NoMemoryForTheWorkArea) {
  HostSetConventionalFree(kSharedBufferSize + 1000);
  const auto [out, code] = Run({"arc", "b.txt"});
  HostSetConventionalFree(-1);
  EXPECT_EQ(out.substr(out.rfind('\n', out.size() - 2) + 1), "DOS Error :  108 \n") << out;
  EXPECT_EQ(code, 3);
  EXPECT_EQ(qvtest::ReadFileBytes(dir_ / "ARC.ZIP"), archive_);
  EXPECT_EQ(Files(), (std::vector<std::string>{"ARC.ZIP", "a.txt", "b.txt", "c.bin"}));
}

// A file deleted after the search found it is not made up empty: the run
// names it and stops, the old archive whole.
TEST_F(QvZipFaults, SourceGoneBeforeItIsOpened) {
  static const std::string gone = (dir_ / "b.txt").string();
  signal(SIGUSR1, [](int) { unlink(gone.c_str()); });
  // The archive's open comes before the search (the temporary archive is made, not opened), the source's after it.
  HostSignalAtCall(HostCall::Open, 2, SIGUSR1);
  const auto [out, code] = Run({"arc", "b.txt", "a.txt"});
  HostSignalAtCall(HostCall::Open, 0, 0);
  signal(SIGUSR1, SIG_DFL);
  EXPECT_TRUE(out.ends_with("\nUnable to Open B.TXT\nDOS Error :  102 \n")) << out;
  EXPECT_EQ(code, 3);
  EXPECT_EQ(qvtest::ReadFileBytes(dir_ / "ARC.ZIP"), archive_);
  EXPECT_EQ(Files(), (std::vector<std::string>{"ARC.ZIP", "a.txt", "c.bin"}));
}

// A token stream cut short in the work file between the passes (another
// hand than a run's) ends the run with an error, never a run that waits for
// the rest for ever; the old archive stays whole and no work file is left.
TEST_F(QvZipFaults, WorkFileCutShortBetweenThePasses) {
  qvtest::WriteFileBytes(dir_ / "d.bin", qvtest::SampleRandom(300000, 4));
  // At each seek until the work file holds the stream: the rewind for the
  // second pass is the first seek after it does.
  signal(SIGUSR1, [](int) {
    struct stat st;
    if (stat("QVCMPRS.$$$", &st) == 0 && st.st_size > 0) {
      EXPECT_EQ(truncate("QVCMPRS.$$$", st.st_size / 2), 0);
    } else {
      HostSignalAtCall(HostCall::Seek, 1, SIGUSR1);
    }
  });
  HostSignalAtCall(HostCall::Seek, 1, SIGUSR1);
  const auto [out, code] = Run({"-ei", "arc", "d.bin"});
  HostSignalAtCall(HostCall::Seek, 0, 0);
  signal(SIGUSR1, SIG_DFL);
  EXPECT_EQ(code, 3) << out;
  EXPECT_EQ(qvtest::ReadFileBytes(dir_ / "ARC.ZIP"), archive_);
  EXPECT_TRUE(out.ends_with("\nError in Archive: ARC.zip\n")) << out;
  EXPECT_EQ(Files(), (std::vector<std::string>{"ARC.ZIP", "a.txt", "b.txt", "c.bin", "d.bin"}));
}

// When the new archive can't take the old one's place, the old one is whole
// and the new one is kept under the temporary name.
TEST_F(QvZipFaults, FailedReplacementKeepsBothArchives) {
  HostFailPath(HostCall::Rename, "QVZIPBAK.$$$", EACCES);
  const auto [out, code] = Run({"-es", "arc", "a.txt"});
  EXPECT_EQ(out.substr(out.find("Finished!")),
            "Finished! ( 70 % )\nUnable to Rename QVZIPBAK.$$$ to ARC.ZIP\nArchive is in QVZIPBAK.$$$\nDOS Error :  105 \n");
  EXPECT_EQ(code, 3);
  EXPECT_EQ(qvtest::ReadFileBytes(dir_ / "ARC.ZIP"), archive_);
  const auto kept = qvtest::ReadZipFile(dir_, "QVZIPBAK.$$$");
  ASSERT_TRUE(kept.valid);
  EXPECT_EQ(kept.Names(), (std::vector<std::string>{"A.TXT", "C.BIN"}));
  EXPECT_EQ(kept.entries[0].method(), 1);
}

}  // namespace
