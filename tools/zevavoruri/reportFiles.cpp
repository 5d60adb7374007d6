/*
 * Reads a JSON report and extracts the files it says lie in the download directory, with the size
 * and SHA-1 claimed for each. readReportedFiles loads the file under a size limit and passes the
 * text to parseReportedFiles, which walks runs, content nodes and packages down to the files.
 * Small accessors check the type of a value before it is read, and a report of the wrong shape
 * ends in a ReportError that carries the exit code and the place in the document.
 */
#include "reportFiles.hpp"

#include "caFileCheck.hpp"
#include "cliOptions.hpp"
#include "descriptor.hpp"
#include "jsonRead.hpp"
#include "jsonReport.hpp"
#include "sha1Text.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

namespace zvcli {
namespace {

using Value = rapidjson::Value;

// Here where is a path into the report, such as "/runs/0/contentNode/packages/1/files/2". Being
// noreturn, it lets the callers use a value right after the check that guards it.
[[noreturn]] void malformed(const std::string& where, const std::string& what)
{
    throw ReportError(kExitBadData, where + ": " + what);
}

// For required members. The caller must have made sure that object is a JSON object, as
// RapidJSON's FindMember demands it. The reference points into the document and is valid as long
// as that is.
const Value& member(const Value& object, const char* name, const std::string& where)
{
    const auto found = object.FindMember(name);
    if (found == object.MemberEnd()) malformed(where, std::string("no member ") + name);
    return found->value;
}

const Value& array(const Value& object, const char* name, const std::string& where)
{
    const Value& value = member(object, name, where);
    if (!value.IsArray()) malformed(where + "/" + name, "expected an array");
    return value;
}

// Returns a copy that does not depend on the document. Passing the length keeps a text with an
// embedded null character whole.
std::string text(const Value& object, const char* name, const std::string& where)
{
    const Value& value = member(object, name, where);
    if (!value.IsString()) malformed(where + "/" + name, "expected a text");
    return std::string(value.GetString(), value.GetStringLength());
}

// An optional count of bytes; a member of another type is the report's fault.
std::optional<std::int64_t> bytesOf(const Value& file, const char* name, const std::string& where)
{
    // Absent gives nullopt, while a present but unusable value is an error: 0 is accepted, -1,
    // 12.5 and null are refused.
    const auto found = file.FindMember(name);
    if (found == file.MemberEnd()) return std::nullopt;
    if (!found->value.IsInt64() || found->value.GetInt64() < 0)
        malformed(where + "/" + name, "expected a whole number of bytes");
    return found->value.GetInt64();
}

// An absent hash gives an empty string, meaning none known. One that is present but not a valid
// SHA-1 is an error, so a damaged hash does not pass as a missing one.
std::string sha1Of(const Value& file, const char* name, const std::string& where)
{
    const auto found = file.FindMember(name);
    if (found == file.MemberEnd()) return std::string();
    if (!found->value.IsString()) malformed(where + "/" + name, "expected a text");
    const auto sha1 = normalSha1(found->value.GetString());
    if (!sha1) malformed(where + "/" + name, "expected 40 hexadecimal digits");
    return *sha1;
}

// The files that lie in the directory by the report: fetched by the run, or
// found there (before it or for another of its fix IDs or targets).
bool inTheDirectory(const std::string& result)
{
    return result == "fetched" || result == "already present" || result == "fetched earlier in this run";
}

// Builds the claim for one file already known to lie in the directory. Measured values are
// preferred to declared ones.
ReportedFile reportedFile(const Value& file, const std::string& where)
{
    if (!file.IsObject()) malformed(where, "expected an object");
    ReportedFile f;
    f.name = text(file, "name", where);
    const std::string result = text(file, "result", where);
    // What the library wrote for a fetched file; what the service declared
    // for one found there.
    f.bytes = result == "fetched" ? bytesOf(file, "fetchedBytes", where) : std::nullopt;
    // Also the fallback for a fetched file without fetchedBytes. The test is on the optional, not
    // the number, so a fetchedBytes of 0 counts as known and is kept.
    if (!f.bytes) f.bytes = bytesOf(file, "sizeBytes", where);
    f.sha1 = sha1Of(file, "actualSha1", where);
    if (f.sha1.empty()) f.sha1 = sha1Of(file, "expectedSha1", where);
    return f;
}

// Appends to out, which the caller shares between all packages of all runs, so a repeated claim is
// recognised across the whole report.
void addFiles(const Value& package, const std::string& where, std::vector<ReportedFile>& out)
{
    if (!package.IsObject()) malformed(where, "expected an object");
    const Value& files = array(package, "files", where);
    for (rapidjson::SizeType i = 0; i < files.Size(); ++i) {
        const std::string at = where + "/files/" + std::to_string(i);
        if (!files[i].IsObject()) malformed(at, "expected an object");
        // Comes before the other members are read: a file that is not in the directory needs a
        // result, but its name, size and hash are not looked at.
        if (!inTheDirectory(text(files[i], "result", at))) continue;
        ReportedFile f = reportedFile(files[i], at);
        // A name several fix IDs share is checked once for each claim made of it.
        const bool known = std::any_of(out.begin(), out.end(), [&](const ReportedFile& o) {
            // All three must match. The same name with another hash or size is a claim of its own
            // and stays in the list, so a contradiction within the report is not lost.
            return o.name == f.name && o.bytes == f.bytes && o.sha1 == f.sha1;
        });
        if (!known) out.push_back(std::move(f));
    }
}

}  // namespace

// Works on the text alone and opens no file. Everything returned is copied out of the document,
// which ends with this function.
ReportedFiles parseReportedFiles(std::string_view text)
{
    rapidjson::Document document;
    const zvtools::JsonReadResult read = zvtools::readJson(text, document);
    if (!read) throw ReportError(kExitBadData, read.error);
    if (!document.IsObject()) malformed("/", "expected an object");
    const auto version = document.FindMember("schemaVersion");
    // Tested before the other members, so a report of another version is refused for its version
    // and not for some member it lacks. IsInt has to come before GetInt.
    if (version == document.MemberEnd() || !version->value.IsInt() ||
        version->value.GetInt() != kReportSchemaVersion)
        malformed("/schemaVersion", "not a report of schema version " + std::to_string(kReportSchemaVersion) +
                                        ", which names the SHA-1 of its files");
    ReportedFiles out;
    // The qualification is needed because the parameter text hides the function of that name. The
    // empty where makes the error paths start at "/downloadDirectory".
    out.downloadDirectory = zvcli::text(document, "downloadDirectory", "");
    if (out.downloadDirectory.empty() || out.downloadDirectory[0] != '/')
        malformed("/downloadDirectory", "expected an absolute path");
    const Value& runs = array(document, "runs", "");
    for (rapidjson::SizeType r = 0; r < runs.Size(); ++r) {
        const std::string where = "/runs/" + std::to_string(r);
        if (!runs[r].IsObject()) malformed(where, "expected an object");
        const auto node = runs[r].FindMember("contentNode");
        // A run without a contentNode adds no files and is no error; one whose contentNode is
        // there but not an object, null included, is refused.
        if (node == runs[r].MemberEnd()) continue;
        if (!node->value.IsObject()) malformed(where + "/contentNode", "expected an object");
        const Value& packages = array(node->value, "packages", where + "/contentNode");
        for (rapidjson::SizeType p = 0; p < packages.Size(); ++p)
            addFiles(packages[p], where + "/contentNode/packages/" + std::to_string(p), out.files);
    }
    return out;
}

ReportedFiles readReportedFiles(const std::string& path)
{
    // O_NONBLOCK keeps the open from waiting for a writer when the path is a FIFO, which the
    // regular-file test below then refuses. O_NOCTTY keeps a terminal from becoming the
    // controlling one.
    zvtools::Descriptor fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOCTTY | O_NONBLOCK));
    if (fd.get() < 0) throw ReportError(kExitCannotRead, path + ": " + std::strerror(errno));
    struct stat info{};
    // Asks the open descriptor, not the path, so the type and size belong to the file that is then
    // read.
    if (::fstat(fd.get(), &info) != 0) throw ReportError(kExitCannotRead, path + ": " + std::strerror(errno));
    if (!S_ISREG(info.st_mode)) throw ReportError(kExitCannotRead, path + ": not a regular file");
    // Refuses a large file before reading any of it; the loop applies the same limit to the bytes
    // that really arrive.
    if (static_cast<std::uint64_t>(info.st_size) > kMaxReportBytes)
        throw ReportError(kExitBadData, path + ": larger than " + std::to_string(kMaxReportBytes >> 20) +
                                            " MiB, more than a report of this tool holds");
    std::string text;
    char buffer[65536];
    for (;;) {
        const ssize_t n = ::read(fd.get(), buffer, sizeof buffer);
        // A read interrupted by a signal is tried again and not taken for a failure.
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) throw ReportError(kExitCannotRead, path + ": " + std::strerror(errno));
        if (n == 0) break;
        // It may grow while it is read.
        if (text.size() + static_cast<std::size_t>(n) > kMaxReportBytes)
            throw ReportError(kExitBadData, path + ": larger than " + std::to_string(kMaxReportBytes >> 20) + " MiB");
        text.append(buffer, static_cast<std::size_t>(n));
    }
    // The parser does not know the file's name, so it is put in front here, as in "r.json:
    // /runs/0: expected an object", with the exit code unchanged.
    try {
        return parseReportedFiles(text);
    } catch (const ReportError& e) {
        throw ReportError(e.exitCode, path + ": " + e.what());
    }
}

}  // namespace zvcli
