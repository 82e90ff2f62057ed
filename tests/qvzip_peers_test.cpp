// Archives that qvzip writes, judged by real peers; archives that Info-ZIP
// zip writes, updated by qvzip.
#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <string>
#include <vector>

#include "engine/crc32.h"
#include "tests/qvzip_support.h"

using namespace qv;

namespace {

namespace fs = std::filesystem;
using qvtest::Bytes;
using qvtest::TempDir;

// Goes by the string's length, so zero bytes in captured binary output are kept.
Bytes BytesOf(const std::string& s) { return Bytes(s.begin(), s.end()); }

// Eight digits with leading zeros, plus the terminator: 0x1F gives "0000001f". unzip lists
// checksums in lower case, 7zz in upper case.
std::string Hex8(uint32_t v, bool upper) {
  char text[9];
  std::snprintf(text, sizeof text, upper ? "%08X" : "%08x", v);
  return text;
}

// A stream of the Implode encoder that ends in its lone end byte decodes one
// byte early, which both peers take as a fault in the data (the Implode
// issue names exactly this complaint).
bool EndsInLoneByte(const qvtest::ZipView& zip) {
  for (const auto& e : zip.entries) {
    // The test for empty data must come before back(), which is undefined on an empty vector. One
    // such entry is enough, because the peers' exit codes count for the whole archive.
    if (e.method() == 6 && !e.data.empty() && e.data.back() == 0x01) return true;
  }
  return false;
}

// A copy of the archive with its disk numbers 0, as a single-part archive has them.
void WriteZeroed(const TempDir& dir, const std::string& from, const std::string& to) {
  // The result goes to a file of its own, so the archive qvzip wrote stays as it was for further
  // updates.
  qvtest::WriteFileBytes(dir / to, qvtest::ZeroDiskNumbers(qvtest::ReadFileBytes(dir / from)));
}

// Both peers test, list and extract the archive: every entry comes out as
// the file it was made from.
void ExpectPeersAccept(const TempDir& dir, const std::string& archive, const std::vector<std::pair<std::string, Bytes>>& files,
                       const std::string& comment) {
  QV_REQUIRE_PEER(unzip, "unzip");
  QV_REQUIRE_PEER(sevenZip, "7zz");
  QV_REQUIRE_PEER(zipinfo, "zipinfo");
  const auto zip = qvtest::ReadZipFile(dir, archive);
  // A failed ASSERT returns from this helper only; the calling test goes on.
  ASSERT_TRUE(zip.valid);
  const bool lone = EndsInLoneByte(zip);
  const auto test = qvtest::RunProcess({unzip, "-t", archive}, dir.path());
  // unzip reports a warning with exit code 1, 7zz an error with 2. Only an archive with a lone end
  // byte may cause them here.
  EXPECT_EQ(test.exitCode, lone ? 1 : 0) << test.out << test.err;
  // The disk numbers must have been zeroed before the call; with numbers of 1, unzip would give
  // its multi-part warning.
  EXPECT_EQ(test.err.find("multi-part"), std::string::npos) << test.err;
  const auto seven = qvtest::RunProcess({sevenZip, "t", archive}, dir.path());
  EXPECT_EQ(seven.exitCode, lone ? 2 : 0) << seven.out << seven.err;
  if (lone) {
    EXPECT_NE((seven.out + seven.err).find("Data Error"), std::string::npos);
  }

  // The listings cover the whole archive, so they are taken once and searched for each entry.
  const std::string info = qvtest::RunProcess({zipinfo, "-v", archive}, dir.path()).out;
  const std::string list = qvtest::RunProcess({unzip, "-v", archive}, dir.path()).out;
  const std::string slt = qvtest::RunProcess({sevenZip, "l", "-slt", archive}, dir.path()).out;
  for (const auto& [name, data] : files) {
    SCOPED_TRACE(name);
    const auto* e = zip.Find(name);
    ASSERT_NE(e, nullptr);
    // The checksum, two blanks, the name and the line end are matched as one piece, which ties the
    // checksum to its entry. For "abc" in TINY.TXT this is "352441c2  TINY.TXT".
    EXPECT_NE(list.find(Hex8(e->crc(), false) + "  " + name + "\n"), std::string::npos) << list;
    EXPECT_NE(info.find(std::to_string(data.size()) + " bytes"), std::string::npos);
    // These lines must follow one another in the listing, so both sizes belong to this name.
    // "Folder = -" marks a file, not a directory.
    const std::string entry = "Path = " + name + "\nFolder = -\nSize = " + std::to_string(data.size()) +
                              "\nPacked Size = " + std::to_string(e->compressed()) + "\n";
    EXPECT_NE(slt.find(entry), std::string::npos) << slt;
    EXPECT_NE(slt.find("CRC = " + Hex8(e->crc(), true)), std::string::npos);
    // Extraction is compared even when the test run above reported a fault: a lone end byte must
    // not cost any data.
    EXPECT_EQ(BytesOf(qvtest::RunProcess({unzip, "-p", archive, name}, dir.path()).out), data);
    EXPECT_EQ(BytesOf(qvtest::RunProcess({sevenZip, "e", "-so", archive, name}, dir.path()).out), data);
  }
  // The caller may pass just a part of the comment, as the listings are only searched for it.
  if (!comment.empty()) {
    EXPECT_NE(qvtest::RunProcess({zipinfo, "-z", archive}, dir.path()).out.find(comment), std::string::npos);
    EXPECT_NE(qvtest::RunProcess({sevenZip, "l", archive}, dir.path()).out.find(comment), std::string::npos);
  }
}

// The order is part of the contract: the tests use index 1 for SMALL.TXT, 2 for TEXT.TXT and 3 for
// BINARY.BIN. The sizes run from an empty file to 70,000 bytes, which no longer fits a 16-bit
// length.
std::vector<std::pair<std::string, Bytes>> WriteFiles(const TempDir& dir) {
  const std::vector<std::pair<std::string, Bytes>> files = {
      {"TINY.TXT", BytesOf("abc")},
      {"SMALL.TXT", qvtest::SampleText(200, 1)},
      {"TEXT.TXT", qvtest::SampleText(70000, 2)},
      {"BINARY.BIN", qvtest::SampleBinary(40000, 3)},
      {"NOISE.BIN", qvtest::SampleRandom(3000, 4)},
      {"EMPTY.TXT", {}},
  };
  for (const auto& [name, data] : files) qvtest::WriteFileBytes(dir / name, data);
  return files;
}

// As qvzip writes them, the disk numbers of 1 mark the archive as the last
// part of a multi-part set; both peers still read it all.
TEST(QvZipPeers, DiskNumbersOfOneReadAsLastPart) {
  QV_REQUIRE_PEER(unzip, "unzip");
  QV_REQUIRE_PEER(sevenZip, "7zz");
  TempDir dir;
  const auto files = WriteFiles(dir);
  ASSERT_EQ(qvtest::RunQvZip(dir, {"arc", "TEXT.TXT"}).exitCode, 0);
  const auto test = qvtest::RunProcess({unzip, "-t", "ARC.ZIP"}, dir.path());
  // Exit code 1 comes from the multi-part warning alone, as the test itself finds no errors in the
  // data.
  EXPECT_EQ(test.exitCode, 1);
  EXPECT_NE((test.out + test.err).find("zipfile claims to be last disk of a multi-part archive"), std::string::npos);
  EXPECT_NE(test.out.find("No errors detected"), std::string::npos) << test.out;
  const auto seven = qvtest::RunProcess({sevenZip, "t", "ARC.ZIP"}, dir.path());
  // 7zz counts the missing volume as an error, though it still extracts the entry below.
  EXPECT_EQ(seven.exitCode, 2);
  EXPECT_NE((seven.out + seven.err).find("Missing volume"), std::string::npos) << seven.out << seven.err;
  // No name is needed: TEXT.TXT is the only entry, so the output is exactly that file.
  EXPECT_EQ(BytesOf(qvtest::RunProcess({unzip, "-p", "ARC.ZIP"}, dir.path()).out), files[2].second);
  EXPECT_EQ(BytesOf(qvtest::RunProcess({sevenZip, "e", "-so", "ARC.ZIP"}, dir.path()).out), files[2].second);
}

TEST(QvZipPeers, ArchivesOfMethods016AndAMixPassCleanly) {
  TempDir dir;
  const auto files = WriteFiles(dir);
  for (const std::string method : {"-et", "-es", "-ei"}) {
    SCOPED_TRACE(method);
    // Without this the next run would update the archive of the method before. In the first round
    // there is nothing to remove, which fs::remove doesn't treat as an error.
    fs::remove(dir / "ARC.ZIP");
    ASSERT_EQ(qvtest::RunQvZip(dir, {method, "arc", "*.TXT", "*.BIN"}).exitCode, 0);
    WriteZeroed(dir, "ARC.ZIP", "ZERO.ZIP");
    ExpectPeersAccept(dir, "ZERO.ZIP", files, "");
  }

  // Methods chosen by size, a comment, then a delete and a replace.
  fs::remove(dir / "ARC.ZIP");
  // The third argument is the program's input, from which -z takes the comment. Its two lines are
  // why only "for the peers" is looked for at the end.
  ASSERT_EQ(qvtest::RunQvZip(dir, {"-z", "arc", "*.TXT", "*.BIN"}, "Made by qvzip\r\nfor the peers").exitCode, 0);
  ASSERT_EQ(qvtest::RunQvZip(dir, {"-d", "arc", "binary.bin"}).exitCode, 0);
  auto kept = files;
  // kept follows what the archive should hold. Removing index 3, BINARY.BIN, leaves the lower
  // indexes alone, so kept[1] is still SMALL.TXT.
  kept.erase(kept.begin() + 3);
  // Another length and seed, so that the old contents of SMALL.TXT can't pass for the new ones.
  kept[1].second = qvtest::SampleText(300, 9);
  qvtest::WriteFileBytes(dir / "SMALL.TXT", kept[1].second);
  ASSERT_EQ(qvtest::RunQvZip(dir, {"-es", "arc", "small.txt"}).exitCode, 0);
  const auto zip = qvtest::ReadZipFile(dir, "ARC.ZIP");
  std::vector<uint16_t> methods;
  for (const auto& e : zip.entries) methods.push_back(e.method());
  // The replaced entry comes first, then the kept ones in their old order: the *.TXT files by
  // name, then what is left of *.BIN.
  EXPECT_EQ(zip.Names(), (std::vector<std::string>{"SMALL.TXT", "EMPTY.TXT", "TEXT.TXT", "TINY.TXT", "NOISE.BIN"}));
  // In the order of the names: 1 for SMALL.TXT from -es, and for the others the methods chosen in
  // the first run, with only TEXT.TXT large enough to get 6.
  EXPECT_EQ(methods, (std::vector<uint16_t>{1, 0, 6, 0, 0}));
  WriteZeroed(dir, "ARC.ZIP", "ZERO.ZIP");
  ExpectPeersAccept(dir, "ZERO.ZIP", kept, "for the peers");
}

// Archives of Info-ZIP zip, stored, deflated and streamed (with data
// descriptors and local extra fields of other lengths than the central
// ones): the entries kept are carried over byte for byte.
TEST(QvZipPeers, InfoZipArchivesUpdatedWithoutDamage) {
  QV_REQUIRE_PEER(zip, "zip");
  QV_REQUIRE_PEER(unzip, "unzip");
  TempDir dir;
  const std::vector<std::pair<std::string, Bytes>> files = {
      {"A.TXT", qvtest::SampleText(20000, 1)}, {"B.TXT", qvtest::SampleText(5000, 2)},
      {"SUB/C.BIN", qvtest::SampleBinary(9000, 3)}};
  fs::create_directories(dir / "SUB");
  for (const auto& [name, data] : files) qvtest::WriteFileBytes(dir / name, data);
  const Bytes newB = qvtest::SampleText(7000, 5);
  struct Made {
    std::string name;
    std::vector<std::string> options;
  };
  for (const Made& made : {Made{"stored.zip", {"-0"}}, Made{"deflated.zip", {"-9"}}, Made{"stream.zip", {}}}) {
    SCOPED_TRACE(made.name);
    std::vector<std::string> command = {zip, "-q", "-z"};
    command.insert(command.end(), made.options.begin(), made.options.end());
    // With "-" as the archive name, zip writes to its standard output, which it can't seek in.
    // That makes it put sizes and checksums in descriptors after the data.
    command.insert(command.end(), {made.name == "stream.zip" ? "-" : made.name, "A.TXT", "B.TXT", "SUB/C.BIN"});
    const auto run = qvtest::RunProcess(command, dir.path(), "kept comment\n");
    if (made.name == "stream.zip") qvtest::WriteFileBytes(dir / made.name, BytesOf(run.out));
    const auto before = qvtest::ReadZipFile(dir, made.name);
    ASSERT_TRUE(before.valid);
    ASSERT_EQ(before.Names(), (std::vector<std::string>{"A.TXT", "B.TXT", "SUB/C.BIN"}));
    if (made.name == "stream.zip") {
      // Flag bit 3, value 8, says that a data descriptor follows the entry. Without it the
      // streamed case would test nothing of its own.
      EXPECT_EQ(before.entries[0].flags() & 8, 8);
    }

    // Prepend a program of 1,000 bytes, as a self-extracting archive has.
    Bytes prefixed(1000, 0xE9);
    const Bytes original = qvtest::ReadFileBytes(dir / made.name);
    prefixed.insert(prefixed.end(), original.begin(), original.end());
    qvtest::WriteFileBytes(dir / made.name, prefixed);
    // The prefix moves every entry by 1,000 bytes, so the stored offsets no longer fit; zip -A
    // corrects them, the first from 0 to 1000. The bytes to compare with are therefore read after
    // this step.
    ASSERT_EQ(qvtest::RunProcess({zip, "-q", "-A", made.name}, dir.path()).exitCode, 0);
    const Bytes sfx = qvtest::ReadFileBytes(dir / made.name);
    const auto withPrefix = qvtest::ReadZipFile(dir, made.name);

    qvtest::WriteFileBytes(dir / "B.TXT", newB);
    const auto update = qvtest::RunQvZip(dir, {made.name, "B.TXT"});
    ASSERT_EQ(update.exitCode, 0) << update.out;
    const Bytes after = qvtest::ReadFileBytes(dir / made.name);
    EXPECT_EQ(Bytes(after.begin(), after.begin() + 1000), Bytes(sfx.begin(), sfx.begin() + 1000));
    const auto zipAfter = qvtest::ReadZip(after);
    ASSERT_TRUE(zipAfter.valid);
    EXPECT_EQ(zipAfter.Names(), (std::vector<std::string>{"B.TXT", "A.TXT", "SUB/C.BIN"}));
    EXPECT_EQ(zipAfter.comment, "kept comment");
    // The new B.TXT starts right behind the prefix, ahead of the entries carried over.
    EXPECT_EQ(zipAfter.entries[0].offset(), 1000u);
    for (const char* name : {"A.TXT", "SUB/C.BIN"}) {
      const auto* old = withPrefix.Find(name);
      const auto* now = zipAfter.Find(name);
      ASSERT_TRUE(old && now);
      // The local header's offset fills bytes 42 to 45 of a central record. It may change as
      // entries move, so only the 42 bytes before it must match.
      EXPECT_EQ(Bytes(now->central.begin(), now->central.begin() + 42), Bytes(old->central.begin(), old->central.begin() + 42));
      EXPECT_EQ(now->tail, old->tail);
      // The whole local part, descriptor included, as it was.
      const size_t span = (name == std::string("A.TXT") ? withPrefix.Find("B.TXT")->offset() : withPrefix.centralOffset) - old->offset();
      // A.TXT's part ends where B.TXT began, and that of SUB/C.BIN, the last entry, at the central
      // directory. Measuring by offsets rather than by the compressed size takes in the header,
      // extra field and descriptor.
      EXPECT_EQ(Bytes(after.begin() + now->offset(), after.begin() + now->offset() + span),
                Bytes(sfx.begin() + old->offset(), sfx.begin() + old->offset() + span));
    }
    WriteZeroed(dir, made.name, "ZERO.ZIP");
    const auto test = qvtest::RunProcess({unzip, "-t", "ZERO.ZIP"}, dir.path());
    EXPECT_EQ(test.exitCode, 0) << test.out << test.err;
    EXPECT_EQ(BytesOf(qvtest::RunProcess({unzip, "-p", "ZERO.ZIP", "A.TXT"}, dir.path()).out), files[0].second);
    EXPECT_EQ(BytesOf(qvtest::RunProcess({unzip, "-p", "ZERO.ZIP", "B.TXT"}, dir.path()).out), newB);
    EXPECT_EQ(BytesOf(qvtest::RunProcess({unzip, "-p", "ZERO.ZIP", "SUB/C.BIN"}, dir.path()).out), files[2].second);
    // Puts the first B.TXT back, since the next round builds its archive from the files on disk.
    qvtest::WriteFileBytes(dir / "B.TXT", files[1].second);
  }
}

}  // namespace
