/*
 * Obtains a password from a variable, a file or the terminal, and wipes password variables from
 * the environment. readSecret picks the source and labels the result with its origin; a later call
 * compares that label to reuse a value whose variable is already erased. File and terminal input
 * share one bounded line reader. The environment is changed in place without a lock, so none of
 * this may run beside threads that use it.
 */
#include "secretInput.hpp"

#include "terminal.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <iostream>
#include <optional>

extern char** environ;

namespace zvcli {
namespace {

class FileDescriptor {
public:
    explicit FileDescriptor(int fd) : fd_(fd) {}
    ~FileDescriptor()
    {
        if (fd_ >= 0) ::close(fd_);
    }
    FileDescriptor(const FileDescriptor&) = delete;
    FileDescriptor& operator=(const FileDescriptor&) = delete;
    int get() const { return fd_; }

private:
    int fd_;
};

void stripLineEnd(std::string& text)
{
    // Cuts at the first CR or LF, so "abc\r" from a file with CRLF line ends gives "abc".
    auto end = text.find_first_of("\r\n");
    if (end != std::string::npos) text.erase(end);
}

struct Line {
    std::string text;
    bool ended = false;  // a newline was read, not the end of input
};

// Reads until a newline or the end; at most 4 KiB, more is no password.
Line readLine(int fd)
{
    Line line;
    char c;
    while (line.text.size() < 4096) {
        // One byte per call, so that nothing behind the newline is taken from the descriptor.
        ssize_t n = ::read(fd, &c, 1);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) break;
        if (c == '\n') {
            line.ended = true;
            break;
        }
        line.text += c;
    }
    stripLineEnd(line.text);
    return line;
}

// Copies the variable's value and erases the variable; none when unset.
std::optional<std::string> takeVariable(const std::string& name)
{
    const char* value = std::getenv(name.c_str());
    if (value == nullptr) return std::nullopt;
    // The copy has to come first: getenv points into the environment block, whose bytes the next
    // line zeroes.
    std::string copy = value;
    eraseEnvironmentVariable(name);
    return copy;
}

}  // namespace

void eraseEnvironmentVariable(const std::string& name)
{
    // A name containing '=' could reach into another variable: "A=B" would match the entry "A=B=c"
    // and zero part of A's value.
    if (name.empty() || name.find('=') != std::string::npos) return;
    for (char** entry = environ; entry != nullptr && *entry != nullptr; ++entry) {
        // The '=' must follow the name directly: "PASS" matches "PASS=x" but not "PASSWORD=x".
        // Equal prefixes guarantee that the index is at most the entry's terminator.
        if (std::strncmp(*entry, name.c_str(), name.size()) != 0 || (*entry)[name.size()] != '=') continue;
        char* value = *entry + name.size() + 1;
        ::explicit_bzero(value, std::strlen(value));
    }
    ::unsetenv(name.c_str());
}

void erasePasswordVariables(const std::vector<std::string>& named)
{
    for (const char* name : {kProxyPasswordVariable, kPreviewPasswordVariable, kRemotePasswordVariable})
        eraseEnvironmentVariable(name);
    for (const std::string& name : named) eraseEnvironmentVariable(name);
}

std::string readSecretFile(const std::string& path)
{
    FileDescriptor fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
    if (fd.get() < 0) throw SecretError("cannot read " + path + ": " + std::strerror(errno));
    struct stat info{};
    // The mask 077 keeps the group and other bits: mode 0640 leaves 040 and warns, 0600 leaves 0.
    // Pipes and devices are not checked, and the warning does not stop the read.
    if (::fstat(fd.get(), &info) == 0 && S_ISREG(info.st_mode) && (info.st_mode & 077) != 0) {
        std::cerr << "zevavoruri: warning: " << path
                  << " is readable by other users; restrict it with chmod 600\n";
    }
    return readLine(fd.get()).text;
}

std::string promptSecret(const std::string& prompt)
{
    FileDescriptor tty(::open("/dev/tty", O_RDWR | O_NOCTTY | O_CLOEXEC));
    if (tty.get() < 0) throw SecretError("no terminal to ask for the password");
    Line line;
    {
        // Echo goes off before the prompt shows, so nothing typed is ever echoed.
        EchoOff quiet(tty.get());
        writeAll(tty.get(), prompt);
        line = readLine(tty.get());
    }
    // The Enter key was not echoed either, so the cursor still stands behind the prompt.
    writeAll(tty.get(), "\n");
    // Ctrl-D is a refusal to answer, not an empty password.
    if (!line.ended) throw PromptEnded("end of input at the password prompt");
    return line.text;
}

Secret readSecret(const SecretSource& source, const std::string& fallbackVariable,
                  const std::string& prompt, const Secret* earlier)
{
    // The variable is gone once read: a second password from it is the first one.
    auto take = [earlier](const std::string& name) -> std::optional<std::string> {
        // The text compared here must be spelled exactly as the origins returned below.
        if (earlier != nullptr && earlier->origin == "environment " + name) return earlier->value;
        return takeVariable(name);
    };
    if (!source.environmentVariable.empty()) {
        std::optional<std::string> value = take(source.environmentVariable);
        // A source named explicitly is final: when it fails, neither the fallback variable nor the
        // prompt is tried. A variable that is set but empty counts as an empty password.
        if (!value) throw SecretError("environment variable " + source.environmentVariable + " is not set");
        return {std::move(*value), "environment " + source.environmentVariable};
    }
    if (!source.file.empty()) return {readSecretFile(source.file), "file " + source.file};
    if (std::optional<std::string> value = take(fallbackVariable))
        return {std::move(*value), "environment " + fallbackVariable};
    try {
        return {promptSecret(prompt), "terminal"};
    } catch (const PromptEnded&) {
        // PromptEnded is itself a SecretError, so its handler must stand first; otherwise a
        // refusal to answer would be reported as a missing password source.
        throw;
    } catch (const SecretError&) {
        throw SecretError("no password: set " + fallbackVariable +
                          ", name a file or variable, or run on a terminal");
    }
}

}  // namespace zvcli
