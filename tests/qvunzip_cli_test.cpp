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
  };
  for (const auto& c : cases) {
    TempDir dir;
    Bytes zip = ZipWrap({Text("A.TXT", "text")});
    WriteFileBytes(dir / "arc.zip", zip);
    WriteFileBytes(dir / "ro.zip", zip);
    fs::permissions(dir / "ro.zip", fs::perms::owner_read | fs::perms::group_read);
    Patch32(zip, CentralRecord(zip, 0) + 20, 5000);  // more data than the file holds
    WriteFileBytes(dir / "cut.zip", zip);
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
