/*
 * Builds the console texts around a run: banner, usage, answers to words such as --help, and
 * failure reports. ReportFailure turns a status into one line, trying the special statuses before
 * the caller's own table and ending with the bare number. ExitCodeOf maps a status to the exit
 * code of the process.
 */
#include "catalogue/messages.h"

#include "catalogue/zip_directory.h"
#include "host/console.h"

namespace qv {

namespace {

void ReportNotZip(FileHandle handle, std::string_view archiveName, std::span<const KindText> kinds) {
  StatusCode status = 0;
  // The status is not looked at: a kind without a text in kinds ends in the general line below.
  const ArchiveKind kind = DetectArchiveKind(handle, status);
  for (const KindText& k : kinds) {
    if (k.kind == kind) {
      ConsolePrintLine(k.text);
      return;
    }
  }
  ConsolePrintLine("Unrecognized File Format: " + std::string(archiveName));
}

}  // namespace

void PrintBanner(std::string_view nameAndVersion, std::string_view title, std::span<const std::string_view> notices) {
  ConsolePrintLine();
  ConsolePrintLine(nameAndVersion);
  ConsolePrintLine(title);
  for (std::string_view line : notices) ConsolePrintLine(line);
  ConsolePrintLine();
}

void PrintUsage(std::span<const std::string_view> lines) {
  ConsolePrintLine();
  for (std::string_view line : lines) ConsolePrintLine(line);
}

bool AnsweredStandAlone(int argc, char** argv, std::string_view nameAndVersion, std::string_view title,
                        std::span<const std::string_view> usage) {
  // argc counts the program name too, so the words are answered only when they stand alone.
  if (argc != 2) return false;
  const std::string_view word = argv[1];
  if (word == "--help") {
    PrintUsage(usage);
    return true;
  }
  if (word != "--version") return false;
  ConsolePrintLine(nameAndVersion);
  ConsolePrintLine(title);
  return true;
}

std::string NumberText(int32_t number) {
  // The minus sign takes the place of the leading blank: 5 gives " 5 " and -3 gives "-3 ".
  std::string text = number < 0 ? "" : " ";
  text += std::to_string(number);
  text += ' ';
  return text;
}

ExitCode ExitCodeOf(StatusCode status) {
  switch (status) {
    case kStatusOk: return kExitSuccess;
    case kStatusNothingToDo: return kExitNothingSelected;
    case kStatusSomeErrors: return kExitSomeErrors;
  }
  return kExitFailure;
}

void ReportFailure(StatusCode status, FileHandle handle, std::string_view archiveName, const StatusMessages& messages) {
  if (status == kStatusNotZip) {
    ReportNotZip(handle, archiveName, messages.kinds);
    return;
  }
  if (status == kStatusShort) {
    ConsolePrintLine(std::string(messages.damaged) + std::string(archiveName));
    return;
  }
  // Asked before the caller's table, so a table entry for a status that has such a text is not
  // reached.
  if (const std::string_view beyond = BeyondReachText(status); !beyond.empty()) {
    ConsolePrintLine(std::string(beyond) + std::string(archiveName));
    return;
  }
  for (const StatusText& t : messages.texts) {
    if (t.status == status) {
      ConsolePrintLine(t.text);
      return;
    }
  }
  ConsolePrintLine((status > 0 ? "DOS Error : " : "Error Status: ") + NumberText(status));
}

}  // namespace qv
