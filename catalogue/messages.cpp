#include "catalogue/messages.h"

#include "host/console.h"

void PrintBanner(std::string_view nameAndVersion, std::string_view title,
                 std::span<const std::string_view> notices) {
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

std::string NumberText(int32_t number) {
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
