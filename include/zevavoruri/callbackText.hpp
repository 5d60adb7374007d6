#pragma once

// The texts of the callback messages: fields joined by single colons,
// numbers in decimal. The library writes them with the format functions and
// a caller reads them back with the parse functions, which know where each
// message keeps its numbers, so that a colon inside a fix ID, a file name or
// a result text is never taken for a field boundary.
//
// A fix ID and a file name may both hold colons; "id:file" is then
// ambiguous. The readers take a list of the fix IDs of the run (from its
// content node): the longest of them that starts the text and is followed
// by a colon is the fix ID. Without a match the first colon ends it.

#include <cctype>
#include <cstdint>
#include <string>
#include <vector>

namespace Korvex {

// id:file (file messages), id:file:size (a download starts).
struct FileText {
    std::string fixId;
    std::string file;
};

// id:file:have:size:N:K (once a second while a file grows).
struct FileProgressText {
    std::string fixId;
    std::string file;
    std::int64_t haveKiB = 0;
    std::int64_t sizeKiB = 0;
    std::int64_t fixIdCount = 0;
    std::int64_t finishedCount = 0;
};

// id:N:K (a fix ID starts, is present, or ends on the orv back end) and
// id:N:K:text (a fix ID ends on the Quillon back end).
struct FixIdText {
    std::string fixId;
    std::int64_t fixIdCount = 0;
    std::int64_t finishedCount = 0;
    bool hasResult = false;
    std::string result;
};

namespace callback_text {

inline std::string join(const std::string& a, const std::string& b) { return a + ":" + b; }

inline std::string file(const std::string& fixId, const std::string& file) { return join(fixId, file); }

inline std::string fileSize(const std::string& fixId, const std::string& name, std::int64_t sizeKiB)
{
    return join(file(fixId, name), std::to_string(sizeKiB));
}

inline std::string fileProgress(const std::string& fixId, const std::string& name, std::int64_t haveKiB,
                                std::int64_t sizeKiB, std::int64_t fixIdCount, std::int64_t finishedCount)
{
    return file(fixId, name) + ":" + std::to_string(haveKiB) + ":" + std::to_string(sizeKiB) + ":" +
           std::to_string(fixIdCount) + ":" + std::to_string(finishedCount);
}

// N:K, the counts every fix-ID message carries.
inline std::string counts(std::int64_t fixIdCount, std::int64_t finishedCount)
{
    return std::to_string(fixIdCount) + ":" + std::to_string(finishedCount);
}

inline std::string fixIdCounts(const std::string& fixId, std::int64_t fixIdCount, std::int64_t finishedCount)
{
    return join(fixId, counts(fixIdCount, finishedCount));
}

inline std::string fixIdResult(const std::string& fixId, std::int64_t fixIdCount, std::int64_t finishedCount,
                               const std::string& result)
{
    return join(fixIdCounts(fixId, fixIdCount, finishedCount), result);
}

inline std::string fixIdProgress(const std::string& fixId, std::int64_t haveKiB)
{
    return join(fixId, std::to_string(haveKiB));
}

// mt:os, or mt:os:cc:sn when the country code or the serial number is set.
inline std::string target(const std::string& machineType, const std::string& operatingSystem,
                          const std::string& countryCode, const std::string& serialNumber)
{
    std::string text = join(machineType, operatingSystem);
    if (!countryCode.empty() || !serialNumber.empty()) {
        text += ":" + countryCode + ":" + serialNumber;
    }
    return text;
}

inline std::string targetCount(const std::string& machineType, const std::string& operatingSystem,
                               std::int64_t fixIdCount)
{
    return join(join(machineType, operatingSystem), std::to_string(fixIdCount));
}

// ------------------------------------------------------------------ readers

namespace detail {

inline bool toNumber(const std::string& text, std::int64_t& value)
{
    std::size_t i = (!text.empty() && text[0] == '-') ? 1 : 0;
    if (i == text.size() || text.size() - i > 18) {
        return false;
    }
    std::int64_t v = 0;
    for (; i < text.size(); ++i) {
        if (!std::isdigit(static_cast<unsigned char>(text[i]))) {
            return false;
        }
        v = v * 10 + (text[i] - '0');
    }
    value = text[0] == '-' ? -v : v;
    return true;
}

// Takes n numeric fields off the right end of text; false when there are
// fewer or one of them is not a number.
inline bool takeNumbers(std::string& text, std::size_t n, std::vector<std::int64_t>& numbers)
{
    numbers.assign(n, 0);
    for (std::size_t i = n; i > 0; --i) {
        const std::string::size_type colon = text.rfind(':');
        if (colon == std::string::npos || !toNumber(text.substr(colon + 1), numbers[i - 1])) {
            return false;
        }
        text.erase(colon);
    }
    return true;
}

// The length of the fix ID at the start of text: the longest known one
// followed by a colon, else up to the first colon; npos without a colon.
inline std::string::size_type fixIdLength(const std::string& text, const std::vector<std::string>& knownFixIds)
{
    std::string::size_type best = 0;
    bool found = false;
    for (const std::string& id : knownFixIds) {
        if ((!found || id.size() > best) && text.size() > id.size() && text.compare(0, id.size(), id) == 0 &&
            text[id.size()] == ':') {
            best = id.size();
            found = true;
        }
    }
    return found ? best : text.find(':');
}

}  // namespace detail

inline bool parseFile(const std::string& text, const std::vector<std::string>& knownFixIds, FileText& out)
{
    const std::string::size_type length = detail::fixIdLength(text, knownFixIds);
    if (length == std::string::npos) {
        return false;
    }
    out.fixId = text.substr(0, length);
    out.file = text.substr(length + 1);
    return true;
}

inline bool parseFileSize(const std::string& text, const std::vector<std::string>& knownFixIds, FileText& out,
                          std::int64_t& sizeKiB)
{
    std::string head = text;
    std::vector<std::int64_t> numbers;
    if (!detail::takeNumbers(head, 1, numbers) || !parseFile(head, knownFixIds, out)) {
        return false;
    }
    sizeKiB = numbers[0];
    return true;
}

inline bool parseFileProgress(const std::string& text, const std::vector<std::string>& knownFixIds,
                              FileProgressText& out)
{
    std::string head = text;
    std::vector<std::int64_t> numbers;
    FileText file;
    if (!detail::takeNumbers(head, 4, numbers) || !parseFile(head, knownFixIds, file)) {
        return false;
    }
    out.fixId = file.fixId;
    out.file = file.file;
    out.haveKiB = numbers[0];
    out.sizeKiB = numbers[1];
    out.fixIdCount = numbers[2];
    out.finishedCount = numbers[3];
    return true;
}

// id:N:K.
inline bool parseFixIdCounts(const std::string& text, FixIdText& out)
{
    std::string head = text;
    std::vector<std::int64_t> numbers;
    if (!detail::takeNumbers(head, 2, numbers)) {
        return false;
    }
    out.fixId = head;
    out.fixIdCount = numbers[0];
    out.finishedCount = numbers[1];
    out.hasResult = false;
    out.result.clear();
    return true;
}

// id:N:K:text, where the text may hold colons of its own ("Libcurl error:
// ..."); also accepts id:N:K (the orv back end's form).
inline bool parseFixIdResult(const std::string& text, const std::vector<std::string>& knownFixIds, FixIdText& out)
{
    std::string::size_type length = detail::fixIdLength(text, knownFixIds);
    if (length == std::string::npos) {
        return false;
    }
    // Without a known fix ID, the fix ID ends before the first ":N:K".
    while (length != std::string::npos) {
        const std::string rest = text.substr(length + 1);
        const std::string::size_type first = rest.find(':');
        std::int64_t n = 0;
        std::int64_t k = 0;
        if (first != std::string::npos && detail::toNumber(rest.substr(0, first), n)) {
            const std::string::size_type second = rest.find(':', first + 1);
            const std::string kText = rest.substr(first + 1, second == std::string::npos ? std::string::npos
                                                                                         : second - first - 1);
            if (detail::toNumber(kText, k)) {
                out.fixId = text.substr(0, length);
                out.fixIdCount = n;
                out.finishedCount = k;
                out.hasResult = second != std::string::npos;
                out.result = out.hasResult ? rest.substr(second + 1) : std::string();
                return true;
            }
        }
        length = text.find(':', length + 1);
    }
    return false;
}

inline bool parseFixIdProgress(const std::string& text, std::string& fixId, std::int64_t& haveKiB)
{
    std::string head = text;
    std::vector<std::int64_t> numbers;
    if (!detail::takeNumbers(head, 1, numbers)) {
        return false;
    }
    fixId = head;
    haveKiB = numbers[0];
    return true;
}

// mt:os:N.
inline bool parseTargetCount(const std::string& text, std::string& target, std::int64_t& fixIdCount)
{
    std::string head = text;
    std::vector<std::int64_t> numbers;
    if (!detail::takeNumbers(head, 1, numbers)) {
        return false;
    }
    target = head;
    fixIdCount = numbers[0];
    return true;
}

// A pass of a run (STATE_ACQUIRE_PASS): "<prefix><value> - START" as it
// begins and "... - END" as it ends. Quillon makes one per country code
// (an empty value: without one), orv one per machine type.
enum PassKind { PASS_COUNTRY_CODE, PASS_MACHINE_TYPE };

struct PassText {
    PassKind kind = PASS_COUNTRY_CODE;
    std::string value;
    bool end = false;
};

namespace detail {

inline const char* passPrefix(PassKind kind)
{
    return kind == PASS_COUNTRY_CODE ? "Acquiring WBND for CountryCode =" : "Acquiring WBND for Machine-Type=";
}

const char* const kPassStart = " - START";
const char* const kPassEnd = " - END";

inline bool endsWith(const std::string& text, const std::string& suffix)
{
    return text.size() >= suffix.size() && text.compare(text.size() - suffix.size(), suffix.size(), suffix) == 0;
}

}  // namespace detail

inline std::string pass(PassKind kind, const std::string& value, bool end)
{
    return detail::passPrefix(kind) + value + (end ? detail::kPassEnd : detail::kPassStart);
}

inline bool parsePass(const std::string& text, PassText& out)
{
    std::string body = text;
    if (detail::endsWith(body, detail::kPassEnd)) {
        out.end = true;
    } else if (detail::endsWith(body, detail::kPassStart)) {
        out.end = false;
    } else {
        return false;
    }
    body.erase(body.size() - std::string(out.end ? detail::kPassEnd : detail::kPassStart).size());
    for (PassKind kind : {PASS_COUNTRY_CODE, PASS_MACHINE_TYPE}) {
        const std::string prefix = detail::passPrefix(kind);
        if (body.compare(0, prefix.size(), prefix) == 0) {
            out.kind = kind;
            out.value = body.substr(prefix.size());
            return true;
        }
    }
    return false;
}

// After the orv back end gives a failed file to another slot
// (STATE_SLOT_WITHDRAWN, "id:file:why"), two notes about its own slots
// follow: how many are left, and that the file is queued again.
namespace detail {

const char* const kSlotsLeft = "After adjusting, available threadSlot count is: ";
const char* const kPush = ":  push ";
const char* const kRequeued = " in cache again";

}  // namespace detail

inline std::string slotsLeft(std::int64_t available)
{
    return detail::kSlotsLeft + std::to_string(available);
}

inline std::string requeued(const std::string& fixId, const std::string& file)
{
    return fixId + detail::kPush + file + detail::kRequeued;
}

// True for those two notes: they tell a caller nothing about its files.
inline bool isSlotNote(const std::string& text)
{
    const std::string left = detail::kSlotsLeft;
    return text.compare(0, left.size(), left) == 0 ||
           (text.find(detail::kPush) != std::string::npos && detail::endsWith(text, detail::kRequeued));
}

}  // namespace callback_text
}  // namespace Korvex
