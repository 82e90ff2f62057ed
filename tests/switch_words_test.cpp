// Which words are switches: "/" words only when made of the program's own
// switches, "--" words only as --help or --version alone, and a warning for
// letters of a "-" word that are no switch.
#include <gtest/gtest.h>

#include <string>
#include <string_view>
#include <vector>

#include "catalogue/command_words.h"
#include "tests/qvunzip_support.h"
#include "tests/qvzip_support.h"

using namespace qv;

namespace {

using namespace qvtest;

// All the two-letter switches begin with E, and E alone is not in the list. So an E counts only
// together with the letter after it: "/ES" is a switch word and "/E" is not.
constexpr std::string_view kZipSwitches[] = {"P", "D", "V", "Z", "ES", "EI", "EC", "EH", "EM", "ET"};
constexpr std::string_view kUnzipSwitches[] = {"D", "O", "V"};

TEST(SwitchWords, SlashWordsAreOwnSwitchesOnly) {
  struct Case {
    std::string_view word;
    bool zip, unzip;
  };
  // "/PZEMET" splits completely into P, Z, EM and ET. "/DOV" passes for qvunzip and fails for
  // qvzip, whose list has no O. "-X" is a switch word for both although neither list has X: after
  // a dash the letters do not decide, and unknown ones are reported separately.
  const Case cases[] = {
      {"/V", true, true},       {"/ES", true, false},     {"/PZEMET", true, false}, {"/DOV", false, true},
      {"/BUILD", false, false}, {"/RESTORE", false, false}, {"/E", false, false},   {"/EX", false, false},
      {"/TMP", false, false},   {"/", false, false},       {"/V.ZIP", false, false}, {"-X", true, true},
      {"ARC.ZIP", false, false},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(IsSwitchWord(c.word, kZipSwitches), c.zip) << c.word;
    EXPECT_EQ(IsSwitchWord(c.word, kUnzipSwitches), c.unzip) << c.word;
  }
}

TEST(SwitchWords, UnknownLettersOfADashWord) {
  struct Case {
    std::string_view word, unknown;
  };
  // Known switches are taken out from left to right and the rest is returned in order: "-XPQ"
  // loses P and leaves "XQ". In "-EP" no pair EP exists, so E is unknown and P still counts. A "/"
  // or "-" inside the word is not reported.
  const Case cases[] = {
      {"-PZ", ""}, {"-ESV", ""}, {"-E", "E"}, {"-XPQ", "XQ"}, {"-D/V", ""}, {"-EP", "E"}, {"-P-Z", ""},
  };
  for (const Case& c : cases) EXPECT_EQ(UnknownSwitchLetters(c.word, kZipSwitches), c.unknown) << c.word;
  // The same letters give another answer with another list: ES is one switch for qvzip, but two
  // unknown letters for qvunzip.
  EXPECT_EQ(UnknownSwitchLetters("-DOES", kUnzipSwitches), "ES");
}

// Nothing may happen to the archive or the files on a refused or
// reinterpreted command line.
TEST(SwitchWords, NoWordDeletesOrOverwritesByAccident) {
  TempDir dir;
  WriteFileText(dir / "F1.TXT", "first file");
  ASSERT_EQ(RunQvZip(dir, {"ARC.ZIP", "F1.TXT"}).exitCode, 0);
  // Taken before the refused commands, so that a change of a single byte in the archive shows in
  // the comparisons below.
  const Bytes archive = ReadFileBytes(dir / "ARC.ZIP");

  ProcessResult result = RunQvZip(dir, {"--dry-run", "ARC.ZIP", "F1.TXT"});
  EXPECT_EQ(result.exitCode, 3);
  EXPECT_EQ(result.out,
            kBanner + "Unknown Option: --DRY-RUN (--help and --version only stand alone)\n" + kUsage);
  // "/build" holds D, but is no sequence of switches: a spec that finds nothing.
  result = RunQvZip(dir, {"ARC.ZIP", "/build"});
  EXPECT_EQ(result.exitCode, 1);
  EXPECT_EQ(ReadFileBytes(dir / "ARC.ZIP"), archive);
  EXPECT_TRUE(fs::exists(dir / "F1.TXT"));

  // The archive still holds "first file". With other text on disk, an extraction that went ahead
  // would put the old text back and be noticed.
  WriteFileText(dir / "F1.TXT", "changed since");
  const Bytes changed = ReadFileBytes(dir / "F1.TXT");
  result = RunUnzip(dir, {"ARC.ZIP", "/restore"}, "");
  EXPECT_EQ(result.exitCode, 3);
  result = RunUnzip(dir, {"--overwrite", "ARC.ZIP"}, "");
  EXPECT_EQ(result.exitCode, 3);
  EXPECT_EQ(result.out, kUnzipBanner + "Unknown Option: --OVERWRITE (--help and --version only stand alone)\n" +
                            kUnzipUsage);
  EXPECT_EQ(ReadFileBytes(dir / "F1.TXT"), changed);
  EXPECT_EQ(ReadFileBytes(dir / "ARC.ZIP"), archive);
}

TEST(SwitchWords, WarnsOfLettersThatAreNoSwitch) {
  TempDir dir;
  WriteFileText(dir / "F1.TXT", "first file");
  // The letters are given in lower case and the warning shows them in upper case. P is still
  // obeyed and the run succeeds, which leaves the ARC.ZIP that the qvunzip run below reads.
  ProcessResult result = RunQvZip(dir, {"-xpq", "ARC.ZIP", "F1.TXT"});
  EXPECT_EQ(result.exitCode, 0);
  EXPECT_EQ(result.err, "qvzip: warning: ignoring \"XQ\" in -XPQ: no such switch\n");
  result = RunUnzip(dir, {"-ob", "ARC.ZIP"}, "");
  EXPECT_EQ(result.exitCode, 0);
  EXPECT_EQ(result.err, "qvunzip: warning: ignoring \"B\" in -OB: no such switch\n");
}

TEST(SwitchWords, HelpAndVersionOnlyAlone) {
  struct Case {
    std::string program;
    std::vector<std::string> arguments;
    std::string out;
    int exitCode;
  };
  // The refused word is printed in upper case, so "--help" beside another word and "--HELP" alone
  // give the same text.
  const std::string zipRefused =
      kBanner + "Unknown Option: --HELP (--help and --version only stand alone)\n" + kUsage;
  // The position of the extra word does not matter, but the case of the option does: "--HELP" is
  // refused even when it stands alone.
  const std::vector<Case> cases = {
      {"qvzip", {"--help"}, kUsage, 0},
      {"qvzip", {"--version"}, "QVZIP v1.00\nData Compression Utility\n", 0},
      {"qvunzip", {"--help"}, kUnzipUsage, 0},
      {"qvunzip", {"--version"}, "QVUNZIP v1.00\nData DeCompression Utility\n", 0},
      {"qvzip", {"--help", "ARC.ZIP"}, zipRefused, 3},
      {"qvzip", {"ARC.ZIP", "--help"}, zipRefused, 3},
      {"qvzip", {"--HELP"}, zipRefused, 3},
  };
  for (const Case& c : cases) {
    TempDir dir;
    std::vector<std::string> argv = c.arguments;
    argv.insert(argv.begin(), ProgramPath(c.program));
    const ProcessResult result = RunProcess(argv, dir.path());
    EXPECT_EQ(result.out, c.out) << c.program << " " << c.arguments[0];
    EXPECT_EQ(result.exitCode, c.exitCode) << c.program << " " << c.arguments[0];
    // Holds for the refused lines that name ARC.ZIP too: no archive may be left behind.
    EXPECT_TRUE(fs::is_empty(dir.path()));
  }
}

}  // namespace
