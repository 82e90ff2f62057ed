#include "host/console.h"

#include <poll.h>
#include <signal.h>
#include <sys/ioctl.h>
#include <termios.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cstdint>
#include <cstdlib>

#include "host/codepage437.h"
#include "host/dos_internal.h"

namespace qv {

namespace {

constexpr int kDefaultWidth = 80;
constexpr int kEscapeWaitMs = 50;  // the rest of a terminal's escape sequence comes at once

struct ConsoleState {
  bool opened = false;
  int out = 1;
  int in = 0;
  bool outTerminal = false;
  bool inTerminal = false;
  bool utf8 = false;
  bool terminalAddsCr = false;  // the terminal turns LF into CR LF itself
  int width = kDefaultWidth;
  int row = 1;
  int column = 1;
  std::string pending;  // redirected output: the current row, not yet written
  int pushback = -1;    // a byte read ahead from the terminal
  bool cursorHidden = false;
  bool rawMode = false;
  termios saved{};
};

ConsoleState console;

bool LocaleIsUtf8() {
  const char* value = nullptr;
  for (const char* name : {"LC_ALL", "LC_CTYPE", "LANG"}) {
    value = std::getenv(name);
    if (value && *value) break;
  }
  if (!value) return false;
  std::string folded;
  for (const char* p = value; *p; ++p) {
    if (*p != '-') folded += static_cast<char>(std::tolower(static_cast<unsigned char>(*p)));
  }
  return folded.find("utf8") != std::string::npos;
}

void EnsureOpen() {
  if (!console.opened) ConsoleOpen(1, 0);
}

void WriteRaw(std::string_view data) {
  NoteAction();
  size_t done = 0;
  while (done < data.size()) {
    ssize_t n = write(console.out, data.data() + done, data.size() - done);
    if (n > 0) {
      done += static_cast<size_t>(n);
    } else if (n < 0 && errno == EINTR) {
      continue;
    } else {
      return;  // the console has gone; the job goes on without it
    }
  }
}

// Where the terminal can't show code page 437; the spinner keeps its shape.
char AsciiStandIn(uint8_t byte) {
  switch (byte) {
    case 0xF9: return 'o';
    case 0xFA: return '.';
    case 0xFE: return 'O';
    case 0xDB: return '#';
  }
  return byte >= 0x20 && byte < 0x7F ? static_cast<char>(byte) : '?';
}

std::string Displayed(std::string_view text) {
  auto plain = [](char c) { return static_cast<uint8_t>(c) >= 0x20 && static_cast<uint8_t>(c) < 0x7F; };
  if (std::all_of(text.begin(), text.end(), plain)) return std::string(text);
  std::string out;
  out.reserve(text.size());
  for (char ch : text) {
    auto byte = static_cast<uint8_t>(ch);
    if (byte >= 0x20 && byte < 0x7F) {
      out += ch;
    } else if (console.utf8) {
      AppendUtf8(out, Cp437Glyph(byte));
    } else {
      out += AsciiStandIn(byte);
    }
  }
  return out;
}

void EndLine() {
  if (console.outTerminal) {
    WriteRaw(console.terminalAddsCr ? "\n" : "\r\n");
  } else {
    std::string line = Displayed(console.pending);
    line += '\n';
    WriteRaw(line);
    console.pending.clear();
  }
  ++console.row;
  console.column = 1;
}

// Keys are read with the terminal's echo and line editing off, for the
// length of one read, so an interrupted run leaves the terminal as it was.
class RawMode {
 public:
  RawMode() {
    if (!console.inTerminal || tcgetattr(console.in, &console.saved) != 0) return;
    termios raw = console.saved;
    raw.c_lflag &= ~static_cast<tcflag_t>(ICANON | ECHO);
    raw.c_iflag &= ~static_cast<tcflag_t>(ICRNL | INLCR | IGNCR | IXON);
    raw.c_cc[VMIN] = 1;
    raw.c_cc[VTIME] = 0;
    console.rawMode = tcsetattr(console.in, TCSANOW, &raw) == 0;
  }
  ~RawMode() {
    if (console.rawMode) tcsetattr(console.in, TCSANOW, &console.saved);
    console.rawMode = false;
  }
  RawMode(const RawMode&) = delete;
  RawMode& operator=(const RawMode&) = delete;
};

// True when a byte (or the end of input) can be read; -1 waits for ever.
bool InputReady(int timeoutMs) {
  if (console.pushback >= 0) return true;
  pollfd fd{console.in, POLLIN, 0};
  for (;;) {
    int n = poll(&fd, 1, timeoutMs);
    if (n >= 0) return n > 0;
    if (errno != EINTR) return true;  // let the read report the failure as the end
  }
}

// One byte of input, or -1 at the end of input.
int ReadByte() {
  if (console.pushback >= 0) {
    int byte = console.pushback;
    console.pushback = -1;
    return byte;
  }
  NoteAction();
  unsigned char byte;
  for (;;) {
    ssize_t n = read(console.in, &byte, 1);
    if (n == 1) return byte;
    if (n < 0 && errno == EINTR) continue;
    return -1;
  }
}

// After an Esc from the terminal: an escape sequence (ESC [ ... final, or
// ESC O final) is one extended key; an Esc alone is Esc.
std::string EscapeKey() {
  if (!InputReady(kEscapeWaitMs)) return "\x1b";
  int next = ReadByte();
  if (next != '[' && next != 'O') {
    console.pushback = next;
    return "\x1b";
  }
  int final = 0;
  while (InputReady(kEscapeWaitMs)) {
    int byte = ReadByte();
    if (byte < 0) break;
    if (byte >= 0x40 && byte <= 0x7E) {
      final = byte;
      break;
    }
  }
  return std::string{'\0', static_cast<char>(final)};
}

std::string ReadKey(int timeoutMs) {
  EnsureOpen();
  RawMode raw;
  if (!InputReady(timeoutMs)) return {};
  int byte = ReadByte();
  // The end of input answers like Enter, so a run never waits on nothing.
  if (byte < 0 || byte == '\n') return "\r";
  if (byte == 0x1B && console.inTerminal) return EscapeKey();
  return std::string(1, static_cast<char>(byte));
}

}  // namespace

void ConsoleOpen(int outFd, int inFd) {
  static bool registered = false;
  if (!registered) {
    registered = true;
    signal(SIGPIPE, SIG_IGN);
    std::atexit(ConsoleClose);
  }
  if (console.opened) ConsoleClose();
  console = ConsoleState{};
  console.opened = true;
  console.out = outFd;
  console.in = inFd;
  console.outTerminal = isatty(outFd) == 1;
  console.inTerminal = isatty(inFd) == 1;
  console.utf8 = LocaleIsUtf8();
  termios modes{};
  console.terminalAddsCr = console.outTerminal && tcgetattr(outFd, &modes) == 0 &&
                           (modes.c_oflag & OPOST) && (modes.c_oflag & ONLCR);
  winsize size{};
  if (console.outTerminal && ioctl(outFd, TIOCGWINSZ, &size) == 0 && size.ws_col > 0) {
    console.width = size.ws_col;
  }
}

void ConsolePrint(std::string_view text) {
  EnsureOpen();
  if (console.outTerminal) {
    WriteRaw(Displayed(text));
    console.column += static_cast<int>(text.size());
    while (console.column > console.width) {
      console.column -= console.width;
      ++console.row;
    }
    return;
  }
  auto at = static_cast<size_t>(console.column - 1);
  if (console.pending.size() < at) console.pending.resize(at, ' ');
  console.pending.replace(at, std::min(text.size(), console.pending.size() - at), text);
  console.column += static_cast<int>(text.size());
}

void ConsolePrintLine(std::string_view text) {
  ConsolePrint(text);
  EndLine();
}

int ConsoleRow() {
  EnsureOpen();
  return console.row;
}

int ConsoleColumn() {
  EnsureOpen();
  return console.column;
}

void ConsoleSetColumn(int column) {
  EnsureOpen();
  column = std::max(column, 1);
  if (console.outTerminal) {
    column = std::min(column, console.width);
    WriteRaw("\x1b[" + std::to_string(column) + "G");
  }
  console.column = column;
}

void ConsoleShowCursor(bool show) {
  EnsureOpen();
  if (!console.outTerminal) return;
  WriteRaw(show ? "\x1b[?25h" : "\x1b[?25l");
  console.cursorHidden = !show;
}

std::string ConsoleReadKey() { return ReadKey(0); }

std::string ConsoleWaitKey() { return ReadKey(-1); }

std::string ConsoleReadLine(std::string_view prompt) {
  ConsolePrint(prompt);
  std::string line;
  bool ended = false;
  for (int byte = ReadByte(); byte >= 0; byte = ReadByte()) {
    if (byte == '\n') {
      ended = true;
      break;
    }
    line += static_cast<char>(byte);
  }
  if (!line.empty() && line.back() == '\r') line.pop_back();
  if (console.inTerminal && console.utf8) line = Cp437FromUtf8(line, '?');
  if (console.inTerminal && console.outTerminal && ended) {
    // The terminal's echo of the line end has moved the cursor already.
    ++console.row;
    console.column = 1;
  } else {
    EndLine();
  }
  return line;
}

void ConsoleClose() {
  if (!console.opened) return;
  if (!console.pending.empty()) WriteRaw(Displayed(console.pending));
  console.pending.clear();
  ConsoleRestore();
  console.cursorHidden = false;
  console.opened = false;
}

void ConsoleRestore() {
  if (console.rawMode) tcsetattr(console.in, TCSANOW, &console.saved);
  if (console.cursorHidden) {
    static const char kShow[] = "\x1b[?25h";
    ssize_t ignored = write(console.out, kShow, sizeof kShow - 1);
    (void)ignored;
  }
}

}  // namespace qv
