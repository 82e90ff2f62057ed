// qvzip adding a file to an arbitrary archive: no crash, no temporary file
// left, and an archive that is not rebuilt stays as it was.
#include <fcntl.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <iterator>

#include "compressor/qvzip_program.h"
#include "fuzz/fuzz_file.h"
#include "host/console.h"

using namespace qv;

namespace rebuild_fuzz {

namespace fs = std::filesystem;

// The range constructor takes the bytes as they are, with no text conversion; a file that can't be
// opened reads as empty.
qvfuzz::Bytes ReadBack(const fs::path& file) {
  std::ifstream in(file, std::ios::binary);
  return qvfuzz::Bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

// Runs qvzip in dir and gives the last line it printed.
std::string RunQvZip(const fs::path& dir) {
  // Opened once and kept for the whole process, so repeated runs don't use up descriptors.
  static const int nowhere = open("/dev/null", O_RDWR);
  int out[2];
  if (pipe(out) != 0) qvfuzz::Fail("no pipe");
  const fs::path home = fs::current_path();
  // The words given to qvzip are bare file names, so they resolve only inside dir.
  fs::current_path(dir);
  ConsoleOpen(out[1], nowhere);
  std::string words[] = {"qvzip", "ARC.ZIP", "NEW.TXT"};
  char* argv[] = {words[0].data(), words[1].data(), words[2].data(), nullptr};
  qvzip::QvZipMain(3, argv);
  // Closing writes out a row still held back for redirected output, so it must come before the
  // pipe's write end is closed.
  ConsoleClose();
  fs::current_path(home);
  // With a write end still open, the read loop below would never see the end of the pipe.
  close(out[1]);
  std::string text;
  char buf[4096];
  for (ssize_t n; (n = read(out[0], buf, sizeof buf)) > 0;) text.append(buf, static_cast<size_t>(n));
  close(out[0]);
  const size_t end = text.find_last_not_of("\r\n");
  // With no earlier line end, start is npos and wraps: "ok\n" has end 1, so the result is
  // substr(0, 2).
  const size_t start = end == std::string::npos ? std::string::npos : text.find_last_of('\n', end);
  return end == std::string::npos ? "" : text.substr(start + 1, end - start);
}

}  // namespace rebuild_fuzz

QV_FUZZ_TARGET(rebuild) {
  namespace fs = std::filesystem;
  const fs::path top = fs::path(qvfuzz::InputFileName()).parent_path();
  const fs::path run = top / "RUN";
  fs::remove_all(run);
  fs::create_directories(run);
  {
    // The enclosing block ends the stream's life, so the archive is flushed and closed before
    // qvzip opens it.
    std::ofstream archive(run / "ARC.ZIP", std::ios::binary);
    archive.write(reinterpret_cast<const char*>(data), static_cast<std::streamsize>(size));
    std::ofstream(run / "NEW.TXT") << "a file of text to add, a file of text to add, a file of text to add\n";
  }
  const std::string last = rebuild_fuzz::RunQvZip(run);
  for (const auto& entry : fs::directory_iterator(run)) {
    const std::string name = entry.path().filename().string();
    qvfuzz::Check(name == "ARC.ZIP" || name == "NEW.TXT", "a file left beside the archive");
  }
  // Only this exact last line excuses a changed archive; after any other ending its bytes must
  // equal the input.
  if (last != "Operation Successful!") {
    qvfuzz::Check(rebuild_fuzz::ReadBack(run / "ARC.ZIP") == qvfuzz::Bytes(data, data + size),
                  "a failed rebuild changed the archive");
  }
  return 0;
}
