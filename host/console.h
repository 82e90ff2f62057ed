// The console: the screen row the programs print on and the keyboard.
//
// Texts are code page 437 bytes. Every byte is shown as its code page 437
// character, control bytes included, so text from an archive can never send
// control sequences; line ends and cursor moves are operations of their own.
// On a terminal the text is written through (as Unicode when the locale is
// UTF-8, else in ASCII stand-ins). Redirected output keeps the current row
// in a buffer, applies the cursor moves to it and writes the row's final
// content at the line end, so a log holds final lines and no spinner frames.
// Write errors are ignored and a closed pipe never ends the process.
// Rows and columns count from 1.
#pragma once
#include <string>
#include <string_view>

namespace qv {

// Attaches the console to other descriptors (tests); standard output and
// standard input are used otherwise. Ends a redirected row left pending.
void ConsoleOpen(int outFd, int inFd);

void ConsolePrint(std::string_view text);          // no line end
void ConsolePrintLine(std::string_view text = {});  // then ends the line

int ConsoleRow();
int ConsoleColumn();
void ConsoleSetColumn(int column);  // on the current row

void ConsoleShowCursor(bool show);

// One key: empty when none is waiting, one character for a plain key, a zero
// and a code for an extended key (a terminal's escape sequence). Enter gives
// CR. Without a terminal the keys are the bytes of standard input, LF as CR,
// and the end of input answers CR.
std::string ConsoleReadKey();  // without waiting
std::string ConsoleWaitKey();  // blocks until a key comes

// Shows the prompt and reads one line, without its line end.
std::string ConsoleReadLine(std::string_view prompt);

// Writes what a redirected row holds, shows the cursor and gives the terminal
// its modes back; run at exit. ConsoleRestore does the last two alone and
// only makes calls that are safe in a signal handler.
void ConsoleClose();
void ConsoleRestore();

}  // namespace qv
