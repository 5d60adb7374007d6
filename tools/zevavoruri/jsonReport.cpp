/*
 * Writes the outcome of a run as one indented JSON document to a stream. writeJsonReport opens the
 * root object and passes the same Json writer down through the write functions, which add their
 * keys where the writer stands, so the order of the calls is the order of the document. The text
 * gathers in ReportBuffer and moves on to the stream buffer between packages; a failed write is
 * remembered there and reported at the end. Long package lists are formatted by several threads,
 * with writers and text room of their own, and joined through the document's writer.
 */
#include "jsonReport.hpp"

#include <rapidjson/prettywriter.h>

#include <ostream>
#include <stdexcept>
#include <streambuf>

#include "orderedBlocks.hpp"
#include "sha1Text.hpp"

#include "jsonOutput.hpp"
#include "osTable.hpp"
#include "runResult.hpp"
#include "summary.hpp"

#include <algorithm>
#include <array>
#include <cstdio>
#include <ctime>
#include <filesystem>
#include <string_view>
#include <thread>

namespace zvcli {
namespace {

// The report is made in RapidJSON's own buffer, whose indentation and
// string scanning are its fastest, and handed to the stream a package at a
// time once a block has gathered: a report of many files is never held
// whole.
class ReportBuffer {
public:
    explicit ReportBuffer(std::streambuf& out) : out_(out) {}
    zvtools::JsonBuffer& json() { return buffer_; }
    void drainIfFull()
    {
        // kBlock is a threshold and not a limit: the check comes after a whole package or a whole
        // block of packages, so the buffer can grow past 262144 bytes before it is emptied.
        if (buffer_.GetSize() >= kBlock) drain();
    }
    // Text already in the document's form, after what the writer wrote.
    void put(std::string_view text)
    {
        drain();
        const auto size = static_cast<std::streamsize>(text.size());
        if (size > 0 && out_.sputn(text.data(), size) != size) failed_ = true;
    }
    void drain()
    {
        const auto size = static_cast<std::streamsize>(buffer_.GetSize());
        // sputn may take fewer characters than it was given, which counts as a failure. The buffer
        // is cleared even then, so a broken stream does not make it grow, and failed_ is not
        // reset, so a later good write cannot hide the gap.
        if (size > 0 && out_.sputn(buffer_.GetString(), size) != size) failed_ = true;
        buffer_.Clear();
    }
    bool failed() const { return failed_; }

private:
    static constexpr std::size_t kBlock = 256 * 1024;
    std::streambuf& out_;
    zvtools::JsonBuffer buffer_;
    bool failed_ = false;
};

// RapidJSON's pretty writer, counting how deep it stands, so that parts of
// one document can be written apart at the same depth and put together
// (writePackages). Only the writer's public calls are used.
class Json : public zvtools::PrettyJsonWriter {
public:
    using Base = zvtools::PrettyJsonWriter;
    explicit Json(zvtools::JsonBuffer& buffer) : Base(buffer) { zvtools::configure(*this); }

    // Where writePackages reads the depth it is 5: the root object, the runs array, the run, its
    // contentNode and the packages array. A start without its matching end would shift the
    // indentation of the blocks written apart.
    bool StartObject()
    {
        ++depth_;
        return Base::StartObject();
    }
    bool StartArray()
    {
        ++depth_;
        return Base::StartArray();
    }
    bool EndObject(rapidjson::SizeType count = 0)
    {
        --depth_;
        return Base::EndObject(count);
    }
    bool EndArray(rapidjson::SizeType count = 0)
    {
        --depth_;
        return Base::EndArray(count);
    }
    // Containers open around the next value.
    int depth() const { return depth_; }

private:
    int depth_ = 0;
};

using zvtools::member;
using zvtools::memberUnlessEmpty;
using zvtools::stringArray;

// Room for the texts of each file, kept from one file to the next.
struct FileTexts {
    // The view that times gives points into its own string and is overwritten by the next call, so
    // a text has to reach the writer before the next one is made in the same room.
    UtcTimeText times;
    std::string url;
    std::array<char, 40> sha1{};
};

// What writing the report needs beside the writer.
struct ReportContext {
    const ReportInput& in;
    std::string downloadDirectory;  // absolute
    ReportBuffer& out;
    unsigned threads;
    FileTexts texts;
};

std::string absoluteDirectory(const std::string& path)
{
    std::error_code error;
    std::filesystem::path absolute = std::filesystem::absolute(path, error);
    // The report is still worth writing when the current directory cannot be read, so the path
    // then stays as it was given.
    if (error) return path;
    // This works on the text alone and follows no symbolic links: /work/./out/ becomes /work/out/,
    // and the loop below drops the last slash. A lone / is kept.
    std::string text = absolute.lexically_normal().string();
    while (text.size() > 1 && text.back() == '/') text.pop_back();
    return text;
}

// The library names a package without an InstallXML file "null".
bool meaningfulText(const std::string& text)
{
    return !text.empty() && text != "null";
}

void memberTime(Json& json, UtcTimeText& times, const char* key, std::chrono::system_clock::time_point when)
{
    // A time point at the epoch stands for no time recorded; its key is left out, so that no
    // reader takes it for a moment in 1970.
    if (when.time_since_epoch().count() != 0) member(json, key, times.view(when));
}

void writeProxy(Json& json, const ReportInput& in)
{
    const AcquireOptions& o = in.options;
    // Without a proxy there is no key at all, not a null, so a reader has to test for it.
    // environmentProxy follows the same rule.
    if (!o.proxy) return;
    json.Key("proxy");
    json.StartObject();
    member(json, "url", proxyUrlText(*o.proxy));
    member(json, "protocol", o.proxy->protocol);
    member(json, "host", o.proxy->host);
    member(json, "port", o.proxy->port);
    member(json, "user", o.proxy->user);
    member(json, "passwordFrom", in.proxyPasswordOrigin);
    member(json, "caFile", o.proxyCaFile);
    member(json, "insecure", o.proxyInsecure);
    json.EndObject();
}

void writeEnvironmentProxy(Json& json, const ReportInput& in)
{
    if (!in.environmentProxy) return;
    json.Key("environmentProxy");
    json.StartObject();
    member(json, "variable", in.environmentProxy->variable);
    member(json, "url", in.environmentProxy->url);
    member(json, "noProxy", in.environmentProxy->noProxy);
    json.EndObject();
}

void writeQueries(Json& json, const ReportInput& in)
{
    json.Key("queries");
    json.StartArray();
    for (const auto& q : in.queries) {
        json.StartObject();
        member(json, "endpoint", q.endpoint);
        member(json, "failed", q.failed());
        memberUnlessEmpty(json, "failure", q.failure);
        memberUnlessEmpty(json, "serviceMessage", q.serviceMessage);
        if (q.failed() && q.facts.kind != Korvex::FAILURE_NONE)
            member(json, "failureKind", Korvex::FailureKindName(q.facts.kind));
        // Unlike failureKind, the codes from here on do not depend on failed(). curl's 0 means no
        // error and is left out, and so is a status that does not have three digits.
        if (q.facts.curlCode > 0) member(json, "curlCode", static_cast<std::int64_t>(q.facts.curlCode));
        if (q.facts.httpStatus >= 100 && q.facts.httpStatus <= 999)
            member(json, "httpStatus", static_cast<std::int64_t>(q.facts.httpStatus));
        if (q.facts.proxyStatus >= 100 && q.facts.proxyStatus <= 999)
            member(json, "proxyStatus", static_cast<std::int64_t>(q.facts.proxyStatus));
        json.EndObject();
    }
    json.EndArray();
}

void writeOperatingSystems(Json& json, const AcquireOptions& o)
{
    json.Key("operatingSystems");
    json.StartArray();
    for (const auto& os : o.operatingSystems) {
        json.StartObject();
        member(json, "name", operatingSystemLabel(os));
        // The numeric values themselves go into the report, so renumbering them would change the
        // format for its readers.
        member(json, "os", static_cast<int>(os.first));
        member(json, "arch", static_cast<int>(os.second));
        json.EndObject();
    }
    json.EndArray();
}

void writeSelection(Json& json, const AcquireOptions& o)
{
    // No object is opened here: these keys land directly in the settings object that writeSettings
    // has opened.
    member(json, "service", serviceName(o.service));
    stringArray(json, "machineTypes", o.machineTypes);
    writeOperatingSystems(json, o);
    stringArray(json, "fixIds", o.fixIds);
    stringArray(json, "serialNumbers", o.serialNumbers);
    stringArray(json, "countryCodes", o.countryCodes);
    member(json, "updateType", updateTypeName(o.updateType));
    member(json, "category", o.category);
    member(json, "report", o.report);
    writeFilterFlags(json, o);
}

void writeSettings(Json& json, const ReportInput& in)
{
    const AcquireOptions& o = in.options;
    json.Key("settings");
    json.StartObject();
    writeSelection(json, o);
    member(json, "preview", o.preview);
    member(json, "previewUser", o.previewUser);
    member(json, "previewPasswordFrom", in.previewPasswordOrigin);
    member(json, "downloadDirectory", o.downloadDirectory);
    writeProxy(json, in);
    writeEnvironmentProxy(json, in);
    member(json, "serviceUrl", o.serviceUrl);
    memberUnlessEmpty(json, "orvRoot", o.orvRoot);
    memberUnlessEmpty(json, "orvCatalog", o.orvCatalog);
    member(json, "caFile", o.caFile);
    member(json, "insecure", o.insecure);
    member(json, "payloadTimeoutSeconds", o.payloadTimeout);
    if (o.threads > 0) member(json, "threads", o.threads);
    member(json, "submitterName", o.submitterName);
    member(json, "submitterVersion", o.submitterVersion);
    member(json, "subjectVersion", o.subjectVersion);
    json.EndObject();
}

// Declared bytes of all the files, or -1 when any is not known.
std::int64_t declaredBytes(const FixIdRecord& fix)
{
    // No files gives -1 and not 0, and one size of 0 or less spoils the whole sum: 1000 and 500
    // give 1500, but 1000 and 0 give -1. writePackage then leaves sizeBytes out instead of showing
    // a sum that is too small.
    if (fix.files.empty()) return -1;
    std::int64_t sum = 0;
    for (const auto& f : fix.files) {
        if (f.declaredBytes <= 0) return -1;
        sum = addSizes(sum, f.declaredBytes);
    }
    return sum;
}

// A file another fix ID or target of the run counts: where, so that a
// reader who sums the files counts it once, as the totals do.
void writeSameFile(Json& json, const RunModel& model, const FileRecord& f)
{
    if (f.counted) return;
    std::size_t run = 0;
    std::string fixId;
    // The lookup fills in run and fixId; when it finds no counted record there is nothing to point
    // at and the key is left out.
    if (model.countedRecord(f.name, &run, &fixId) == nullptr) return;
    json.Key("sameFileAs");
    json.StartObject();
    member(json, "run", static_cast<std::int64_t>(run));
    member(json, "fixId", fixId);
    json.EndObject();
}

// Writes one file, with the optional keys chosen by its outcome. The details of a failure are read
// only when the file is Failed and f.failure is set, so both tests have to stay together wherever
// it is dereferenced.
void writeFile(Json& json, const RunModel& model, FileTexts& texts, const FileRecord& f)
{
    json.StartObject();
    member(json, "name", f.name);
    member(json, "result", fileOutcomeName(f.outcome));
    if (f.outcome == FileOutcome::Failed && f.failure) memberUnlessEmpty(json, "reason", f.failure->reason);
    // The library's messages may carry any number; a size below 0 means none.
    member(json, "sizeKiB", std::max<std::int64_t>(f.sizeKiB, 0));
    member(json, "sizeKnown", f.sizeKnown);
    if (f.declaredBytes > 0) member(json, "sizeBytes", f.declaredBytes);
    if (f.outcome == FileOutcome::Fetched) member(json, "fetchedBytes", f.fetchedBytes);
    // Fetched and Failed exclude each other, so fetchedBytes appears at most once in the object.
    // For a failed file it is the part that arrived, with a negative count shown as 0.
    if (f.outcome == FileOutcome::Failed && f.failure)
        member(json, "fetchedBytes", std::max<std::int64_t>(f.failure->arrivedBytes, 0));
    memberUnlessEmpty(json, "url", model.url(f, texts.url));
    if (f.outcome == FileOutcome::Failed && f.failure) {
        // The failure's own status wins and the one in its facts only fills in: 404 with 503 in
        // the facts gives 404, 0 with 503 gives 503, and 0 with 0 writes no key.
        const long status = f.failure->httpStatus > 0 ? f.failure->httpStatus : f.failure->facts.httpStatus;
        if (status >= 100 && status <= 999) member(json, "httpStatus", static_cast<std::int64_t>(status));
        if (f.failure->facts.kind != Korvex::FAILURE_NONE)
            member(json, "failureKind", Korvex::FailureKindName(f.failure->facts.kind));
        if (f.failure->facts.curlCode > 0)
            member(json, "curlCode", static_cast<std::int64_t>(f.failure->facts.curlCode));
        const long proxy = f.failure->facts.proxyStatus;
        if (proxy >= 100 && proxy <= 999) member(json, "proxyStatus", static_cast<std::int64_t>(proxy));
    }
    // Milliseconds become fractional seconds, 1500 giving 1.5. A time of 0 is left out, and other
    // outcomes get no transfer time at all.
    if ((f.outcome == FileOutcome::Fetched || f.outcome == FileOutcome::Failed) && f.transferMilliseconds > 0)
        member(json, "transferSeconds", static_cast<double>(f.transferMilliseconds) / 1000.0);
    // expectedSha1 and actualSha1 are made in the same 40 characters, so the first has to be
    // written before the second is asked for.
    memberUnlessEmpty(json, "expectedSha1", f.expectedSha1.text(texts.sha1));
    if (f.outcome == FileOutcome::Failed && f.failure)
        memberUnlessEmpty(json, "actualSha1", normalSha1(f.failure->actualSha1).value_or(""));
    else
        memberUnlessEmpty(json, "actualSha1", f.actualSha1.text(texts.sha1));
    memberTime(json, texts.times, "startTime", f.firstMessage);
    memberTime(json, texts.times, "endTime", f.lastMessage);
    writeSameFile(json, model, f);
    json.EndObject();
}

void writePackage(Json& json, const RunModel& model, FileTexts& texts, const FixIdRecord& fix)
{
    const Korvex::_PACKAGEDATA& p = fix.package;
    json.StartObject();
    member(json, "fixId", p.fixId);
    member(json, "component", p.component);
    if (meaningfulText(p.description)) member(json, "description", p.description);
    // The content node's own status is the one before the downloads began.
    member(json, "status", fixIdOutcomeName(fix.shownOutcome()));
    member(json, "sizeKiB", fix.knownSizeKiB());
    const std::int64_t bytes = declaredBytes(fix);
    if (bytes >= 0) member(json, "sizeBytes", bytes);
    member(json, "result", fixIdOutcomeName(fix.shownOutcome()));
    member(json, "resultText", fixIdResultText(fix));
    memberUnlessEmpty(json, "message", fix.message);
    json.Key("files");
    json.StartArray();
    for (const auto& f : fix.files) writeFile(json, model, texts, f);
    json.EndArray();
    json.EndObject();
}

// Packages are written apart in blocks of this many, and only when there
// are several blocks: for a few the threads would cost more than they save.
constexpr std::size_t kPackagesPerBlock = 128;

// Never more threads than blocks, and at most 8: 16 asked for 1000 blocks gives 8, for 3 blocks 3.
// With 0 asked the hardware decides, and since hardware_concurrency may return 0 when it cannot
// tell, at least 1 is taken. No blocks gives 0, which writePackages treats like 1.
unsigned threadsFor(unsigned asked, std::size_t blocks)
{
    unsigned threads = asked != 0 ? asked : std::max(1u, std::thread::hardware_concurrency());
    threads = std::min(threads, 8u);  // each holds a block; beyond, hardly any faster
    return static_cast<unsigned>(std::min<std::size_t>(threads, blocks));
}

// A report of many fix IDs spends most of its time here: blocks of
// packages are written by threads of their own and put into the document
// in their order, exactly as one writer would have written them. A block's
// writer opens as many arrays as the document's stands in, so its packages
// get the document's indentation and separators; the block is then the
// text from its first package's '{' to its last one's '}' (what surrounds
// them is only brackets and white space), put in as one raw value: the
// document's writer adds the separator before it and, at the end of the
// array, the line break before its ']'.
void writePackages(Json& json, ReportContext& context, const std::vector<FixIdRecord>& fixIds)
{
    // Rounded up, so that the last block may be short: 300 fix IDs give 427 / 128 = 3 blocks, 0 to
    // 127, 128 to 255 and 256 to 299. Exactly 128 give 1, and none give 0.
    const std::size_t blocks = (fixIds.size() + kPackagesPerBlock - 1) / kPackagesPerBlock;
    const unsigned threads = threadsFor(context.threads, blocks);
    if (threads <= 1) {
        // Here the document's own writer does everything, with the text room of the context, and
        // the buffer can be emptied after each package.
        for (const auto& fix : fixIds) {
            writePackage(json, context.in.model, context.texts, fix);
            context.out.drainIfFull();
        }
        return;
    }
    const RunModel& model = context.in.model;
    // Read before the threads start and only read by them, so they need not touch the document's
    // writer.
    const int depth = json.depth();
    struct Block {
        zvtools::JsonBuffer text;
        // Each block has text room of its own because the cached time, URL and SHA-1 texts are
        // overwritten from file to file; threads sharing them would mix up their values.
        FileTexts texts;
    };
    // The first function fills a block and touches nothing shared except to read it. The second
    // writes to json and context.out without a lock, so it relies on being called for one block at
    // a time and in block order.
    inOrderFromThreads<Block>(
        blocks, threads,
        [&](std::size_t block, Block& made) {
            // Whatever the buffer held before must go, or the search for the first brace would
            // find an old package.
            made.text.Clear();
            Json writer(made.text);
            // These arrays are never closed. At depth 5 the text starts with five opening brackets
            // and white space, which the second function cuts off.
            for (int level = 0; level < depth; ++level) writer.StartArray();
            const std::size_t from = block * kPackagesPerBlock;
            const std::size_t end = std::min(fixIds.size(), from + kPackagesPerBlock);
            for (std::size_t i = from; i < end; ++i) writePackage(writer, model, made.texts, fixIds[i]);
        },
        [&](std::size_t, Block& made) {
            const std::string_view text(made.text.GetString(), made.text.GetSize());
            // No string comes before the first package, so the first opening brace is really its
            // start. A closing brace inside a string does no harm either, because the one that
            // ends the last package comes after it.
            const std::size_t first = text.find('{');
            const std::size_t last = text.rfind('}');
            // A block number below blocks always covers at least one package, so this guards the
            // arithmetic above rather than a case of the input.
            if (first == std::string_view::npos || last == std::string_view::npos) {
                throw std::logic_error("a block of the report without packages");
            }
            // The writer copies raw text unchecked and counts it as one value, although it may
            // hold 128 packages; the commas between those are already in the text.
            json.RawValue(text.data() + first, last + 1 - first, rapidjson::kObjectType);
            context.out.drainIfFull();
        });
}

void writeContentNode(Json& json, ReportContext& context, const RunRecord& run)
{
    json.Key("contentNode");
    json.StartObject();
    member(json, "machineType", run.node.machineType);
    member(json, "operatingSystem", run.node.operatingSystem);
    member(json, "fixIdCount", run.node.fixIdCount);
    member(json, "flag", run.nodeFlag);
    json.Key("packages");
    json.StartArray();
    writePackages(json, context, run.fixIds);
    json.EndArray();
    json.EndObject();
}

void writeRun(Json& json, ReportContext& context, const RunRecord& run)
{
    json.StartObject();
    member(json, "label", runLabel(run));
    member(json, "target", run.target);
    member(json, "report", run.report);
    // The run's fix IDs are written only inside contentNode, so a run without a node shows its
    // target and errors but no packages.
    if (run.hasNode) writeContentNode(json, context, run);
    member(json, "complete", run.complete);
    json.Key("errors");
    json.StartArray();
    for (const auto& e : run.errors) {
        json.StartObject();
        member(json, "text", e.text);
        member(json, "value", e.value);
        json.EndObject();
    }
    json.EndArray();
    json.EndObject();
}

// Declared bytes of the run's files, each name once; -1 when any is not
// known.
std::int64_t declaredBytesOnce(const RunModel& model)
{
    std::int64_t bytes = 0;
    for (const auto& run : model.runs())
        for (const auto& fix : run.fixIds) {
            // One fix ID without files makes the whole sum unknown, since its share cannot be
            // told.
            if (fix.files.empty()) return -1;
            for (const auto& f : fix.files) {
                // Tested before the size, so that a repeated file neither adds twice nor spoils
                // the sum when only its copy lacks a size. A file of 1000 bytes under two fix IDs
                // adds 1000.
                if (!f.counted) continue;
                if (f.declaredBytes <= 0) return -1;
                bytes = addSizes(bytes, f.declaredBytes);
            }
        }
    return bytes;
}

void writeTotals(Json& json, ReportContext& context, const Totals& t)
{
    const std::int64_t bytes = declaredBytesOnce(context.in.model);
    json.Key("totals");
    json.StartObject();
    member(json, "fixIds", t.fixIds);
    member(json, "succeeded", t.succeeded);
    member(json, "failed", t.failed);
    member(json, "alreadyPresent", t.present);
    member(json, "wouldFetch", t.wouldFetch);
    member(json, "fetchedEarlier", t.fetchedEarlier);
    member(json, "wouldFetchEarlier", t.wouldFetchEarlier);
    member(json, "notFinished", t.unfinished);
    member(json, "files", t.files);
    member(json, "filesFetched", t.filesFetched);
    const WouldFetchTotals would = context.in.model.wouldFetch();
    member(json, "filesWouldFetch", would.files);
    member(json, "wouldFetchBytes", would.bytes);
    member(json, "sizeKiB", t.totalKiB);
    // A model without fix IDs gets the sum 0 from declaredBytesOnce, which would read as a known
    // size, so the key needs at least one.
    if (bytes >= 0 && t.fixIds > 0) member(json, "sizeBytes", bytes);
    member(json, "fetchedBytes", t.fetchedBytes);
    json.EndObject();
}

// Where the service was asked: the endpoint the library logged, else what
// the tool was told.
std::string endpointOf(const ReportInput& in)
{
    // The first query with an endpoint decides, even if it failed. When the options give nothing
    // either, the result is empty and writeRunFacts leaves the key out.
    for (const auto& q : in.queries)
        if (!q.endpoint.empty()) return q.endpoint;
    if (in.options.service == Korvex::SERVER_ORV) return in.options.orvCatalog;
    return in.options.serviceUrl;
}

void writeRunFacts(Json& json, ReportContext& context)
{
    const ReportInput& in = context.in;
    memberTime(json, context.texts.times, "startTime", in.started);
    memberTime(json, context.texts.times, "endTime", in.ended);
    // The system clock can be set back during a run; an end before the start would give a negative
    // duration, so the key is then left out, as it is without a start time.
    if (in.started.time_since_epoch().count() != 0 && in.ended >= in.started)
        member(json, "elapsedSeconds", std::chrono::duration<double>(in.ended - in.started).count());
    member(json, "downloadDirectory", context.downloadDirectory);
    memberUnlessEmpty(json, "endpoint", endpointOf(in));
}

void writeResult(Json& json, int code)
{
    json.Key("result");
    json.StartObject();
    member(json, "code", code);
    member(json, "name", runResultName(code));
    member(json, "meaning", runResultMeaning(code));
    json.EndObject();
}

// Used for the refused files of the mirror and for the missing files of an incomplete answer, so
// both lists have entries of the same shape.
void writeRefused(Json& json, const RefusedFile& f)
{
    json.StartObject();
    member(json, "name", f.name);
    member(json, "fixId", f.fixId);
    member(json, "reason", f.reason);
    json.EndObject();
}

void writeMirror(Json& json, const MirrorReport& m)
{
    json.Key("mirror");
    json.StartObject();
    member(json, "repository", m.repository);
    member(json, "indexWritten", m.indexWritten);
    member(json, "queriesAdded", m.merge.queriesAdded);
    member(json, "queriesReplaced", m.merge.queriesReplaced);
    member(json, "queriesKept", m.merge.queriesKept);
    member(json, "queriesNotRecorded", m.queriesNotRecorded);
    stringArray(json, "filesAdded", m.merge.filesAdded);
    stringArray(json, "filesReplaced", m.filesReplaced);
    member(json, "prune", m.pruneAsked);
    stringArray(json, "filesPruned", m.pruned);
    member(json, "reportOnly", m.reportOnly);
    json.Key("filesRefused");
    json.StartArray();
    for (const RefusedFile& f : m.refused) writeRefused(json, f);
    json.EndArray();
    json.Key("answersIncomplete");
    // Like filesRefused, this array is written even when it is empty, so within mirror a reader
    // can count on both.
    json.StartArray();
    for (const IncompleteQuery& q : m.incomplete) {
        json.StartObject();
        member(json, "query", q.label);
        member(json, "recordedAnswerKept", q.recordedBefore);
        json.Key("missing");
        json.StartArray();
        for (const RefusedFile& f : q.missing) writeRefused(json, f);
        json.EndArray();
        json.EndObject();
    }
    json.EndArray();
    member(json, "queries", m.queries);
    member(json, "files", m.files);
    json.EndObject();
}

}  // namespace

std::string isoUtcTime(std::chrono::system_clock::time_point when)
{
    // A new object for each call shares no state, at the price of formatting the date every time;
    // writers of many times keep a UtcTimeText instead.
    UtcTimeText text;
    return text(when);
}

std::string UtcTimeText::operator()(std::chrono::system_clock::time_point when)
{
    // The copy outlives the next call, which the view would not.
    return std::string(view(when));
}

// Formats a time as UTC with milliseconds, keeping the text up to the decimal point from call to
// call and redoing it only when the second changes. The view points into text_ and holds until the
// next call or the end of the object. Since each call changes the object, threads need one each.
std::string_view UtcTimeText::view(std::chrono::system_clock::time_point when)
{
    using namespace std::chrono;
    const auto millis = duration_cast<milliseconds>(when.time_since_epoch()).count();
    long long seconds = millis / 1000;
    int rest = static_cast<int>(millis % 1000);
    // Division truncates toward zero, so times before 1970 leave a negative rest. For -1 ms,
    // seconds 0 and rest -1 become -1 and 999, which gives 1969-12-31T23:59:59.999Z.
    if (rest < 0) {
        rest += 1000;
        --seconds;
    }
    // known_ is needed because no value of second_ could mark an empty cache: every second is a
    // possible time.
    if (!known_ || seconds != second_) {
        std::time_t whole = static_cast<std::time_t>(seconds);
        std::tm parts{};
        ::gmtime_r(&whole, &parts);
        char text[64];
        std::snprintf(text, sizeof text, "%04d-%02d-%02dT%02d:%02d:%02d.", parts.tm_year + 1900, parts.tm_mon + 1,
                      parts.tm_mday, parts.tm_hour, parts.tm_min, parts.tm_sec);
        text_ = text;
        prefixLength_ = text_.size();
        second_ = seconds;
        known_ = true;
    }
    // Cuts off the milliseconds and Z of the call before. The three digits keep their leading
    // zeros, so 7 becomes 007.
    text_.resize(prefixLength_);
    text_.push_back(static_cast<char>('0' + rest / 100));
    text_.push_back(static_cast<char>('0' + rest / 10 % 10));
    text_.push_back(static_cast<char>('0' + rest % 10));
    text_.push_back('Z');
    return text_;
}

// Streamed to out as it is made: a report of many thousand files is never
// held whole.
void writeJsonReport(std::ostream& out, const ReportInput& in, unsigned threads)
{
    // Writing goes straight to the stream buffer, past the stream's own state, which is why errors
    // have to be set on out by hand at the end.
    std::streambuf* buffer = out.rdbuf();
    if (buffer == nullptr) throw std::logic_error("report stream without a buffer");
    // Has to outlive json and context, which both refer to it, so it is declared before them.
    ReportBuffer stream(*buffer);
    ReportContext context{in, absoluteDirectory(in.options.downloadDirectory), stream, threads, {}};
    Json json(stream.json());
    json.StartObject();
    member(json, "schemaVersion", kReportSchemaVersion);
    member(json, "tool", in.tool);
    writeRunFacts(json, context);
    writeSettings(json, in);
    json.Key("runs");
    json.StartArray();
    for (const auto& run : in.model.runs()) writeRun(json, context, run);
    json.EndArray();
    writeQueries(json, in);
    stringArray(json, "fixIdsNotFound", in.missingFixIds);
    stringArray(json, "xmlFiles", std::vector<std::string>(in.xmlFiles.begin(), in.xmlFiles.end()));
    writeTotals(json, context, in.model.totals());
    writeResult(json, in.runCode);
    if (in.mirror != nullptr) writeMirror(json, *in.mirror);
    json.EndObject();
    // True only when the root object is closed, which catches a start without its end. Earlier
    // packages may already have reached out by now, so after an exception it can hold part of a
    // document.
    if (!json.IsComplete()) throw std::logic_error("unfinished JSON document");
    stream.json().Put('\n');
    // The check in drainIfFull leaves anything below the threshold behind, so without this the
    // tail of the report, or all of a short one, would be lost.
    stream.drain();
    // Covers every write since the start. out is not flushed here, so an error that only shows on
    // flushing is for the caller to check.
    if (stream.failed()) out.setstate(std::ios::badbit);
}

}  // namespace zvcli
