// Replays every saved fuzz input, the seed corpus and the inputs that once
// failed, through the fuzz targets themselves.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>

#define QV_FUZZ_REPLAY
#include "fuzz/fuzz_arjdir.cpp"
#include "fuzz/fuzz_detect.cpp"
#include "fuzz/fuzz_explode.cpp"
#include "fuzz/fuzz_extract.cpp"
#include "fuzz/fuzz_huff.cpp"
#include "fuzz/fuzz_implode.cpp"
#include "fuzz/fuzz_lhadir.cpp"
#include "fuzz/fuzz_listing.cpp"
#include "fuzz/fuzz_mash.cpp"
#include "fuzz/fuzz_names.cpp"
#include "fuzz/fuzz_qvcodec.cpp"
#include "fuzz/fuzz_rebuild.cpp"
#include "fuzz/fuzz_scrunch.cpp"
#include "fuzz/fuzz_shrink.cpp"
#include "fuzz/fuzz_tokenize.cpp"
#include "fuzz/fuzz_unhuff.cpp"
#include "fuzz/fuzz_unmash.cpp"
#include "fuzz/fuzz_unscrunch.cpp"
#include "fuzz/fuzz_unshrink.cpp"
#include "fuzz/fuzz_zipdir.cpp"
#include "tests/support.h"

namespace {

namespace fs = std::filesystem;
const fs::path kFuzzDir = fs::path(QV_SOURCE_DIR) / "fuzz";

// A kind with no directory for the target is skipped, since directory_iterator would throw on it.
// Sorting gives a fixed replay order, which directory iteration does not promise; whole paths are
// compared, so corpus files come before regressions.
std::vector<fs::path> SavedInputs(const std::string& target) {
  std::vector<fs::path> files;
  for (const char* kind : {"corpus", "regressions"}) {
    const fs::path dir = kFuzzDir / kind / target;
    if (!fs::is_directory(dir)) continue;
    for (const auto& entry : fs::directory_iterator(dir)) files.push_back(entry.path());
  }
  std::sort(files.begin(), files.end());
  return files;
}

// Compares the sources on disk with the registered targets, so a new fuzz source left out of the
// includes above fails here instead of going unreplayed. The registered name must be the file's
// name without its prefix: fuzz_zipdir.cpp needs the target zipdir and the directory
// corpus/zipdir.
TEST(FuzzRegress, EveryTargetIsReplayedAndHasSeeds) {
  for (const auto& entry : fs::directory_iterator(kFuzzDir)) {
    const std::string file = entry.path().filename().string();
    if (!file.starts_with("fuzz_") || entry.path().extension() != ".cpp") continue;
    const std::string name = entry.path().stem().string().substr(5);
    const auto& targets = qvfuzz::Targets();
    EXPECT_TRUE(std::any_of(targets.begin(), targets.end(), [&](const auto& t) { return t.name == name; }))
        << file << " is not included here";
    EXPECT_TRUE(fs::is_directory(kFuzzDir / "corpus" / name)) << name << " has no seed corpus";
  }
}

TEST(FuzzRegress, SavedInputsPass) {
  for (const qvfuzz::Registered& target : qvfuzz::Targets()) {
    for (const fs::path& file : SavedInputs(target.name)) {
      const qvtest::Bytes input = qvtest::ReadFileBytes(file);
      // A failed check is reported with its file and the loop goes on, so one run can show several
      // bad inputs. Exceptions of other types are not caught here and end the test.
      try {
        target.target(input.data(), input.size());
      } catch (const qvfuzz::CheckFailure& failure) {
        ADD_FAILURE() << file << ": " << failure.what();
      }
    }
  }
}

}  // namespace
