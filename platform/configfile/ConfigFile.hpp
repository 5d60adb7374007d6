#pragma once

// The configuration file's place and syntax, shared by GlobalConfig and the
// command-line tool so that both read one file the same way.
//
// Place: the file ZEVAVORURI_CONFIG names; none when it is set but empty;
// kDefaultPath when it is unset.
//
// Syntax: one item a line, KEY = value. Blank lines and lines whose first
// non-blank character is '#' are ignored. Blanks around the key and the
// value are dropped. A value in double or single quotes is taken as written
// between them (blanks kept, no escapes); nothing but blanks may follow the
// closing quote. A '#' after a value belongs to the value (URLs hold '#').
// The last occurrence of a key wins.

#include <cstddef>
#include <string>
#include <vector>

namespace Korvex {
namespace config_file {

constexpr const char* kDefaultPath = "/etc/zevavoruri/zevavoruri.conf";
// Bounds on what is read: a configuration file is a few dozen lines.
constexpr std::size_t kMaxBytes = 64 * 1024;
constexpr std::size_t kMaxLines = 2000;

struct Location {
    std::string path;    // empty: no configuration file
    bool named = false;  // by ZEVAVORURI_CONFIG (else the default place)
};
Location location();

struct Entry {
    std::string key;
    std::string value;
    std::size_t line = 0;
};

// A line that is no item: the line and what is wrong with it.
struct Problem {
    std::size_t line = 0;
    std::string reason;
};

struct Reading {
    enum Status {
        READ,        // entries and problems hold the file's lines
        ABSENT,      // no file at that path
        UNREADABLE,  // there, but not a regular file or not readable (reason)
        TOO_LARGE,   // more than kMaxBytes or kMaxLines (reason); nothing is taken
    };
    Status status = ABSENT;
    std::string reason;
    std::vector<Entry> entries;
    std::vector<Problem> problems;
};

// Never blocks on a pipe or reads a device without end: only a regular
// file is read, and at most kMaxBytes of it.
Reading read(const std::string& path);
// The lines of a file's text, bounded as read() bounds a file.
Reading parseText(const std::string& text);

// One line's item; false with the reason when the line is no item. Blank
// and comment lines are no item either, with an empty reason.
bool parseLine(const std::string& line, Entry& entry, std::string& reason);

}  // namespace config_file
}  // namespace Korvex
