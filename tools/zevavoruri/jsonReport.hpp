// The machine-readable account of a run (--json): the settings used, without
// any secret, every content node with its packages and their outcomes, the
// description files and the run result code. Its layout is versioned
// (kReportSchemaVersion) and described by docs/report.schema.json and
// docs/report.md.
#pragma once

#include "cliOptions.hpp"
#include "jsonOutput.hpp"
#include "mirrorMerge.hpp"
#include "proxyUrl.hpp"
#include "runModel.hpp"

#include <chrono>
#include <map>
#include <optional>
#include <ostream>
#include <set>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace zvcli {

// Raised with every change a reader of the report has to know about; the
// reports before the field existed count as 1. Optional fields may be
// added without a new version.
constexpr int kReportSchemaVersion = 2;

struct ReportInput {
    const AcquireOptions& options;
    std::string proxyPasswordOrigin;    // "none", "terminal", "file PATH", ...
    std::string previewPasswordOrigin;
    const RunModel& model;
    std::vector<std::string> missingFixIds;
    std::set<std::string> xmlFiles;
    int runCode;
    std::vector<QueryRecord> queries;
    std::optional<EnvironmentProxy> environmentProxy;
    // When the tool started the run and when the library's run returned.
    std::chrono::system_clock::time_point started{};
    std::chrono::system_clock::time_point ended{};
    std::string tool = "zevavoruri acquire";
    const MirrorReport* mirror = nullptr;  // a mirror run: what it did to the repository
};

// Streams the report to out as it is made. A run of many fix IDs has its
// packages written by up to `threads` threads (0: as many as the machine
// has cores); the document is the same whatever the number.
void writeJsonReport(std::ostream& out, const ReportInput& input, unsigned threads = 0);

// The package filters an acquisition was asked for, as members of the object
// being written: the report's settings and a mirror's recorded flags name
// them alike.
template <typename Writer>
void writeFilterFlags(Writer& json, const AcquireOptions& o)
{
    using zvtools::member;
    member(json, "latest", o.latest);
    member(json, "includeFirmwareOnly", o.includeFirmwareOnly);
    member(json, "excludeFirmwareOnly", o.excludeFirmwareOnly);
    member(json, "includeFirmwareAndDriver", o.includeFirmwareAndDriver);
    member(json, "includeSuperseded", o.includeSuperseded);
    member(json, "noSupersede", o.noSupersede);
    member(json, "excludePayload", o.excludePayload);
    member(json, "includeData", o.includeData);
    member(json, "includeMetaData", o.includeMetaData);
    member(json, "includePrerequisites", o.includePrerequisites);
}

// 2024-05-01T12:00:00.250Z
std::string isoUtcTime(std::chrono::system_clock::time_point when);

// The same texts for many times close together, as a report of many files
// has them: the date and time of day are worked out once per second.
class UtcTimeText {
public:
    std::string operator()(std::chrono::system_clock::time_point when);
    // The same text as a view into this object, valid until the next call.
    std::string_view view(std::chrono::system_clock::time_point when);

private:
    long long second_ = 0;
    bool known_ = false;
    std::string text_;  // the last text; up to and with the seconds' "." it is the second's
    std::size_t prefixLength_ = 0;
};

}  // namespace zvcli
