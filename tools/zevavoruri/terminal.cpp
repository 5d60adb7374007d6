/*
 * Asks the terminal for its size, writes to it and undoes changes made to it. setCursorHidden and
 * EchoOff note in the globals what they changed, and restoreTerminal reads those from the
 * signal-handling thread. It takes each flag with an exchange, so a change is undone once even if
 * it is called again.
 */
#include "terminal.hpp"

#include <sys/ioctl.h>
#include <unistd.h>

#include <cerrno>

namespace zvcli {
namespace {

// Read by the thread that handles signals; written from the main flow.
std::atomic<int> g_cursorHidden{0};
std::atomic<int> g_cursorFd{2};
std::atomic<int> g_echoSaved{0};
std::atomic<int> g_echoFd{-1};
termios g_echoState;  // published by the release store of g_echoSaved

winsize windowSize(int fd)
{
    winsize size{};
    if (::ioctl(fd, TIOCGWINSZ, &size) != 0) size = winsize{};
    return size;
}

}  // namespace

bool isTerminal(int fd)
{
    return ::isatty(fd) == 1;
}

int terminalColumns(int fd)
{
    int columns = windowSize(fd).ws_col;
    return columns > 0 ? columns : 80;
}

int terminalRows(int fd)
{
    int rows = windowSize(fd).ws_row;
    return rows > 0 ? rows : 24;
}

std::string printable(const std::string& text)
{
    std::string out = text;
    for (char& c : out) {
        // Where char is signed, bytes from 0x80 up would be negative and count as below 0x20; the
        // cast lets UTF-8 text through.
        unsigned char u = static_cast<unsigned char>(c);
        if (u < 0x20 || u == 0x7F) c = '?';
    }
    return out;
}

void writeAll(int fd, const std::string& text)
{
    std::size_t done = 0;
    while (done < text.size()) {
        ssize_t n = ::write(fd, text.data() + done, text.size() - done);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return;
        // A write may take only part of the text; the loop goes on from there.
        done += static_cast<std::size_t>(n);
    }
}

void restoreTerminal()
{
    if (g_cursorHidden.exchange(0) != 0) writeAll(g_cursorFd, "\r\n\x1b[?25h");
    // The acquire pairs with the release in EchoOff, so g_echoState and g_echoFd are complete once
    // the flag is seen.
    if (g_echoSaved.exchange(0, std::memory_order_acquire) != 0) {
        ::tcsetattr(g_echoFd, TCSANOW, &g_echoState);
        writeAll(g_echoFd, "\n");  // off the prompt's line
    }
}

void setCursorHidden(int fd, bool hidden)
{
    g_cursorFd = fd;
    writeAll(fd, hidden ? "\x1b[?25l" : "\x1b[?25h");
    g_cursorHidden = hidden ? 1 : 0;
}

EchoOff::EchoOff(int fd) : fd_(fd)
{
    if (::tcgetattr(fd_, &saved_) != 0) return;
    termios quiet = saved_;
    quiet.c_lflag &= ~static_cast<tcflag_t>(ECHO);
    g_echoState = saved_;
    g_echoFd = fd_;
    // Published before the echo goes off: a signal in between merely restores unchanged settings.
    g_echoSaved.store(1, std::memory_order_release);
    active_ = ::tcsetattr(fd_, TCSAFLUSH, &quiet) == 0;
}

EchoOff::~EchoOff()
{
    // The flag is cleared after the restore, so an interrupt before it still finds the saved
    // state.
    if (active_) ::tcsetattr(fd_, TCSAFLUSH, &saved_);
    g_echoSaved = 0;
}

}  // namespace zvcli
