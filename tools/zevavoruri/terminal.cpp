#include "terminal.hpp"

#include <signal.h>
#include <sys/ioctl.h>
#include <unistd.h>

#include <cerrno>

namespace zvcli {
namespace {

// Read by the signal handlers; written only from the main flow.
volatile sig_atomic_t g_cursorHidden = 0;
volatile sig_atomic_t g_cursorFd = 2;
volatile sig_atomic_t g_echoSaved = 0;
volatile sig_atomic_t g_echoFd = -1;
termios g_echoState;

void onInterrupt(int signo)
{
    if (g_cursorHidden) {
        static const char show[] = "\r\n\x1b[?25h";
        ssize_t ignored = ::write(g_cursorFd, show, sizeof show - 1);
        (void)ignored;
    }
    if (g_echoSaved) ::tcsetattr(g_echoFd, TCSANOW, &g_echoState);
    ::signal(signo, SIG_DFL);
    ::raise(signo);
}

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
        done += static_cast<std::size_t>(n);
    }
}

void installInterruptCleanup()
{
    struct sigaction action{};
    action.sa_handler = onInterrupt;
    sigemptyset(&action.sa_mask);
    for (int signo : {SIGINT, SIGTERM, SIGHUP}) ::sigaction(signo, &action, nullptr);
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
    g_echoSaved = 1;
    active_ = ::tcsetattr(fd_, TCSAFLUSH, &quiet) == 0;
}

EchoOff::~EchoOff()
{
    if (active_) ::tcsetattr(fd_, TCSAFLUSH, &saved_);
    g_echoSaved = 0;
}

}  // namespace zvcli
