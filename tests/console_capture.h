// Attaches the console to pipes (redirected) or to a pseudo-terminal for the
// length of a test, and hands back what was written.
#pragma once
#include <fcntl.h>
#include <pty.h>
#include <sys/ioctl.h>
#include <unistd.h>

#include <cstdlib>
#include <string>

#include "host/console.h"

using namespace qv;

namespace qvtest {

// Sets LC_ALL for the test's lifetime; the console reads it when opened.
class ScopedLocale {
 public:
  explicit ScopedLocale(const char* value) {
    const char* old = std::getenv("LC_ALL");
    had_ = old != nullptr;
    if (had_) old_ = old;
    setenv("LC_ALL", value, 1);
  }
  ~ScopedLocale() {
    if (had_) {
      setenv("LC_ALL", old_.c_str(), 1);
    } else {
      unsetenv("LC_ALL");
    }
  }

 private:
  bool had_ = false;
  std::string old_;
};

inline std::string DrainFd(int fd) {
  std::string text;
  char buf[4096];
  for (;;) {
    ssize_t n = read(fd, buf, sizeof buf);
    if (n <= 0) break;
    text.append(buf, static_cast<size_t>(n));
  }
  return text;
}

// Output to a pipe, input from a pipe holding `input` and then its end.
class RedirectedConsole {
 public:
  explicit RedirectedConsole(const std::string& input = "") {
    if (pipe(out_) != 0 || pipe(in_) != 0) std::abort();
    fcntl(out_[0], F_SETFL, O_NONBLOCK);
    if (write(in_[1], input.data(), input.size()) != static_cast<ssize_t>(input.size())) std::abort();
    close(in_[1]);
    ConsoleOpen(out_[1], in_[0]);
  }
  ~RedirectedConsole() {
    ConsoleClose();
    for (int fd : {out_[0], out_[1], in_[0]}) close(fd);
  }
  RedirectedConsole(const RedirectedConsole&) = delete;
  RedirectedConsole& operator=(const RedirectedConsole&) = delete;

  // Everything written so far; a pending row only once the console is closed.
  std::string Output() { return DrainFd(out_[0]); }
  std::string Close() {
    ConsoleClose();
    return Output();
  }
  int readEnd() const { return out_[0]; }

 private:
  int out_[2];
  int in_[2];
};

// The console on the slave side of a pseudo-terminal of the given width.
class TerminalConsole {
 public:
  explicit TerminalConsole(int width = 80) {
    winsize size{};
    size.ws_col = static_cast<unsigned short>(width);
    size.ws_row = 25;
    if (openpty(&master_, &slave_, nullptr, nullptr, &size) != 0) std::abort();
    fcntl(master_, F_SETFL, O_NONBLOCK);
    ConsoleOpen(slave_, slave_);
  }
  ~TerminalConsole() {
    ConsoleClose();
    close(slave_);
    close(master_);
  }
  TerminalConsole(const TerminalConsole&) = delete;
  TerminalConsole& operator=(const TerminalConsole&) = delete;

  void Type(const std::string& keys) {
    if (write(master_, keys.data(), keys.size()) != static_cast<ssize_t>(keys.size())) std::abort();
  }
  std::string Output() {
    usleep(20000);  // let the terminal pass the bytes on
    return DrainFd(master_);
  }
  int slave() const { return slave_; }

 private:
  int master_ = -1;
  int slave_ = -1;
};

}  // namespace qvtest
