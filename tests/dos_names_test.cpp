// The host layer's choices of names, seen through the services: case, aliases,
// code page 437, refused names, links, and the kept directory listings.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <filesystem>
#include <random>
#include <set>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "engine/services.h"
#include "host/dos.h"
#include "host/listing_cache.h"
#include "host/test_hooks.h"
#include "tests/services_fixture.h"
#include "tests/support.h"

using namespace qv;

namespace fs = std::filesystem;

namespace {

using qvtest::Found;
using qvtest::Name;
using qvtest::ReadThrough;
using qvtest::Services;

// The table of names filed by DOS form against a plain multiset, through
// adds and removes in any order, forms shared by several names and the
// table's growth: a removal must leave every other name reachable.
TEST(FoldedNames, EveryNameStaysReachableThroughAddsAndRemoves) {
  FoldedNames table;
  // A multiset, because the same form and host pair can be added twice, and the table must then
  // give it back twice.
  std::multiset<std::pair<std::string, std::string>> reference;
  // The fixed seed repeats the same sequence of adds and removes, so a step number in a failure
  // message can be reached again.
  std::mt19937 random(16);
  auto form = [](unsigned n) {
    std::string fold = "F";
    return fold += std::to_string(n);
  };
  auto check = [&](int step) {
    for (int f = 0; f < 300; ++f) {
      const std::string fold = form(f);
      std::vector<std::string> got, want;
      table.Each(fold, [&](const std::string& host) { got.push_back(host); });
      // The empty host sorts before any other, so lower_bound lands on the first pair of this
      // form, and the walk collects the hosts already sorted.
      for (auto it = reference.lower_bound({fold, ""}); it != reference.end() && it->first == fold; ++it) {
        want.push_back(it->second);
      }
      // The order in which Each visits names is not part of the check, so they are sorted to match
      // the reference.
      std::sort(got.begin(), got.end());
      ASSERT_EQ(got, want) << "form " << fold << " after step " << step;
      ASSERT_EQ(table.Count(fold), want.size());
    }
  };
  for (int step = 0; step < 20000; ++step) {
    // 300 forms with 3 hosts each make 900 possible pairs, so 20000 steps bring both repeated adds
    // and removals of pairs that are absent.
    const std::string fold = form(random() % 300);
    const std::string host = fold + "/" + std::to_string(random() % 3);
    if (random() % 3 == 0) {
      const auto at = reference.find({fold, host});
      ASSERT_EQ(table.Remove(fold, host), at != reference.end()) << step;
      // Erasing by iterator takes out one copy; erasing by value would drop all equal pairs, while
      // Remove is expected to take one per call.
      if (at != reference.end()) reference.erase(at);
    } else {
      table.Add(fold, host);
      reference.insert({fold, host});
    }
    // Checks after steps 999, 1999 and so on; the last is 19999, so the final state is compared
    // too.
    if (step % 1000 == 999) check(step);
  }
  ASSERT_EQ(table.names().size(), reference.size());
  table.Clear();
  EXPECT_EQ(table.Count("F1"), 0u);
  EXPECT_FALSE(table.Remove("F1", "F1/0"));
}

TEST_F(Services, NamesEqualButForCaseGetDistinctNamesAndAreNeverGuessed) {
  Write("main.c", "lower");
  Write("Main.c", "mixed");
  // The handle starts at 9, so the 0 expected below shows that the refused open cleared it.
  FileHandle h = 9;
  EXPECT_EQ(FileOpenRead("MAIN.C", 0, h), 105);
  EXPECT_EQ(h, 0);
  EXPECT_EQ(ScratchNames().size(), 2u);  // and nothing created beside them
  std::vector<std::string> names = Found("*.C");
  ASSERT_EQ(names.size(), 2u);
  EXPECT_NE(names[0], names[1]);
  // If both aliases led to the same file, this set would hold one text instead of two.
  std::set<std::string> contents;
  for (const std::string& n : names) {
    EXPECT_EQ(n.substr(0, 4), "MAI~") << n;
    contents.insert(ReadThrough(n));
  }
  EXPECT_EQ(contents, (std::set<std::string>{"lower", "mixed"}));
  // An exact upper-case spelling keeps its own name.
  Write("MAIN.C", "upper");
  names = Found("*.C");
  // The two aliases stay beside MAIN.C, which is listed once under its own name and can now be
  // opened without doubt.
  ASSERT_EQ(names.size(), 3u);
  EXPECT_EQ(std::count(names.begin(), names.end(), "MAIN.C"), 1);
  EXPECT_EQ(ReadThrough("MAIN.C"), "upper");
  EXPECT_EQ(ReadThrough("main.c"), "lower");  // exact spelling first
}

// Listings of directories are kept between requests: every change, made
// through the services or beside them, shows in the next lookup and search.
TEST_F(Services, KeptListingsFollowEveryChange) {
  using NameList = std::vector<std::string>;
  Write("old.txt", "old");
  EXPECT_EQ(Found("*.*"), NameList{"OLD.TXT"});
  FileHandle h;
  ASSERT_EQ(FileOpenUpdate("NEW.TXT", 0, h), 0);
  FileClose(h);
  EXPECT_EQ(Found("*.*"), (NameList{"NEW.TXT", "OLD.TXT"}));
  // Existence checks answer -1 for found and 0 for not found. The lower-case request finds NEW.TXT
  // because case is ignored when a single name fits.
  EXPECT_EQ(FileExists("new.txt"), -1);
  EXPECT_EQ(FileRename("OLD.TXT", "MOVED.TXT"), 0);
  EXPECT_EQ(Found("*.*"), (NameList{"MOVED.TXT", "NEW.TXT"}));
  EXPECT_EQ(FileExists("OLD.TXT"), 0);
  EXPECT_EQ(ReadThrough("moved.txt"), "old");
  EXPECT_EQ(MakeDir("sub"), 0);
  EXPECT_EQ(DirExists("SUB"), -1);
  // Searching the directory while it is empty gives a listing without INNER.TXT, so the search
  // after the create shows whether that listing was brought up to date.
  EXPECT_EQ(Found("SUB\\*.*"), NameList{});
  ASSERT_EQ(FileOpenUpdate("sub\\INNER.TXT", 0, h), 0);
  FileClose(h);
  EXPECT_EQ(Found("Sub\\*.*"), NameList{"INNER.TXT"});
  // A name the kept listing lacks is missing only while the listing holds.
  EXPECT_EQ(FileExists("SUB\\LATER.TXT"), 0);
  Write("SUB/LATER.TXT", "later");
  EXPECT_EQ(FileExists("SUB\\LATER.TXT"), -1);
  // This removal goes past the services, as the write before it did, so no service call announces
  // the change.
  fs::remove(Path("SUB/LATER.TXT"));
  EXPECT_EQ(FileDelete("new.txt"), 0);
  EXPECT_EQ(Found("*.*"), NameList{"MOVED.TXT"});
  EXPECT_EQ(FileExists("NEW.TXT"), 0);
  Write("beside.txt", "beside");
  EXPECT_EQ(Found("*.*"), (NameList{"BESIDE.TXT", "MOVED.TXT"}));
  EXPECT_EQ(ReadThrough("BESIDE.TXT"), "beside");
  fs::remove(Path("beside.txt"));
  EXPECT_EQ(FileExists("BESIDE.TXT"), 0);
  EXPECT_EQ(Found("*.*"), NameList{"MOVED.TXT"});
  // A directory read that fails is the search's status.
  ASSERT_EQ(MakeDir("FRESH"), 0);
  // FRESH has not been searched before, so the search has to read the directory and meets the
  // injected EIO, which comes back as status 11.
  HostFailCall(HostCall::ReadDir, 1, EIO);
  std::vector<FindName> names(4);
  int16_t found = -1;
  EXPECT_EQ(FileFind("FRESH\\*.*", names, found), 11);
  // Nothing pending means the injected failure was really used up by the search, and not left to
  // hit a later call.
  EXPECT_FALSE(HostFailPending(HostCall::ReadDir));
}

// A kept listing still never guesses between names equal but for case, and
// gives each of them the name the rest of its group leaves it.
TEST_F(Services, KeptListingsStillRefuseToGuessTheCase) {
  Write("main.c", "lower");
  // This search happens while main.c is alone, so a listing that gives it the plain name MAIN.C
  // exists before the second spelling arrives.
  EXPECT_EQ(Found("*.C"), std::vector<std::string>{"MAIN.C"});
  EXPECT_EQ(ReadThrough("MAIN.C"), "lower");
  Write("Main.c", "mixed");
  FileHandle h = 9;
  EXPECT_EQ(FileOpenRead("MAIN.C", 0, h), 105);
  EXPECT_EQ(h, 0);
  // Delete and rename refuse an ambiguous name just as open does, and the names read back
  // afterwards show that neither file was touched.
  EXPECT_EQ(FileDelete("MAIN.C"), 105);
  EXPECT_EQ(FileRename("MAIN.C", "OTHER.C"), 105);
  EXPECT_EQ(ScratchNames(), (std::vector<std::string>{"Main.c", "main.c"}));
  const std::vector<std::string> aliases = Found("*.C");
  ASSERT_EQ(aliases.size(), 2u);
  // Which alias belongs to which file is not assumed; the content tells, since Main.c holds
  // "mixed".
  const std::string mixed = ReadThrough(aliases[0]) == "mixed" ? aliases[0] : aliases[1];
  EXPECT_EQ(ReadThrough(mixed), "mixed");
  // Deleting one gives the other its own name back; made again under its
  // alias, the deleted one keeps its spelling and the pair their aliases.
  EXPECT_EQ(FileDelete(mixed), 0);
  EXPECT_EQ(Found("*.C"), std::vector<std::string>{"MAIN.C"});
  EXPECT_EQ(ReadThrough("MAIN.C"), "lower");
  ASSERT_EQ(FileOpenUpdate(mixed, 0, h), 0);
  FileClose(h);
  EXPECT_EQ(ScratchNames(), (std::vector<std::string>{"Main.c", "main.c"}));
  EXPECT_EQ(Found("*.C"), aliases);
  EXPECT_EQ(FileOpenRead("MAIN.C", 0, h), 105);
  // An ambiguous name counts as not found here, although two files would fit it.
  EXPECT_EQ(FileExists("MAIN.C"), 0);
}

TEST_F(Services, NamesDosCannotShowAppearUnderStableAliases) {
  // Characters the short form cannot hold are dropped or replaced: "a.b.c" loses its first dot and
  // gives AB, while the two Japanese characters together give a single underscore.
  struct Case {
    const char* host;
    const char* prefix;  // before the hash
    const char* ext;     // after it
  } cases[] = {
      {"LongFileName.text", "LON~", ".TEX"}, {"a.b.c", "AB~", ".C"},
      {"with space.txt", "WIT~", ".TXT"},    {"\xE6\x97\xA5\xE6\x9C\xAC.txt", "_~", ".TXT"},
      {"noextension_long", "NOE~", ""},      {"bad\xFF.txt", "BAD~", ".TXT"},
      {"trailing.", "TRA~", ""},
  };
  // Each file holds its own host name as content, so reading through an alias proves which file
  // the alias stands for.
  for (const Case& c : cases) Write(c.host, c.host);
  std::vector<std::string> before = Found("*.*");
  ASSERT_EQ(before.size(), std::size(cases));
  for (const Case& c : cases) {
    std::string prefix = c.prefix, ext = c.ext;
    auto it = std::find_if(before.begin(), before.end(), [&](const std::string& n) {
      // Four hash characters sit between prefix and extension. LON~ plus 4 plus .TEX makes 12, the
      // longest 8.3 name. The length is compared first, so the subtraction on the next line cannot
      // wrap below zero.
      return n.size() == prefix.size() + 4 + ext.size() && n.compare(0, prefix.size(), prefix) == 0 &&
             n.compare(n.size() - ext.size(), ext.size(), ext) == 0;
    });
    ASSERT_NE(it, before.end()) << c.host;
    EXPECT_LE(it->size(), 12u);
    EXPECT_EQ(ReadThrough(*it), c.host) << *it;
  }
  // Other files coming and going leave every alias as it was.
  Write("LongFileName.texture", "");
  // Both new files share LON~ and .TEX with LongFileName.text, so the hash alone keeps the three
  // apart.
  Write("LongFileName.textile", "");
  fs::remove(Path("a.b.c"));
  std::vector<std::string> after = Found("*.*");
  for (const std::string& n : before) {
    // The alias of a.b.c is skipped because that file was just removed.
    if (n.rfind("AB~", 0) != 0) {
      EXPECT_NE(std::find(after.begin(), after.end(), n), after.end()) << n;
    }
  }
}

TEST_F(Services, CodePage437NamesAgainstUtf8) {
  Write("caf\xC3\xA9.txt", "accent");
  // The accented e is C3 A9 in UTF-8 and 82 in code page 437. Upper-casing changes the ASCII
  // letters and leaves this one small.
  EXPECT_EQ(Found("*.TXT"), std::vector<std::string>{"CAF\x82.TXT"});
  EXPECT_EQ(ReadThrough("CAF\x82.TXT"), "accent");
  FileHandle h;
  ASSERT_EQ(FileOpenUpdate("\x82T\x82.DOC", 0, h), 0);
  FileClose(h);
  // The other direction: byte 82 in a requested name becomes C3 A9 on disk.
  EXPECT_TRUE(fs::exists(Path("\xC3\xA9T\xC3\xA9.DOC")));
}

TEST_F(Services, HiddenNamesAndNonFilesAreNotFilesToASearchAndAreNeverCreatedOver) {
  Write("REAL.TXT", "real");
  Write(".hidden.txt", "");
  fs::create_directory(Path("DIR.TXT"));
  ASSERT_EQ(mkfifo(Path("PIPE.TXT").c_str(), 0666), 0);
  // The link's target does not exist, so an open that followed the link would create NOWHERE.TXT.
  fs::create_symlink("NOWHERE.TXT", Path("DANGLE.TXT"));
  EXPECT_EQ(Found("*.*"), std::vector<std::string>{"REAL.TXT"});
  EXPECT_EQ(DirExists("DIR.TXT"), -1);
  // These names are absent from the search result, yet each is taken on disk, so opening for
  // update must fail instead of replacing what is there.
  for (const char* name : {"DIR.TXT", "PIPE.TXT", "DANGLE.TXT"}) {
    FileHandle h = 9;
    EXPECT_EQ(FileOpenUpdate(name, 0, h), 105) << name;
    EXPECT_EQ(h, 0);
  }
  EXPECT_FALSE(fs::exists(Path("NOWHERE.TXT")));  // nothing written through the link
  EXPECT_EQ(FileDelete("DIR.TXT"), 105);
  EXPECT_EQ(FileDelete("PIPE.TXT"), 105);
  EXPECT_TRUE(fs::exists(Path("DIR.TXT")));
}

TEST_F(Services, ALinkIsReadThroughButNeverWrittenThrough) {
  Write("TARGET.TXT", "target");
  // The target is relative, so it is resolved from the directory that holds the link.
  fs::create_symlink("TARGET.TXT", Path("LINK.TXT"));
  EXPECT_EQ(ReadThrough("LINK.TXT"), "target");
  FileHandle h = 9;
  EXPECT_EQ(FileOpenUpdate("LINK.TXT", 0, h), 105);
  EXPECT_EQ(FileDelete("LINK.TXT"), 0);  // the link goes, not its target
  EXPECT_EQ(Read("TARGET.TXT"), "target");
}

TEST_F(Services, NamesDosRefusesArePathErrorsOutsideSearches) {
  Write("A.TXT", "a");
  for (const char* name : {"A*.TXT", "?.TXT", "A<B", "A>B", "A|B", "A\"B", "A:B:C", "A\x01", ".zip", "SUB\\.ZIP",
                           "", "\\", "C:"}) {
    FileHandle h = 9;
    // An empty name gives -1, while the other names in the list, including a bare separator and a
    // bare drive, give the path error 103.
    StatusCode want = *name ? 103 : -1;
    EXPECT_EQ(FileOpenUpdate(name, 0, h), want) << name;
    EXPECT_EQ(h, 0);
  }
  EXPECT_EQ(ScratchNames(), std::vector<std::string>{"A.TXT"});
  // A.TXT would match this pattern; the delete must refuse it and not treat it as a search.
  EXPECT_EQ(FileDelete("*.TXT"), 103);
  EXPECT_EQ(FileRename("A.TXT", "B?.TXT"), 103);
  EXPECT_EQ(MakeDir("D*"), 103);
  EXPECT_EQ(MakeDir(".D"), 103);
  EXPECT_EQ(ScratchNames(), std::vector<std::string>{"A.TXT"});
}

TEST_F(Services, PathsTakeEitherSeparatorAndAnyDriveLetter) {
  fs::create_directory(Path("Sub"));
  Write("Sub/inner.txt", "inner");
  Write("PLAIN.TXT", "");
  std::string abs = dir_.path().string();
  // Turns the absolute host path into backslash form, so that it can be tried below behind a drive
  // letter.
  std::replace(abs.begin(), abs.end(), '/', '\\');
  // Both C: and d: lead to the same file, so the letter does not choose a place; relative,
  // absolute and dotted paths are all tried.
  for (std::string name : std::vector<std::string>{"SUB\\INNER.TXT", "sub/inner.txt", "C:SUB\\INNER.TXT", "d:Sub/Inner.Txt",
                           "C:" + abs + "\\SUB\\INNER.TXT", "c:" + dir_.path().string() + "/sub/INNER.TXT",
                           std::string(".\\SUB\\..\\SUB\\INNER.TXT")}) {
    EXPECT_EQ(ReadThrough(name), "inner") << name;
  }
  FileHandle h = 9;
  EXPECT_EQ(FileOpenRead("PLAIN.TXT\\X", 0, h), 103);  // ENOTDIR
  EXPECT_EQ(FileOpenRead("NOSUCH\\X", 0, h), 103);
  // A doubled separator leaves an empty part in the middle of the path, which is refused even
  // though SUB and INNER.TXT exist.
  EXPECT_EQ(FileOpenRead("SUB\\\\INNER.TXT", 0, h), 103);
  EXPECT_EQ(Found("SUB\\*.*"), std::vector<std::string>{"INNER.TXT"});
}

TEST_F(Services, PathsLongerThanTheNameBufferAreServed) {
  std::string path;
  for (int k = 0; k < 6; ++k) {
    // Each part is 25 characters, so six parts with 5 separators make 155, and the file name
    // brings the path to 164. Every directory is made inside the one before, so the order matters.
    path += std::string(k == 0 ? "" : "\\") + "DIRECTORY_NUMBER_" + std::to_string(k) + "_OF_SIX";
    ASSERT_EQ(MakeDir(path), 0) << path;
  }
  path += "\\FILE.TXT";
  ASSERT_GT(path.size(), 67u);
  FileHandle h;
  ASSERT_EQ(FileOpenUpdate(path, 0, h), 0);
  FileClose(h);
  EXPECT_EQ(FileExists(path), -1);
}

TEST_F(Services, NewNamesAreUpperCaseButARebuiltFileKeepsItsSpelling) {
  FileHandle h;
  ASSERT_EQ(FileOpenUpdate("lower.txt", 0, h), 0);
  FileClose(h);
  EXPECT_EQ(MakeDir("newdir"), 0);
  EXPECT_EQ(ScratchNames(), (std::vector<std::string>{"LOWER.TXT", "NEWDIR"}));
  // Clears both names past the services, so the rebuild below starts from an empty directory.
  fs::remove(Path("LOWER.TXT"));
  fs::remove(Path("NEWDIR"));
  // The rebuild: delete the old archive, rename the new one to its name.
  Write("arc.zip", "old");
  Write("QVZIPBAK.$$$", "new");
  // The delete has to come first: the rename to ARC.ZIP then takes over the spelling arc.zip of
  // the file just deleted, where an unused name would come out in upper case.
  EXPECT_EQ(FileDelete("ARC.ZIP"), 0);
  EXPECT_EQ(FileRename("QVZIPBAK.$$$", "ARC.ZIP"), 0);
  EXPECT_EQ(ScratchNames(), std::vector<std::string>{"arc.zip"});
  EXPECT_EQ(Read("arc.zip"), "new");
}

}  // namespace
