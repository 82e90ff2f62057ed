/*
 * Runs the file-name helpers over tables of inputs and expected results, then has real directories
 * made on the host. Name83 and MakePattern both yield 12 characters (8, a dot, 3), which lets
 * MatchPattern compare the two position by position. The table tests need no files. The directory
 * test uses a fixture that moves the process into a temporary directory, so relative paths land
 * there.
 */
#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <string>
#include <vector>

#include "catalogue/file_names.h"
#include "tests/support.h"

using namespace qv;

namespace {

// The path is changed in place, slashes becoming backslashes with case kept, while the three parts
// come out in upper case. The directory runs through the last backslash or colon: in a:b:c.txt the
// first colon ends the drive and the second ends the directory B:.
TEST(FileNames, SplitPath) {
  struct Case {
    std::string path, pathAfter, drive, directory, name;
  };
  const std::vector<Case> cases = {
      {"c:/src/main.c", "c:\\src\\main.c", "C:", "\\SRC\\", "MAIN.C"},
      {"main.c", "main.c", "", "", "MAIN.C"},
      {"C:", "C:", "C:", "", ""},
      {"SUB\\", "SUB\\", "", "SUB\\", ""},
      {"..\\arc", "..\\arc", "", "..\\", "ARC"},
      {"a:b:c.txt", "a:b:c.txt", "A:", "B:", "C.TXT"},
      {"d:rel\\x", "d:rel\\x", "D:", "REL\\", "X"},
  };
  for (const auto& c : cases) {
    std::string path = c.path;
    // Stale values in the outputs must not survive (a drive after a path without one).
    std::string drive = "Z:", directory = "OLD\\", name = "OLD";
    SplitPath(path, drive, directory, name);
    EXPECT_EQ(path, c.pathAfter) << c.path;
    EXPECT_EQ(drive, c.drive) << c.path;
    EXPECT_EQ(directory, c.directory) << c.path;
    EXPECT_EQ(name, c.name) << c.path;
  }
}

TEST(FileNames, Name83AndPatterns) {
  struct Case {
    std::string text, name83, pattern;
  };
  const std::vector<Case> cases = {
      {"README", "README  .   ", "README  .   "},
      {"A.B.C", "A       .B.C", "A       .B.C"},
      {"LONGFILENAME.TEXT", "LONGFILE.TEX", "LONGFILE.TEX"},
      {".PROFILE", "        .PRO", "        .PRO"},
      {"main.c", "main    .c  ", "main    .c  "},
      {"*.*", "*       .*  ", "????????.???"},
      {"*", "*       .   ", "????????.   "},
      {"AB*.C*", "AB*     .C* ", "AB??????.C??"},
      {"*.C", "*       .C  ", "????????.C  "},
      {"A*B.TXT", "A*B     .TXT", "A???????.TXT"},
      {"", "        .   ", "        .   "},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(Name83(c.text), c.name83) << c.text;
    EXPECT_EQ(MakePattern(c.text), c.pattern) << c.text;
  }
}

TEST(FileNames, MatchPattern) {
  struct Case {
    std::string name, spec;
    bool matches;
  };
  const std::vector<Case> cases = {
      {"readme.txt", "README.TXT", true},  {"MAIN.C", "*.C", true},
      {"MAIN.CPP", "*.C", false},          {"MAKEFILE", "*", true},
      {"MAIN.C", "*", false},              {"ABLE.TXT", "A*B.TXT", true},
      {"ABLE.DOC", "A*B.TXT", false},      {"A.TXT", "?.TXT", true},
      {"AB.TXT", "?.TXT", false},          {"A.TXT", "??.TXT", true},
      {"X", "*.*", true},                  {"A.B.C", "A.B*", true},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(MatchPattern(Name83(c.name), MakePattern(c.spec)), c.matches ? -1 : 0)
        << c.name << " ~ " << c.spec;
  }
  // Texts shorter than 12 characters are compared as far as they go, no further.
  EXPECT_EQ(MatchPattern("AB", "AB"), -1);
  EXPECT_EQ(MatchPattern("AB", "ABC"), 0);
  EXPECT_EQ(MatchPattern("ABC", "AB"), 0);
}

// Trailing blanks are dropped; a backslash is then added unless the text is empty or ends in a
// colon or either slash.
TEST(FileNames, AddBackslash) {
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"C:", "C:"}, {"C:\\TMP\\", "C:\\TMP\\"}, {"C:\\TMP   ", "C:\\TMP\\"}, {"", ""}, {"   ", ""},
      {"OUT", "OUT\\"}, {"OUT/", "OUT/"}, {"/TMP/OUT", "/TMP/OUT\\"},
  };
  for (const auto& [before, after] : cases) {
    std::string directory = before;
    AddBackslash(directory);
    EXPECT_EQ(directory, after) << before;
  }
}

// The destructor body runs before dir_ is destroyed, so the process has left the temporary
// directory by then.
class InTempDir : public ::testing::Test {
 protected:
  InTempDir() : old_(std::filesystem::current_path()) { std::filesystem::current_path(dir_.path()); }
  ~InTempDir() override { std::filesystem::current_path(old_); }
  qvtest::TempDir dir_;
  std::filesystem::path old_;
};

TEST_F(InTempDir, CreatePathDirs) {
  // What follows the last backslash counts as a file name, so no directory is made for it.
  EXPECT_EQ(CreatePathDirs("OUT\\SUB\\FILE.TXT"), 0);
  EXPECT_TRUE(std::filesystem::is_directory(dir_ / "OUT/SUB"));
  EXPECT_FALSE(std::filesystem::exists(dir_ / "OUT/SUB/FILE.TXT"));

  // Existing directories are left alone: no directory made, status 0.
  qvtest::WriteFileText(dir_ / "OUT/SUB/KEEP", "x");
  EXPECT_EQ(CreatePathDirs("OUT\\SUB\\"), 0);
  EXPECT_TRUE(std::filesystem::exists(dir_ / "OUT/SUB/KEEP"));

  const std::string absolute = "C:" + (dir_ / "NEW").string() + "\\";
  EXPECT_EQ(CreatePathDirs(absolute), 0);
  EXPECT_TRUE(std::filesystem::is_directory(dir_ / "NEW"));

  // A plain file in the way: the directory below it can't be made either,
  // and the status is that of the last attempt.
  qvtest::WriteFileText(dir_ / "PLAIN", "x");
  EXPECT_NE(CreatePathDirs("PLAIN\\A\\B\\X"), 0);
  EXPECT_FALSE(std::filesystem::exists(dir_ / "PLAIN/A"));
}

}  // namespace
