// Whole runs of qvzip against Info-ZIP zip doing the same job in the same
// run: adding a few MB of files with each method, replacing one entry of an
// archive of 1,000 entries, and the peak memory of a run for two file sizes.
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <string>
#include <vector>

#include "bench/benchutil.h"

namespace {

namespace fs = std::filesystem;

// Measures complete runs of qvzip and zip in three parts: adding files, replacing one entry in a
// large archive, and peak memory. Measure calls a set-up step and then RunOnce for each run;
// RunOnce starts this program again with kMeasureSwitch, and MeasureChild in that fresh process
// forks the tool and prints its time and peak for the pipe. The parts work on files in the current
// directory, so they depend on running one after another and on each removing its archives.
struct RunFigures {
  double seconds = -1;  // best wall time; negative when a run failed
  long peakKb = 0;      // largest resident set of any run
};

constexpr const char* kMeasureSwitch = "--measure";

// Runs the program with its output thrown away; its wall time and peak
// memory. A child's peak counts the pages of the process it was forked
// from, so a fresh, small process of this program does the fork.
int MeasureChild(char** argv) {
  const auto t0 = std::chrono::steady_clock::now();
  const pid_t pid = fork();
  if (pid == 0) {
    // Standard output is the pipe RunOnce parses, so the tool's own text has to go elsewhere or it
    // would be read as figures.
    FILE* null = std::fopen("/dev/null", "w");
    if (null) {
      dup2(fileno(null), 1);
      dup2(fileno(null), 2);
    }
    execvp(argv[0], argv);
    _exit(127);
  }
  int status = 0;
  rusage usage{};
  if (wait4(pid, &status, 0, &usage) != pid) return 1;
  const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
  // The figures are printed even when the tool failed; the exit status below carries the failure,
  // and RunOnce checks both.
  std::printf("%.9f %ld\n", seconds, usage.ru_maxrss);
  return WIFEXITED(status) && WEXITSTATUS(status) == 0 ? 0 : 1;
}

// Quoting passes wildcards such as TEXT?.TXT to the tool unexpanded. The word must not contain a
// single quote, which would end the quoting early.
std::string Quoted(const std::string& word) {
  std::string quoted(1, '\'');
  quoted.append(word);
  quoted.push_back('\'');
  return quoted;
}

bool RunOnce(const std::vector<std::string>& argv, double& seconds, long& peakKb) {
  // The link gives an absolute path, so this still works after ReplaceOneOfThousand has changed
  // directory.
  std::string command = Quoted(fs::read_symlink("/proc/self/exe").string());
  command += ' ';
  command += kMeasureSwitch;
  for (const auto& a : argv) {
    command += ' ';
    command += Quoted(a);
  }
  FILE* pipe = popen(command.c_str(), "r");
  if (!pipe) return false;
  const bool read = std::fscanf(pipe, "%lf %ld", &seconds, &peakKb) == 2;
  // pclose stands first so that it runs even when parsing failed; otherwise the pipe and the child
  // process would be left behind.
  return pclose(pipe) == 0 && read;
}

// Best of several runs, each after the set-up (not timed) has run.
template <class SetUp>
RunFigures Measure(const std::vector<std::string>& argv, SetUp setUp, int runs = 5) {
  RunFigures figures;
  double best = 1e30;
  for (int i = 0; i < runs; ++i) {
    // Each run changes the archive, so the starting state is restored every time. The clock runs
    // in the child process and does not see this work.
    setUp();
    double seconds = 0;
    long peak = 0;
    // One failed run discards the earlier ones: the caller gets seconds = -1 and a peak of 0.
    if (!RunOnce(argv, seconds, peak)) return {};
    // Time keeps the minimum and memory the maximum, possibly from different runs: 0.20 s with 900
    // KB and 0.25 s with 950 KB give 0.20 s and 950 KB.
    best = std::min(best, seconds);
    figures.peakKb = std::max(figures.peakKb, peak);
  }
  figures.seconds = best;
  return figures;
}

std::string QvZipPath() {
  return (fs::read_symlink("/proc/self/exe").parent_path().parent_path() / "qvzip").string();
}

void Remove(const std::string& name) {
  // The error_code overload does not throw, which matters on the first run, when there is no
  // archive yet.
  std::error_code ec;
  fs::remove(name, ec);
}

size_t WriteInputs(size_t each) {
  qvbench::WriteFile("TEXT1.TXT", qvbench::BenchText(each));
  qvbench::WriteFile("TEXT2.TXT", qvbench::BenchText(each + 1000));
  qvbench::WriteFile("BINARY.BIN", qvbench::BenchBinary(each));
  // The total must match the three sizes written above: for each = 1 << 20 it is 3146728 bytes,
  // printed as 3.1 MB.
  return 3 * each + 1000;
}

struct Method {
  const char* qvSwitch;
  const char* name;
  const char* zipLevel;
};

// Stored is paired with zip -0, which does not compress either; every compressing method is paired
// with zip -6.
constexpr Method kMethods[] = {
    {"-et", "Stored", "-0"},     {"-es", "Shrunk", "-6"}, {"-ei", "Imploded", "-6"},
    {"-ec", "Scrunched", "-6"},  {"-eh", "Huffed", "-6"}, {"-em", "Mashed", "-6"},
};

void AddFiles(const std::string& qvzip, bool haveZip) {
  const size_t bytes = WriteInputs(1 << 20);
  std::printf("Adding %.1f MB in 3 files (time ratio: qvzip time / zip time)\n", bytes / 1e6);
  for (const Method& m : kMethods) {
    const RunFigures ours = Measure({qvzip, m.qvSwitch, "ARC.ZIP", "TEXT?.TXT", "BINARY.BIN"}, [] { Remove("ARC.ZIP"); });
    RunFigures theirs;
    if (haveZip) theirs = Measure({"zip", "-q", m.zipLevel, "Z.ZIP", "TEXT1.TXT", "TEXT2.TXT", "BINARY.BIN"}, [] { Remove("Z.ZIP"); });
    qvbench::Row(std::string("qvzip ") + m.qvSwitch + " (" + m.name + ")", qvbench::MBps(bytes, ours.seconds),
                 std::string("zip ") + m.zipLevel, theirs.seconds > 0 ? qvbench::MBps(bytes, theirs.seconds) : 0);
    // This ratio divides times, so above 1 means qvzip is slower, the reverse of the speed ratio
    // Row prints.
    if (theirs.seconds > 0) std::printf("%40s time ratio %.2f\n", "", ours.seconds / theirs.seconds);
  }
  Remove("ARC.ZIP");
  Remove("Z.ZIP");
}

void ReplaceOneOfThousand(const std::string& qvzip, bool haveZip) {
  fs::create_directories("many");
  // The working directory changes for the whole process, so all names below are relative to
  // "many". The path in qvzip is absolute and stays valid.
  fs::current_path("many");
  std::vector<std::string> names;
  for (int i = 0; i < 1000; ++i) {
    char name[16];
    std::snprintf(name, sizeof name, "F%04d.TXT", i);
    names.push_back(name);
    // Sizes cycle through seven values from 2000 to 3800 bytes, and the first letter cycles
    // through the alphabet, so neighbouring files differ. File 500 has 2000 + 3 * 300 = 2900 bytes
    // and starts with G.
    qvbench::Bytes text = qvbench::BenchText(2000 + static_cast<size_t>(i % 7) * 300);
    text[0] = static_cast<uint8_t>('A' + i % 26);
    qvbench::WriteFile(name, text);
  }
  double ignoredSeconds = 0;
  long ignoredPeak = 0;
  // Builds the base archive once, untimed. The timed runs work on copies of it.
  RunOnce({qvzip, "BASE.ZIP", "F*.TXT"}, ignoredSeconds, ignoredPeak);
  std::vector<std::string> zipArgs = {"zip", "-q", "ZBASE.ZIP"};
  zipArgs.insert(zipArgs.end(), names.begin(), names.end());
  if (haveZip) RunOnce(zipArgs, ignoredSeconds, ignoredPeak);
  // F0500.TXT is already in the copied archive, so each run replaces an entry instead of adding
  // one.
  const RunFigures ours = Measure({qvzip, "ARC.ZIP", "F0500.TXT"}, [] {
    fs::copy_file("BASE.ZIP", "ARC.ZIP", fs::copy_options::overwrite_existing);
  });
  RunFigures theirs;
  if (haveZip) {
    theirs = Measure({"zip", "-q", "Z.ZIP", "F0500.TXT"}, [] {
      fs::copy_file("ZBASE.ZIP", "Z.ZIP", fs::copy_options::overwrite_existing);
    });
  }
  const auto size = static_cast<size_t>(fs::file_size("BASE.ZIP"));
  std::printf("Replacing one entry of a 1,000-entry archive of %.1f MB\n", size / 1e6);
  std::printf("%-40s %9.1f ms     %-22s %9.1f ms     time ratio %5.2f\n", "qvzip (rebuild)", ours.seconds * 1e3,
              "zip (update)", theirs.seconds * 1e3, theirs.seconds > 0 ? ours.seconds / theirs.seconds : 0);
  // Leave the directory before deleting it; PeakMemory then writes its inputs where the program
  // started.
  fs::current_path("..");
  fs::remove_all("many");
}

void PeakMemory(const std::string& qvzip, bool haveZip) {
  std::printf("Peak memory (largest resident set of the process)\n");
  // Three files of 256 KB or 16 MB make about 0.8 MB and 50.3 MB, far enough apart to show whether
  // memory follows file size.
  for (size_t each : {size_t{256} << 10, size_t{16} << 20}) {
    const size_t bytes = WriteInputs(each);
    for (const char* method : {"-et", "-ei"}) {
      const RunFigures ours = Measure({qvzip, method, "ARC.ZIP", "TEXT?.TXT", "BINARY.BIN"}, [] { Remove("ARC.ZIP"); }, 1);
      RunFigures theirs;
      if (haveZip) theirs = Measure({"zip", "-q", std::string(method) == "-et" ? "-0" : "-6", "Z.ZIP", "TEXT1.TXT", "TEXT2.TXT", "BINARY.BIN"}, [] { Remove("Z.ZIP"); }, 1);
      std::printf("  %6.1f MB of files  qvzip %s %7ld KB   zip %7ld KB\n", bytes / 1e6, method, ours.peakKb, theirs.peakKb);
    }
  }
  Remove("ARC.ZIP");
  Remove("Z.ZIP");
}

}  // namespace

int main(int argc, char** argv) {
  // Must come before any other work: the launcher has to stay small, and any other text it printed
  // would reach the pipe ahead of the figures.
  if (argc > 2 && std::string(argv[1]) == kMeasureSwitch) return MeasureChild(argv + 2);
  const std::string qvzip = QvZipPath();
  const bool haveZip = qvbench::HaveCommand("zip");
  if (!haveZip) std::printf("Info-ZIP zip is not installed: no figures to compare with\n");
  AddFiles(qvzip, haveZip);
  ReplaceOneOfThousand(qvzip, haveZip);
  PeakMemory(qvzip, haveZip);
  return 0;
}
