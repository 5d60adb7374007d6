// Refreshing a mirror repository from an upstream that changed, broke or
// lies, on both services: a good file is never lost or overwritten by what
// did not arrive right, a recorded answer stays until a complete one
// replaces it, a name another recorded query holds is refused, the index is
// written after the files it lists and before what it no longer lists goes,
// an index that cannot be written changes nothing, and --report writes
// nothing. The upstream is the sample service; the files that change come
// from a programmable HTTPS server of the test's own with its faults.
#include "curlTestClient.hpp"
#include "mirrorRefresh.hpp"
#include "testCertificates.hpp"
#include "testHttpServer.hpp"
#include "toolTestSupport.hpp"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <signal.h>
#include <linux/fs.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cerrno>
#include <cstring>
#include <filesystem>
#include <functional>
#include <map>
#include <set>
#include <string>
#include <thread>
#include <vector>

namespace {

using boost::property_tree::ptree;
using zvtooltest::arrayOf;
using zvtooltest::describe;
using zvtooltest::readFile;
using zvtooltest::runTool;
using zvtooltest::ScratchDir;
using zvtooltest::ServeChild;
using zvtooltest::ServiceUnderTest;
using zvtooltest::stringsOf;
using zvtooltest::ToolRun;

const std::string kRaid = "vrnly_dd_raid_7.712_windows_x86-64";
const std::string kBmc = "vrnly_fw_bmc_cdi3-9.10_anyos_noarch";
const std::string kReadme = kRaid + ".txt";

bool contains(const std::string& text, const std::string& part)
{
    return text.find(part) != std::string::npos;
}

// ------------------------------------------------------------ the plan itself

std::string sha(char c)
{
    return std::string(40, c);
}

zvcli::MirrorQuery fixIdQuery(const std::string& id, std::vector<std::string> files, const std::string& recorded)
{
    zvcli::MirrorQuery q;
    q.service = "quillon";
    q.kind = "fixIds";
    q.fixIds = {id};
    q.flags = "{}";
    q.request = "null";
    q.answer = "{}";
    q.recorded = recorded;
    q.files = std::move(files);
    return q;
}

Korvex::FileFacts facts(const std::string& id, const std::string& name, const std::string& sha1)
{
    Korvex::FileFacts f;
    f.fixId = id;
    f.fileName = name;
    f.expectedSha1 = sha1;
    return f;
}

zvcli::FileArrival arrived(Korvex::FileOutcomeStatus status, const std::string& sha1, const std::string& reason = "")
{
    zvcli::FileArrival a;
    a.status = status;
    a.sha1 = sha1;
    a.reason = reason;
    return a;
}

TEST(MirrorRefreshPlanTest, WhatARefreshMayChange)
{
    using Korvex::FILE_OUTCOME_FAILED;
    using Korvex::FILE_OUTCOME_FETCHED;
    using Korvex::FILE_OUTCOME_PRESENT;
    // Recorded: fix ID A with a.bin and shared.bin, fix ID B with b.bin.
    zvcli::MirrorIndex index;
    index.queries = {fixIdQuery("A", {"a.bin", "shared.bin"}, "then-A"), fixIdQuery("B", {"b.bin"}, "then-B")};
    index.files = {{"a.bin", 1, sha('a'), "", {"A"}}, {"b.bin", 1, sha('b'), "", {"B"}},
                   {"shared.bin", 1, sha('s'), "", {"A"}}};
    struct Case {
        const char* what;
        std::vector<zvcli::AskedQuery> asked;
        std::map<std::string, zvcli::FileArrival> arrivals;
        std::vector<std::string> recorded;  // fix IDs of the queries recorded
        std::vector<std::string> moveIn;
        std::vector<std::string> replaced;
        std::vector<std::string> keptAnswers;  // the recorded answers that stay for an incomplete one
        std::string reasonPart;                // in the first missing file's reason
    };
    const std::vector<Case> cases = {
        {"A again with a new a.bin that arrived",
         {{fixIdQuery("A", {"a.bin", "shared.bin"}, "now"), {facts("A", "a.bin", sha('n')), facts("A", "shared.bin", sha('s'))}}},
         {{"a.bin", arrived(FILE_OUTCOME_FETCHED, sha('n'))}, {"shared.bin", arrived(FILE_OUTCOME_PRESENT, sha('s'))}},
         {"A"}, {"a.bin"}, {"a.bin"}, {}, ""},
        {"A again with a new a.bin that did not arrive",
         {{fixIdQuery("A", {"a.bin", "shared.bin"}, "now"), {facts("A", "a.bin", sha('n')), facts("A", "shared.bin", sha('s'))}}},
         {{"a.bin", arrived(FILE_OUTCOME_FAILED, "", "HTTP 404")}, {"shared.bin", arrived(FILE_OUTCOME_PRESENT, sha('s'))}},
         {}, {}, {}, {"then-A"}, "HTTP 404"},
        {"A again with a new a.bin whose bytes are not the declared ones",
         {{fixIdQuery("A", {"a.bin"}, "now"), {facts("A", "a.bin", sha('n'))}}},
         {{"a.bin", arrived(FILE_OUTCOME_FETCHED, sha('x'))}},
         {}, {}, {}, {"then-A"}, "arrived with SHA-1 " + sha('x')},
        {"a new query naming b.bin, which B holds with another SHA-1",
         {{fixIdQuery("C", {"b.bin", "c.bin"}, "now"), {facts("C", "b.bin", sha('n')), facts("C", "c.bin", sha('c'))}}},
         {{"b.bin", arrived(FILE_OUTCOME_FETCHED, sha('n'))}, {"c.bin", arrived(FILE_OUTCOME_FETCHED, sha('c'))}},
         {"C"}, {"c.bin"}, {}, {""}, "File name conflict: the recorded query quillon fix IDs B holds b.bin"},
        {"a new query naming b.bin with B's own SHA-1",
         {{fixIdQuery("C", {"b.bin"}, "now"), {facts("C", "b.bin", sha('b'))}}},
         {{"b.bin", arrived(FILE_OUTCOME_PRESENT, sha('b'))}},
         {"C"}, {}, {}, {}, ""},
        // C would replace shared.bin, but A cannot be refreshed, so its
        // recorded answer (which lists shared.bin) stays, and C is short too.
        {"a kept answer keeps its names from a query that comes later",
         {{fixIdQuery("A", {"a.bin", "shared.bin"}, "now"), {facts("A", "a.bin", sha('n')), facts("A", "shared.bin", sha('t'))}},
          {fixIdQuery("B", {"b.bin", "shared.bin"}, "now"), {facts("B", "b.bin", sha('b')), facts("B", "shared.bin", sha('t'))}}},
         {{"a.bin", arrived(FILE_OUTCOME_FAILED, "", "cut short")}, {"b.bin", arrived(FILE_OUTCOME_PRESENT, sha('b'))},
          {"shared.bin", arrived(FILE_OUTCOME_FETCHED, sha('t'))}},
         {}, {}, {}, {"then-A", "then-B"}, "cut short"},
        {"a name that needs escaping in a URL path",
         {{fixIdQuery("C", {"c d.bin"}, "now"), {facts("C", "c d.bin", sha('c'))}}},
         {{"c d.bin", arrived(FILE_OUTCOME_FETCHED, sha('c'))}},
         {"C"}, {}, {}, {""}, "needs escaping in a URL path"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const zvcli::RefreshPlan plan = zvcli::planRefresh(index, c.asked, c.arrivals, zvcli::unservableNameReason);
        std::vector<std::string> recorded;
        for (const auto& q : plan.record) recorded.push_back(q.fixIds.at(0));
        EXPECT_EQ(recorded, c.recorded);
        EXPECT_EQ(plan.moveIn, c.moveIn);
        EXPECT_EQ(plan.replaced, c.replaced);
        std::vector<std::string> kept;
        for (const auto& q : plan.incomplete) kept.push_back(q.recordedBefore ? q.recordedAt : "");
        EXPECT_EQ(kept, c.keptAnswers);
        if (!c.reasonPart.empty()) {
            ASSERT_FALSE(plan.incomplete.empty());
            ASSERT_FALSE(plan.incomplete[0].missing.empty());
            EXPECT_TRUE(contains(plan.incomplete[0].missing[0].reason, c.reasonPart))
                << plan.incomplete[0].missing[0].reason;
        }
    }
}

// ------------------------------------------------------------ end to end

using Upstream = zvtooltest::MirrorUpstream;
const std::vector<Upstream>& upstreams()
{
    return zvtooltest::mirrorUpstreams();
}

std::vector<std::string> mirrorArgs(ServiceUnderTest& svc, const Upstream& upstream, const std::string& repo,
                                    const std::string& caFile, const std::vector<std::string>& more)
{
    // Not quiet: the tests read what the summary says of the refresh.
    std::vector<std::string> args = {"mirror", "--repo", repo, "--ca-file", caFile, "--progress", "plain"};
    for (const std::string& a : upstream.args(svc)) args.push_back(a);
    args.insert(args.end(), more.begin(), more.end());
    return args;
}

// A repository filled from the sample service with one selection.
struct FilledRepository {
    FilledRepository(const Upstream& upstream, const std::vector<std::string>& selection)
        : repo(service.dir().file("repo")),
          run(runTool(mirrorArgs(service, upstream, repo, service.caFile(), selection), service.settings()))
    {
    }
    ServiceUnderTest service;
    const std::string repo;
    const ToolRun run;
};

// The sample catalog with one change made to it.
zvsample::Catalog changedCatalog(const std::function<void(zvsample::CatalogEntry&)>& change)
{
    const zvsample::Catalog generated = zvsample::generatedCatalog(64 * 1024);
    zvsample::Catalog catalog;
    for (zvsample::CatalogEntry entry : generated.entries()) {
        change(entry);
        catalog.add(entry);
    }
    return catalog;
}

// A file of fix ID `id` the upstream now names `name` with these bytes,
// fetched from `server` (which may fail to send it); replaces a file of the
// same name, else is added.
void offerFrom(zvsample::CatalogEntry& entry, const std::string& id, const std::string& name,
               const std::string& bytes, const zvtest::TestHttpsServer& server)
{
    if (entry.fixId != id) return;
    zvsample::CatalogFile file;
    file.name = name;
    file.type = "Readme";
    file.description = "Read me";
    for (auto it = entry.files.begin(); it != entry.files.end(); ++it) {
        if (it->name != name) continue;
        file = *it;
        entry.files.erase(it);
        break;
    }
    file.size = bytes.size();
    file.sha1 = zvsample::sha1Hex(bytes);
    file.content.reset();
    file.url = server.url("/changed/" + name);
    entry.files.push_back(file);
}

// The sample service's CA and the test servers' one.
std::string bothCas(const ScratchDir& dir, const ServiceUnderTest& svc)
{
    const std::string path = dir.file("both.pem");
    zvtooltest::writeFile(path, readFile(svc.caFile()) + readFile(zvtest::TestCertificates::get().caFile()));
    return path;
}

// Every entry under dir (names, with a / after directories) and the bytes of
// its regular files; the orv client's own directory only by name.
std::map<std::string, std::string> tree(const std::string& dir)
{
    std::map<std::string, std::string> out;
    namespace fs = std::filesystem;
    for (auto it = fs::recursive_directory_iterator(dir); it != fs::recursive_directory_iterator(); ++it) {
        const std::string rel = fs::relative(it->path(), dir).string();
        if (it->is_directory()) {
            out[rel + "/"] = "";
        } else if (rel.rfind(".zevavoruri-orv/", 0) == 0) {
            out[rel] = "";
        } else {
            out[rel] = readFile(it->path().string());
        }
    }
    return out;
}

const ptree* recordedQuery(const ptree& index, const std::string& fixId)
{
    static std::vector<ptree> queries;
    queries = arrayOf(index, "queries");
    for (const ptree& q : queries) {
        const auto ids = stringsOf(q, "fixIds");
        if (ids.size() == 1 && ids[0] == fixId) return &q;
    }
    return nullptr;
}

std::string indexedSha1(const ptree& index, const std::string& name)
{
    for (const ptree& f : arrayOf(index, "files"))
        if (f.get<std::string>("name") == name) return f.get<std::string>("sha1");
    return "";
}

// A refresh whose new version of a held file does not arrive right: the
// good file stays byte for byte, the recorded answer stays, and the run
// says so and fails. One that arrives right replaces it.
TEST(MirrorRefreshTest, AFileThatCannotBeFetchedCostsNoGoodFile)
{
    const std::string newBytes = "The read-me of the next release.\n";
    struct Fault {
        const char* what;
        std::function<void(zvtest::Route&)> script;
        bool fails;
    };
    const std::vector<Fault> faults = {
        {"404", [](zvtest::Route& r) { r.error(404); }, true},
        {"a body cut short", [&](zvtest::Route& r) { r.body(newBytes).cutBodyAfter(10); }, true},
        {"other bytes of the same length", [&](zvtest::Route& r) { r.body(newBytes).corruptByte(3); }, true},
        {"the new file itself", [&](zvtest::Route& r) { r.body(newBytes); }, false},
    };
    for (const Upstream& upstream : upstreams()) {
        for (const Fault& fault : faults) {
            SCOPED_TRACE(std::string(upstream.service) + ", " + fault.what);
            FilledRepository first(upstream, {"-f", kRaid});
            ASSERT_EQ(first.run.exitCode, 0) << describe(first.run);
            const std::string& repo = first.repo;
            const auto before = tree(repo);
            const ptree indexBefore = zvtooltest::parseJson(readFile(repo + "/index.json"));
            ASSERT_NE(recordedQuery(indexBefore, kRaid), nullptr);
            const std::string recordedAt = recordedQuery(indexBefore, kRaid)->get<std::string>("recorded");

            zvtest::TestHttpsServer files;
            fault.script(files.route("GET", "/changed/" + kReadme));
            ServiceUnderTest changed(changedCatalog(
                [&](zvsample::CatalogEntry& e) { offerFrom(e, kRaid, kReadme, newBytes, files); }));
            const std::string json = changed.dir().file("refresh.json");
            ToolRun refresh = runTool(mirrorArgs(changed, upstream, repo, bothCas(changed.dir(), changed),
                                                 {"-f", kRaid, "--json", json}),
                                      changed.settings());
            const ptree index = zvtooltest::parseJson(readFile(repo + "/index.json"));
            EXPECT_EQ(zvtooltest::mirrorIndexViolations(readFile(repo + "/index.json")), "");
            const ptree report = zvtooltest::parseAcquireReport(readFile(json));
            const ptree* query = recordedQuery(index, kRaid);
            ASSERT_NE(query, nullptr);
            EXPECT_EQ(zvtooltest::directoryEntries(repo + "/files").count(".zevavoruri-staging"), 0u);
            if (fault.fails) {
                EXPECT_EQ(refresh.exitCode, 5) << describe(refresh);
                EXPECT_TRUE(contains(refresh.err, "the answer to " + std::string(upstream.service) + " fix IDs " +
                                                      kRaid + " lacks 1 file; the answer recorded " + recordedAt +
                                                      " stays with its files"))
                    << describe(refresh);
                EXPECT_TRUE(contains(refresh.err, kReadme + " of " + kRaid + ": ")) << refresh.err;
                EXPECT_EQ(query->get<std::string>("recorded"), recordedAt);
                EXPECT_EQ(tree(repo).at("files/" + kReadme), before.at("files/" + kReadme));
                for (const auto& [name, bytes] : before)
                    if (name.rfind("files/", 0) == 0) EXPECT_EQ(tree(repo)[name], bytes) << name;
                EXPECT_EQ(indexedSha1(index, kReadme), indexedSha1(indexBefore, kReadme));
                EXPECT_EQ(arrayOf(index, "files").size(), 4u);
                const auto incomplete = arrayOf(report, "mirror.answersIncomplete");
                ASSERT_EQ(incomplete.size(), 1u);
                EXPECT_TRUE(incomplete[0].get<bool>("recordedAnswerKept"));
                EXPECT_TRUE(report.get_child("mirror.filesReplaced").empty());
            } else {
                EXPECT_EQ(refresh.exitCode, 0) << describe(refresh);
                EXPECT_NE(query->get<std::string>("recorded"), recordedAt);
                EXPECT_EQ(readFile(repo + "/files/" + kReadme), newBytes);
                EXPECT_EQ(indexedSha1(index, kReadme), zvsample::sha1Hex(newBytes));
                EXPECT_EQ(stringsOf(report, "mirror.filesReplaced"), std::vector<std::string>{kReadme});
                EXPECT_TRUE(contains(refresh.out, "  replaced " + kReadme)) << refresh.out;
            }
        }
    }
}

// An answer recorded for the first time is recorded with what arrived; on
// Quillon the library removes the files of a failed fix ID, which are then
// not stored either.
TEST(MirrorRefreshTest, AFirstAnswerWithAFileMissingIsRecordedWithWhatArrived)
{
    for (const Upstream& upstream : upstreams()) {
        SCOPED_TRACE(upstream.service);
        zvtest::TestHttpsServer files;
        files.route("GET", "/changed/" + kReadme).error(404);
        ServiceUnderTest svc(
            changedCatalog([&](zvsample::CatalogEntry& e) { offerFrom(e, kRaid, kReadme, "read me\n", files); }));
        const std::string repo = svc.dir().file("repo");
        ToolRun run = runTool(mirrorArgs(svc, upstream, repo, bothCas(svc.dir(), svc), {"-f", kRaid}), svc.settings());
        EXPECT_EQ(run.exitCode, 5) << describe(run);
        EXPECT_TRUE(contains(run.err, upstream.service == std::string("orv") ? "lacks 1 file; it is recorded without it"
                                                                              : "lacks 4 files; it is recorded without them"))
            << run.err;
        EXPECT_FALSE(contains(run.err, "could not be stored")) << run.err;
        const std::string text = readFile(repo + "/index.json");
        EXPECT_EQ(zvtooltest::mirrorIndexViolations(text), "");
        const ptree index = zvtooltest::parseJson(text);
        EXPECT_NE(recordedQuery(index, kRaid), nullptr);
        std::set<std::string> listed;
        for (const ptree& f : arrayOf(index, "files")) listed.insert(f.get<std::string>("name"));
        std::set<std::string> held = zvtooltest::directoryEntries(repo + "/files");
        EXPECT_EQ(listed, held);
        EXPECT_EQ(held.size(), upstream.service == std::string("orv") ? 3u : 0u);
        EXPECT_EQ(held.count(kReadme), 0u);
    }
}

// The upstream lists, under another fix ID, a file with the name of one a
// recorded query holds, with other bytes: it is refused, the recorded
// query's file stays, and serve still answers that query with it.
TEST(MirrorRefreshTest, ANameAnotherRecordedQueryHoldsIsRefused)
{
    const std::string otherBytes = "Not the RAID driver's read-me.\n";
    for (const Upstream& upstream : upstreams()) {
        SCOPED_TRACE(upstream.service);
        FilledRepository first(upstream, {"-f", kRaid});
        ASSERT_EQ(first.run.exitCode, 0) << describe(first.run);
        const std::string& repo = first.repo;
        const std::string held = readFile(repo + "/files/" + kReadme);

        zvtest::TestHttpsServer files;
        files.route("GET", "/changed/" + kReadme).body(otherBytes);
        ServiceUnderTest changed(
            changedCatalog([&](zvsample::CatalogEntry& e) { offerFrom(e, kBmc, kReadme, otherBytes, files); }));
        ToolRun other = runTool(mirrorArgs(changed, upstream, repo, bothCas(changed.dir(), changed), {"-f", kBmc}),
                                changed.settings());
        EXPECT_EQ(other.exitCode, 5) << describe(other);
        EXPECT_TRUE(contains(other.err, "refused " + kReadme + " of " + kBmc + ": File name conflict: the recorded query " +
                                            upstream.service + " fix IDs " + kRaid + " holds " + kReadme))
            << other.err;
        EXPECT_EQ(readFile(repo + "/files/" + kReadme), held);
        const ptree index = zvtooltest::parseJson(readFile(repo + "/index.json"));
        EXPECT_EQ(indexedSha1(index, kReadme), zvsample::sha1Hex(held));
        ASSERT_NE(recordedQuery(index, kRaid), nullptr);
        ASSERT_NE(recordedQuery(index, kBmc), nullptr) << "a first answer is recorded with what could be stored";

        // A host asking serve for the RAID driver gets all of it.
        ServeChild serve(repo);
        ScratchDir host;
        std::vector<std::string> args = {"acquire", "--ca-file", serve.caFile(), "--download-dir",
                                         host.file("downloads"), "-f", kRaid, "--progress", "plain", "-q"};
        if (std::string(upstream.service) == "orv")
            args.insert(args.end(), {"--service", "orv", "--orv-catalog", serve.base() + "/orv/catalog.json"});
        else
            args.insert(args.end(), {"--service-url", serve.base() + "/services/ContentService/SearchDrivers"});
        ToolRun fetched = runTool(args, {});
        EXPECT_EQ(fetched.exitCode, 0) << describe(fetched);
        EXPECT_EQ(readFile(host.file("downloads/" + kReadme)), held);
    }
}

// A name serve could not offer is refused when mirroring, with the reason.
TEST(MirrorRefreshTest, ANameThatNeedsEscapingIsNotStored)
{
    const std::string name = kRaid + "%20notes.txt";
    for (const Upstream& upstream : upstreams()) {
        SCOPED_TRACE(upstream.service);
        zvtest::TestHttpsServer files;
        files.route("GET", "/changed/" + name).body("notes\n");
        ServiceUnderTest svc(
            changedCatalog([&](zvsample::CatalogEntry& e) { offerFrom(e, kRaid, name, "notes\n", files); }));
        const std::string repo = svc.dir().file("repo");
        ToolRun run = runTool(mirrorArgs(svc, upstream, repo, bothCas(svc.dir(), svc), {"-f", kRaid}), svc.settings());
        EXPECT_EQ(run.exitCode, 5) << describe(run);
        EXPECT_TRUE(contains(run.err, "refused " + name + " of " + kRaid +
                                          ": its name needs escaping in a URL path, and serve leaves such a file out "
                                          "of every answer"))
            << run.err;
        EXPECT_EQ(zvtooltest::directoryEntries(repo + "/files").count(name), 0u);
        EXPECT_EQ(zvtooltest::directoryEntries(repo + "/files").size(), 4u) << "the other files are stored";
    }
}

// A file or directory no one may change, link, or (a directory) add to or
// remove from, root included (the immutable attribute), for as long as the
// object lives; unavailable() says why not where the file system has no
// such attribute.
class Immutable {
public:
    explicit Immutable(const std::string& path)
        : fd_(::open(path.c_str(), O_RDONLY | O_CLOEXEC))
    {
        int flags = 0;
        if (fd_ < 0 || ::ioctl(fd_, FS_IOC_GETFLAGS, &flags) != 0) {
            why_ = std::string("cannot read the attributes of ") + path + ": " + std::strerror(errno);
            return;
        }
        flags |= FS_IMMUTABLE_FL;
        if (::ioctl(fd_, FS_IOC_SETFLAGS, &flags) != 0)
            why_ = std::string("cannot make ") + path + " immutable: " + std::strerror(errno);
        else
            set_ = true;
    }
    ~Immutable()
    {
        int flags = 0;
        if (set_ && ::ioctl(fd_, FS_IOC_GETFLAGS, &flags) == 0) {
            flags &= ~FS_IMMUTABLE_FL;
            ::ioctl(fd_, FS_IOC_SETFLAGS, &flags);
        }
        if (fd_ >= 0) ::close(fd_);
    }
    Immutable(const Immutable&) = delete;
    Immutable& operator=(const Immutable&) = delete;
    const std::string& unavailable() const { return why_; }

private:
    int fd_;
    bool set_ = false;
    std::string why_;
};

// An index that cannot be written (nothing can be created in the
// repository's directory) leaves the repository as it was and exits 73,
// also when the refresh fetched new files.
TEST(MirrorRefreshTest, AnIndexThatCannotBeWrittenChangesNothing)
{
    const std::string newBytes = "The read-me of the next release.\n";
    for (const Upstream& upstream : upstreams()) {
        SCOPED_TRACE(upstream.service);
        FilledRepository first(upstream, {"-f", kRaid});
        ASSERT_EQ(first.run.exitCode, 0) << describe(first.run);
        const std::string& repo = first.repo;
        zvtest::TestHttpsServer files;
        files.route("GET", "/changed/" + kReadme).body(newBytes);
        ServiceUnderTest changed(
            changedCatalog([&](zvsample::CatalogEntry& e) { offerFrom(e, kRaid, kReadme, newBytes, files); }));
        const std::string cas = bothCas(changed.dir(), changed);
        const auto before = tree(repo);
        ToolRun again;
        {
            Immutable locked(repo);
            if (!locked.unavailable().empty()) GTEST_SKIP() << locked.unavailable();
            again = runTool(mirrorArgs(changed, upstream, repo, cas, {"-f", kRaid}), changed.settings());
        }
        EXPECT_EQ(again.exitCode, 73) << describe(again);
        EXPECT_TRUE(contains(again.err, repo + "/index.json could not be written")) << again.err;
        EXPECT_TRUE(contains(again.err, "are left as they were")) << again.err;
        EXPECT_EQ(files.requests().size(), 1u) << "the new file was fetched";
        EXPECT_EQ(tree(repo), before);
    }
}

// A file of files/ that cannot be linked into the staging directory (the
// library would take it for missing) stops the run before the library
// starts: exit 73, the repository as it was.
TEST(MirrorRefreshTest, AFileThatCannotBeStagedStopsTheRun)
{
    for (const Upstream& upstream : upstreams()) {
        SCOPED_TRACE(upstream.service);
        FilledRepository first(upstream, {"-f", kRaid});
        ASSERT_EQ(first.run.exitCode, 0) << describe(first.run);
        const std::string& repo = first.repo;
        const auto before = tree(repo);
        const std::size_t requests = first.service.service().fileRequests().size();
        ToolRun again;
        {
            Immutable locked(repo + "/files/" + kReadme);
            if (!locked.unavailable().empty()) GTEST_SKIP() << locked.unavailable();
            again = runTool(mirrorArgs(first.service, upstream, repo, first.service.caFile(), {"-f", kRaid}),
                            first.service.settings());
        }
        EXPECT_EQ(again.exitCode, 73) << describe(again);
        EXPECT_TRUE(contains(again.err, "cannot link " + repo + "/files/" + kReadme + " into " + repo +
                                            "/files/.zevavoruri-staging"))
            << again.err;
        EXPECT_EQ(tree(repo), before);
        EXPECT_EQ(first.service.service().fileRequests().size(), requests);
    }
}

// --report says what a refresh would add, replace and prune, and leaves
// the repository exactly as it was.
TEST(MirrorRefreshTest, ReportSaysWhatARefreshWouldDoAndWritesNothing)
{
    const std::string newBytes = "The read-me of the next release.\n";
    for (const Upstream& upstream : upstreams()) {
        SCOPED_TRACE(upstream.service);
        FilledRepository first(upstream, {"-f", kRaid});
        ASSERT_EQ(first.run.exitCode, 0) << describe(first.run);
        const std::string& repo = first.repo;
        zvtooltest::writeFile(repo + "/files/stray.bin", "stray");

        zvtest::TestHttpsServer files;
        files.route("GET", "/changed/" + kReadme).body(newBytes);
        files.route("GET", "/changed/" + kRaid + ".new").body(newBytes);
        ServiceUnderTest changed(changedCatalog([&](zvsample::CatalogEntry& e) {
            offerFrom(e, kRaid, kReadme, newBytes, files);
            offerFrom(e, kRaid, kRaid + ".new", newBytes, files);
        }));
        const auto before = tree(repo);
        const std::string json = changed.dir().file("report.json");
        ToolRun report = runTool(mirrorArgs(changed, upstream, repo, bothCas(changed.dir(), changed),
                                            {"-f", kRaid, "--report", "--prune", "--json", json}),
                                 changed.settings());
        EXPECT_EQ(report.exitCode, 0) << describe(report);
        EXPECT_EQ(tree(repo), before);
        EXPECT_TRUE(files.requests().empty()) << "nothing is fetched";
        EXPECT_TRUE(contains(report.out, "(report only, nothing written)")) << report.out;
        for (const std::string& line : {"  would add " + kRaid + ".new\n", "  would replace " + kReadme + "\n",
                                        std::string("  would prune stray.bin\n")})
            EXPECT_TRUE(contains(report.out, line)) << line << report.out;
        const ptree r = zvtooltest::parseAcquireReport(readFile(json));
        EXPECT_TRUE(r.get<bool>("mirror.reportOnly"));
        EXPECT_FALSE(r.get<bool>("mirror.indexWritten"));
        EXPECT_EQ(stringsOf(r, "mirror.filesAdded"), std::vector<std::string>{kRaid + ".new"});
        EXPECT_EQ(stringsOf(r, "mirror.filesReplaced"), std::vector<std::string>{kReadme});
        EXPECT_EQ(stringsOf(r, "mirror.filesPruned"), std::vector<std::string>{"stray.bin"});
        EXPECT_EQ(r.get<std::string>("downloadDirectory"), repo + "/files");

        // And the run itself does what the report said.
        ToolRun run = runTool(mirrorArgs(changed, upstream, repo, bothCas(changed.dir(), changed),
                                         {"-f", kRaid, "--prune", "--json", json}),
                              changed.settings());
        EXPECT_EQ(run.exitCode, 0) << describe(run);
        const ptree done = zvtooltest::parseAcquireReport(readFile(json));
        EXPECT_EQ(stringsOf(done, "mirror.filesAdded"), std::vector<std::string>{kRaid + ".new"});
        EXPECT_EQ(stringsOf(done, "mirror.filesReplaced"), std::vector<std::string>{kReadme});
        EXPECT_EQ(stringsOf(done, "mirror.filesPruned"), std::vector<std::string>{"stray.bin"});
    }

    // A report on a repository that is not there creates nothing.
    ServiceUnderTest svc;
    const std::string missing = svc.dir().file("nothing-here");
    ToolRun none = runTool(mirrorArgs(svc, upstreams()[0], missing, svc.caFile(), {"-f", kRaid, "--report"}),
                           svc.settings());
    EXPECT_EQ(none.exitCode, 66) << describe(none);
    struct stat st{};
    EXPECT_NE(::stat(missing.c_str(), &st), 0);
}

// While a refresh replaces, adds and prunes files, a serve started before
// it keeps sending every file its index lists, and the index on disk never
// lists a file that is not in files/.
TEST(MirrorRefreshTest, ServeBesideARefreshNeverMissesAListedFile)
{
    const std::string newBytes = "The read-me of the next release.\n";
    for (const Upstream& upstream : upstreams()) {
        SCOPED_TRACE(upstream.service);
        FilledRepository first(upstream, {"-m", "7X06", "-o", "RHEL 7 x64"});
        ASSERT_EQ(first.run.exitCode, 0) << describe(first.run);
        const std::string& repo = first.repo;
        std::vector<std::string> served;
        for (const ptree& f : arrayOf(zvtooltest::parseJson(readFile(repo + "/index.json")), "files"))
            served.push_back(f.get<std::string>("name"));
        ASSERT_EQ(served.size(), 12u);
        ServeChild serve(repo);

        zvtest::TestHttpsServer files;
        const std::string nicReadme = "vrnly_dd_nic_qf2.1.3_rhel7_x86-64.txt";
        files.route("GET", "/changed/" + nicReadme).body(newBytes).drip(20);
        ServiceUnderTest changed(changedCatalog([&](zvsample::CatalogEntry& e) {
            offerFrom(e, "vrnly_dd_nic_qf2.1.3_rhel7_x86-64", nicReadme, newBytes, files);
        }));
        std::atomic<bool> done{false};
        std::atomic<int> rounds{0};
        std::vector<std::string> problems;
        std::thread poller([&] {
            while (!done || rounds < 3) {
                for (const std::string& name : served) {
                    auto r = zvtest::CurlRequest(serve.base() + "/files/" + name).caFile(serve.caFile()).noBody().perform();
                    // Renamed over before the index that lists its new size:
                    // a serve still on the old index says 503, never 404.
                    if (name == nicReadme && r.code == CURLE_OK && r.status == 503) continue;
                    if (r.code != CURLE_OK || r.status != 200)
                        problems.push_back("serve: " + name + " " + std::to_string(r.status) + " " + r.error);
                }
                try {
                    const std::string text = readFile(repo + "/index.json");
                    for (const ptree& f : arrayOf(zvtooltest::parseJson(text), "files")) {
                        struct stat st{};
                        const std::string name = f.get<std::string>("name");
                        if (::stat((repo + "/files/" + name).c_str(), &st) != 0)
                            problems.push_back("index lists a missing file: " + name);
                    }
                } catch (const std::exception& e) {
                    problems.push_back(std::string("index: ") + e.what());
                }
                ++rounds;
            }
        });
        // --prune takes a file no index lists, which serve never offered.
        zvtooltest::writeFile(repo + "/files/stray.bin", "stray");
        ToolRun refresh = runTool(mirrorArgs(changed, upstream, repo, bothCas(changed.dir(), changed),
                                             {"-m", "7X06", "-o", "RHEL 7 x64", "--prune"}),
                                  changed.settings());
        done = true;
        poller.join();
        EXPECT_EQ(refresh.exitCode, 0) << describe(refresh);
        EXPECT_EQ(readFile(repo + "/files/" + nicReadme), newBytes);
        EXPECT_TRUE(problems.empty()) << problems.size() << " problems, the first: " << problems.front();
        EXPECT_GE(rounds.load(), 3);
    }
}

}  // namespace

namespace {

// The files serve's answer for fix ID kRaid names, with their SHA-1: the
// Quillon search or the orv catalog.
std::map<std::string, std::string> answeredFiles(const ServeChild& serve, const Upstream& upstream)
{
    std::map<std::string, std::string> files;
    const bool orv = std::string(upstream.service) == "orv";
    zvtest::CurlRequest request(serve.base() + (orv ? "/orv/catalog.json" : "/services/ContentService/SearchDrivers"));
    request.caFile(serve.caFile());
    if (!orv) request.post("{\"FixIds\":[\"" + kRaid + "\"]}").header("Content-Type: application/json");
    const zvtest::CurlResult r = request.perform();
    if (r.code != CURLE_OK || r.status != 200)
        throw std::runtime_error("the answer: " + std::to_string(r.status) + " " + r.error);
    const ptree answer = zvtooltest::parseJson(r.body);
    if (orv) {
        for (const ptree& u : arrayOf(answer, "updates"))
            for (const ptree& f : arrayOf(u, "files")) files[f.get<std::string>("name")] = f.get<std::string>("sha1");
    } else {
        for (const ptree& p : arrayOf(answer, "Data"))
            for (const ptree& f : arrayOf(p, "Files")) {
                const std::string url = f.get<std::string>("URL");
                files[url.substr(url.rfind('/') + 1)] = f.get<std::string>("FileHash");
            }
    }
    return files;
}

}  // namespace

// A refresh that drops a file from an answer, with --prune, while a host
// keeps asking serve and fetching every file the answer names: serve moves
// to the new index by itself, and no file it names is ever missing or other
// than its answer says, also once --prune has removed the dropped one.
TEST(MirrorRefreshTest, AFollowingServeNeverNamesAFileThePruneRemoved)
{
    const std::string notes = kRaid + "-notes.txt";
    const std::string notesBytes = "Notes of the next release.\n";
    for (const Upstream& upstream : upstreams()) {
        SCOPED_TRACE(upstream.service);
        FilledRepository first(upstream, {"-f", kRaid});
        ASSERT_EQ(first.run.exitCode, 0) << describe(first.run);
        const std::string& repo = first.repo;
        ServeChild serve(repo);
        ASSERT_EQ(answeredFiles(serve, upstream).count(kReadme), 1u);

        zvtest::TestHttpsServer files;
        files.route("GET", "/changed/" + notes).body(notesBytes);
        ServiceUnderTest changed(changedCatalog([&](zvsample::CatalogEntry& e) {
            if (e.fixId != kRaid) return;
            e.files.erase(std::remove_if(e.files.begin(), e.files.end(),
                                         [&](const zvsample::CatalogFile& f) { return f.name == kReadme; }),
                          e.files.end());
            offerFrom(e, kRaid, notes, notesBytes, files);
        }));

        std::atomic<bool> done{false};
        std::atomic<bool> followed{false};  // the answer names the new file and not the dropped one
        std::vector<std::string> problems;
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(120);
        std::thread host([&] {
            int roundsAfter = 0;
            while ((!done || !followed || roundsAfter < 3) && std::chrono::steady_clock::now() < deadline) {
                if (done && followed) ++roundsAfter;
                try {
                    const auto named = answeredFiles(serve, upstream);
                    if (named.count(notes) != 0 && named.count(kReadme) == 0) followed = true;
                    for (const auto& [name, sha1] : named) {
                        const zvtest::CurlResult r =
                            zvtest::CurlRequest(serve.base() + "/files/" + name).caFile(serve.caFile()).perform();
                        if (r.code != CURLE_OK || r.status != 200)
                            problems.push_back(name + ": " + std::to_string(r.status) + " " + r.error);
                        else if (zvsample::sha1Hex(r.body) != sha1)
                            problems.push_back(name + ": other bytes than its answer's SHA-1");
                    }
                } catch (const std::exception& e) {
                    problems.push_back(e.what());
                }
            }
        });
        ToolRun refresh = runTool(mirrorArgs(changed, upstream, repo, bothCas(changed.dir(), changed),
                                             {"-f", kRaid, "--prune"}),
                                  changed.settings());
        done = true;
        host.join();
        EXPECT_EQ(refresh.exitCode, 0) << describe(refresh);
        EXPECT_TRUE(contains(refresh.out, "  pruned " + kReadme)) << refresh.out;
        EXPECT_EQ(zvtooltest::directoryEntries(repo + "/files").count(kReadme), 0u);
        EXPECT_TRUE(followed) << "serve still answers from the old index:\n" << serve.errorSoFar();
        EXPECT_TRUE(contains(serve.errorSoFar(), repo + "/index.json changed; read it again")) << serve.errorSoFar();
        EXPECT_TRUE(problems.empty()) << problems.size() << " problems, the first: " << problems.front();
    }
}

// Stopped while --prune waits for the serves to move on: nothing is
// removed, the run says what stays and ends as a stopped run does.
TEST(MirrorRefreshTest, AStopDuringThePruneGraceRemovesNothing)
{
    const Upstream& upstream = upstreams()[0];
    FilledRepository first(upstream, {"-f", kRaid});
    ASSERT_EQ(first.run.exitCode, 0) << describe(first.run);
    const std::string& repo = first.repo;
    zvtooltest::writeFile(repo + "/files/stray.bin", "stray");
    std::atomic<int> pid{0};
    std::atomic<bool> sent{false};
    zvtooltest::RunSettings settings = first.service.settings();
    settings.started = [&](int p) { pid = p; };
    settings.onOutput = [&](const std::string&, const std::string& err) {
        if (!sent && contains(err, "1 file no query lists go in 60 s")) {
            sent = true;
            ::kill(pid, SIGINT);
        }
    };
    std::vector<std::string> args =
        mirrorArgs(first.service, upstream, repo, first.service.caFile(), {"-f", kRaid, "--prune", "--prune-grace", "60"});
    // mirrorArgs is not quiet: the wait is said.
    ToolRun run = runTool(args, settings);
    EXPECT_TRUE(sent) << describe(run);
    EXPECT_EQ(run.exitCode, 128 + SIGINT) << describe(run);
    EXPECT_TRUE(contains(run.err, "the 1 file no query lists stay in " + repo + "/files; the index no longer lists them"))
        << run.err;
    EXPECT_FALSE(contains(run.out, "pruned stray.bin")) << run.out;
    EXPECT_EQ(readFile(repo + "/files/stray.bin"), "stray");
    EXPECT_EQ(indexedSha1(zvtooltest::parseJson(readFile(repo + "/index.json")), "stray.bin"), "");
}
