// Fault injection across both programs: for every n, the n-th read, write,
// seek, rename, allocation (and the other host calls) of a small job fails,
// or a signal arrives there. Each job runs in a child process; afterwards the
// archive is byte for byte what it was (or, when the run says it succeeded,
// what a run without the fault makes), no temporary file is left, the run
// ended with a message of its status table, and every file it opened is closed.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <algorithm>
#include <chrono>
#include <cstring>
#include <filesystem>
#include <functional>
#include <map>
#include <string>
#include <vector>

#include "compressor/qvzip_program.h"
#include "extractor/qvunzip_program.h"
#include "host/console.h"
#include "host/test_hooks.h"
#include "tests/support.h"

using namespace qv;

namespace {

namespace fs = std::filesystem;
using qvtest::Bytes;
using qvtest::TempDir;

using FileTree = std::map<std::string, Bytes>;  // relative path -> contents

const fs::file_time_type kStamp = fs::file_time_type::clock::now() - std::chrono::hours(24 * 400);

void WriteTree(const fs::path& dir, const FileTree& files) {
  for (const auto& [name, bytes] : files) {
    fs::create_directories((dir / name).parent_path());
    qvtest::WriteFileBytes(dir / name, bytes);
    fs::last_write_time(dir / name, kStamp);
  }
}

// Every regular file under dir, with its contents.
FileTree ReadTree(const fs::path& dir) {
  FileTree files;
  for (const auto& entry : fs::recursive_directory_iterator(dir)) {
    if (entry.is_regular_file()) files[fs::relative(entry.path(), dir).string()] = qvtest::ReadFileBytes(entry.path());
  }
  return files;
}

int OpenDescriptors() {
  int n = 0;
  for ([[maybe_unused]] const auto& entry : fs::directory_iterator("/proc/self/fd")) ++n;
  return n - 1;  // the iterator's own
}

enum class Program { Zip, Unzip };

struct Job {
  const char* name;
  Program program;
  std::vector<std::string> arguments;
  std::string input;                    // standard input
  std::vector<std::string> firstStep;  // a job whose end is a sound end of this one too
};

struct Injection {
  HostCall call;
  int err;  // 0: a signal instead of a failure
  int n;
  bool sticky = false;           // every call from the n-th on fails
  const char* message = nullptr;  // what the last line of a failed run must hold, if only one status will do
};

struct InjectionReport {
  bool pending = false;  // the injection was never reached
  int leaked = 0;        // descriptors open after the job that were not before
};

struct Outcome {
  bool exited = false;
  int signal = 0;
  std::string out;
  InjectionReport report;
  FileTree tree;
};

std::string ReadAll(int fd) {
  std::string text;
  char buf[4096];
  for (ssize_t n; (n = read(fd, buf, sizeof buf)) > 0;) text.append(buf, static_cast<size_t>(n));
  return text;
}

int RunProgram(const Job& job) {
  std::vector<std::string> words = {job.program == Program::Zip ? "qvzip" : "qvunzip"};
  words.insert(words.end(), job.arguments.begin(), job.arguments.end());
  std::vector<char*> argv;
  for (std::string& w : words) argv.push_back(w.data());
  argv.push_back(nullptr);
  const int argc = static_cast<int>(words.size());
  return job.program == Program::Zip ? qvzip::QvZipMain(argc, argv.data())
                                     : qvunzip::QvUnzipMain(argc, argv.data());
}

// What the child reports from its very end, after the engine's exit routines.
struct ChildEnd {
  int reportFd = -1;
  HostCall call = HostCall::Read;
  bool failure = false;
  int descriptors = 0;  // open before the job
};
ChildEnd childEnd;

void ReportAtExit() {
  InjectionReport r;
  r.pending = childEnd.failure && HostFailPending(childEnd.call);
  r.leaked = OpenDescriptors() - childEnd.descriptors;
  if (write(childEnd.reportFd, &r, sizeof r) != sizeof r) _exit(91);
}

// The job in a child process in dir, its console on pipes. The child ends
// through exit, so the engine's exit routines run as at any normal end.
Outcome RunChild(const fs::path& dir, const Job& job, const Injection& injection) {
  int out[2], in[2], report[2];
  if (pipe(out) != 0 || pipe(in) != 0 || pipe(report) != 0) std::abort();
  std::fflush(nullptr);  // nothing of the parent's may come out of the child
  const pid_t pid = fork();
  if (pid == 0) {
    if (chdir(dir.c_str()) != 0) _exit(90);
    dup2(out[1], 1);
    dup2(out[1], 2);
    dup2(in[0], 0);
    for (int fd : {out[0], out[1], in[0], in[1], report[0]}) close(fd);
    ConsoleOpen(1, 0);
    childEnd = {report[1], injection.call, injection.err != 0, OpenDescriptors()};
    std::atexit(ReportAtExit);
    if (injection.err != 0) {
      (injection.sticky ? HostFailCallsFrom : HostFailCall)(injection.call, injection.n, injection.err);
    } else {
      HostSignalAtCall(injection.call, injection.n, SIGTERM);
    }
    RunProgram(job);
    std::exit(0);
  }
  close(out[1]);
  close(in[0]);
  close(report[1]);
  // A child that ends before it reads its input leaves the write failing.
  signal(SIGPIPE, SIG_IGN);
  [[maybe_unused]] ssize_t written = write(in[1], job.input.data(), job.input.size());
  close(in[1]);
  Outcome o;
  o.out = ReadAll(out[0]);
  const std::string r = ReadAll(report[0]);
  close(out[0]);
  close(report[0]);
  int status = 0;
  waitpid(pid, &status, 0);
  o.exited = WIFEXITED(status) && WEXITSTATUS(status) == 0 && r.size() == sizeof(InjectionReport);
  o.signal = WIFSIGNALED(status) ? WTERMSIG(status) : 0;
  if (o.exited) std::memcpy(&o.report, r.data(), sizeof o.report);
  o.tree = ReadTree(dir);
  return o;
}

std::string LastLine(const std::string& out) {
  size_t end = out.find_last_not_of("\r\n");
  if (end == std::string::npos) return "";
  size_t start = out.find_last_of('\n', end);
  return out.substr(start == std::string::npos ? 0 : start + 1, end - (start == std::string::npos ? 0 : start + 1) + 1);
}

// The closing lines a failed run may end with: a status message, or the
// usage text when a failing search found no file for the specs.
bool IsFailureLine(const std::string& line) {
  for (const char* start : {"DOS Error : ", "Error in Archive: ", "Error in Zip: ", "Error Status: ",
                            "Unrecognized File Format: ", "Errors Encountered", "Error ", "No Files to Compress",
                            "Nothing To Do", "Nothing to do!", "Zip File Not Found: ", "                -et Store only",
                            "                -v View Zip Directory"}) {
    if (line.starts_with(start)) return true;
  }
  return false;
}

bool IsSuccessLine(const std::string& line) {
  return line == "Operation Successful!" || line == "Unzip Successful";
}

bool IsTemporary(const std::string& path) {
  const std::string name = fs::path(path).filename().string();
  return name == "QVZIPBAK.$$$" || name == "QVCMPRS.$$$" || name == "qvcmprs.$$$";
}

// The stored names of a ZIP archive's central directory, sorted; empty when
// it has none.
std::vector<std::string> EntryNames(const Bytes& zip) {
  auto word = [&](size_t at) { return at + 2 <= zip.size() ? zip[at] | zip[at + 1] << 8 : 0; };
  auto lng = [&](size_t at) { return static_cast<size_t>(word(at) | word(at + 2) << 16); };
  std::vector<std::string> names;
  if (zip.size() < 22) return names;
  size_t end = zip.size() - 22;
  while (end > 0 && lng(end) != 0x06054B50) --end;
  for (size_t at = lng(end + 16), i = 0; i < static_cast<size_t>(word(end + 10)) && at + 46 <= zip.size(); ++i) {
    const size_t nameLength = word(at + 28);
    names.emplace_back(zip.begin() + static_cast<std::ptrdiff_t>(at + 46),
                       zip.begin() + static_cast<std::ptrdiff_t>(std::min(zip.size(), at + 46 + nameLength)));
    at += 46 + nameLength + word(at + 30) + word(at + 32);
  }
  std::sort(names.begin(), names.end());
  return names;
}

struct Fixture {
  FileTree before;  // the directory the job starts in
  std::string archive;
};

struct Tally {
  int tried = 0;
  int survived = 0;
};

// The archive states a run may end in: as it was, or as a clean run (or the
// clean run of the job's first step) leaves it.
struct Ends {
  Bytes before, done, firstStep;
};

// Checks one injected run; true when nothing was lost.
bool Survived(const Fixture& fx, const Ends& ends, const Injection& injection, const Outcome& o,
              const std::string& what) {
  const std::string last = LastLine(o.out);
  bool ok = true;
  auto fail = [&](const std::string& why) {
    ADD_FAILURE() << what << ": " << why << "\n--- output:\n" << o.out;
    ok = false;
  };
  if (o.signal == 0 && !o.exited) fail("the run crashed or did not finish");
  if (o.exited && o.report.leaked != 0) fail(std::to_string(o.report.leaked) + " files left open");
  const Bytes& archive = o.tree.count(fx.archive) ? o.tree.at(fx.archive) : Bytes();
  const bool sound = archive == ends.before || archive == ends.done || archive == ends.firstStep;
  // A temporary file stays only when deleting it is what failed, or when a
  // failed replacement says where the new archive is.
  const bool deleteFailed = injection.err != 0 && (injection.call == HostCall::Delete || injection.call == HostCall::Stat);
  for (const auto& [path, bytes] : o.tree) {
    if (IsTemporary(path) && !deleteFailed && o.out.find("Archive is in ") == std::string::npos) fail("left " + path);
  }
  // A search that fails to examine a file leaves it out, as one that finds
  // nothing does; the old entries stay all the same.
  const bool searchFailed = injection.err != 0 && injection.call == HostCall::Stat;
  const std::vector<std::string> names = EntryNames(archive), oldNames = EntryNames(ends.before);
  const bool keepsOld = searchFailed && std::includes(names.begin(), names.end(), oldNames.begin(), oldNames.end());
  if (!sound && !keepsOld) fail("the archive is neither as it was nor as a clean run leaves it");
  if (o.signal == 0 && IsSuccessLine(last)) {
    // A comment that could not be read leaves the old one, as an empty one does.
    const bool success = archive == ends.done || archive == ends.firstStep || keepsOld;
    if (!success) fail("a success that did not give the archive a clean run gives");
  } else if (o.signal == 0 && !(injection.message ? last.find(injection.message) != std::string::npos : IsFailureLine(last))) {
    fail("ended with \"" + last + "\"");
  }
  return ok;
}

// Every n of every call kind, until the n-th call no longer happens.
Tally InjectEverywhere(const Fixture& fx, const Job& job, bool signals) {
  // A single failed allocation is taken back by the engine's second try, so
  // memory runs out for good from the n-th allocation on.
  static const Injection kFaults[] = {
      {HostCall::Open, EACCES, 0},   {HostCall::Create, EACCES, 0},  {HostCall::Close, EIO, 0},
      {HostCall::Read, EIO, 0},      {HostCall::Write, ENOSPC, 0},   {HostCall::Seek, EIO, 0},
      {HostCall::Truncate, EIO, 0},  {HostCall::Delete, EACCES, 0},  {HostCall::Rename, EACCES, 0},
      {HostCall::MakeDir, EACCES, 0}, {HostCall::Stat, EIO, 0},      {HostCall::SetTime, EPERM, 0},
      {HostCall::SetMode, EPERM, 0}, {HostCall::Commit, EIO, 0},   {HostCall::ReadDir, EIO, 0},
      {HostCall::Allocate, ENOMEM, 0, false},
      {HostCall::Allocate, ENOMEM, 0, true, " 108 "}};  // "DOS Error :  108 ", "Error 108 opening file"
  static const HostCall kSignalled[] = {HostCall::Read, HostCall::Write, HostCall::Seek, HostCall::Rename,
                                        HostCall::Delete, HostCall::Close};
  Tally tally;
  auto cleanRun = [&](const Job& j) {
    TempDir dir;
    WriteTree(dir.path(), fx.before);
    const Outcome clean = RunChild(dir.path(), j, {HostCall::Read, EIO, 0});
    EXPECT_TRUE(IsSuccessLine(LastLine(clean.out))) << j.name << " fails without a fault:\n" << clean.out;
    return clean.tree.at(fx.archive);
  };
  Ends ends{fx.before.at(fx.archive), cleanRun(job), {}};
  if (!job.firstStep.empty()) ends.firstStep = cleanRun({job.name, job.program, job.firstStep, "", {}});
  auto each = [&](Injection injection) {
    for (injection.n = 1; injection.n < 5000; ++injection.n) {
      TempDir dir;
      WriteTree(dir.path(), fx.before);
      const Outcome o = RunChild(dir.path(), job, injection);
      if (o.report.pending || (injection.err == 0 && o.exited)) return;  // no n-th call
      ++tally.tried;
      const std::string what = std::string(job.name) + ", call kind " +
                               std::to_string(static_cast<int>(injection.call)) +
                               (injection.err ? ", failure " : ", signal ") + (injection.sticky ? "from" : "at") +
                               " call " + std::to_string(injection.n);
      if (Survived(fx, ends, injection, o, what)) ++tally.survived;
    }
  };
  if (signals) {
    for (HostCall call : kSignalled) each({call, 0, 0});
  } else {
    for (const Injection& injection : kFaults) each(injection);
  }
  return tally;
}

Bytes MakeArchive(const FileTree& sources, const std::vector<std::vector<std::string>>& runs,
                  const std::string& comment) {
  TempDir dir;
  WriteTree(dir.path(), sources);
  for (const auto& run : runs) {
    std::vector<std::string> argv = {qvtest::ProgramPath("qvzip")};
    argv.insert(argv.end(), run.begin(), run.end());
    EXPECT_EQ(qvtest::RunProcess(argv, dir.path(), comment).exitCode, 0);
  }
  return qvtest::ReadFileBytes(dir / "ARC.ZIP");
}

// An archive of a few entries in every method, with a comment.
Fixture ZipFixture() {
  const FileTree sources = {{"A.TXT", qvtest::SampleText(2000, 1)},  {"B.DAT", qvtest::SampleBinary(300, 2)},
                         {"C.TXT", qvtest::SampleText(900, 3)},   {"D.TXT", qvtest::SampleText(700, 4)},
                         {"E.TXT", qvtest::SampleText(1200, 5)},  {"F.TXT", {'a', 'b', 'c'}}};
  Fixture fx;
  fx.archive = "ARC.ZIP";
  fx.before = {{"NEW.TXT", qvtest::SampleText(1500, 6)}, {"B.DAT", qvtest::SampleBinary(400, 7)},
               {"T.TXT", {'x', 'y'}}};
  fx.before[fx.archive] = MakeArchive(sources,
                                      {{"ARC.ZIP", "A.TXT", "B.DAT", "F.TXT"},
                                       {"-ec", "ARC.ZIP", "C.TXT"},
                                       {"-eh", "ARC.ZIP", "D.TXT"},
                                       {"-em", "ARC.ZIP", "E.TXT"},
                                       {"-z", "ARC.ZIP"}},
                                      "the comment");
  return fx;
}

const std::vector<Job> kZipJobs = {
    {"qvzip add", Program::Zip, {"ARC.ZIP", "NEW.TXT", "B.DAT", "T.TXT"}, "", {}},
    {"qvzip add -eh", Program::Zip, {"-eh", "ARC.ZIP", "NEW.TXT"}, "", {}},
    {"qvzip delete", Program::Zip, {"-d", "ARC.ZIP", "C.TXT", "F.TXT"}, "", {}},
    {"qvzip comment", Program::Zip, {"-z", "ARC.ZIP"}, "a new comment", {"ARC.ZIP"}},
};

const std::vector<Job> kUnzipJobs = {
    {"qvunzip extract", Program::Unzip, {"-o", "ARC.ZIP", "OUT"}, "", {}},
    {"qvunzip list", Program::Unzip, {"-v", "ARC.ZIP"}, "", {}},
};

void PrintTally(const char* what, const Tally& t) {
  std::printf("[ faults   ] %s: %d injected, %d survived with nothing lost\n", what, t.tried, t.survived);
}

TEST(Faults, EveryCallOfEveryJobFails) {
  Fixture fx = ZipFixture();
  Tally all;
  for (const Job& job : kZipJobs) {
    const Tally t = InjectEverywhere(fx, job, false);
    PrintTally(job.name, t);
    all.tried += t.tried;
    all.survived += t.survived;
  }
  fx.before["OUT/KEEP.ME"] = {'k'};
  for (const Job& job : kUnzipJobs) {
    const Tally t = InjectEverywhere(fx, job, false);
    PrintTally(job.name, t);
    all.tried += t.tried;
    all.survived += t.survived;
  }
  PrintTally("all", all);
  EXPECT_GT(all.tried, 0);
}

TEST(Faults, SignalsDuringARebuild) {
  const Fixture fx = ZipFixture();
  Tally all;
  for (const Job& job : kZipJobs) {
    const Tally t = InjectEverywhere(fx, job, true);
    PrintTally(job.name, t);
    all.tried += t.tried;
    all.survived += t.survived;
  }
  PrintTally("all", all);
  EXPECT_GT(all.tried, 0);
}

}  // namespace
