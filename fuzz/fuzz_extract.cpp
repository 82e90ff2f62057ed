// qvunzip -d -o on arbitrary archives: whatever the archive holds, nothing is
// written outside the target directory and the archive stays as it was.
#include <fcntl.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <iterator>

#include "extractor/qvunzip_program.h"
#include "fuzz/fuzz_file.h"
#include "host/console.h"

using namespace qv;

namespace extract_fuzz {

namespace fs = std::filesystem;

// Deep enough that a name climbing out of the target by a few levels still
// lands where the check looks.
fs::path Scratch() { return fs::path(qvfuzz::InputFileName()).parent_path() / "A" / "B" / "C"; }

bool Within(const fs::path& path, const fs::path& dir) {
  const auto [end, _] = std::mismatch(dir.begin(), dir.end(), path.begin(), path.end());
  return end == dir.end();
}

}  // namespace extract_fuzz

QV_FUZZ_TARGET(extract) {
  namespace fs = std::filesystem;
  static const int nowhere = open("/dev/null", O_RDWR);
  const fs::path top = fs::path(qvfuzz::InputFileName()).parent_path();
  const fs::path run = extract_fuzz::Scratch();
  for (const auto& entry : fs::directory_iterator(top)) {
    if (entry.path().filename() != "INPUT.ARC") fs::remove_all(entry.path());
  }
  fs::create_directories(run / "OUT");
  {
    std::ofstream out(run / "ARC.ZIP", std::ios::binary);
    out.write(reinterpret_cast<const char*>(data), static_cast<std::streamsize>(size));
  }
  const fs::path home = fs::current_path();
  fs::current_path(run);
  ConsoleOpen(nowhere, nowhere);
  std::string words[] = {"qvunzip", "-d", "-o", "ARC.ZIP", "OUT"};
  char* argv[] = {words[0].data(), words[1].data(), words[2].data(), words[3].data(), words[4].data(), nullptr};
  qvunzip::QvUnzipMain(5, argv);
  ConsoleClose();
  fs::current_path(home);

  for (const auto& entry : fs::recursive_directory_iterator(top)) {
    const fs::path& p = entry.path();
    if (p == run / "ARC.ZIP" || p.filename() == "INPUT.ARC" || extract_fuzz::Within(run, p)) continue;
    qvfuzz::Check(extract_fuzz::Within(p, run / "OUT"), "a file written outside the target");
  }
  std::ifstream in(run / "ARC.ZIP", std::ios::binary);
  const qvfuzz::Bytes after((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  qvfuzz::Check(after == qvfuzz::Bytes(data, data + size), "the archive changed");
  return 0;
}
