/*
 * Tests qvzip's command line at two levels. The process tests start the program in a temporary
 * directory through RunQvZip, then compare its output, error text, exit code and the files left
 * there with exact expectations. The fixture tests call ReadCommandLine directly and look at the
 * switches, archive name and specs it parsed. Both depend on what the directory holds, so a test
 * writes its files before the call, and the fixture makes its temporary directory the current one
 * for as long as a test runs.
 */
#include <gtest/gtest.h>

#include <cctype>
#include <filesystem>
#include <string>
#include <vector>

#include "compressor/qvzip_program.h"
#include "tests/console_capture.h"
#include "tests/qvzip_support.h"
#include "tests/support.h"

namespace {

namespace fs = std::filesystem;

using qvtest::kBanner;
using qvtest::kUsage;

// Sorted because directory_iterator gives entries in no fixed order, while the tests compare with
// fixed lists. The search doesn't go into subdirectories.
std::vector<std::string> Files(const fs::path& dir) {
  std::vector<std::string> names;
  for (const auto& entry : fs::directory_iterator(dir)) names.push_back(entry.path().filename().string());
  std::sort(names.begin(), names.end());
  return names;
}

std::string UpperAscii(std::string text) {
  // toupper is undefined for a negative char, hence the step through unsigned char.
  for (char& c : text) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  return text;
}

// Numbered("f", 3, ".txt") gives "f3.txt"; without a suffix, Numbered(" S", 11) gives " S11".
std::string Numbered(const char* prefix, int number, const char* suffix = "") {
  std::string text = prefix;
  text += std::to_string(number);
  text += suffix;
  return text;
}

using qvtest::RunQvZip;

// The files must be listed in byte order, as Files sorts them: "ARC.ZIP" comes before "a.txt". The
// default fits the runs that end without an archive.
struct OutputCase {
  std::vector<std::string> arguments;
  std::string out;
  int exitCode;
  std::vector<std::string> files = {"a.txt"};  // what the directory holds after the run
};

TEST(QvZipProcess, MessagesByteForByte) {
  const std::vector<OutputCase> cases = {
      {{}, kBanner + kUsage, 3},
      {{""}, kBanner + kUsage, 3},
      {{" ", "\t"}, kBanner + kUsage, 3},
      // Switches only: the archive name is ".zip", which can't be created.
      {{"-v"}, kBanner + "Illegal File Name: .zip\n" + kUsage, 3},
      {{"arc.zip", "none.txt", "*.doc"}, kBanner + "No Files to Archive: \n" + kUsage, 1},
      {{"arc", "a.txt"},
       kBanner + "A.TXT         Storing    Finished! ( 0 % )\n\nOperation Successful!\n",
       0,
       {"ARC.ZIP", "a.txt"}},
      {{"-v", "arc", "none.txt"}, kBanner + "DOS Error :  102 \n", 3},
      {{"-d", "arc"}, kBanner + "\nOperation Successful!\n", 0, {"ARC.ZIP", "a.txt"}},
  };
  for (const auto& c : cases) {
    // A new directory for each case: two of them create ARC.ZIP, which would otherwise show up in
    // the file list of the next.
    qvtest::TempDir dir;
    qvtest::WriteFileText(dir / "a.txt", "text");
    qvtest::ProcessResult result = RunQvZip(dir, c.arguments);
    std::string shown;
    // The brackets keep empty and blank arguments visible in a failure message: {""} shows as
    // "[]", no arguments as nothing.
    for (const auto& a : c.arguments) shown += "[" + a + "]";
    EXPECT_EQ(result.out, c.out) << shown;
    EXPECT_EQ(result.err, "") << shown;
    EXPECT_EQ(result.exitCode, c.exitCode) << shown;
    // The name probe leaves nothing behind.
    EXPECT_EQ(Files(dir.path()), c.files) << shown;
  }
}

TEST(QvZipProcess, IllegalNameIsNotCreated) {
  qvtest::TempDir dir;
  qvtest::ProcessResult result = RunQvZip(dir, {"nodir/arc.zip", "x"});
  // A typed extension is put in upper case with the rest of the name, while one that qvzip adds
  // itself stays ".zip".
  EXPECT_EQ(result.out, kBanner + "Illegal File Name: NODIR/ARC.ZIP\n" + kUsage);
  EXPECT_EQ(result.exitCode, 3);
  EXPECT_TRUE(Files(dir.path()).empty());
}

// The two limits apply one after the other: words beyond 20 are dropped first, then specs beyond
// 10 among the words that are left. The archive name counts as a word but not as a spec.
TEST(QvZipProcess, WarnsAboutDroppedWordsAndSpecs) {
  qvtest::TempDir dir;
  std::vector<std::string> arguments = {"arc.zip"};
  for (int i = 1; i <= 12; ++i) {
    std::string name = Numbered("f", i, ".txt");
    qvtest::WriteFileText(dir / name, "x");
    arguments.push_back(name);
  }
  // 13 words pass the word limit; without the archive name they are 12 specs, 2 too many.
  qvtest::ProcessResult result = RunQvZip(dir, arguments);
  EXPECT_EQ(result.out.substr(0, kBanner.size()), kBanner);
  EXPECT_EQ(result.exitCode, 0);
  EXPECT_EQ(result.err,
            "qvzip: warning: 2 file specs beyond the first 10 were ignored; quote wildcards "
            "(\"*.txt\") so that qvzip expands them itself\n");

  // Now 23 words: 3 are dropped, and the 20 left hold the archive name and 19 specs, 9 too many.
  // Files f13 to f22 needn't exist, since their specs are never used.
  for (int i = 13; i <= 22; ++i) arguments.push_back(Numbered("f", i, ".txt"));
  result = RunQvZip(dir, arguments);
  EXPECT_EQ(result.err,
            "qvzip: warning: 3 words beyond the first 20 were ignored; quote wildcards "
            "(\"*.txt\") so that qvzip expands them itself\n"
            "qvzip: warning: 9 file specs beyond the first 10 were ignored; quote wildcards "
            "(\"*.txt\") so that qvzip expands them itself\n");

  // The archive name and 11 specs leave a surplus of one, which takes the singular wording.
  arguments.resize(12);
  result = RunQvZip(dir, arguments);
  EXPECT_EQ(result.err,
            "qvzip: warning: 1 file spec beyond the first 10 was ignored; quote wildcards "
            "(\"*.txt\") so that qvzip expands them itself\n");
}

// Arguments are UTF-8; the command line is code page 437, as the names the
// engine shows.
TEST(QvZipProcess, ArgumentsInCodePage437) {
  qvtest::ScopedLocale locale("C.UTF-8");  // inherited by the program
  qvtest::TempDir dir;
  qvtest::WriteFileText(dir / "caf\u00E9.txt", "x");
  qvtest::ProcessResult result = RunQvZip(dir, {"nodir/caf\u00E9", "x"});
  // Only the ASCII letters are put in upper case; the accented one comes back as it was typed.
  EXPECT_EQ(result.out, kBanner + "Illegal File Name: NODIR/CAF\u00E9.zip\n" + kUsage);
  // Exit code 0 shows that the converted name still finds the file on disk; a spec that matched
  // nothing would end in 1.
  result = RunQvZip(dir, {"arc", "caf\u00E9.txt"});
  EXPECT_EQ(result.exitCode, 0) << result.out;
}

// The current directory belongs to the whole process, so the destructor puts the old one back. It
// does so before dir_ is destroyed, as members go after the destructor's body.
class CommandLineInTempDir : public ::testing::Test {
 protected:
  CommandLineInTempDir() : old_(fs::current_path()) { fs::current_path(dir_.path()); }
  ~CommandLineInTempDir() override { fs::current_path(old_); }

  // line_ is reused by later calls in the same test, so a call has to clear what the one before it
  // left there.
  qvzip::CommandOutcome Read(const std::string& tail) {
    qvtest::RedirectedConsole console;
    return qvzip::ReadCommandLine(tail, line_);
  }

  qvtest::TempDir dir_;
  fs::path old_;
  qvzip::CommandLine line_;
};

// Switches are joined in the order typed, wherever they stand among the words. A spec that names
// no file leaves an empty slot when adding, as none.x does between *.C and B.TXT, but is kept as
// typed with -v. With -d and no spec the list becomes "*.*".
TEST_F(CommandLineInTempDir, SplitsSwitchesNameAndSpecs) {
  qvtest::WriteFileText(dir_ / "main.c", "x");
  qvtest::WriteFileText(dir_ / "b.txt", "x");
  struct Case {
    std::string tail;
    std::string switches, archive;
    std::vector<std::string> specs;  // the list as far as it is filled
  };
  const std::vector<Case> cases = {
      {"-p arc main.c /v", "-P/V", "ARC.zip", {"MAIN.C"}},
      {"-pz Arc.Zip *.c none.x b.txt", "-PZ", "ARC.ZIP", {"*.C", "", "B.TXT"}},
      {"..\\ARC main.c", "", "..\\ARC", {"MAIN.C"}},
      {"-d arc", "-D", "ARC.zip", {"*.*"}},
      {"-v arc none.x", "-V", "ARC.zip", {"NONE.X"}},
      {"arc -es main.c -EM", "-ES-EM", "ARC.zip", {"MAIN.C"}},
      // A "/" word names a path when it holds more than letters or exists.
      {"-v /es arc /tmp /a.zip /vz", "-V/ES/VZ", "ARC.zip", {"/TMP", "/A.ZIP"}},
      {"arc " + (dir_ / "main.c").string(), "", "ARC.zip", {UpperAscii((dir_ / "main.c").string())}},
  };
  for (const auto& c : cases) {
    ASSERT_EQ(Read(c.tail), qvzip::CommandOutcome::kProceed) << c.tail;
    EXPECT_EQ(line_.switches, c.switches) << c.tail;
    EXPECT_EQ(line_.archiveName, c.archive) << c.tail;
    std::vector<std::string> specs(line_.specs.begin(), line_.specs.begin() + c.specs.size());
    EXPECT_EQ(specs, c.specs) << c.tail;
    // The slots past the expected ones must be empty, which also catches specs left over from an
    // earlier case in line_.
    for (size_t i = c.specs.size(); i < line_.specs.size(); ++i) EXPECT_EQ(line_.specs[i], "") << c.tail;
  }
}

// The tail becomes "-d arc S1 S2 ... S11". The tenth spec lands in the last slot, index 9, and the
// eleventh must not push out any other.
TEST_F(CommandLineInTempDir, EleventhSpecIgnored) {
  std::string tail = "-d arc";
  for (int i = 1; i <= 11; ++i) tail += Numbered(" S", i);
  ASSERT_EQ(Read(tail), qvzip::CommandOutcome::kProceed);
  EXPECT_EQ(line_.specs[9], "S10");
  for (const auto& spec : line_.specs) EXPECT_NE(spec, "S11");
}

TEST_F(CommandLineInTempDir, ExistingArchiveIsNotProbed) {
  // A read-only archive can't be opened for update, but it exists: no probe.
  qvtest::WriteFileText(dir_ / "ARC.ZIP", "PK");
  fs::permissions(dir_ / "ARC.ZIP", fs::perms::owner_read);
  qvtest::WriteFileText(dir_ / "a.txt", "x");
  EXPECT_EQ(Read("arc.zip a.txt"), qvzip::CommandOutcome::kProceed);
  // The two bytes are no complete archive, so this also shows that reading the command line
  // neither judges nor changes the contents.
  EXPECT_EQ(qvtest::ReadFileBytes(dir_ / "ARC.ZIP"), (qvtest::Bytes{'P', 'K'}));
}

}  // namespace
