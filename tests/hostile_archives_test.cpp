// Archives made to hurt the extractor, and hosts that run out of room: deep
// trees, odd names, overlapping entries, what these tools do not read.
#include <gtest/gtest.h>
#include <unistd.h>

#include <cerrno>
#include <string>
#include <vector>

#include "catalogue/archive_table.h"
#include "engine/services.h"
#include "extractor/extract_spec.h"
#include "host/test_hooks.h"
#include "tests/console_capture.h"
#include "tests/qvunzip_support.h"

namespace {

using namespace qvtest;
using LineList = std::vector<std::string>;

// A progress line: the name as shown, padded to 14, then the rest.
std::string Line(std::string name, const std::string& rest) {
  std::replace(name.begin(), name.end(), '/', '\\');
  name.resize(std::max<size_t>(name.size() + 1, 14), ' ');
  return name + rest;
}

// Runs ExtractSpec in this process, in a fresh directory holding the archive.
class InProcess {
 public:
  explicit InProcess(const Bytes& zip) : home_(fs::current_path()) {
    fs::current_path(dir_.path());
    WriteFileBytes(dir_ / "ARC.ZIP", zip);
    fs::create_directory(dir_ / "OUT");
  }
  ~InProcess() { fs::current_path(home_); }
  StatusCode Extract(const std::string& switches) {
    RedirectedConsole console;
    FileHandle archive = 0;
    if (StatusCode status = OpenArchive("ARC.ZIP", 0, archive)) return status;
    bool leftOut = false;
    const StatusCode status = qvunzip::ExtractSpec(archive, "OUT", "*.*", switches, leftOut);
    CloseArchive(archive);
    return status;
  }
  const TempDir& dir() const { return dir_; }

 private:
  fs::path home_;
  TempDir dir_;
};

// Each level of a path costs a few host calls, however deep it lies: the
// host's stat calls are counted by a failure set so far ahead that a cost
// per level of every prefix would reach it.
TEST(HostileArchives, DeepTreesCostLinearTime) {
  constexpr int kDepth = 150;
  constexpr int kEntries = 5;
  std::string levels;
  for (int i = 0; i < kDepth; ++i) levels += "D/";
  std::vector<ZipWrapEntry> entries;
  for (int i = 0; i < kEntries; ++i) entries.push_back(Text(levels + "F" + std::to_string(i) + ".TXT", "x"));
  InProcess run(ZipWrap(entries));
  HostFailCall(HostCall::Stat, 10 * kDepth * kEntries, EIO);
  EXPECT_EQ(run.Extract("D"), kStatusOk);
  EXPECT_TRUE(HostFailPending(HostCall::Stat));
  HostFailCall(HostCall::Stat, 0, 0);
  fs::path deepest = run.dir() / "OUT";
  for (int i = 0; i < kDepth; ++i) deepest /= "D";
  for (int i = 0; i < kEntries; ++i) EXPECT_EQ(FileText(deepest / ("F" + std::to_string(i) + ".TXT")), "x") << i;
}

}  // namespace
