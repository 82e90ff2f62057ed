// qvunzip run as a process: what lands where, the overwrite question, the
// skip lines, every method, real peers' archives and hostile ones.
#include <gtest/gtest.h>
#include <unistd.h>

#include <set>
#include <string>
#include <vector>

#include "tests/console_capture.h"
#include "tests/qvunzip_support.h"

namespace {

using namespace qvtest;
using NameSet = std::set<std::string>;
using LineList = std::vector<std::string>;

// The method numbers as they stand in the ZIP headers. MethodWord and the switches of the round
// trip test use the same numbers, so a new method has to be added in all three places.
const std::vector<uint16_t> kMethods = {0, 1, 6, 10, 11, 12};

// Each word is padded to 13 characters, which puts the "Done!" that follows in the same column for
// every method. Method 0 falls through to the last return.
const char* MethodWord(uint16_t method) {
  switch (method) {
    case 1: return "UnShrinking  ";
    case 6: return "Exploding    ";
    case 10: return "UnScrunching ";
    case 11: return "Puffing      ";
    case 12: return "UnMashing    ";
  }
  return "Extracting   ";
}

// A progress line as the reporter pads it, the name shown with "\".
std::string Line(const std::string& name, const std::string& rest) {
  std::string line = name;
  std::replace(line.begin(), line.end(), '/', '\\');
  line.resize(std::max<size_t>(name.size() + 1, 14), ' ');
  return line + rest;
}

// The std::string around the literal is needed, since two C strings can't be joined with +.
std::string Done(const std::string& name, uint16_t method = 0) { return Line(name, MethodWord(method) + std::string("Done!")); }

// A scratch directory with the archive as arc.zip and an empty out beside it. The program runs in
// the scratch directory, so tests name both by relative words, and each Fixture starts afresh with
// no files left from another case.
struct Fixture {
  TempDir dir;
  explicit Fixture(const std::vector<ZipWrapEntry>& entries) {
    WriteFileBytes(dir / "arc.zip", ZipWrap(entries));
    fs::create_directory(dir / "out");
  }
  // The input is what the program reads as keys. When it is left out, a question meets the end of
  // input at once.
  ProcessResult Run(std::vector<std::string> arguments, const std::string& input = "") {
    return RunUnzip(dir, arguments, input);
  }
  // The empty name is handled apart because joining an empty path would leave a trailing separator
  // on the directory.
  fs::path Out(const std::string& name = {}) const { return name.empty() ? dir / "out" : dir / "out" / name; }
};

// The tree is the full content of the target afterwards, directories written with a final "/", so
// a missing file and a surplus one both fail.
struct SelectCase {
  std::vector<std::string> arguments;
  NameSet tree;
};

TEST(QvUnzipExtract, SpecsSelectByDirectoryAndDashDCreatesEveryLevel) {
  const std::vector<ZipWrapEntry> entries = {
      Text("A.C", "a"),          Text("SRC/", ""),          Text("SRC/A.C", "src a"),
      Text("SRC/SUB/", ""),      Text("SRC/SUB/B.C", "b"),  Text("OTHER/C.H", "c"),
      Text("EMPTY/", ""),        Text("X/Y/Z/W.TXT", "w"),
  };
  // With -d a spec with a directory also takes what lies deeper, as SRC\*.* does with SRC/SUB/B.C,
  // and a bare *.C matches at every level. Parents are created even when they have no entry of
  // their own, as with X/ and X/Y/. EMPTY/ appears only when no spec is given, and a spec that
  // ends in its directory selects nothing here.
  const std::vector<SelectCase> cases = {
      {{"-d", "arc", "out", "SRC\\*.*"}, {"SRC/", "SRC/A.C", "SRC/SUB/", "SRC/SUB/B.C"}},
      {{"arc", "out", "-d", "SRC/SUB/*.C"}, {"SRC/", "SRC/SUB/", "SRC/SUB/B.C"}},
      {{"-d", "arc", "out", "*.C"}, {"A.C", "SRC/", "SRC/A.C", "SRC/SUB/", "SRC/SUB/B.C"}},
      {{"-d", "arc", "out", "X\\Y\\*.*"}, {"X/", "X/Y/", "X/Y/Z/", "X/Y/Z/W.TXT"}},
      {{"-d", "arc", "out"},
       {"A.C", "SRC/", "SRC/A.C", "SRC/SUB/", "SRC/SUB/B.C", "OTHER/", "OTHER/C.H", "EMPTY/", "X/",
        "X/Y/", "X/Y/Z/", "X/Y/Z/W.TXT"}},
      // Without -d every file lands in the target; SRC\A.C meets A.C and is
      // not overwritten (the end of input answers as Enter does).
      {{"arc", "out"}, {"A.C", "B.C", "C.H", "W.TXT"}},
      {{"arc", "out", "OTHER\\"}, {}},
  };
  for (const auto& c : cases) {
    Fixture f(entries);
    ProcessResult result = f.Run(c.arguments);
    std::string shown;
    for (const auto& a : c.arguments) shown += "[" + a + "]";
    EXPECT_EQ(Tree(f.Out()), c.tree) << shown << result.out;
    // The archive holds two files of this name with different content, so the text shows which one
    // landed: "a" is the one from the top level, not the "src a" of SRC.
    if (c.tree.count("A.C")) {
      EXPECT_EQ(FileText(f.Out("A.C")), "a") << shown;
    }
  }
}

TEST(QvUnzipExtract, TargetRules) {
  struct TargetCase {
    std::string target;
    std::string landsIn;  // relative to the scratch directory
  };
  // A trailing slash of either kind is accepted, and a bare drive counts as the current directory.
  // The empty target stands for a command line without that word; it is not passed as an empty
  // argument.
  const std::vector<TargetCase> cases = {
      {"C:", "."}, {"out", "out"}, {"out/", "out"}, {"out\\", "out"}, {"", "."},
  };
  for (const auto& c : cases) {
    Fixture f({Text("A.TXT", "a")});
    std::vector<std::string> arguments = {"arc"};
    if (!c.target.empty()) arguments.push_back(c.target);
    ProcessResult result = f.Run(arguments);
    EXPECT_EQ(Lines(result), (LineList{Done("A.TXT"), "Unzip Successful"})) << c.target;
    EXPECT_EQ(FileText(f.dir / c.landsIn / "A.TXT"), "a") << c.target;
    EXPECT_EQ(result.exitCode, 0) << c.target;
  }
  // An absolute target, and a probe file that was there before stays.
  Fixture f({Text("A.TXT", "a")});
  // The program uses this name itself when it tests whether the target can be written to. A user's
  // file of that name must survive with its content, so the probe may neither overwrite nor delete
  // it.
  WriteFileText(f.Out("QVCMPRS.$$$"), "mine");
  ProcessResult result = f.Run({"arc", f.Out().string()});
  EXPECT_EQ(result.exitCode, 0) << result.out;
  EXPECT_EQ(Tree(f.Out()), (NameSet{"A.TXT", "QVCMPRS.$$$"}));
  EXPECT_EQ(FileText(f.Out("QVCMPRS.$$$")), "mine");
}

TEST(QvUnzipExtract, ListingTakesTheSecondWordAsASpec) {
  Fixture f({Text("A.TXT", "a"), Text("B.DOC", "b")});
  ProcessResult result = f.Run({"-v", "arc", "*.TXT"});
  EXPECT_NE(result.out.find("A.TXT"), std::string::npos) << result.out;
  EXPECT_EQ(result.out.find("B.DOC"), std::string::npos) << result.out;
  EXPECT_EQ(Lines(result).back(), "Unzip Successful");
  EXPECT_EQ(result.exitCode, 0);
  // A listing writes nothing: out is still empty and no other file has appeared.
  EXPECT_EQ(Tree(f.dir.path()), (NameSet{"arc.zip", "out/"}));
}

// One run against an existing file holding "old": the keys typed, the content left afterwards, the
// lines shown and the exit code.
struct AnswerCase {
  std::string keys;
  std::string content;
  LineList lines;
  int exitCode;
};

TEST(QvUnzipExtract, OverwriteQuestionAnswers) {
  // After a yes the expected lines hold only the finished extraction. After a refusal the question
  // stays, followed by the echo: "N" for n, nothing for Enter, Esc or the end of input, hence the
  // two spaces before "Skipped" there. Esc adds a line of its own and changes the exit code to 2,
  // though the closing line still reports success. The spelling must match the program's output
  // exactly.
  const std::string ask = Line("A.TXT", "Already exists! Overwrite y/N ");
  const std::vector<AnswerCase> cases = {
      {"y", "new", {Done("A.TXT"), "Unzip Successful"}, 0},
      {"Y", "new", {Done("A.TXT"), "Unzip Successful"}, 0},
      {"n", "old", {ask + "N Skipped", "Unzip Successful"}, 0},
      {"\n", "old", {ask + " Skipped", "Unzip Successful"}, 0},
      {"", "old", {ask + " Skipped", "Unzip Successful"}, 0},
      {"x?Y", "new", {Done("A.TXT"), "Unzip Successful"}, 0},  // other keys are ignored
      {"\x1b", "old", {ask + " Skipped", Line("A.TXT", "Aborted by user requst."), "Unzip Successful"}, 2},
  };
  for (const auto& c : cases) {
    Fixture f({Text("A.TXT", "new")});
    WriteFileText(f.Out("A.TXT"), "old");
    ProcessResult result = f.Run({"arc", "out"}, c.keys);
    EXPECT_EQ(Lines(result), c.lines) << c.keys;
    EXPECT_EQ(FileText(f.Out("A.TXT")), c.content) << c.keys;
    EXPECT_EQ(result.exitCode, c.exitCode) << c.keys;
  }
}

TEST(QvUnzipExtract, EscEndsOnlyTheCurrentSpec) {
  Fixture f({Text("A1.TXT", "1"), Text("A2.TXT", "2"), Text("C.TXT", "c")});
  WriteFileText(f.Out("A1.TXT"), "old");
  ProcessResult result = f.Run({"arc", "out", "A*.TXT", "C.TXT"}, "\x1b");
  EXPECT_EQ(Lines(result), (LineList{Line("A1.TXT", "Already exists! Overwrite y/N  Skipped"),
                                     Line("A1.TXT", "Aborted by user requst."), Done("C.TXT"),
                                     "Unzip Successful"}));
  // A2.TXT is absent because Esc dropped the rest of the first spec, while the second spec still
  // ran. A1.TXT is the file that was there before.
  EXPECT_EQ(Tree(f.Out()), (NameSet{"A1.TXT", "C.TXT"}));
  EXPECT_EQ(result.exitCode, 2);
}

TEST(QvUnzipExtract, DashOOverwritesButNotAReadOnlyFile) {
  Fixture f({Text("A.TXT", "new")});
  WriteFileText(f.Out("A.TXT"), "old");
  ProcessResult result = f.Run({"-o", "arc", "out"});
  EXPECT_EQ(Lines(result), (LineList{Done("A.TXT"), "Unzip Successful"}));
  EXPECT_EQ(FileText(f.Out("A.TXT")), "new");

  WriteFileText(f.Out("A.TXT"), "old");
  // fs::permissions replaces the whole mode by default, so this leaves reading by the owner and
  // nothing else.
  fs::permissions(f.Out("A.TXT"), fs::perms::owner_read);
  // The switch is also taken as /O, in upper case and after the other words. Overwriting without a
  // question doesn't extend to a write-protected file: the run stops there with exit code 3 and no
  // closing status line.
  result = f.Run({"arc", "out", "/O"});
  EXPECT_EQ(Lines(result), (LineList{"DOS Error :  105"}));
  EXPECT_EQ(FileText(f.Out("A.TXT")), "old");
  EXPECT_EQ(result.exitCode, 3);
}

struct SkipCase {
  const char* what;
  std::vector<ZipWrapEntry> entries;
  LineList lines;
  NameSet tree;
  int exitCode;
};

// Takes the entry by value, so only the copy changes. The data stay as they were and don't suit
// the new method, which doesn't matter for entries that are skipped before any decoding. Bit 0 of
// the flags marks an encrypted entry.
ZipWrapEntry WithMethod(ZipWrapEntry e, uint16_t method, uint16_t flags = 0) {
  e.method = method;
  e.flags = flags;
  return e;
}

TEST(QvUnzipExtract, SkipLinesAndStatusMessages) {
  ZipWrapEntry badCrc = Text("BAD.TXT", "data");
  // One flipped bit is enough to make the recorded CRC disagree with data that are otherwise
  // intact, so the file itself is written in full.
  badCrc.crc ^= 1;
  // The closing line and the exit code follow different rules. Encrypted entries and CRC failures
  // give "Errors Encountered" and 2, whereas unsupported methods also give 2 but leave "Unzip
  // Successful" standing. Without -d a directory entry gives neither a line nor a directory, and a
  // file's line still shows its full path although it lands directly in the target.
  const std::vector<SkipCase> cases = {
      {"encrypted entries alone are errors",
       {WithMethod(Text("E.TXT", "x"), 0, 1), Text("A.TXT", "a")},
       {Line("E.TXT", "This file is encrypted! Skipping..."), Done("A.TXT"), "Errors Encountered"},
       {"A.TXT"}, 2},
      {"methods without a decoder are passed over",
       {WithMethod(Text("D.TXT", "x"), 8), WithMethod(Text("U.TXT", "x"), 99), Text("A.TXT", "a")},
       {Line("D.TXT", "Deflating not currently supported... Skipping"),
        Line("U.TXT", "Unknown compression method... Skipping"), Done("A.TXT"), "Unzip Successful"},
       {"A.TXT"}, 2},
      {"only unsupported entries", {WithMethod(Text("D.TXT", "x"), 8)},
       {Line("D.TXT", "Deflating not currently supported... Skipping"), "Unzip Successful"}, {}, 2},
      {"a CRC failure keeps the file",
       {badCrc, Text("A.TXT", "a")},
       {Done("BAD.TXT"), Line("BAD.TXT", " CRC Failed"), Done("A.TXT"), "Errors Encountered"},
       {"A.TXT", "BAD.TXT"}, 2},
      {"an empty entry", {Text("E.TXT", "")}, {Done("E.TXT"), "Unzip Successful"}, {"E.TXT"}, 0},
      {"directory entries without -d", {Text("SUB/", ""), Text("SUB/A.TXT", "a")},
       {Done("SUB/A.TXT"), "Unzip Successful"}, {"A.TXT"}, 0},
  };
  for (const auto& c : cases) {
    Fixture f(c.entries);
    ProcessResult result = f.Run({"arc", "out"});
    EXPECT_EQ(Lines(result), c.lines) << c.what;
    EXPECT_EQ(Tree(f.Out()), c.tree) << c.what;
    EXPECT_EQ(result.exitCode, c.exitCode) << c.what;
  }
}

TEST(QvUnzipExtract, DatesTimesAndAttributes) {
  Bytes zip = ZipWrap({Text("RO.TXT", "r"), Text("DIRBIT.TXT", "d"), Text("PLAIN.TXT", "p")});
  // 0x21 is 0x01 for read-only plus 0x20 for archive. The second number of each call is the
  // entry's place in the archive, counted from 0.
  SetExternalAttributes(zip, 0, 0x21);  // read-only, archive
  SetExternalAttributes(zip, 1, 0x10);  // a directory bit that DOS refuses on a file
  TempDir dir;
  WriteFileBytes(dir / "arc.zip", zip);
  ProcessResult result = RunUnzip(dir, {"arc"});
  EXPECT_EQ(Lines(result).back(), "Unzip Successful");
  EXPECT_EQ(result.exitCode, 0);
  // All three files must carry the archive's time, including the one that ends up read-only and
  // the one whose attribute can't be applied.
  for (const char* name : {"RO.TXT", "DIRBIT.TXT", "PLAIN.TXT"}) {
    EXPECT_EQ(LocalStamp(dir / name), "1990-01-01 00:00:00") << name;
  }
  EXPECT_EQ(fs::status(dir / "RO.TXT").permissions() & fs::perms::owner_write, fs::perms::none);
  EXPECT_NE(fs::status(dir / "PLAIN.TXT").permissions() & fs::perms::owner_write, fs::perms::none);
}

// Local headers that carry a longer extra field than the central record: the
// data are found after the local one.
TEST(QvUnzipExtract, DataStartAfterTheLocalExtraField) {
  for (uint16_t method : kMethods) {
    const Bytes file = SampleText(3000);
    Bytes zip = ZipWrap({Entry("A.TXT", file, method)});
    // The fixed part of a local header is 30 bytes and "A.TXT" adds 5, so the extra field belongs
    // at offset 35, just before the data.
    const size_t name = 30 + 5;
    // Nine bytes in all: two for the identifier, two for the length (5, low byte first) and five
    // of content.
    zip.insert(zip.begin() + name, {0x55, 0x54, 0x05, 0x00, 1, 2, 3, 4, 5});
    // Low byte of the local header's extra field length; the high byte stays 0.
    zip[28] = 9;
    // The end record is 22 bytes without a comment and keeps the directory's offset at byte 16,
    // which is 6 from the end. The insertion moved the directory by 9, while the end record still
    // gives the old place, hence the + 9. The entry's own header stays at offset 0, so the central
    // record needs no change.
    Patch32(zip, zip.size() - 6, static_cast<uint32_t>(CentralRecord(zip, 0) + 9));
    TempDir dir;
    WriteFileBytes(dir / "arc.zip", zip);
    ProcessResult result = RunUnzip(dir, {"arc"});
    EXPECT_EQ(Lines(result), (LineList{Done("A.TXT", method), "Unzip Successful"})) << method;
    EXPECT_EQ(ReadFileBytes(dir / "A.TXT"), file) << method;
  }
}

TEST(QvUnzipExtract, EverySixMethodsRoundTrip) {
  // The lengths sit where chunked copying tends to go wrong: nothing, a single byte, a very short
  // repeat, a long run of one value, and exact multiples of 32752, of which 65504 is the double.
  const std::vector<std::pair<std::string, Bytes>> files = {
      {"EMPTY.DAT", {}},
      {"ONE.DAT", {'x'}},
      {"FIVE.DAT", {'a', 'b', 'a', 'b', 'a'}},
      {"TEXT.TXT", SampleText(5000)},
      {"BINARY.BIN", SampleBinary(100000)},  // several chunks
      {"RANDOM.BIN", SampleRandom(40000)},
      {"RUNS.DAT", Bytes(70000, 0x90)},
      {"CHUNK.DAT", SampleRandom(32752, 2)},  // stored: exactly one and two chunks
      {"CHUNKS.DAT", SampleRandom(65504, 3)},
  };
  for (uint16_t method : kMethods) {
    std::vector<ZipWrapEntry> entries;
    LineList lines;
    for (const auto& [name, data] : files) {
      entries.push_back(Entry("M/" + name, data, method));
      // Lines are collected in the order of the entries, so the test also holds the program to the
      // order of the archive.
      lines.push_back(Done("M/" + name, method));
    }
    lines.push_back("Unzip Successful");
    Fixture f(entries);
    ProcessResult result = f.Run({"arc", "out", "-d"});
    EXPECT_EQ(Lines(result), lines) << method;
    for (const auto& [name, data] : files) {
      EXPECT_EQ(ReadFileBytes(f.Out("M/" + name)), data) << method << " " << name;
    }
  }
}

// Nothing of a hostile name is written anywhere; the entry is a failure.
TEST(QvUnzipExtract, HostileNamesStayInsideTheTarget) {
  // The process number keeps test runs at the same time from seeing each other's file in /tmp.
  const std::string outside = "QVUNZIP-ESCAPED-" + std::to_string(getpid()) + ".TXT";
  // Ways out of the target: climbing with either slash, climbing from inside a directory, absolute
  // paths and drive letters. A name ending in ".." is refused too, even SUB/.., which would only
  // lead back to the target.
  const std::vector<std::string> leaving = {
      "../" + outside, "..\\" + outside, "SUB/../../" + outside, "/tmp/" + outside,
      "\\tmp\\" + outside, "C:" + outside, "C:\\tmp\\" + outside, "../", "SUB/..",
  };
  // Names that stay inside but can't be used: wildcards, a pipe sign, a control byte, an empty
  // part between slashes and a "." part. The escape \x01 ends at the dot, which is no hex digit.
  const std::vector<std::string> refused = {
      "*.TXT", "A?.TXT", "SUB/*/B.TXT", "BAD|.TXT", "BAD\x01.TXT", "SUB//A.TXT", "./A.TXT", "SUB/.",
  };
  std::vector<ZipWrapEntry> entries;
  LineList lines;
  for (const auto& name : leaving) {
    entries.push_back(Text(name, "evil"));
    lines.push_back(Line(name, "Path outside the target... Skipping"));
  }
  for (const auto& name : refused) {
    entries.push_back(Text(name, "evil"));
    // Without a UTF-8 locale the console shows a control byte as "?".
    lines.push_back(Line(name == "BAD\x01.TXT" ? "BAD?.TXT" : name, "Invalid file name... Skipping"));
  }
  entries.push_back(Text("", "evil"));
  lines.push_back(Line("", "Invalid file name... Skipping"));
  // A good entry after all the bad ones shows that the run goes on past each refusal, while the
  // closing line still reports errors.
  entries.push_back(Text("SUB/OK.TXT", "fine"));
  lines.push_back(Done("SUB/OK.TXT"));
  lines.push_back("Errors Encountered");
  ScopedLocale locale("C");
  // With -d the paths in the names are used, with -o the files land directly in the target and
  // overwrite without asking. The same names must be refused either way, and under -o a name taken
  // for a pattern could otherwise replace A1.TXT.
  for (const char* dashD : {"-d", "-o"}) {
    // The target lies two levels below the scratch root, so a name that climbs one level out of it
    // would show up in the tree of the root. Only the absolute names need the separate look into
    // /tmp.
    TempDir root;
    const fs::path work = root / "work";
    fs::create_directories(work / "out");
    WriteFileBytes(work / "arc.zip", ZipWrap(entries));
    WriteFileText(work / "out" / "A1.TXT", "mine");  // what "A?.TXT" would match
    ProcessResult result = RunProcess({ProgramPath("qvunzip"), dashD, "arc", "out"}, work);
    EXPECT_EQ(Lines(result), lines) << dashD;
    EXPECT_EQ(result.exitCode, 2);
    EXPECT_EQ(Tree(root.path()), (std::string(dashD) == "-d"
                                      ? NameSet{"work/", "work/arc.zip", "work/out/", "work/out/A1.TXT",
                                              "work/out/SUB/", "work/out/SUB/OK.TXT"}
                                      : NameSet{"work/", "work/arc.zip", "work/out/", "work/out/A1.TXT",
                                              "work/out/OK.TXT"}))
        << dashD;
    EXPECT_EQ(FileText(work / "out" / "A1.TXT"), "mine");
    EXPECT_FALSE(fs::exists(fs::path("/tmp") / outside));
  }
}

// Damaged streams end with a message, never a crash or a hang, and write
// nothing but the entry's own file.
TEST(QvUnzipExtract, DamagedStreamsOfEveryMethod) {
  const Bytes file = SampleText(60000);
  for (uint16_t method : kMethods) {
    const ZipWrapEntry good = Entry("A.TXT", file, method);
    std::vector<std::pair<std::string, ZipWrapEntry>> damaged;
    for (size_t step : {7u, 97u, 1009u}) {
      // Only the data are changed in these copies. The CRC is still that of the whole original
      // file, so a decoder that gets through the damage is caught by the check afterwards.
      ZipWrapEntry e = good;
      // Starts half a step in, so step 7 changes bytes 3, 10, 17 and so on, and the first bytes of
      // the stream stay as they were.
      for (size_t i = step / 2; i < e.data.size(); i += step) e.data[i] ^= 0x5A;
      damaged.push_back({"flipped every " + std::to_string(step), e});
    }
    ZipWrapEntry cut = good;
    cut.data.resize(cut.data.size() / 2);
    damaged.push_back({"cut in half", cut});
    ZipWrapEntry noise = good;
    noise.data = SampleRandom(good.data.size(), 5);
    damaged.push_back({"noise", noise});
    for (const auto& [what, entry] : damaged) {
      Fixture f({entry});
      ProcessResult result = f.Run({"arc", "out"});
      const LineList lines = Lines(result);
      const std::string shown = std::to_string(method) + ", " + what;
      // Must be an ASSERT, because back() on an empty list is undefined.
      ASSERT_FALSE(lines.empty()) << shown;
      // Two endings are allowed. Either the decoder reaches an end and the CRC fails, with exit
      // code 2, or it gives up on the stream and the whole run stops with 3. The name in that
      // message is the typed word in capitals with the extension added in lower case.
      if (lines.back() == "Errors Encountered") {
        EXPECT_EQ(lines, (LineList{Done("A.TXT", method), Line("A.TXT", " CRC Failed"), "Errors Encountered"}))
            << shown;
        EXPECT_EQ(result.exitCode, 2) << shown;
      } else {
        EXPECT_EQ(lines.back(), "Error in Zip: ARC.zip") << shown << result.out;
        EXPECT_EQ(result.exitCode, 3) << shown;
      }
      EXPECT_EQ(Tree(f.Out()), NameSet{"A.TXT"}) << shown;
    }
  }
}

TEST(QvUnzipExtract, TruncatedArchivesOfEveryMethod) {
  const Bytes file = SampleBinary(100000);
  for (uint16_t method : kMethods) {
    ZipWrapEntry entry = Entry("A.TXT", file, method);
    TempDir dir;
    // The central directory survives, the data don't: the record asks for
    // more bytes than the archive holds.
    Bytes zip = ZipWrap({entry});
    // Offset 20 of a central record is the compressed size. Only the small directory and the end
    // record follow the data, far less than 70000 bytes, so reading must run into the end of the
    // file.
    Patch32(zip, CentralRecord(zip, 0) + 20, static_cast<uint32_t>(entry.data.size() + 70000));
    WriteFileBytes(dir / "arc.zip", zip);
    ProcessResult result = RunUnzip(dir, {"arc"});
    EXPECT_EQ(Lines(result).back(), "Error in Zip: ARC.zip") << method << result.out;
    EXPECT_EQ(result.exitCode, 3);
    EXPECT_TRUE(fs::exists(dir / "A.TXT")) << method;  // kept as far as it got
  }
}

// --- Real peers ---

TEST(QvUnzipPeers, InfoZipArchives) {
  QV_REQUIRE_PEER(zip, "zip");
  TempDir dir;
  fs::create_directories(dir / "src" / "sub");
  WriteFileText(dir / "src" / "a.txt", "alpha\n");
  WriteFileBytes(dir / "src" / "sub" / "b.txt", SampleText(20000));
  WriteFileBytes(dir / "src" / "big.dat", SampleText(50000, 3));
  const fs::path src = dir / "src";
  // The option -n .txt stores files with that ending uncompressed, so the archive mixes stored
  // entries, which can be extracted, with a deflated big.dat, which can't.
  ASSERT_EQ(RunProcess({zip, "-q", "-r", "-n", ".txt", "../mixed.zip", "."}, src).exitCode, 0);
  ASSERT_EQ(RunProcess({zip, "-q", "-P", "secret", "../enc.zip", "a.txt"}, src).exitCode, 0);
  fs::create_directory(dir / "out");

  ProcessResult result = RunUnzip(dir, {"-d", "mixed", "out"});
  LineList lines = Lines(result);
  // The order in which zip walks a directory isn't fixed, so the entry lines are sorted before the
  // comparison. The last line is left out of the sort because it has to stay the status.
  std::sort(lines.begin(), lines.end() - 1);
  EXPECT_EQ(lines, (LineList{Done("a.txt"), Line("big.dat", "Deflating not currently supported... Skipping"),
                             Done("sub\\b.txt"), "Unzip Successful"}))
      << result.out;
  EXPECT_EQ(result.exitCode, 2);
  // Files and directories are created in capitals, though the progress lines keep the spelling of
  // the archive.
  EXPECT_EQ(Tree(dir / "out"), (NameSet{"A.TXT", "SUB/", "SUB/B.TXT"}));
  EXPECT_EQ(ReadFileBytes(dir / "out" / "SUB" / "B.TXT"), ReadFileBytes(src / "sub" / "b.txt"));

  result = RunUnzip(dir, {"enc", "out", "-o"});
  EXPECT_EQ(Lines(result), (LineList{Line("a.txt", "This file is encrypted! Skipping..."), "Errors Encountered"}));
  EXPECT_EQ(result.exitCode, 2);
}

TEST(QvUnzipPeers, SevenZipArchives) {
  QV_REQUIRE_PEER(sevenZip, "7zz");
  TempDir dir;
  fs::create_directories(dir / "src" / "sub");
  const Bytes text = SampleText(70000);
  WriteFileBytes(dir / "src" / "sub" / "t.txt", text);
  // -mx=0 makes 7-Zip store the data without compression, which the program can extract; the
  // second archive is deflated and only has to be passed over.
  ASSERT_EQ(RunProcess({sevenZip, "a", "-bd", "-tzip", "-mx=0", "../copy.zip", "sub"}, dir / "src").exitCode, 0);
  ASSERT_EQ(RunProcess({sevenZip, "a", "-bd", "-tzip", "-mm=Deflate", "../deflate.zip", "sub"}, dir / "src").exitCode,
            0);
  fs::create_directory(dir / "out");
  ProcessResult result = RunUnzip(dir, {"copy", "out", "-d"});
  EXPECT_EQ(Lines(result), (LineList{Done("sub\\t.txt"), "Unzip Successful"})) << result.out;
  EXPECT_EQ(ReadFileBytes(dir / "out" / "SUB" / "T.TXT"), text);
  result = RunUnzip(dir, {"deflate", "out"});
  EXPECT_EQ(Lines(result), (LineList{Line("sub\\t.txt", "Deflating not currently supported... Skipping"),
                                     "Unzip Successful"}));
}

}  // namespace

// --- Through both programs ---

TEST(QvUnzipRoundTrip, WhatQvzipWritesExtractsExactly) {
  const std::vector<std::pair<std::string, Bytes>> files = {
      {"EMPTY.DAT", {}},
      {"ONE.DAT", {'x'}},
      {"TEXT.TXT", SampleText(20000)},
      {"BIN.DAT", SampleBinary(80000)},
      {"RAND.DAT", SampleRandom(3000)},
      {"RUNS.DAT", Bytes(50000, 0x90)},
      {"SUB/NESTED.TXT", SampleText(7000, 2)},
  };
  // Pairs each qvzip switch with the method number its entries should carry, from which the
  // expected progress word is taken.
  const std::vector<std::pair<std::string, uint16_t>> switches = {
      {"-es", 1}, {"-ei", 6}, {"-ec", 10}, {"-eh", 11}, {"-em", 12}, {"-et", 0},
  };
  for (const auto& [methodSwitch, method] : switches) {
    for (bool paths : {false, true}) {
      const std::string shown = methodSwitch + (paths ? " with -p and -d" : "");
      TempDir dir;
      for (const auto& [name, data] : files) {
        fs::create_directories((dir / "src" / name).parent_path());
        WriteFileBytes(dir / "src" / name, data);
        // The seconds are even because the DOS time in a ZIP header counts in steps of two, so an
        // odd value couldn't come back exactly.
        SetLocalStamp(dir / "src" / name, 2001, 2, 3, 4, 5, 6);
      }
      // qvzip runs inside src and writes the archive one level up, which keeps it out of reach of
      // its own *.* pattern.
      std::vector<std::string> zip = {ProgramPath("qvzip"), methodSwitch, "../arc.zip", "*.*", "SUB\\*.*"};
      if (paths) zip.push_back("-p");
      ProcessResult zipped = RunProcess(zip, dir / "src");
      ASSERT_EQ(zipped.exitCode, 0) << shown << zipped.out;

      fs::create_directory(dir / "out");
      ProcessResult result = RunUnzip(dir, paths ? std::vector<std::string>{"-d", "arc", "out"}
                                                 : std::vector<std::string>{"arc", "out"});
      const LineList lines = Lines(result);
      EXPECT_EQ(lines.back(), "Unzip Successful") << shown << result.out;
      // The word in this line proves that the switch really chose the method. It is looked for
      // anywhere in the list, so the order of the entries doesn't matter.
      EXPECT_NE(std::find(lines.begin(), lines.end(), Done("TEXT.TXT", method)), lines.end()) << shown;
      EXPECT_EQ(result.exitCode, 0) << shown;
      for (const auto& [name, data] : files) {
        // Without paths SUB/NESTED.TXT lands as NESTED.TXT. The base names in the list must
        // therefore stay distinct, or one file would meet another in the target and raise the
        // overwrite question.
        const std::string landed = paths ? name : fs::path(name).filename().string();
        EXPECT_EQ(ReadFileBytes(dir / "out" / landed), data) << shown << " " << name;
        EXPECT_EQ(LocalStamp(dir / "out" / landed), "2001-02-03 04:05:06") << shown << " " << name;
      }
    }
  }
}
