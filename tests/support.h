// Small helpers the tests share: scratch directories, files, child processes, peers.
#pragma once
#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

namespace qvtest {

using Bytes = std::vector<uint8_t>;

// A fresh directory under the system's temporary directory, removed on destruction.
class TempDir {
 public:
  TempDir();
  ~TempDir();
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;
  const std::filesystem::path& path() const { return path_; }
  std::filesystem::path operator/(const std::string& name) const { return path_ / name; }

 private:
  std::filesystem::path path_;
};

Bytes ReadFileBytes(const std::filesystem::path& file);
void WriteFileBytes(const std::filesystem::path& file, const Bytes& data);
void WriteFileText(const std::filesystem::path& file, const std::string& text);

struct ProcessResult {
  int exitCode = -1;
  std::string out;  // standard output
  std::string err;  // standard error
};

// Runs argv[0] with the arguments in dir, feeding input to its standard input.
ProcessResult RunProcess(const std::vector<std::string>& argv,
                         const std::filesystem::path& dir, const std::string& input = "");

// Full path of a peer program on PATH, or empty when it is not installed.
std::string FindPeer(const std::string& name);

// Path of one of our own programs in the build tree.
std::string ProgramPath(const std::string& name);

// Test data: text, binary, runs, random, as a generator of n bytes.
Bytes SampleText(size_t n, uint32_t seed = 1);
Bytes SampleBinary(size_t n, uint32_t seed = 1);
Bytes SampleRandom(size_t n, uint32_t seed = 1);

// A few hundred KB that takes an encoder down each of its paths: text,
// random bytes, runs of every length up to 300, then text and random bytes
// again on a dictionary in use.
Bytes SampleVaried();

// The CRC-32 of the whole of data.
uint32_t Crc32Of(const Bytes& data);

}  // namespace qvtest

// Skips the current test when a peer program is missing, saying so.
#define QV_REQUIRE_PEER(var, name)                                  \
  std::string var = ::qvtest::FindPeer(name);                       \
  if (var.empty()) GTEST_SKIP() << "peer '" << name << "' is not installed"
