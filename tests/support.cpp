/*
 * Gives the tests their surroundings: temporary directories, whole-file reads and writes, child
 * processes with captured output, and repeatable sample data. A test can look up a peer program on
 * PATH, write its input into a temporary directory, run the peer there and compare exit code and
 * output. The sample generators keep no state between calls, so size and seed alone fix their
 * bytes, and tests that pin a stream's length and checksum depend on that.
 */
#include "tests/support.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <random>
#include <stdexcept>

#include "engine/crc32.h"

using namespace qv;

namespace qvtest {

TempDir::TempDir() {
  // mkdtemp replaces the six X in place, so the name needs a writable string.
  std::string templ = (std::filesystem::temp_directory_path() / "qvtest.XXXXXX").string();
  if (!mkdtemp(templ.data())) throw std::runtime_error("mkdtemp failed");
  path_ = templ;
}

TempDir::~TempDir() {
  // The error_code overload reports failure without throwing, which a destructor must not do.
  std::error_code ec;
  // Tests may leave read-only files behind; removal works on the directory anyway.
  std::filesystem::remove_all(path_, ec);
}

Bytes ReadFileBytes(const std::filesystem::path& file) {
  std::ifstream in(file, std::ios::binary);
  return Bytes(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

void WriteFileBytes(const std::filesystem::path& file, const Bytes& data) {
  std::ofstream out(file, std::ios::binary | std::ios::trunc);
  out.write(reinterpret_cast<const char*>(data.data()), static_cast<std::streamsize>(data.size()));
}

void WriteFileText(const std::filesystem::path& file, const std::string& text) {
  WriteFileBytes(file, Bytes(text.begin(), text.end()));
}

// Feeds input to the child's stdin and collects both outputs until each reaches end of file, then
// reaps the child. The child exits with 126 if dir cannot be entered and 127 if the program cannot
// be started.
ProcessResult RunProcess(const std::vector<std::string>& argv, const std::filesystem::path& dir,
                         const std::string& input) {
  int inPipe[2], outPipe[2], errPipe[2];
  if (pipe(inPipe) || pipe(outPipe) || pipe(errPipe)) throw std::runtime_error("pipe failed");
  pid_t pid = fork();
  if (pid == 0) {
    dup2(inPipe[0], 0);
    dup2(outPipe[1], 1);
    dup2(errPipe[1], 2);
    // Were the child to keep the write end of its own stdin, it would never see end of file there.
    for (int fd : {inPipe[0], inPipe[1], outPipe[0], outPipe[1], errPipe[0], errPipe[1]}) close(fd);
    if (chdir(dir.c_str()) != 0) _exit(126);
    std::vector<char*> args;
    for (const auto& a : argv) args.push_back(const_cast<char*>(a.c_str()));
    args.push_back(nullptr);
    execvp(args[0], args.data());
    _exit(127);
  }
  close(inPipe[0]);
  // While the parent holds a write end, read cannot return 0 and the loop below would not end.
  close(outPipe[1]);
  close(errPipe[1]);
  ProcessResult result;
  size_t written = 0;
  int inFd = inPipe[1];
  if (input.empty()) {
    close(inFd);
    inFd = -1;
  }
  // Non-blocking on every end: a child that fills its output pipe before it
  // reads all of its input must not block against us.
  if (inFd >= 0) fcntl(inFd, F_SETFL, O_NONBLOCK);
  // Writing to a child that has closed its stdin must fail with EPIPE, not kill the test program.
  signal(SIGPIPE, SIG_IGN);
  fcntl(outPipe[0], F_SETFL, O_NONBLOCK);
  fcntl(errPipe[0], F_SETFL, O_NONBLOCK);
  bool outOpen = true, errOpen = true;
  while (outOpen || errOpen) {
    pollfd fds[3] = {{outPipe[0], POLLIN, 0}, {errPipe[0], POLLIN, 0}, {inFd, POLLOUT, 0}};
    poll(fds, inFd >= 0 ? 3 : 2, -1);
    char buf[65536];
    auto drain = [&](int fd, std::string& to, bool& open) {
      for (;;) {
        ssize_t n = read(fd, buf, sizeof buf);
        if (n > 0) { to.append(buf, static_cast<size_t>(n)); continue; }
        // A negative n, such as EAGAIN on a drained pipe, leaves it open for the next poll.
        if (n == 0) open = false;
        break;
      }
    };
    if (outOpen && (fds[0].revents & (POLLIN | POLLHUP | POLLERR))) drain(outPipe[0], result.out, outOpen);
    if (errOpen && (fds[1].revents & (POLLIN | POLLHUP | POLLERR))) drain(errPipe[0], result.err, errOpen);
    if (inFd >= 0 && (fds[2].revents & (POLLOUT | POLLERR | POLLHUP))) {
      ssize_t n = write(inFd, input.data() + written, input.size() - written);
      if (n > 0) written += static_cast<size_t>(n);
      bool retry = n < 0 && (errno == EAGAIN || errno == EINTR);
      // Closing tells the child its input is over; a hard error such as EPIPE drops the unsent
      // rest.
      if ((n < 0 && !retry) || written == input.size()) { close(inFd); inFd = -1; }
    }
  }
  if (inFd >= 0) close(inFd);
  close(outPipe[0]);
  close(errPipe[0]);
  int status = 0;
  waitpid(pid, &status, 0);
  // A child killed by signal 9 gives 137, as in a shell.
  result.exitCode = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
  return result;
}

std::string FindPeer(const std::string& name) {
  const char* path = std::getenv("PATH");
  std::string dirs = path ? path : "/usr/bin:/bin";
  size_t start = 0;
  // For "/usr/bin:/bin" start goes 0, 9, 14 and the loop ends, giving an empty string if nothing
  // matched.
  while (start <= dirs.size()) {
    size_t end = dirs.find(':', start);
    if (end == std::string::npos) end = dirs.size();
    std::filesystem::path candidate = std::filesystem::path(dirs.substr(start, end - start)) / name;
    if (access(candidate.c_str(), X_OK) == 0) return candidate.string();
    start = end + 1;
  }
  return {};
}

std::string ProgramPath(const std::string& name) { return std::string(QV_BINARY_DIR) + "/" + name; }

Bytes SampleText(size_t n, uint32_t seed) {
  static const char* const words[] = {"the ", "archive ", "of ", "DOS ", "files ", "and ", "a ",
                                      "compressed ", "entry ", "is ", "written ", "to ", "disk. ",
                                      "Every ", "table ", "code ", "\r\n", "method ", "in ", "1990 "};
  // The standard fixes mt19937's sequence, and plain % avoids the distributions, whose results
  // vary between libraries.
  std::mt19937 rng(seed);
  Bytes out;
  while (out.size() < n) {
    const char* w = words[rng() % std::size(words)];
    for (const char* p = w; *p && out.size() < n; ++p) out.push_back(static_cast<uint8_t>(*p));
  }
  return out;
}

Bytes SampleBinary(size_t n, uint32_t seed) {
  // Structured binary: little-endian records with small fields and some runs.
  std::mt19937 rng(seed);
  Bytes out;
  uint32_t counter = 0;
  while (out.size() < n) {
    switch (rng() % 4) {
      case 0: for (int i = 0; i < 4; ++i) out.push_back(static_cast<uint8_t>(counter >> (8 * i))); ++counter; break;
      case 1: {
        // Two draws in a fixed order: as arguments of one call their order
        // would be up to the compiler.
        const uint8_t fill = rng() % 3 == 0 ? 0xFF : 0;
        out.insert(out.end(), rng() % 40, fill);
        break;
      }
      case 2: out.push_back(static_cast<uint8_t>(rng() % 16)); break;
      default: out.push_back(static_cast<uint8_t>(rng())); break;
    }
  }
  // The last record may run past n, by up to 38 bytes for a run, so cut it.
  out.resize(n);
  return out;
}

// StreamIsPinned holds the encoder to these 355150 bytes: changing a seed, a size or the order
// here breaks it.
Bytes SampleVaried() {
  Bytes data = SampleText(150000, 11);
  auto append = [&data](const Bytes& part) { data.insert(data.end(), part.begin(), part.end()); };
  append(SampleRandom(40000, 12));
  // Runs of 1 to 300 equal bytes: n = 5 gives five 0x90, n = 37 gives 37 times 0x03 (259 cut to a
  // byte).
  for (uint32_t n = 1; n <= 300; ++n) data.insert(data.end(), n, static_cast<uint8_t>(n % 5 ? n * 7 : 0x90));
  append(SampleText(100000, 13));
  append(SampleRandom(20000, 14));
  return data;
}

uint32_t Crc32Of(const Bytes& data) {
  uint32_t crc = 0xFFFFFFFF;
  // The length is passed as 16 bits, so 70000 bytes go as 32768, 32768 and 4464, with crc carried
  // between calls.
  for (size_t at = 0; at < data.size(); at += 32768)
    crc = Crc32Update(data.data() + at, static_cast<uint16_t>(std::min<size_t>(32768, data.size() - at)), crc);
  return crc ^ 0xFFFFFFFF;
}

Bytes SampleRandom(size_t n, uint32_t seed) {
  std::mt19937 rng(seed);
  Bytes out(n);
  for (auto& b : out) b = static_cast<uint8_t>(rng());
  return out;
}

}  // namespace qvtest
