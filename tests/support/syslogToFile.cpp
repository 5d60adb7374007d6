// Preloaded into the tests' sshd: what it sends to the system log (the
// requests its built-in SFTP server handles) is appended to the file named by
// ZVTEST_SYSLOG_FILE instead, one line each. The name is taken when the
// library is loaded, since sshd gives its sessions an environment of their
// own; a session opens the file as the test account, which owns it.
#include <cstdarg>
#include <cstdio>
#include <cstdlib>

namespace {

char logFile[4096];

__attribute__((constructor)) void takeLogFileName()
{
    const char* name = std::getenv("ZVTEST_SYSLOG_FILE");
    if (name != nullptr) std::snprintf(logFile, sizeof logFile, "%s", name);
}

void append(const char* format, va_list args)
{
    if (logFile[0] == '\0') return;
    std::FILE* out = std::fopen(logFile, "a");
    if (out == nullptr) return;
    std::vfprintf(out, format, args);
    std::fputc('\n', out);
    std::fclose(out);
}

}  // namespace

// The C library's entry points, and the checked ones that fortified callers
// use.
extern "C" {

void openlog(const char*, int, int) {}

void closelog() {}

void vsyslog(int, const char* format, va_list args)
{
    append(format, args);
}

void syslog(int, const char* format, ...)
{
    va_list args;
    va_start(args, format);
    append(format, args);
    va_end(args);
}

void __vsyslog_chk(int, int, const char* format, va_list args)
{
    append(format, args);
}

void __syslog_chk(int, int, const char* format, ...)
{
    va_list args;
    va_start(args, format);
    append(format, args);
    va_end(args);
}

}  // extern "C"
