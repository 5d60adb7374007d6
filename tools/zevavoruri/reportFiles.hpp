// The files an acquire (or mirror) JSON report says lie in its download
// directory, with the size and SHA-1 each must have: what `zevavoruri
// verify` checks, without the service. The report is read with a bound on
// its size and, through the tools' JSON reader, on its nesting.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

namespace zvcli {

// Far beyond the report of a run of many thousand files (some 700 bytes
// each), and still a bound on what is held in memory.
constexpr std::size_t kMaxReportBytes = 256u * 1024 * 1024;

struct ReportedFile {
    std::string name;                 // as the report has it; never trusted as a path
    std::optional<std::int64_t> bytes;  // none: the report knows no size
    std::string sha1;                 // 40 lower-case hex digits; empty: none known
};

struct ReportedFiles {
    std::string downloadDirectory;     // as the report names it
    std::vector<ReportedFile> files;   // fetched and present ones, each claim once, in the report's order
};

// A report that cannot be read (exitCode 66) or is none this tool reads
// (65: not JSON, too large or too deep, not of schema version 2).
struct ReportError : std::runtime_error {
    ReportError(int code, const std::string& message) : std::runtime_error(message), exitCode(code) {}
    int exitCode;
};

// The files of the report text. Throws ReportError (65).
ReportedFiles parseReportedFiles(std::string_view text);

// The same from a file, at most kMaxReportBytes. Throws ReportError.
ReportedFiles readReportedFiles(const std::string& path);

}  // namespace zvcli
