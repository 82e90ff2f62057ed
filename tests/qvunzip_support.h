// Helpers of the qvunzip tests: entries compressed with our encoders, archive
// patches, and runs of the program with its output cut into lines.
#pragma once
#include <fcntl.h>
#include <sys/stat.h>

#include <algorithm>
#include <cstdint>
#include <ctime>
#include <filesystem>
#include <set>
#include <string>
#include <vector>

#include "engine/codecs/huff_encoder.h"
#include "engine/codecs/implode_encoder.h"
#include "engine/codecs/mash_encoder.h"
#include "engine/codec.h"
#include "engine/crc32.h"
#include "engine/codecs/scrunch_encoder.h"
#include "engine/codecs/shrink_encoder.h"
#include "tests/support.h"
#include "tests/zipwrap.h"

using namespace qv;

namespace qvtest {

namespace fs = std::filesystem;

inline const std::string kUnzipBanner =
    "\n"
    "QVUNZIP v1.00\n"
    "Data DeCompression Utility\n"
    "Extracts and lists ZIP archives.\n"
    "Provided as is, without warranty of any kind.\n"
    "\n";

inline const std::string kUnzipUsage =
    "\n"
    "Syntax: QvUnZip [Switches] ArchiveFile [TargetPath] [FileSpec [FileSpec...]]\n"
    "ie:     QvUnZip -d Stuff.Zip c:\\stuff *.asm -d\n"
    "\n"
    "Valid Switches: -d Create paths if stored with filename\n"
    "                -o Overwrite without prompting\n"
    "                -v View Zip Directory\n";

constexpr uint16_t kImplodeFlags = 6;  // 8 KB window, literal tree

inline uint32_t Crc(const Bytes& data) {
  uint32_t crc = 0xFFFFFFFF;
  for (size_t pos = 0; pos < data.size(); pos += 32768) {
    crc = Crc32Update(data.data() + pos, static_cast<uint16_t>(std::min<size_t>(32768, data.size() - pos)), crc);
  }
  return crc ^ 0xFFFFFFFF;
}

// One pass of a codec over the whole input, in the drivers' chunk sizes.
inline Bytes Drive(CodecChunk chunk, uint8_t* work, const Bytes& in) {
  constexpr size_t kChunk = 32752;
  Bytes out, room(kChunk);
  size_t pos = 0;
  for (;;) {
    const size_t n = std::min(kChunk, in.size() - pos);
    auto count = static_cast<uint32_t>(n);
    auto produced = static_cast<uint32_t>(kChunk);
    const int final = pos + n == in.size();
    const int done = chunk(in.data() + pos, 0, count, room.data(), 0, produced, work, final);
    out.insert(out.end(), room.begin(), room.begin() + produced);
    pos += count;
    if (done) return out;
  }
}

// The compressed form of a file in one of the six methods.
inline Bytes Compress(uint16_t method, const Bytes& file) {
  auto run = [&](CodecWorkSize size, CodecInit init, CodecChunk first, CodecChunk second) {
    std::vector<uint8_t> work(size());
    init(work.data());
    Bytes out = Drive(first, work.data(), file);
    return second ? Drive(second, work.data(), out) : out;
  };
  switch (method) {
    case 1: return run(ShrinkWorkSize, ShrinkInit, ShrinkEncode, nullptr);
    case 6: return run(ImplodeWorkSize, ImplodeInit, ImplodeScan, ImplodeEncode);
    case 10: return run(ScrunchWorkSize, ScrunchInit, ScrunchEncode, nullptr);
    case 11: return run(HuffWorkSize, HuffInit, HuffScan, HuffEncode);
    case 12: return run(MashWorkSize, MashInit, MashEncode, nullptr);
  }
  return file;
}

inline ZipWrapEntry Entry(const std::string& name, const Bytes& file, uint16_t method = 0) {
  return {name, method, static_cast<uint16_t>(method == 6 ? kImplodeFlags : 0), Crc(file),
          static_cast<uint32_t>(file.size()), Compress(method, file)};
}

inline ZipWrapEntry Text(const std::string& name, const std::string& text) {
  return Entry(name, Bytes(text.begin(), text.end()));
}

// Offset of central record i of an archive with no archive comment.
inline size_t CentralRecord(const Bytes& zip, size_t i) {
  auto get16 = [&](size_t at) { return static_cast<size_t>(zip[at] | zip[at + 1] << 8); };
  const size_t end = zip.size() - 22;
  size_t at = get16(end + 16) | get16(end + 18) << 16;
  for (; i > 0; --i) at += 46 + get16(at + 28) + get16(at + 30) + get16(at + 32);
  return at;
}

inline void Patch32(Bytes& zip, size_t at, uint32_t value) {
  for (int i = 0; i < 4; ++i) zip[at + i] = static_cast<uint8_t>(value >> (8 * i));
}

inline void SetExternalAttributes(Bytes& zip, size_t entry, uint32_t attributes) {
  Patch32(zip, CentralRecord(zip, entry) + 38, attributes);
}

inline ProcessResult RunUnzip(const TempDir& dir, std::vector<std::string> arguments,
                              const std::string& input = "") {
  arguments.insert(arguments.begin(), ProgramPath("qvunzip"));
  return RunProcess(arguments, dir.path(), input);
}

// The output after the banner, line by line, trailing blanks (what is left
// of an erased question) removed.
inline std::vector<std::string> Lines(const ProcessResult& result) {
  std::string out = result.out;
  if (out.starts_with(kUnzipBanner)) out.erase(0, kUnzipBanner.size());
  std::vector<std::string> lines;
  size_t start = 0;
  for (size_t cut; (cut = out.find('\n', start)) != std::string::npos; start = cut + 1) {
    std::string line = out.substr(start, cut - start);
    line.erase(line.find_last_not_of(' ') + 1);
    lines.push_back(line);
  }
  return lines;
}

// Every file and directory under a directory, relative, "/" separated;
// directories end in "/".
inline std::set<std::string> Tree(const fs::path& root) {
  std::set<std::string> names;
  for (const auto& entry : fs::recursive_directory_iterator(root)) {
    std::string name = fs::relative(entry.path(), root).generic_string();
    names.insert(entry.is_directory() ? name + "/" : name);
  }
  return names;
}

inline std::string FileText(const fs::path& file) {
  Bytes b = ReadFileBytes(file);
  return std::string(b.begin(), b.end());
}

// Modification time of a file as local y-m-d h:m:s.
inline std::string LocalStamp(const fs::path& file) {
  struct stat st {};
  if (stat(file.c_str(), &st) != 0) return "missing";
  std::tm tm{};
  localtime_r(&st.st_mtime, &tm);
  char text[32];
  std::strftime(text, sizeof text, "%Y-%m-%d %H:%M:%S", &tm);
  return text;
}

// Sets a file's modification time from a local y-m-d h:m:s.
inline void SetLocalStamp(const fs::path& file, int year, int month, int day, int hour, int minute, int second) {
  std::tm tm{};
  tm.tm_year = year - 1900;
  tm.tm_mon = month - 1;
  tm.tm_mday = day;
  tm.tm_hour = hour;
  tm.tm_min = minute;
  tm.tm_sec = second;
  tm.tm_isdst = -1;
  const timespec times[2] = {{std::mktime(&tm), 0}, {std::mktime(&tm), 0}};
  utimensat(AT_FDCWD, file.c_str(), times, 0);
}

}  // namespace qvtest
