// qvunzip run as a process: command line, target probe, listing, spec walk
// and the status report.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "tests/catalogue_support.h"
#include "tests/qvunzip_support.h"

namespace {

using namespace qvtest;

std::string Shown(const std::vector<std::string>& arguments) {
  std::string shown;
  for (const auto& a : arguments) shown += "[" + a + "]";
  return shown;
}

Bytes SmallArj() {
  return Concat({ArjHeader({.name = "T.ARJ", .withData = false}),
                 ArjHeader({.name = "A.TXT", .compressed = 3, .original = 3}), ArjEnd()});
}

struct MessageCase {
  std::vector<std::string> arguments;
  std::string out;  // after the banner
  int exitCode;
};

TEST(QvUnzipProcess, MessagesByteForByte) {
  const std::vector<MessageCase> cases = {
      {{}, kUnzipUsage, 3},
      {{" "}, kUnzipUsage, 3},
      {{"none"}, "Zip File Not Found: NONE.zip\n", 3},
      {{"-o"}, "Zip File Not Found: .zip\n", 3},
      // The second word is the target, however it looks.
      {{"arc", "*.TXT"}, "Invalid Target: *.TXT\\\n" + kUnzipUsage, 3},
      {{"arc", "nodir"}, "Invalid Target: NODIR\\\n" + kUnzipUsage, 3},
      {{"arc", "out", "*.DOC"}, "Nothing To Do\n", 1},
      {{"arc", "out", "*.DOC", "A.*", "*.XYZ"}, "A.TXT         Extracting   Done!\nUnzip Successful\n", 0},
      {{"junk.dat"}, "Unrecognized File Format: JUNK.DAT\n", 3},
      {{"t.arj", "out"}, "Cannot Decompress ARJ files ... Use -v to view\n", 3},
      {{"t.lzh"}, "Cannot Decompress LZH files ... Use -v to view\n", 3},
      {{"ro.zip"}, "Error 105 opening file RO.ZIP.\n", 3},
      {{"cut.zip", "out"}, "Error in Zip: CUT.ZIP\n", 3},
      {{"bad.zip", "out"}, "Error in Zip: BAD.ZIP\n", 3},  // no local header where the record says
  };
  for (const auto& c : cases) {
    TempDir dir;
    Bytes zip = ZipWrap({Text("A.TXT", "text")});
    WriteFileBytes(dir / "arc.zip", zip);
    WriteFileBytes(dir / "ro.zip", zip);
    fs::permissions(dir / "ro.zip", fs::perms::owner_read | fs::perms::group_read);
    Patch32(zip, CentralRecord(zip, 0) + 20, 5000);  // more data than the file holds
    WriteFileBytes(dir / "cut.zip", zip);
    zip[0] = 'X';
    WriteFileBytes(dir / "bad.zip", zip);
    WriteFileText(dir / "junk.dat", std::string(300, 'j'));
    WriteFileBytes(dir / "t.arj", SmallArj());
    WriteFileBytes(dir / "t.lzh", Concat({LhaHeader({.name = "A.TXT", .data = 10}), {0}}));
    fs::create_directory(dir / "out");
    ProcessResult result = RunUnzip(dir, c.arguments);
    EXPECT_EQ(result.out, kUnzipBanner + c.out) << Shown(c.arguments);
    EXPECT_EQ(result.err, "") << Shown(c.arguments);
    EXPECT_EQ(result.exitCode, c.exitCode) << Shown(c.arguments);
    EXPECT_FALSE(fs::exists(dir / "out" / "QVCMPRS.$$$") || fs::exists(dir / "out" / "qvcmprs.$$$"));
  }
}

}  // namespace

namespace {

// More specs than the list holds: the run goes on with the first ten and says so.
TEST(QvUnzipProcess, WarnsAboutDroppedSpecs) {
  TempDir dir;
  WriteFileBytes(dir / "arc.zip", ZipWrap({Text("A.TXT", "a")}));
  std::vector<std::string> arguments = {"arc", "."};
  for (int i = 1; i <= 12; ++i) {
    std::string spec = "S";
    spec += std::to_string(i);
    arguments.push_back(spec + ".TXT");
  }
  ProcessResult result = RunUnzip(dir, arguments);
  EXPECT_EQ(result.out, kUnzipBanner + "Nothing To Do\n");
  EXPECT_EQ(result.err,
            "qvunzip: warning: 2 file specs beyond the first 10 were ignored; quote wildcards "
            "(\"*.txt\") so that qvunzip expands them itself\n");

  // A listing's second word is one more spec, the eleventh here.
  arguments.resize(12);
  arguments.insert(arguments.begin(), "-v");
  result = RunUnzip(dir, arguments);
  EXPECT_EQ(result.err,
            "qvunzip: warning: 1 file spec beyond the first 10 was ignored; quote wildcards "
            "(\"*.txt\") so that qvunzip expands them itself\n");
}

}  // namespace
