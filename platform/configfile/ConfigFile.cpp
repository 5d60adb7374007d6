#include "ConfigFile.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>

namespace Korvex {
namespace config_file {
namespace {

const char* const kBlanks = " \t";

std::string trim(const std::string& text)
{
    const std::string::size_type first = text.find_first_not_of(kBlanks);
    if (first == std::string::npos) {
        return std::string();
    }
    return text.substr(first, text.find_last_not_of(kBlanks) - first + 1);
}

bool isKey(const std::string& key)
{
    if (key.empty()) {
        return false;
    }
    for (unsigned char c : key) {
        if (!(c >= 'A' && c <= 'Z') && !(c >= 'a' && c <= 'z') && !(c >= '0' && c <= '9') && c != '_') {
            return false;
        }
    }
    return true;
}

bool hasControlCharacter(const std::string& text)
{
    for (unsigned char c : text) {
        if ((c < 0x20 && c != '\t') || c == 0x7F) {
            return true;
        }
    }
    return false;
}

// The value as written: unquoted, or the text between matching quotes.
bool unquote(const std::string& written, std::string& value, std::string& reason)
{
    if (written.empty() || (written[0] != '"' && written[0] != '\'')) {
        value = written;
        return true;
    }
    const std::string::size_type close = written.find(written[0], 1);
    if (close == std::string::npos) {
        reason = std::string("the value's opening ") + written[0] + " has no closing one";
        return false;
    }
    if (close + 1 != written.size()) {
        reason = "text after the value's closing quote";
        return false;
    }
    value = written.substr(1, close - 1);
    return true;
}

std::string tooLargeReason()
{
    return "larger than " + std::to_string(kMaxBytes / 1024) + " KiB";
}

// Whole file into text, at most kMaxBytes; the status says why not.
Reading::Status readBounded(const std::string& path, std::string& text, std::string& reason)
{
    // O_NONBLOCK: opening a FIFO for reading must not wait for a writer.
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOCTTY | O_NONBLOCK);
    if (fd < 0) {
        reason = std::strerror(errno);
        return errno == ENOENT ? Reading::ABSENT : Reading::UNREADABLE;
    }
    struct FdCloser {
        int fd;
        ~FdCloser() { ::close(fd); }
    } closer{fd};
    struct stat st {};
    if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
        reason = "not a regular file";
        return Reading::UNREADABLE;
    }
    const std::string tooLarge = tooLargeReason();
    if (static_cast<unsigned long long>(st.st_size) > kMaxBytes) {
        reason = tooLarge;
        return Reading::TOO_LARGE;
    }
    char buffer[8192];
    while (true) {
        const ssize_t n = ::read(fd, buffer, sizeof buffer);
        if (n < 0 && errno == EINTR) {
            continue;
        }
        if (n < 0) {
            reason = std::strerror(errno);
            return Reading::UNREADABLE;
        }
        if (n == 0) {
            return Reading::READ;
        }
        // A file that grows while it is read is bounded all the same.
        if (text.size() + static_cast<std::size_t>(n) > kMaxBytes) {
            reason = tooLarge;
            return Reading::TOO_LARGE;
        }
        text.append(buffer, static_cast<std::size_t>(n));
    }
}

}  // namespace

Location location()
{
    Location where;
    const char* named = std::getenv("ZEVAVORURI_CONFIG");
    if (named == nullptr) {
        where.path = kDefaultPath;
        return where;
    }
    where.path = named;
    where.named = true;
    return where;
}

bool parseLine(const std::string& line, Entry& entry, std::string& reason)
{
    reason.clear();
    std::string text = line;
    if (!text.empty() && text.back() == '\r') {
        text.pop_back();
    }
    text = trim(text);
    if (text.empty() || text[0] == '#') {
        return false;
    }
    const std::string::size_type equals = text.find('=');
    if (equals == std::string::npos) {
        reason = "no '=' (an item is KEY = value)";
        return false;
    }
    const std::string key = trim(text.substr(0, equals));
    if (!isKey(key)) {
        reason = "no key name before '=' (letters, digits and '_')";
        return false;
    }
    std::string value;
    if (!unquote(trim(text.substr(equals + 1)), value, reason)) {
        return false;
    }
    if (hasControlCharacter(value)) {
        reason = "a control character in the value";
        return false;
    }
    entry.key = key;
    entry.value = value;
    return true;
}

Reading read(const std::string& path)
{
    std::string text;
    std::string reason;
    const Reading::Status status = readBounded(path, text, reason);
    if (status != Reading::READ) {
        Reading reading;
        reading.status = status;
        reading.reason = reason;
        return reading;
    }
    return parseText(text);
}

Reading parseText(const std::string& text)
{
    Reading reading;
    reading.status = Reading::READ;
    if (text.size() > kMaxBytes) {
        reading.status = Reading::TOO_LARGE;
        reading.reason = tooLargeReason();
        return reading;
    }
    std::size_t lineNumber = 0;
    for (std::string::size_type begin = 0; begin < text.size();) {
        std::string::size_type end = text.find('\n', begin);
        if (end == std::string::npos) {
            end = text.size();
        }
        if (++lineNumber > kMaxLines) {
            reading.status = Reading::TOO_LARGE;
            reading.reason = "more than " + std::to_string(kMaxLines) + " lines";
            reading.entries.clear();
            reading.problems.clear();
            return reading;
        }
        Entry entry;
        std::string reason;
        if (parseLine(text.substr(begin, end - begin), entry, reason)) {
            entry.line = lineNumber;
            reading.entries.push_back(entry);
        } else if (!reason.empty()) {
            reading.problems.push_back({lineNumber, reason});
        }
        begin = end + 1;
    }
    return reading;
}

}  // namespace config_file
}  // namespace Korvex
