// The fixture of the tests of the engine services against real files.
#pragma once
#include <algorithm>
#include <filesystem>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "engine/services.h"
#include "host/test_hooks.h"
#include "tests/support.h"

using namespace qv;

namespace qvtest {

// Each test runs in a fresh scratch directory with the engine's tables empty.
class Services : public ::testing::Test {
 protected:
  void SetUp() override {
    home_ = std::filesystem::current_path();
    std::filesystem::current_path(dir_.path());
  }
  void TearDown() override {
    EngineInit();
    EngineShutdown();
    HostSetConventionalFree(-1);
    std::filesystem::current_path(home_);
  }
  std::filesystem::path Path(const std::string& name) const { return dir_ / name; }
  void Write(const std::string& name, const std::string& text) const { qvtest::WriteFileText(Path(name), text); }
  std::string Read(const std::string& name) const {
    Bytes b = qvtest::ReadFileBytes(Path(name));
    return std::string(b.begin(), b.end());
  }
  std::vector<std::string> ScratchNames() const {
    std::vector<std::string> names;
    for (const auto& e : std::filesystem::directory_iterator(dir_.path())) names.push_back(e.path().filename().string());
    std::sort(names.begin(), names.end());
    return names;
  }

  qvtest::TempDir dir_;
  std::filesystem::path home_;
};

inline std::string Name(const FindName& n) { return std::string(n.data(), n.size()); }

// A fixed-form search name without its filler blanks.
inline std::string Trim(const std::string& s) { return s.substr(0, s.find_last_not_of(' ') + 1); }

// What a file read through the services holds (at most 256 bytes).
inline std::string ReadThrough(const std::string& dosName) {
  FileHandle h;
  if (FileOpenRead(dosName, 0, h) != 0) return "<no open>";
  uint8_t buf[256];
  uint16_t count = sizeof buf;
  FileRead(h, buf, count);
  FileClose(h);
  return std::string(reinterpret_cast<char*>(buf), count);
}

// The names a search finds, in the order it gives them.
inline std::vector<std::string> Found(const std::string& pattern) {
  std::vector<FindName> names(50);
  int16_t found = 0;
  EXPECT_EQ(FileFind(pattern, names, found), 0) << pattern;
  std::vector<std::string> out;
  for (int k = 0; k < found; ++k) out.push_back(Trim(Name(names[k])));
  return out;
}

}  // namespace qvtest
