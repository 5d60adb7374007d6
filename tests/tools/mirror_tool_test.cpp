// `zevavoruri mirror` end to end against the sample service as upstream, on
// both services: the repository's files and index, a second run, --prune,
// secrets, failed queries and the repository lock; and the index's merge.
#include "mirrorMerge.hpp"
#include "toolTestSupport.hpp"

#include <gtest/gtest.h>

#include <dirent.h>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <functional>
#include <map>
#include <set>
#include <string>
#include <thread>
#include <vector>

namespace {

using boost::property_tree::ptree;
using zvtooltest::arrayOf;
using zvtooltest::readFile;
using zvtooltest::runTool;
using zvtooltest::ServiceUnderTest;
using zvtooltest::stringsOf;
using zvtooltest::ToolRun;

// Neither target used below answers with this fix ID. Its 4 files therefore always add to a
// target's files without overlap: 12 + 4 = 16 for one target and this ID.
const char* const kRaid = "vrnly_dd_raid_7.712_windows_x86-64";

using zvtooltest::describe;

bool contains(const std::string& text, const std::string& part)
{
    return text.find(part) != std::string::npos;
}

using zvtooltest::directoryEntries;

// lstat looks at the entry itself, so a symbolic link is left out even when it points to a regular
// file, as are directories and entries lstat fails on. The prune test depends on this: with stat,
// link.bin would count as a file held.
std::set<std::string> regularFiles(const std::string& dir)
{
    std::set<std::string> names;
    for (const std::string& name : directoryEntries(dir)) {
        struct stat st{};
        if (::lstat((dir + "/" + name).c_str(), &st) == 0 && S_ISREG(st.st_mode)) names.insert(name);
    }
    return names;
}

// Drops order and repeats, so a comparison through it tells which names a list has but not how
// often each occurs.
std::set<std::string> asSet(const std::vector<std::string>& items)
{
    return {items.begin(), items.end()};
}

using Upstream = zvtooltest::MirrorUpstream;
// Tests that need only one service take element 0 and treat it as Quillon, so the order of this
// list matters to them as well as its content.
const std::vector<Upstream>& upstreams()
{
    return zvtooltest::mirrorUpstreams();
}

// The test's own arguments go last, after the ones that point the tool at the upstream. -q is in
// every list built here; a test that wants the summary has to take it out again.
std::vector<std::string> mirrorArgs(ServiceUnderTest& svc, const Upstream& upstream, const std::string& repo,
                                    const std::vector<std::string>& more)
{
    std::vector<std::string> args = {"mirror", "--repo", repo, "--ca-file", svc.caFile(), "--progress", "plain",
                                     "-q"};
    for (const std::string& a : upstream.args(svc)) args.push_back(a);
    args.insert(args.end(), more.begin(), more.end());
    return args;
}

struct UpstreamFile {
    std::string sha1;
    std::string fixId;
    std::string type;
};

// Keyed by file name alone, so if two entries named the same file the later one would win.
// checkRepository relies on names being unique: it expects exactly one fix ID for each file.
std::map<std::string, UpstreamFile> catalogFiles(const zvsample::Catalog& catalog)
{
    std::map<std::string, UpstreamFile> files;
    for (const auto& entry : catalog.entries())
        for (const auto& file : entry.files) files[file.name] = {file.sha1, entry.fixId, file.type};
    return files;
}

// Checks the repository against its index, the upstream's catalog and the
// schema; returns the index. The orv catalog names no file types.
ptree checkRepository(const std::string& repo, const zvsample::Catalog& catalog, const std::string& service)
{
    // The raw text goes to the schema check before it is parsed, since a ptree keeps every value
    // as text and could no longer tell a number from a string.
    const std::string text = readFile(repo + "/index.json");
    EXPECT_EQ(zvtooltest::mirrorIndexViolations(text), "") << text.substr(0, 4000);
    const ptree index = zvtooltest::parseJson(text);
    const auto known = catalogFiles(catalog);
    std::set<std::string> listed;
    for (const ptree& file : arrayOf(index, "files")) {
        const std::string name = file.get<std::string>("name");
        SCOPED_TRACE(name);
        listed.insert(name);
        // Each file is checked twice over: its bytes on disk against the hash and size in the
        // index, then the index entry against the catalog. A file damaged in transit and recorded
        // with its damaged hash passes the first check and fails the second.
        const std::string bytes = readFile(repo + "/files/" + name);
        EXPECT_EQ(zvsample::sha1Hex(bytes), file.get<std::string>("sha1"));
        EXPECT_EQ(std::to_string(bytes.size()), file.get<std::string>("size"));
        auto it = known.find(name);
        // There is no catalog entry to compare with here, so the loop moves on before the end
        // iterator would be dereferenced. The failure is still recorded, and the remaining files
        // are still checked.
        if (it == known.end()) {
            ADD_FAILURE() << "not a file of the upstream";
            continue;
        }
        EXPECT_EQ(file.get<std::string>("sha1"), it->second.sha1);
        EXPECT_EQ(stringsOf(file, "fixIds"), std::vector<std::string>{it->second.fixId});
        EXPECT_EQ(file.get<std::string>("type"), service == "orv" ? std::string() : it->second.type);
    }
    // Equal sets catch both a listed file that is not on disk and a file on disk that is not
    // listed. A name listed twice would not show here, which is why callers also compare the
    // length of the files array.
    EXPECT_EQ(listed, regularFiles(repo + "/files")) << "the index lists exactly the files held";
    // A query may only point at names in the files array; a dangling name would mean a merge or a
    // prune dropped a file that a query still needs.
    for (const ptree& query : arrayOf(index, "queries"))
        for (const std::string& name : stringsOf(query, "files")) EXPECT_EQ(listed.count(name), 1u) << name;
    return index;
}

// The fix IDs a recorded answer names, whichever the service.
std::set<std::string> answeredFixIds(const ptree& query)
{
    // The two services record answers of different shape: orv has updates with an id, Quillon has
    // Data with a FixID. Everything that is not orv is read as Quillon.
    std::set<std::string> ids;
    if (query.get<std::string>("service") == "orv") {
        for (const ptree& update : arrayOf(query, "answer.updates")) ids.insert(update.get<std::string>("id"));
    } else {
        for (const ptree& package : arrayOf(query, "answer.Data")) ids.insert(package.get<std::string>("FixID"));
    }
    return ids;
}

// The result points into the caller's vector, so that vector must outlive it and stay unchanged;
// do not pass a temporary. The first match wins, and null means none, which callers have to check
// before use.
const ptree* findQuery(const std::vector<ptree>& queries, const std::string& kind, const std::string& machineType)
{
    for (const ptree& q : queries)
        if (q.get<std::string>("kind") == kind && q.get<std::string>("machineType") == machineType) return &q;
    return nullptr;
}

// ------------------------------------------------------------ filling a repository

TEST(MirrorToolTest, TwoTargetsAndFixIdsThenASecondRunFetchesNothing)
{
    for (const Upstream& upstream : upstreams()) {
        SCOPED_TRACE(upstream.service);
        ServiceUnderTest svc;
        // This catalog is built only for comparison and is not handed to the service. The hash
        // checks hold only as long as the service's default catalog is generated with the same
        // content, so the size here must follow that default.
        const zvsample::Catalog catalog = zvsample::generatedCatalog(64 * 1024);
        const std::string repo = svc.dir().file("repo");
        const auto targets = mirrorArgs(svc, upstream, repo, {"-m", "7X06", "-m", "7Z70", "-o", "RHEL 7 x64"});
        const auto fixIds = mirrorArgs(svc, upstream, repo, {"-f", kRaid});

        ToolRun first = runTool(targets, svc.settings());
        ASSERT_EQ(first.exitCode, 0) << describe(first);
        ToolRun second = runTool(fixIds, svc.settings());
        ASSERT_EQ(second.exitCode, 0) << describe(second);

        const ptree index = checkRepository(repo, catalog, upstream.service);
        EXPECT_EQ(index.get<int>("schemaVersion"), 1);
        const std::vector<ptree> queries = arrayOf(index, "queries");
        // Each -m makes a query of its own even within one run, so the first run records two and
        // the fix-ID run adds the third.
        ASSERT_EQ(queries.size(), 3u);
        // The targets name three fix IDs each but share the uefi and nic ones, so 3 + 3 - 2 = 4
        // distinct. With the RAID package that is 5 fix IDs of 4 files, 20 in all; a shared file
        // is listed once.
        EXPECT_EQ(arrayOf(index, "files").size(), 20u) << "four fix IDs for the targets and one by ID, 4 files each";
        const ptree* a = findQuery(queries, "target", "7X06");
        const ptree* b = findQuery(queries, "target", "7Z70");
        const ptree* byId = nullptr;
        for (const ptree& q : queries)
            if (q.get<std::string>("kind") == "fixIds") byId = &q;
        // Has to be an ASSERT: the lines below dereference all three pointers.
        ASSERT_TRUE(a && b && byId);
        for (const ptree* q : {a, b, byId}) EXPECT_EQ(q->get<std::string>("service"), upstream.service);
        EXPECT_EQ(a->get<std::string>("operatingSystem"), "RHEL 7 x64");
        EXPECT_EQ(b->get<std::string>("operatingSystem"), "RHEL 7 x64");
        EXPECT_EQ(stringsOf(*byId, "fixIds"), std::vector<std::string>{kRaid});
        // Each answer names what its run fetched, and for orv no more of the
        // catalog than that.
        EXPECT_EQ(answeredFixIds(*a), (std::set<std::string>{"vrnly_fw_uefi_tse1a-2.40_anyos_noarch",
                                                             "vrnly_fw_bmc_cdi3-9.10_anyos_noarch",
                                                             "vrnly_dd_nic_qf2.1.3_rhel7_x86-64"}));
        EXPECT_EQ(answeredFixIds(*b), (std::set<std::string>{"vrnly_fw_uefi_tse1a-2.40_anyos_noarch",
                                                             "vrnly_fw_lxpm_pdl1-3.20_anyos_noarch",
                                                             "vrnly_dd_nic_qf2.1.3_rhel7_x86-64"}));
        EXPECT_EQ(answeredFixIds(*byId), std::set<std::string>{kRaid});
        EXPECT_EQ(stringsOf(*a, "files").size(), 12u);
        EXPECT_EQ(stringsOf(*byId, "files").size(), 4u);
        // get_child throws when the key is absent, so this also requires that orv entries have a
        // request member, if an empty one.
        EXPECT_EQ(a->get_child("request").empty(), upstream.service == std::string("orv"))
            << "Quillon records the posted document, orv none";
        EXPECT_EQ(a->get<bool>("flags.latest"), false);

        // Again: every file is present and verified, nothing is fetched, the
        // two target queries are replaced and the fix-ID query is kept.
        const std::size_t requests = svc.service().fileRequests().size();
        const std::string json = svc.dir().file("again.json");
        std::vector<std::string> again = targets;
        again.insert(again.end(), {"--json", json});
        // Quiet, a run that succeeds says nothing; without -q its summary
        // tells what the index holds.
        ToolRun quiet = runTool(again, svc.settings());
        ASSERT_EQ(quiet.exitCode, 0) << describe(quiet);
        EXPECT_EQ(quiet.out, "") << describe(quiet);
        // mirrorArgs always adds -q, so it is removed here by value rather than by position.
        // remove only moves the other arguments forward; erase then cuts off the leftover tail.
        again.erase(std::remove(again.begin(), again.end(), std::string("-q")), again.end());
        ToolRun third = runTool(again, svc.settings());
        ASSERT_EQ(third.exitCode, 0) << describe(third);
        EXPECT_EQ(svc.service().fileRequests().size(), requests);
        // Both reruns were given the same report path, so it is read only after the last one,
        // whose figures the lines below describe.
        const ptree report = zvtooltest::parseAcquireReport(readFile(json));
        EXPECT_EQ(report.get<std::string>("tool"), "zevavoruri mirror");
        EXPECT_EQ(report.get<long long>("totals.fetchedBytes"), 0);
        // Compared with the report's own total and not with a fixed number: every fix ID the run
        // selected must count as already present.
        EXPECT_EQ(report.get<int>("totals.alreadyPresent"), report.get<int>("totals.fixIds"));
        EXPECT_EQ(report.get<int>("mirror.queriesReplaced"), 2);
        EXPECT_EQ(report.get<int>("mirror.queriesAdded"), 0);
        EXPECT_EQ(report.get<int>("mirror.queriesKept"), 1);
        EXPECT_TRUE(report.get_child("mirror.filesAdded").empty());
        // The index is written even when no file was added, since the two replaced queries are
        // recorded anew.
        EXPECT_TRUE(report.get<bool>("mirror.indexWritten"));
        EXPECT_TRUE(contains(third.out, "2 queries recorded (0 new, 2 replaced), 1 kept from before, 0 files added"))
            << third.out;
        const ptree after = checkRepository(repo, catalog, upstream.service);
        EXPECT_EQ(arrayOf(after, "queries").size(), 3u);
        EXPECT_EQ(arrayOf(after, "files").size(), 20u);
    }
}

// --prune after a run that lists fewer files: exactly the files no recorded
// query lists go, and nothing that is not a regular file of files/.
TEST(MirrorToolTest, PruneRemovesExactlyTheUnlistedFiles)
{
    for (const Upstream& upstream : upstreams()) {
        SCOPED_TRACE(upstream.service);
        ServiceUnderTest svc;
        const zvsample::Catalog catalog = zvsample::generatedCatalog(64 * 1024);
        const std::string repo = svc.dir().file("repo");
        const std::vector<std::string> target = {"-m", "7X06", "-o", "RHEL 7 x64"};
        ToolRun full = runTool(mirrorArgs(svc, upstream, repo, target), svc.settings());
        ASSERT_EQ(full.exitCode, 0) << describe(full);
        ToolRun byId = runTool(mirrorArgs(svc, upstream, repo, {"-f", kRaid}), svc.settings());
        ASSERT_EQ(byId.exitCode, 0) << describe(byId);
        const std::set<std::string> before = regularFiles(repo + "/files");
        // Three fix IDs for the target and one by ID, 4 files each. The set taken here is the
        // baseline for what may be left after pruning, so it must be read before the extra entries
        // are created.
        ASSERT_EQ(before.size(), 16u);

        // Beside the files: a stray file, a link to a file outside, a
        // dangling link and a directory, all with names a package could have.
        const std::string files = repo + "/files/";
        // Lies outside the repository, so that a prune which followed link.bin would be noticed by
        // this file's content changing or going.
        const std::string outside = svc.dir().file("outside.bin");
        zvtooltest::writeFile(outside, "keep me");
        zvtooltest::writeFile(files + "stray.bin", "stray");
        ASSERT_EQ(::symlink(outside.c_str(), (files + "link.bin").c_str()), 0);
        ASSERT_EQ(::symlink((files + "nowhere").c_str(), (files + "dangling.bin").c_str()), 0);
        ASSERT_EQ(::mkdir((files + "folder.d").c_str(), 0700), 0);
        zvtooltest::writeFile(files + "folder.d/inner.bin", "inner");

        // The same target without payloads replaces its query: the payload
        // files of its three fix IDs are listed no more.
        std::vector<std::string> narrower = target;
        narrower.insert(narrower.end(), {"--exclude-payload", "--prune", "--json", svc.dir().file("prune.json")});
        ToolRun pruned = runTool(mirrorArgs(svc, upstream, repo, narrower), svc.settings());
        ASSERT_EQ(pruned.exitCode, 0) << describe(pruned);

        // Only the target's three payloads and the stray file go. The RAID package has a payload
        // too, but the fix-ID query still lists it and was not asked again, so it stays.
        std::set<std::string> expectedGone = {"stray.bin", "vrnly_fw_uefi_tse1a-2.40_anyos_noarch.uxz",
                                              "vrnly_fw_bmc_cdi3-9.10_anyos_noarch.uxz",
                                              "vrnly_dd_nic_qf2.1.3_rhel7_x86-64.tgz"};
        // stray.bin was created after this set was read, so erasing it has no effect. Of the 16
        // files 3 are taken out, leaving 13.
        std::set<std::string> expectedLeft = before;
        for (const auto& name : expectedGone) expectedLeft.erase(name);
        EXPECT_EQ(regularFiles(repo + "/files"), expectedLeft);
        EXPECT_EQ(readFile(outside), "keep me");
        struct stat st{};
        // lstat again, as stat would follow the link: link.bin would look like a regular file, and
        // dangling.bin would fail although the link is still there.
        EXPECT_EQ(::lstat((files + "link.bin").c_str(), &st), 0);
        EXPECT_TRUE(S_ISLNK(st.st_mode));
        EXPECT_EQ(::lstat((files + "dangling.bin").c_str(), &st), 0);
        EXPECT_EQ(readFile(files + "folder.d/inner.bin"), "inner");

        const ptree report = zvtooltest::parseAcquireReport(readFile(svc.dir().file("prune.json")));
        EXPECT_EQ(asSet(stringsOf(report, "mirror.filesPruned")), expectedGone);
        // The link, the dangling link and the directory are no files of the
        // index; what is left is checked like any repository.
        ::unlink((files + "link.bin").c_str());
        ::unlink((files + "dangling.bin").c_str());
        // Shows that the pruned index and files/ still agree, including that no kept query names a
        // file that was removed.
        const ptree index = checkRepository(repo, catalog, upstream.service);
        EXPECT_EQ(arrayOf(index, "files").size(), expectedLeft.size());
    }
}

// ------------------------------------------------------------ no secret in the index

// An upstream whose answers carry file URLs with a user and password and a
// download token.
TEST(MirrorToolTest, NoSecretOfTheUpstreamOrTheCommandLineInTheIndex)
{
    const std::string password = "Upstr3amPassw0rd";
    const std::string token = "T0kenOfTheUpstream";
    const std::string previewPassword = "Prev1ewSecret";
    for (const Upstream& upstream : upstreams()) {
        SCOPED_TRACE(upstream.service);
        const zvsample::Catalog generated = zvsample::generatedCatalog(64 * 1024);
        zvsample::Catalog catalog;
        // The entry is copied on purpose: the generated catalog stays as it is, and the copies
        // with changed URLs go into the one the service is built from.
        for (auto entry : generated.entries()) {
            for (auto& file : entry.files)
                file.url = "https://mirror:" + password + "@{service}/files/" + file.name + "?__token__=" + token;
            catalog.add(entry);
        }
        ServiceUnderTest svc(catalog);
        const std::string repo = svc.dir().file("repo");
        auto args = mirrorArgs(svc, upstream, repo,
                               {"-m", "7X06", "-o", "RHEL 7 x64", "--preview-user", "viewer",
                                "--preview-password-env", "MIRROR_TEST_PREVIEW"});
        // The command line carries only the name of the environment variable; the password itself
        // reaches the tool through this copy of the settings.
        auto settings = svc.settings();
        settings.environment["MIRROR_TEST_PREVIEW"] = previewPassword;
        ToolRun run = runTool(args, settings);
        ASSERT_EQ(run.exitCode, 0) << describe(run);
        const auto requests = svc.service().fileRequests();
        // Without a request there would be nothing to show that the credentials were used, and
        // requests[0] below would be out of range.
        ASSERT_FALSE(requests.empty());
        // The secrets were in use: the files came with the URL's account, or
        // for Quillon with the preview account, which takes its place.
        EXPECT_TRUE(requests[0].hasBasicAuth &&
                    (requests[0].password == password || requests[0].password == previewPassword));

        // The search runs over the raw text and not over chosen fields, so a secret is found
        // wherever in the index it might end up.
        const std::string text = readFile(repo + "/index.json");
        EXPECT_EQ(zvtooltest::mirrorIndexViolations(text), "");
        // Keeps the checks that follow from passing for the wrong reason: an index that recorded
        // no URLs at all would hold no secrets either.
        EXPECT_TRUE(contains(text, "/files/vrnly_fw_bmc_cdi3-9.10_anyos_noarch.uxz")) << "the URLs are recorded";
        for (const std::string& secret : {password, token, previewPassword, std::string("MIRROR_TEST_PREVIEW")})
            EXPECT_FALSE(contains(text, secret)) << secret;
        EXPECT_FALSE(contains(text, "viewer")) << "no account in the flags";
    }
}

// ------------------------------------------------------------ failures

TEST(MirrorToolTest, AFailedQueryReplacesNothingAndAnUnreadableIndexIsLeftAlone)
{
    ServiceUnderTest svc;
    const std::string repo = svc.dir().file("repo");
    const Upstream& quillon = upstreams()[0];
    ToolRun good = runTool(mirrorArgs(svc, quillon, repo, {"-m", "7X06", "-o", "RHEL 7 x64"}), svc.settings());
    ASSERT_EQ(good.exitCode, 0) << describe(good);
    // Kept as text from before the failing run, since that run may rewrite the index while leaving
    // the recorded query in it alone.
    const std::string recorded = readFile(repo + "/index.json");

    // The same target asked where nothing answers: acquire's status, and
    // the recorded answer stays.
    ToolRun failed = runTool(mirrorArgs(svc, quillon, repo,
                                        {"-m", "7X06", "-o", "RHEL 7 x64", "--service-url",
                                         "https://127.0.0.1:1/services/ContentService/SearchDrivers"}),
                             svc.settings());
    EXPECT_EQ(failed.exitCode, 9) << describe(failed);
    EXPECT_TRUE(contains(failed.out, "1 query failed and was not recorded")) << failed.out;
    const ptree before = zvtooltest::parseJson(recorded);
    const ptree after = zvtooltest::parseJson(readFile(repo + "/index.json"));
    // Must stop the test on a mismatch, because the next check takes element 0. The time a query
    // was recorded serves as its mark: a replaced query would carry a later one.
    ASSERT_EQ(arrayOf(after, "queries").size(), 1u);
    EXPECT_EQ(arrayOf(after, "queries")[0].get<std::string>("recorded"),
              arrayOf(before, "queries")[0].get<std::string>("recorded"));
    EXPECT_EQ(arrayOf(after, "files").size(), 12u);

    // In turn: an object cut short, a schema version other than the 1 the tool writes, an array
    // where an object belongs, and a million nested arrays. The last is balanced JSON, but a
    // parser that recurses once per level without a limit could run out of stack on it.
    for (const std::string& broken : {std::string("{"), std::string("{\"schemaVersion\": 7}"), std::string("[]"),
                                      std::string(1000000, '[') + std::string(1000000, ']')}) {
        SCOPED_TRACE(broken.substr(0, 40));
        zvtooltest::writeFile(repo + "/index.json", broken);
        ToolRun refused = runTool(mirrorArgs(svc, quillon, repo, {"-m", "7X06", "-o", "RHEL 7 x64"}), svc.settings());
        EXPECT_EQ(refused.exitCode, 65) << describe(refused);
        EXPECT_TRUE(contains(refused.err, "index.json")) << refused.err;
        // Compared inside EXPECT_TRUE so that a mismatch does not print both texts; the last one
        // is two million characters long.
        EXPECT_TRUE(readFile(repo + "/index.json") == broken);
    }
}

// ------------------------------------------------------------ the repository lock

using zvtooltest::HeldLock;

// The test holds the lock first and gives it up only from the output callback, once the tool has
// said that it waits. A tool that ignored the lock would finish without setting waited.
TEST(MirrorToolTest, ASecondMirrorWaitsForTheRepositoryAndSaysSo)
{
    ServiceUnderTest svc;
    const std::string repo = svc.dir().file("repo");
    ASSERT_EQ(::mkdir(repo.c_str(), 0700), 0);
    HeldLock first(repo);
    ASSERT_TRUE(first.tryLock());
    bool waited = false;
    bool untouchedWhileWaiting = false;
    auto settings = svc.settings();
    // The callback can run many times, so waited makes the release happen once. It captures locals
    // by reference, which is fine because runTool returns before they go out of scope.
    settings.onOutput = [&](const std::string&, const std::string& err) {
        if (waited || !contains(err, "is in use by another mirror; waiting")) return;
        waited = true;
        // Has to be read before the release: from then on the tool may fill the directory at any
        // moment. An empty listing also means that neither holding nor awaiting the lock leaves a
        // file in the repository.
        untouchedWhileWaiting = directoryEntries(repo).empty();
        first.release();
    };
    ToolRun run = runTool(mirrorArgs(svc, upstreams()[0], repo, {"-f", kRaid}), settings);
    EXPECT_EQ(run.exitCode, 0) << describe(run);
    EXPECT_TRUE(waited) << describe(run);
    EXPECT_TRUE(untouchedWhileWaiting);
    EXPECT_EQ(regularFiles(repo + "/files").size(), 4u);
}

// Two mirrors at once on one repository: each reads the index the other
// wrote, so that neither query is lost.
TEST(MirrorToolTest, TwoMirrorsAtOnceKeepBothQueries)
{
    ServiceUnderTest svc;
    const std::string repo = svc.dir().file("repo");
    const Upstream& quillon = upstreams()[0];
    // Each thread writes only its own element, and neither is read before join, so the array needs
    // no lock. Nothing fixes which run gets the repository first; the expectations hold in either
    // order.
    ToolRun runs[2];
    const std::vector<std::string> selections[2] = {{"-m", "7X06", "-o", "RHEL 7 x64"}, {"-f", kRaid}};
    std::thread other([&] { runs[1] = runTool(mirrorArgs(svc, quillon, repo, selections[1]), svc.settings()); });
    runs[0] = runTool(mirrorArgs(svc, quillon, repo, selections[0]), svc.settings());
    other.join();
    EXPECT_EQ(runs[0].exitCode, 0) << describe(runs[0]);
    EXPECT_EQ(runs[1].exitCode, 0) << describe(runs[1]);
    const ptree index = checkRepository(repo, zvsample::generatedCatalog(64 * 1024), "quillon");
    EXPECT_EQ(arrayOf(index, "queries").size(), 2u);
    EXPECT_EQ(arrayOf(index, "files").size(), 16u);
}

// ------------------------------------------------------------ the index itself

zvcli::MirrorQuery query(std::string service, std::string kind, std::string mt, std::string os,
                         std::vector<std::string> fixIds, std::string recorded)
{
    // Flags, request and answer are JSON given as text, so the placeholders must be valid JSON
    // themselves. The recorded value is free text here, and the merge test uses it as a label to
    // tell queries apart.
    zvcli::MirrorQuery q;
    q.service = std::move(service);
    q.kind = std::move(kind);
    q.machineType = std::move(mt);
    q.operatingSystem = std::move(os);
    q.fixIds = std::move(fixIds);
    q.recorded = std::move(recorded);
    q.flags = "{}";
    q.request = "null";
    q.answer = "{}";
    return q;
}

// A query's key is its service, kind, machine type, operating system and set of fix IDs. After the
// first case, each one changes a single part of that key and must then be added beside the
// recorded query.
TEST(MirrorIndexTest, ARunReplacesTheQueriesWithItsKeysOnly)
{
    using zvcli::MirrorQuery;
    const MirrorQuery recorded = query("quillon", "fixIds", "", "", {"a", "b"}, "old");
    // Fix IDs are compared as a set: b, a, a equals a, b, as neither order nor repeats count,
    // while a alone is a different query and not a partial match.
    struct Case {
        const char* what;
        MirrorQuery asked;
        bool replaces;
    } cases[] = {
        {"the same fix IDs in another order", query("quillon", "fixIds", "", "", {"b", "a", "a"}, "new"), true},
        {"one fix ID less", query("quillon", "fixIds", "", "", {"a"}, "new"), false},
        {"the other service", query("orv", "fixIds", "", "", {"a", "b"}, "new"), false},
        {"a target", query("quillon", "target", "", "", {"a", "b"}, "new"), false},
        {"a machine type", query("quillon", "fixIds", "7X06", "", {"a", "b"}, "new"), false},
        {"an operating system", query("quillon", "fixIds", "", "RHEL 7 x64", {"a", "b"}, "new"), false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        zvcli::MirrorIndex index;
        // The second query matches none of the cases, so it must survive each merge. The index is
        // built afresh for every case because mergeIntoIndex changes it in place.
        index.queries = {recorded, query("orv", "target", "7X06", "RHEL 7 x64", {}, "other")};
        const zvcli::MirrorMerge merge = zvcli::mergeIntoIndex(index, {c.asked}, {});
        // With a match the counts are 1 replaced, 0 added, 1 kept; without one they are 0, 1 and
        // 2. Kept counts the recorded queries the run did not touch.
        EXPECT_EQ(merge.queriesReplaced, c.replaces ? 1 : 0);
        EXPECT_EQ(merge.queriesAdded, c.replaces ? 0 : 1);
        EXPECT_EQ(merge.queriesKept, c.replaces ? 1 : 2);
        std::vector<std::string> times;
        for (const auto& q : index.queries) times.push_back(q.recorded);
        // The order is part of the rule: a replacement takes the place of the old query, giving
        // new, other, while an added query goes to the end, giving old, other, new.
        EXPECT_EQ(times, c.replaces ? std::vector<std::string>({"new", "other"})
                                    : std::vector<std::string>({"old", "other", "new"}));
    }
}

// The file name decides whether an entry exists already, and the hash decides whether its fix IDs
// are joined or start over.
TEST(MirrorIndexTest, FilesJoinTheirFixIdsUnlessTheirContentChanged)
{
    zvcli::MirrorIndex index;
    index.files = {{"a.bin", 3, std::string(40, 'a'), "Fix", {"one"}}, {"b.bin", 5, std::string(40, 'b'), "Fix", {"one"}}};
    // a.bin comes with the same hash, so one and two are joined. b.bin comes with another hash, so
    // its size, type and fix IDs are all taken from the new entry. c.bin is a new name.
    const zvcli::MirrorMerge merge = zvcli::mergeIntoIndex(
        index, {},
        {{"a.bin", 3, std::string(40, 'a'), "Fix", {"two"}}, {"b.bin", 6, std::string(40, 'c'), "Readme", {"two"}},
         {"c.bin", 1, "", "", {"z", "y", "z"}}});
    // Only names new to the index count as added; b.bin is not among them although its content
    // changed.
    EXPECT_EQ(merge.filesAdded, std::vector<std::string>{"c.bin"});
    ASSERT_EQ(index.files.size(), 3u);
    EXPECT_EQ(index.files[0].fixIds, (std::vector<std::string>{"one", "two"}));
    EXPECT_EQ(index.files[1].fixIds, std::vector<std::string>{"two"}) << "another content: the old fix ID is gone";
    EXPECT_EQ(index.files[1].size, 6);
    EXPECT_EQ(index.files[1].type, "Readme");
    // The IDs z, y, z come out as y, z: sorted and without repeats, for a new file as well as for
    // a joined one.
    EXPECT_EQ(index.files[2].fixIds, (std::vector<std::string>{"y", "z"}));

    // Written and read back, the index is the same.
    index.queries = {query("quillon", "target", "7X06", "RHEL 7 x64", {}, "2026-01-01T00:00:00.000Z")};
    index.queries[0].request = "{\"TargetInfos\":[{\"MachineType\":\"7X06\"}]}";
    index.queries[0].answer = "{\"Data\":[],\"ResultCode\":0}";
    index.queries[0].files = {"a.bin"};
    index.generator = "zevavoruri test";
    index.updated = "2026-01-01T00:00:00.000Z";
    const std::string text = zvcli::mirrorIndexText(index);
    const zvcli::MirrorIndex read = zvcli::parseMirrorIndex(text);
    // Comparing texts covers every field that is written, but a field that both writing and
    // reading dropped would still compare equal. The request is therefore also compared directly
    // with what was put in.
    EXPECT_EQ(zvcli::mirrorIndexText(read), text);
    EXPECT_EQ(read.queries.at(0).request, index.queries[0].request);
    EXPECT_EQ(read.files.at(2).sha1, "");
}

}  // namespace
