// Catalogue helpers shared by both programs.
#pragma once
#include <array>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>

#include "engine/services.h"

// --- Argument tokenizer and percentage ---------------------------------------

// Splits a text into words at the delimiter characters (" /" when the
// caller's text is empty, which is then set so). Tabs count as blanks, runs
// of blanks as one; a delimiter other than a blank starts the next word.
// With a double quote among the delimiters, a word from quote to quote
// keeps its closing quote. The words REM and * become the one word '*.
// Words beyond the caller's list are ignored; the result is how many.
int Tokenize(std::string_view text, std::string& delimiters, std::span<std::string> tokens,
             int16_t& count);

// The percentage saved, truncated: 0 for an empty entry, negative when the
// entry grew (at most 100, at least -32768).
int16_t Ratio(int32_t uncompressed, int32_t compressed);

// The command tail DOS would give: the arguments in code page 437, joined
// by blanks. A character without a code page 437 form becomes "|", which DOS
// refuses in names, so that it can never turn into a wildcard.
std::string CommandTail(int argc, char** argv);

// A switch word: one that starts with "-"; or, since every absolute path on
// Linux starts with "/", a "/" followed by nothing but the program's own
// switches (longest first where one begins another) that names nothing that
// exists.
bool IsSwitchWord(std::string_view word, std::span<const std::string_view> switches);

// The characters of a switch word that belong to none of the switches, in
// their order; empty when every one does.
std::string UnknownSwitchLetters(std::string_view word, std::span<const std::string_view> switches);

// Tells on standard error which characters of a "-" word are no switch.
void WarnUnknownSwitches(std::string_view program, std::string_view word, std::span<const std::string_view> switches);

// A word starting with "--": --help and --version count only as the whole
// command line, so that no DOS command line changes its meaning, and any other
// such word is refused.
bool IsLongOption(std::string_view word);

// Tells on standard error that the shell's expansion gave more words or specs
// than the command line holds, and how to keep them.
void WarnDropped(std::string_view program, int dropped, std::string_view what, size_t limit);

// --- end of tokenizer and percentage -----------------------------------------

// --- Signature search, text reader, archive detection, open-archive table ---

// Searches the file for the signature (1 to 99 bytes) through a window of 100
// bytes, overlapping by the signature's length: forward from the start or
// backward from the end. The earliest occurrence in the first window that has
// one wins. -1 not found; -2 when a window cannot be filled. position is
// written only when found.
StatusCode FindSignature(FileHandle handle, std::string_view signature, int32_t& position, bool forward);

// length bytes from the current position; a short read gives -2 and leaves the
// rest blank. A length of 0 gives the empty text and leaves status alone.
std::string ReadText(FileHandle handle, uint16_t length, StatusCode& status);

// DOS time and date words of a Unix time, in local time as the DOS clock
// keeps it; clamped to the years a DOS date holds.
void UnixToDosStamp(uint32_t unixTime, uint16_t& time, uint16_t& date);

enum ArchiveKind : int16_t { kArchiveUnknown = 0, kArchiveZip = 1, kArchiveArj = 2, kArchiveLha = 3 };

// Which kind of archive the file holds, tested as ZIP, ARJ, LHA in that order.
// status holds that of the last call made; only the kind counts.
ArchiveKind DetectArchiveKind(FileHandle handle, StatusCode& status);

constexpr int kArchiveSlots = 5;
constexpr int32_t kSharedBufferSize = 65532;
constexpr int32_t kSharedBufferMinimum = 16384;

// The program's open archives and the shared I/O buffer that the entry
// drivers borrow; both live from the first OpenArchive to the last CloseArchive.
struct OpenArchiveTable {
  int16_t openCount = 0;
  std::array<std::string, kArchiveSlots> names;
  std::array<FileHandle, kArchiveSlots> handles{};  // 0 in a free slot
  int16_t bufferBlock = 0;                         // MemAlloc block, 0 when none
  int32_t bufferSize = 0;                          // bytes
};

OpenArchiveTable& ArchiveTable();

// Slot of the table that holds the handle, or -1.
int ArchiveSlot(FileHandle handle);

// Opens (creating) the archive for update and registers it; the first open
// starts the engine and reserves the buffer. 108 without memory for the
// buffer, 104 with five archives open, else the open's status.
StatusCode OpenArchive(std::string_view name, int16_t share, FileHandle& handle);

// Closes a registered archive; the last one releases the buffer and stops the engine.
void CloseArchive(FileHandle handle);

// --- end of signature search, text reader, detection, open-archive table ---
