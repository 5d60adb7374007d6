// Terminal handling: detection and size, echo-less input, and putting the
// terminal back (cursor, echo) when the process is interrupted.
#pragma once

#include <atomic>
#include <string>
#include <termios.h>

namespace zvcli {

bool isTerminal(int fd);
int terminalColumns(int fd);  // 80 when unknown
int terminalRows(int fd);     // 24 when unknown

// Control characters (which could move the cursor or change the terminal)
// replaced by '?', so text from the service prints as plain text.
std::string printable(const std::string& text);

// Writes all of text to fd; errors are ignored (nowhere left to report them).
void writeAll(int fd, const std::string& text);

// Shows the cursor again and switches the echo back on if this process
// changed them and has not put them back yet; for the way out on a signal.
void restoreTerminal();
// Hides or shows the cursor on fd and remembers it for restoreTerminal().
void setCursorHidden(int fd, bool hidden);

// Switches echo off on a terminal for its lifetime.
class EchoOff {
public:
    explicit EchoOff(int fd);
    ~EchoOff();
    EchoOff(const EchoOff&) = delete;
    EchoOff& operator=(const EchoOff&) = delete;

private:
    int fd_;
    bool active_ = false;
    termios saved_{};
};

}  // namespace zvcli
