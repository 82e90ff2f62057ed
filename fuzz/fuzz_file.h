// The fuzzer's input as a file, opened through the engine services as the
// programs open their archives.
#pragma once
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>

#include "engine/services.h"
#include "fuzz/fuzz_target.h"

using namespace qv;

namespace qvfuzz {

// One private directory per process, removed at its end.
inline const std::string& InputFileName() {
  static const std::string name = [] {
    std::string dir = (std::filesystem::temp_directory_path() / "qvfuzz.XXXXXX").string();
    if (!mkdtemp(dir.data())) Fail("cannot make a scratch directory");
    static std::string removed;
    removed = dir;
    std::atexit([] { std::filesystem::remove_all(removed); });
    return dir + "/INPUT.ARC";
  }();
  return name;
}

class InputFile {
 public:
  InputFile(const uint8_t* data, size_t size) {
    {
      std::ofstream out(InputFileName(), std::ios::binary | std::ios::trunc);
      out.write(reinterpret_cast<const char*>(data), static_cast<std::streamsize>(size));
      Check(out.good(), "cannot write the input file");
    }
    // A reader that leaks handles fills the engine's table, and this fails.
    Check(FileOpenRead(InputFileName(), 0, handle_) == 0, "cannot open the input file");
  }
  ~InputFile() { FileClose(handle_); }
  InputFile(const InputFile&) = delete;
  InputFile& operator=(const InputFile&) = delete;
  FileHandle handle() const { return handle_; }

 private:
  FileHandle handle_ = 0;
};

}  // namespace qvfuzz
