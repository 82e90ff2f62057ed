// Whole-process extraction: qvunzip against Info-ZIP unzip on the same archive
// of Stored, Shrunk and Imploded entries, and qvunzip's peak memory for two
// archive sizes.
#include <fcntl.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <string>
#include <vector>

#include "bench/benchutil.h"
#include "tests/qvunzip_support.h"

namespace {

namespace fs = std::filesystem;

// Measures whole extraction processes by starting this program again as a small launcher. For each
// archive main builds, Best repeats RunOnce, which runs this program with --launch through a pipe;
// Launch then forks the tool, waits for it and prints one line of seconds and KB for RunOnce to
// parse. main must set self before the first RunOnce, since the command line starts with it. A
// negative time marks a failed run, and a tool that was not run keeps that same default.
struct Measured {
  double seconds = -1;
  long peakKb = 0;
};

// Runs the program with its output on /dev/null and gives its wall time and
// peak resident size. Run from a fresh launcher process: a child forked from
// this one would count the pages it inherits from us.
int Launch(char** argv) {
  auto t0 = std::chrono::steady_clock::now();
  pid_t pid = fork();
  if (pid == 0) {
    int null = open("/dev/null", O_RDWR);
    // Input comes from /dev/null too, so a tool that prompts on standard input gets end of file
    // instead of waiting.
    dup2(null, 0);
    dup2(null, 1);
    dup2(null, 2);
    execvp(argv[0], argv);
    // Reached only when execvp fails. The status 127 makes the parent return 1 without printing
    // figures.
    _exit(127);
  }
  int status = 0;
  rusage usage{};
  if (wait4(pid, &status, 0, &usage) != pid || !WIFEXITED(status) || WEXITSTATUS(status) != 0) return 1;
  const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
  std::printf("%.6f %ld\n", seconds, usage.ru_maxrss);
  return 0;
}

std::string self;

Measured RunOnce(const std::vector<std::string>& argv) {
  std::string command = self + " --launch";
  // The quotes keep spaces and wildcards away from the shell, so an argument must not contain a
  // single quote itself.
  for (const auto& a : argv) command += " '" + a + "'";
  Measured m;
  FILE* pipe = popen(command.c_str(), "r");
  if (!pipe) return m;
  if (std::fscanf(pipe, "%lf %ld", &m.seconds, &m.peakKb) != 2) m.seconds = -1;
  if (pclose(pipe) != 0) m.seconds = -1;
  return m;
}

Measured Best(const std::vector<std::string>& argv, int runs = 7) {
  Measured best;
  for (int i = 0; i < runs; ++i) {
    Measured m = RunOnce(argv);
    if (m.seconds < 0) return m;
    // The whole record is copied, so peakKb belongs to the fastest run and is not the largest peak
    // seen.
    if (best.seconds < 0 || m.seconds < best.seconds) best = m;
  }
  return best;
}

// Four files, text and binary, of n bytes in all, in one method.
void MakeArchive(const std::string& name, uint16_t method, size_t n, size_t& bytes) {
  std::vector<qvtest::ZipWrapEntry> entries;
  bytes = 0;
  for (int i = 0; i < 4; ++i) {
    // Even numbers are text and odd ones binary. With n = 4 << 20 each file has 1048576 bytes, and
    // bytes ends as the uncompressed total that the MB/s figures are based on.
    qvbench::Bytes data = i % 2 ? qvbench::BenchBinary(n / 4) : qvbench::BenchText(n / 4);
    bytes += data.size();
    std::string entry = "F";
    entry += std::to_string(i);
    entry += ".DAT";
    entries.push_back(qvtest::Entry(entry, data, method));
  }
  qvbench::WriteFile(name, qvtest::ZipWrap(entries));
}

std::string QvUnzip() {
  const fs::path self = fs::read_symlink("/proc/self/exe");
  // Goes up two levels: a benchmark at build/bench/x looks for build/qvunzip.
  return (self.parent_path().parent_path() / "qvunzip").string();
}

}  // namespace

int main(int argc, char** argv) {
  if (argc > 2 && std::string(argv[1]) == "--launch") return Launch(argv + 2);
  self = fs::read_symlink("/proc/self/exe").string();
  const std::string qvunzip = QvUnzip();
  if (!fs::exists(qvunzip)) {
    std::printf("qvunzip is not built at %s\n", qvunzip.c_str());
    return 1;
  }
  const bool haveUnzip = qvbench::HaveCommand("unzip");
  fs::create_directories("ours");
  fs::create_directories("theirs");
  struct Method {
    uint16_t id;
    const char* name;
  };
  for (Method method : {Method{0, "Stored"}, Method{1, "Shrunk"}, Method{6, "Imploded"}}) {
    size_t bytes = 0;
    std::string zip = method.name;
    zip += ".zip";
    MakeArchive(zip, method.id, 4 << 20, bytes);
    Measured ours = Best({qvunzip, "-o", zip, "ours"});
    // Without unzip the default time of -1 becomes 0 in MBps, and Row then prints "(missing)".
    Measured theirs = haveUnzip ? Best({"unzip", "-o", "-qq", zip, "-d", "theirs"}) : Measured{};
    std::string what = "qvunzip, ";
    what += method.name;
    what += ", 4 MB";
    qvbench::Row(what, qvbench::MBps(bytes, ours.seconds),
                 "unzip -o", qvbench::MBps(bytes, theirs.seconds));
  }
  // The sizes differ sixteenfold, which shows whether memory grows with the archive. One run each
  // is enough, as only the peak is printed.
  for (size_t size : {size_t{2} << 20, size_t{32} << 20}) {
    size_t bytes = 0;
    const std::string zip = "peak.zip";
    MakeArchive(zip, 1, size, bytes);
    Measured ours = Best({qvunzip, "-o", zip, "ours"}, 1);
    Measured theirs = haveUnzip ? Best({"unzip", "-o", "-qq", zip, "-d", "theirs"}, 1) : Measured{};
    std::printf("peak memory, Shrunk, %3zu MB: qvunzip %6ld KB   unzip %6ld KB\n", bytes >> 20, ours.peakKb,
                theirs.peakKb);
  }
  return 0;
}
