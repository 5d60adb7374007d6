#include "GlobalConfig.hpp"

#include <sys/stat.h>

#include <cstdlib>
#include <fstream>

namespace Korvex {
namespace {

constexpr int kFound = 0;
constexpr int kNoFile = 1;
constexpr int kNoItem = 2;

std::string trim(const std::string& text)
{
    const char* blanks = " \t\r\n";
    std::string::size_type first = text.find_first_not_of(blanks);
    if (first == std::string::npos) {
        return std::string();
    }
    std::string::size_type last = text.find_last_not_of(blanks);
    return text.substr(first, last - first + 1);
}

}  // namespace

int GlobalConfig::GetConfigItem(const std::string& key, std::string& value)
{
    const char* path = std::getenv("ZEVAVORURI_CONFIG");
    if (path == nullptr || *path == '\0') {
        return kNoFile;
    }
    // Only a regular file: a pipe would block the open, a device such as
    // /dev/zero would be read without end.
    struct stat st;
    if (::stat(path, &st) != 0 || !S_ISREG(st.st_mode)) {
        return kNoFile;
    }
    std::ifstream file(path);
    if (!file) {
        return kNoFile;
    }
    // The file is read on every call so that a changed file takes effect
    // without restarting the caller; the last occurrence of a key wins.
    int result = kNoItem;
    std::string line;
    while (std::getline(file, line)) {
        std::string text = trim(line);
        if (text.empty() || text[0] == '#') {
            continue;
        }
        std::string::size_type equals = text.find('=');
        if (equals == std::string::npos || trim(text.substr(0, equals)) != key) {
            continue;
        }
        value = trim(text.substr(equals + 1));
        result = kFound;
    }
    return result;
}

}  // namespace Korvex
