// Archives made to hurt the extractor, and hosts that run out of room: deep
// trees, odd names, overlapping entries, what these tools do not read.
#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <ostream>
#include <set>
#include <string>
#include <vector>

#include "catalogue/archive_table.h"
#include "catalogue/zip_directory.h"
#include "compressor/qvzip_program.h"
#include "engine/services.h"
#include "extractor/extract_spec.h"
#include "host/test_hooks.h"
#include "tests/console_capture.h"
#include "tests/qvunzip_support.h"

using namespace qv;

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
  for (int i = 0; i < kEntries; ++i) entries.push_back(Text(levels + std::to_string(i) + ".TXT", "x"));
  InProcess run(ZipWrap(entries));
  HostFailCall(HostCall::Stat, 10 * kDepth * kEntries, EIO);
  EXPECT_EQ(run.Extract("D"), kStatusOk);
  EXPECT_TRUE(HostFailPending(HostCall::Stat));
  HostFailCall(HostCall::Stat, 0, 0);
  fs::path deepest = run.dir() / "OUT";
  for (int i = 0; i < kDepth; ++i) deepest /= "D";
  for (int i = 0; i < kEntries; ++i) EXPECT_EQ(FileText(deepest / (std::to_string(i) + ".TXT")), "x") << i;
}

// The lines of a qvunzip run into OUT, the exit code and what landed there.
struct Outcome {
  LineList lines;
  int exitCode;
  std::set<std::string> tree;
  bool operator==(const Outcome&) const = default;
};

Outcome RunInto(const Bytes& zip, const std::vector<std::string>& switches) {
  TempDir dir;
  WriteFileBytes(dir / "arc.zip", zip);
  fs::create_directory(dir / "out");
  std::vector<std::string> arguments = switches;
  arguments.insert(arguments.end(), {"arc", "out"});
  const ProcessResult result = RunUnzip(dir, arguments);
  return {Lines(result), result.exitCode, Tree(dir / "out")};
}

std::ostream& operator<<(std::ostream& os, const Outcome& o) {
  for (const auto& line : o.lines) os << line << "\n";
  os << "exit " << o.exitCode << ", files:";
  for (const auto& name : o.tree) os << " " << name;
  return os;
}

// Record i of the archive points at the local header of record j.
Bytes SharingData(Bytes zip, size_t i, size_t j) {
  Patch32(zip, CentralRecord(zip, i) + 42, LoadLong(&zip[CentralRecord(zip, j) + 42]));
  return zip;
}

struct SkipCase {
  const char* what;
  Bytes zip;
  LineList lines;
  std::set<std::string> tree = {"OK.TXT"};
};

// Entries that can't be written as they are get their line, count as
// failures, and the rest are extracted: names the host can't take, entries
// whose data overlap, method 12 that is BZip2.
TEST(HostileArchives, EntriesSkippedOnTheirLines) {
  const std::string invalid = "Invalid file name... Skipping";
  const std::string overlaps = "Overlaps other data in the archive... Skipping";
  const std::string longName(256, 'L');
  std::string tooDeep;
  while (tooDeep.size() < 4100) tooDeep += "DEEP/";
  const ZipWrapEntry ok = Text("OK.TXT", "fine");
  auto named = [&](const std::string& name) { return ZipWrap({Text(name, "x"), ok}); };
  const Bytes three = ZipWrap({Text("A.TXT", "a"), Text("B.TXT", "b"), ok});
  Bytes intoDirectory = ZipWrap({ok, Text("C.TXT", "c")});
  Patch32(intoDirectory, CentralRecord(intoDirectory, 1) + 20, 30);  // C runs on into the directory
  ZipWrapEntry bzip2 = Text("B.DAT", "x");
  bzip2.method = kMethodMashed;
  bzip2.data = {'B', 'Z', 'h', '9', 0x31, 0x41, 0x59, 0x26, 0x53, 0x59, 0, 0, 0};
  const std::vector<SkipCase> cases = {
      {"dots alone", named("..."), {Line("...", invalid), Line("OK.TXT", "Extracting   Done!"), "Errors Encountered"}},
      {"two dots and a blank", named(".. "), {Line(".. ", invalid), Line("OK.TXT", "Extracting   Done!"), "Errors Encountered"}},
      {"a dot and a blank", named(". "), {Line(". ", invalid), Line("OK.TXT", "Extracting   Done!"), "Errors Encountered"}},
      {"blanks alone", named("   "), {Line("   ", invalid), Line("OK.TXT", "Extracting   Done!"), "Errors Encountered"}},
      {"a directory of dots", named("A/.../B.TXT"), {Line("A/.../B.TXT", invalid), Line("OK.TXT", "Extracting   Done!"), "Errors Encountered"}},
      {"a leading dot, which the host keeps hidden", named(".PROFILE"),
       {Line(".PROFILE", invalid), Line("OK.TXT", "Extracting   Done!"), "Errors Encountered"}},
      {"a name longer than the host's", named(longName),
       {Line(longName.substr(0, 67), invalid), Line("OK.TXT", "Extracting   Done!"), "Errors Encountered"}},
      {"a path longer than the host's", named(tooDeep + "F.TXT"),
       {Line(tooDeep.substr(0, 67), invalid), Line("OK.TXT", "Extracting   Done!"), "Errors Encountered"}},
      {"two records on one entry", SharingData(three, 1, 0),
       {Line("A.TXT", overlaps), Line("B.TXT", overlaps), Line("OK.TXT", "Extracting   Done!"), "Errors Encountered"}},
      {"an entry inside another's data", SharingData(three, 1, 2),
       {Line("A.TXT", "Extracting   Done!"), Line("B.TXT", overlaps), Line("OK.TXT", overlaps), "Errors Encountered"},
       {"A.TXT"}},
      {"data that run on into the directory", intoDirectory,
       {Line("OK.TXT", "Extracting   Done!"), Line("C.TXT", overlaps), "Errors Encountered"}},
      {"BZip2 under method 12", ZipWrap({bzip2, ok}),
       {Line("B.DAT", "Unknown compression method... Skipping"), Line("OK.TXT", "Extracting   Done!"), "Unzip Successful"}},
  };
  for (const auto& c : cases) EXPECT_EQ(RunInto(c.zip, {"-d"}), (Outcome{c.lines, 2, c.tree})) << c.what;
}

// 7-Zip's BZip2 entries carry method 12, which is Mash here.
TEST(HostileArchives, SevenZipBzip2IsPassedOver) {
  QV_REQUIRE_PEER(sevenZip, "7zz");
  TempDir dir;
  WriteFileBytes(dir / "t.txt", SampleText(20000));
  ASSERT_EQ(RunProcess({sevenZip, "a", "-bd", "-tzip", "-mm=BZip2", "b.zip", "t.txt"}, dir.path()).exitCode, 0);
  EXPECT_EQ(RunInto(ReadFileBytes(dir / "b.zip"), {}),
            (Outcome{{Line("t.txt", "Unknown compression method... Skipping"), "Unzip Successful"}, 2, {}}));
}

void Patch16(Bytes& zip, size_t at, uint16_t value) {
  zip[at] = static_cast<uint8_t>(value);
  zip[at + 1] = static_cast<uint8_t>(value >> 8);
}

struct BeyondCase {
  std::string what;
  Bytes zip;
  std::string message;
};

// Zip64, offsets of 2 GiB and more, and 32,768 entries and more: both
// programs say which, change nothing and end with exit code 3.
TEST(HostileArchives, WhatTheseToolsDoNotReadIsNamed) {
  const Bytes plain = ZipWrap({Text("A.TXT", "a"), Text("B.TXT", "b")});
  const size_t end = plain.size() - 22;
  std::vector<BeyondCase> cases;
  auto add = [&](const std::string& what, auto patch, const std::string& message) {
    Bytes zip = plain;
    patch(zip);
    cases.push_back({what, zip, message});
  };
  const std::string zip64 = "Cannot Read Zip64 Archives: ARC.ZIP";
  const std::string far = "Cannot Read Offsets of 2 GiB or More: ARC.ZIP";
  add("the directory offset marker", [&](Bytes& z) { Patch32(z, end + 16, 0xFFFFFFFF); }, zip64);
  add("the Zip64 locator", [&](Bytes& z) {
    const Bytes locator = {'P', 'K', 6, 7, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 1, 0, 0, 0};
    z.insert(z.begin() + static_cast<long>(end), locator.begin(), locator.end());
  }, zip64);
  add("a record's size marker", [&](Bytes& z) { Patch32(z, CentralRecord(z, 1) + 24, 0xFFFFFFFF); }, zip64);
  add("a local header at 2 GiB", [&](Bytes& z) { Patch32(z, CentralRecord(z, 1) + 42, 0x80000000); }, far);
  add("a directory at 2 GiB", [&](Bytes& z) { Patch32(z, end + 16, 0x80000000); }, far);
  add("40,000 entries", [&](Bytes& z) {
    Patch16(z, end + 8, 40000);
    Patch16(z, end + 10, 40000);
  }, "Cannot Read More Than 32767 Entries: ARC.ZIP");
  if (const std::string zip = FindPeer("zip"); !zip.empty()) {
    TempDir made;
    WriteFileText(made / "t.txt", "made by zip -fz");
    EXPECT_EQ(RunProcess({zip, "-q", "-fz", "z.zip", "t.txt"}, made.path()).exitCode, 0);
    cases.push_back({"zip -fz", ReadFileBytes(made / "z.zip"), zip64});
  }
  const std::vector<std::vector<std::string>> runs = {
      {"qvunzip", "ARC.ZIP", "out"}, {"qvunzip", "-v", "ARC.ZIP"}, {"qvzip", "ARC.ZIP", "NEW.TXT"}};
  for (const auto& c : cases) {
    for (auto run : runs) {
      TempDir dir;
      WriteFileBytes(dir / "ARC.ZIP", c.zip);
      WriteFileText(dir / "NEW.TXT", "new");
      fs::create_directory(dir / "out");
      const std::set<std::string> before = Tree(dir.path());
      run[0] = ProgramPath(run[0]);
      const ProcessResult result = RunProcess(run, dir.path());
      EXPECT_EQ(Lines(result).back(), c.message) << c.what << " " << run[1] << "\n" << result.out;
      EXPECT_EQ(result.exitCode, 3) << c.what << " " << run[1];
      EXPECT_EQ(ReadFileBytes(dir / "ARC.ZIP"), c.zip) << c.what << " " << run[1];
      EXPECT_EQ(Tree(dir.path()), before) << c.what << " " << run[1];
    }
  }
}

// A short write is all the programs see of a full disk, and it reads as a
// damaged archive: standard error names the file that did not fit.
TEST(HostileArchives, AFullDiskIsNamed) {
  InProcess run(ZipWrap({Entry("A.TXT", SampleText(5000), kMethodScrunched)}));
  HostFailCall(HostCall::Write, 1, ENOSPC);
  testing::internal::CaptureStderr();
  EXPECT_EQ(run.Extract(""), kStatusShort);
  EXPECT_EQ(testing::internal::GetCapturedStderr(),
            "Disk full while writing " + (fs::canonical(run.dir() / "OUT") / "A.TXT").string() + "\n");

  // qvzip's temporary archive, beside the archive.
  WriteFileText(run.dir() / "NEW.TXT", "new");
  const Bytes archive = ReadFileBytes(run.dir() / "ARC.ZIP");
  std::vector<std::string> words = {"qvzip", "ARC.ZIP", "NEW.TXT"};
  std::vector<char*> argv;
  for (auto& w : words) argv.push_back(w.data());
  HostFailCall(HostCall::Write, 1, ENOSPC);
  testing::internal::CaptureStderr();
  RedirectedConsole console;
  EXPECT_EQ(qvzip::QvZipMain(static_cast<int>(argv.size()), argv.data()), 3);
  const std::string err = testing::internal::GetCapturedStderr();
  EXPECT_TRUE(console.Close().ends_with("Error in Archive: ARC.ZIP\n"));
  EXPECT_TRUE(err.starts_with("Disk full while writing " + fs::canonical(run.dir().path()).string() + "/")) << err;
  EXPECT_EQ(std::count(err.begin(), err.end(), '\n'), 1) << err;
  EXPECT_EQ(ReadFileBytes(run.dir() / "ARC.ZIP"), archive);
}

struct StampCase {
  uint16_t date;
  uint16_t time;
  const char* stamp;  // local
};

// Date and time words out of range give file times within what DOS words hold.
TEST(HostileArchives, DatesOutOfRangeAreClamped) {
  const StampCase cases[] = {
      {0, 0, "1980-01-01 00:00:00"},                                 // month 0, day 0 of 1980
      {0xFFFF, 0xFFFF, "2107-12-31 23:59:58"},                       // month 15, hour 31 of 2107
      {(127 << 9) | (12 << 5) | 31, 24 << 11, "2107-12-31 23:59:58"},  // the hour after the last
      {(20 << 9) | (2 << 5) | 30, 0, "2000-03-01 00:00:00"},         // rolls over within the range
  };
  for (const auto& c : cases) {
    Bytes zip = ZipWrap({Text("A.TXT", "a")});
    Patch16(zip, CentralRecord(zip, 0) + 12, c.time);
    Patch16(zip, CentralRecord(zip, 0) + 14, c.date);
    InProcess run(zip);
    EXPECT_EQ(run.Extract(""), kStatusOk);
    EXPECT_EQ(LocalStamp(run.dir() / "OUT" / "A.TXT"), c.stamp) << c.date << " " << c.time;
  }
}

}  // namespace
