// `zevavoruri serve` as a child process over repositories written here,
// with the library (the tool's acquire) as its client through both back
// ends, and libcurl for the file requests themselves.
#include <gtest/gtest.h>

#include "certificateAuthority.hpp"
#include "curlTestClient.hpp"
#include "jsonOutput.hpp"
#include "remoteServers.hpp"
#include "testCertificates.hpp"
#include "toolTestSupport.hpp"

#include <signal.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <netinet/in.h>
#include <arpa/inet.h>
#include <openssl/ssl.h>
#include <unistd.h>

#include <atomic>
#include <filesystem>
#include <map>
#include <set>
#include <thread>

namespace {

using zvtooltest::readFile;
using zvtooltest::runTool;
using zvtooltest::ToolRun;

const char* const kSearch = "/services/ContentService/SearchDrivers";

bool contains(const std::string& text, const std::string& part)
{
    return text.find(part) != std::string::npos;
}

using zvtooltest::describe;

bool exists(const std::string& path)
{
    struct stat st;
    return ::lstat(path.c_str(), &st) == 0;
}

// ------------------------------------------------------------------ repository

struct FixtureFile {
    std::string name;
    std::string content;
    // The SHA-1 the index and the answer give; empty: that of content.
    std::string claimedSha1;
};

struct FixturePackage {
    std::string fixId;
    std::vector<FixtureFile> files;
};

// A repository in the documented layout: files/NAME and index.json with the
// recorded answers, written as a mirror run would leave them.
class Repository {
public:
    Repository() { std::filesystem::create_directories(filesDir()); }
    const std::string& path() const { return dir_.path(); }
    std::string filesDir() const { return dir_.file("files"); }

    void quillonTarget(const std::string& machineType, const std::string& os, std::vector<FixturePackage> packages)
    {
        queries_.push_back({"quillon", "target", machineType, os, std::move(packages)});
    }
    void quillonFixIds(std::vector<FixturePackage> packages)
    {
        queries_.push_back({"quillon", "fixIds", "", "", std::move(packages)});
    }
    void orvTarget(const std::string& machineType, const std::string& os, std::vector<FixturePackage> packages)
    {
        queries_.push_back({"orv", "target", machineType, os, std::move(packages)});
    }
    // Listed in the index only, as a hostile index would.
    void indexOnly(const FixtureFile& file) { extra_.push_back(file); }

    // files/NAME for every listed file (unless already there), then the index.
    void write() const
    {
        for (const auto& file : allFiles())
            if (!exists(filesDir() + "/" + file.name) && file.name.find('/') == std::string::npos &&
                file.name != ".." && file.name != ".")
                zvtooltest::writeFile(filesDir() + "/" + file.name, file.content, 0644);
        zvtooltest::writeFile(dir_.file("index.json"), indexText(), 0644);
    }

    static std::string sha1Of(const FixtureFile& f)
    {
        return f.claimedSha1.empty() ? zvsample::sha1Hex(f.content) : f.claimedSha1;
    }

private:
    struct Query {
        std::string service, kind, machineType, os;
        std::vector<FixturePackage> packages;
    };

    std::vector<FixtureFile> allFiles() const
    {
        std::map<std::string, FixtureFile> byName;
        for (const auto& q : queries_)
            for (const auto& p : q.packages)
                for (const auto& f : p.files) byName.emplace(f.name, f);
        for (const auto& f : extra_) byName.emplace(f.name, f);
        std::vector<FixtureFile> out;
        for (auto& [name, f] : byName) out.push_back(f);
        return out;
    }

    using Writer = zvtools::PrettyJsonWriter;

    static void quillonAnswer(Writer& json, const Query& q)
    {
        json.StartObject();
        zvtools::member(json, "ResultCode", 0);
        zvtools::member(json, "Message", "Success");
        json.Key("Data");
        json.StartArray();
        for (const auto& p : q.packages) {
            json.StartObject();
            zvtools::member(json, "Type", "Firmware");
            zvtools::member(json, "FixID", p.fixId);
            zvtools::stringArray(json, "SupersedesFixIDs", {});
            zvtools::stringArray(json, "RequisitesFixIDs", {});
            zvtools::member(json, "ComponentID", "BMC");
            zvtools::member(json, "Submitter", "upstream");
            zvtools::member(json, "SubmitterVersion", "2.0");
            json.Key("Files");
            json.StartArray();
            for (const auto& f : p.files) {
                json.StartObject();
                zvtools::member(json, "Type", "Fix");
                zvtools::member(json, "Description", "payload");
                // The upstream's own location, with a token the mirror masked.
                zvtools::member(json, "URL", "https://upstream.invalid/dl/" + f.name + "?__token__=******");
                zvtools::member(json, "FileHash", sha1Of(f));
                zvtools::member(json, "Size", std::to_string(f.content.size()));
                json.EndObject();
            }
            json.EndArray();
            zvtools::stringArray(json, "FixIdGroup", {p.fixId});
            zvtools::member(json, "Protect", false);
            json.EndObject();
        }
        json.EndArray();
        json.EndObject();
    }

    static void orvAnswer(Writer& json, const Query& q)
    {
        json.StartObject();
        json.Key("updates");
        json.StartArray();
        for (const auto& p : q.packages) {
            json.StartObject();
            zvtools::member(json, "id", p.fixId);
            zvtools::member(json, "component", "BMC");
            zvtools::member(json, "description", "Firmware BMC");
            zvtools::stringArray(json, "products", {"harth/plexon/" + q.machineType});
            zvtools::stringArray(json, "platforms", {});
            json.Key("files");
            json.StartArray();
            for (const auto& f : p.files) {
                json.StartObject();
                zvtools::member(json, "name", f.name);
                zvtools::member(json, "source", "https://upstream.invalid/orv/" + f.name);
                zvtools::member(json, "size", static_cast<long long>(f.content.size()));
                zvtools::member(json, "sha1", sha1Of(f));
                json.EndObject();
            }
            json.EndArray();
            json.EndObject();
        }
        json.EndArray();
        json.EndObject();
    }

    std::string indexText() const
    {
        zvtools::JsonBuffer buffer;
        Writer json(buffer);
        zvtools::configure(json);
        json.StartObject();
        zvtools::member(json, "schemaVersion", 1);
        zvtools::member(json, "generator", "zevavoruri test");
        zvtools::member(json, "updated", "2026-12-25T09:00:00Z");
        json.Key("queries");
        json.StartArray();
        for (const auto& q : queries_) {
            json.StartObject();
            zvtools::member(json, "service", q.service);
            zvtools::member(json, "kind", q.kind);
            zvtools::member(json, "machineType", q.machineType);
            zvtools::member(json, "operatingSystem", q.os);
            std::vector<std::string> ids, names;
            for (const auto& p : q.packages) {
                ids.push_back(p.fixId);
                for (const auto& f : p.files) names.push_back(f.name);
            }
            zvtools::stringArray(json, "fixIds", q.kind == "fixIds" ? ids : std::vector<std::string>());
            json.Key("flags");
            json.StartObject();
            zvtools::member(json, "latest", false);
            json.EndObject();
            zvtools::member(json, "recorded", "2026-12-25T09:00:00Z");
            json.Key("request");
            if (q.service == "quillon") {
                json.StartObject();
                json.EndObject();
            } else {
                json.Null();
            }
            json.Key("answer");
            if (q.service == "quillon") quillonAnswer(json, q);
            else orvAnswer(json, q);
            zvtools::stringArray(json, "files", names);
            json.EndObject();
        }
        json.EndArray();
        json.Key("files");
        json.StartArray();
        for (const auto& f : allFiles()) {
            json.StartObject();
            zvtools::member(json, "name", f.name);
            zvtools::member(json, "size", static_cast<long long>(f.content.size()));
            zvtools::member(json, "sha1", sha1Of(f));
            zvtools::member(json, "type", "Fix");
            zvtools::stringArray(json, "fixIds", {});
            json.EndObject();
        }
        json.EndArray();
        json.EndObject();
        return zvtools::finishDocument(buffer, json);
    }

    zvtooltest::ScratchDir dir_;
    std::vector<Query> queries_;
    std::vector<FixtureFile> extra_;
};

// ------------------------------------------------------------------ the server

// `zevavoruri serve` on a free loopback port, run by a thread of this test
// that collects its output; stopped with SIGTERM.
using zvtooltest::ServeChild;

zvtest::CurlResult getFrom(const ServeChild& serve, const std::string& path, const std::string& range = std::string())
{
    zvtest::CurlRequest request(serve.base() + path);
    request.caFile(serve.caFile());
    if (!range.empty()) request.header("Range: bytes=" + range);
    return request.perform();
}

// The tool's acquire against a serve instance, into a fresh directory.
struct Acquisition {
    zvtooltest::ScratchDir dir;
    std::string downloads() const { return dir.file("downloads"); }
    std::string file(const std::string& name) const { return downloads() + "/" + name; }

    ToolRun quillon(const ServeChild& serve, std::vector<std::string> more, const std::string& caFile = "")
    {
        std::vector<std::string> args = {"acquire", "--service-url", serve.base() + kSearch, "--ca-file",
                                         caFile.empty() ? serve.caFile() : caFile, "--download-dir", downloads(),
                                         "--progress", "plain"};
        args.insert(args.end(), more.begin(), more.end());
        return runTool(args, settings());
    }

    ToolRun orv(const ServeChild& serve, std::vector<std::string> more)
    {
        std::vector<std::string> args = {"acquire", "--service", "orv", "--orv-catalog",
                                         serve.base() + "/orv/catalog.json", "--ca-file", serve.caFile(),
                                         "--download-dir", downloads(), "--progress", "plain"};
        args.insert(args.end(), more.begin(), more.end());
        return runTool(args, settings());
    }

    static zvtooltest::RunSettings settings()
    {
        zvtooltest::RunSettings s;
        s.unsetEnvironment = {"ACQUIRE_THREAD_NUM", "ZEVAVORURI_CONFIG", "ZEVAVORURI_PROXY_PASSWORD"};
        return s;
    }
};

FixtureFile payload(const std::string& name, std::size_t bytes = 40 * 1024)
{
    std::string content(bytes, '\0');
    for (std::size_t i = 0; i < bytes; ++i) content[i] = static_cast<char>((i * 131 + name.size()) % 251);
    return {name, content, ""};
}

// Names, sizes and modification times of everything below dir.
std::map<std::string, std::string> snapshot(const std::string& dir)
{
    std::map<std::string, std::string> out;
    for (const auto& e : std::filesystem::recursive_directory_iterator(dir)) {
        struct stat st;
        ::lstat(e.path().c_str(), &st);
        out[e.path().string()] = std::to_string(st.st_size) + "@" + std::to_string(st.st_mtim.tv_sec) + "." +
                                 std::to_string(st.st_mtim.tv_nsec);
    }
    return out;
}

const FixturePackage kBmc{"vrnly_fw_bmc_cdi3-9.10_anyos_noarch",
                          {payload("vrnly_fw_bmc_cdi3-9.10_anyos_noarch.bin"),
                           payload("vrnly_fw_bmc_cdi3-9.10_anyos_noarch.txt", 900)}};
const FixturePackage kUefi{"vrnly_fw_uefi_ive1-2.30_anyos_x86-64", {payload("vrnly_fw_uefi_ive1-2.30_anyos_x86-64.bin")}};

// ------------------------------------------------------------------ cases

TEST(ServeToolTest, QuillonTargetReplayedAndFixIdsAnsweredFromTheRecordedAnswers)
{
    Repository repo;
    repo.quillonTarget("7X06", "RHEL 7 x64", {kBmc, kUefi});
    repo.write();
    const auto before = snapshot(repo.path());
    ServeChild serve(repo.path());

    Acquisition target;
    ToolRun run = target.quillon(serve, {"-m", "7X06", "-o", "RHEL 7 x64"});
    ASSERT_EQ(run.exitCode, 0) << describe(run);
    for (const auto* p : {&kBmc, &kUefi})
        for (const auto& f : p->files) EXPECT_EQ(zvsample::sha1Hex(readFile(target.file(f.name))), Repository::sha1Of(f));

    // The same target whatever the other flags; another case of the machine type.
    Acquisition flagged;
    run = flagged.quillon(serve, {"-m", "7x06", "-o", "RHEL 7 x64", "--latest", "--include-firmware-only"});
    EXPECT_EQ(run.exitCode, 0) << describe(run);
    EXPECT_TRUE(exists(flagged.file(kUefi.files[0].name)));

    // Fix IDs: the known one from the target's answer, the other not found.
    Acquisition byId;
    run = byId.quillon(serve, {"--fix-id", kUefi.fixId, "--fix-id", "vrnly_fw_none_anyos_noarch"});
    EXPECT_EQ(run.exitCode, 10) << describe(run);
    EXPECT_EQ(zvsample::sha1Hex(readFile(byId.file(kUefi.files[0].name))), Repository::sha1Of(kUefi.files[0]));
    EXPECT_FALSE(exists(byId.file(kBmc.files[0].name)));
    EXPECT_TRUE(contains(run.out + run.err, "vrnly_fw_none_anyos_noarch")) << describe(run);

    const ToolRun& stopped = serve.stop();
    EXPECT_EQ(stopped.exitCode, 0) << describe(stopped);
    EXPECT_TRUE(contains(stopped.err, "POST /services/ContentService/SearchDrivers 200")) << stopped.err;
    EXPECT_TRUE(contains(stopped.err, "GET /files/" + kUefi.files[0].name + " 200 " +
                                          std::to_string(kUefi.files[0].content.size())))
        << stopped.err;
    EXPECT_FALSE(contains(stopped.err, "__token__"));
    EXPECT_EQ(snapshot(repo.path()), before) << "serve changed the repository";
}

TEST(ServeToolTest, UnknownTargetFailsTheRunWithWhatTheMirrorHolds)
{
    Repository repo;
    repo.quillonTarget("7X06", "RHEL 7 x64", {kBmc});
    repo.quillonFixIds({kUefi});
    repo.write();
    ServeChild serve(repo.path());

    Acquisition run;
    ToolRun result = run.quillon(serve, {"-m", "7Z70", "-o", "RHEL 7 x64"});
    EXPECT_NE(result.exitCode, 0) << describe(result);
    EXPECT_TRUE(contains(result.out + result.err, "7X06 (RHEL 7 x64) and 2 fix IDs")) << describe(result);
    EXPECT_FALSE(exists(run.file(kBmc.files[0].name)));
}

TEST(ServeToolTest, OrvCatalogFromTheRecordedUpdates)
{
    Repository repo;
    repo.orvTarget("7X06", "RHEL 7 x64", {kBmc, kUefi});
    repo.write();
    ServeChild serve(repo.path());

    // The catalog names serve's own files.
    zvtest::CurlResult catalog = getFrom(serve, "/orv/catalog.json");
    ASSERT_EQ(catalog.status, 200) << catalog.error;
    EXPECT_TRUE(contains(catalog.body, serve.base() + "/files/" + kBmc.files[0].name)) << catalog.body;
    EXPECT_FALSE(contains(catalog.body, "upstream.invalid"));

    Acquisition acquisition;
    ToolRun run = acquisition.orv(serve, {"-m", "7X06", "-o", "RHEL 7 x64"});
    ASSERT_EQ(run.exitCode, 0) << describe(run);
    for (const auto* p : {&kBmc, &kUefi})
        for (const auto& f : p->files)
            EXPECT_EQ(zvsample::sha1Hex(readFile(acquisition.file(f.name))), Repository::sha1Of(f)) << f.name;
}

TEST(ServeToolTest, FilesWithHeadAndRange)
{
    Repository repo;
    repo.quillonTarget("7X06", "RHEL 7 x64", {kBmc});
    repo.indexOnly(payload("listed_only_in_the_index.bin", 10));
    repo.write();
    zvtooltest::writeFile(repo.filesDir() + "/not_in_the_index.bin", "x", 0644);
    ::mkdir((repo.filesDir() + "/a_directory").c_str(), 0755);
    ::mkfifo((repo.filesDir() + "/a_fifo").c_str(), 0644);
    ServeChild serve(repo.path());
    const FixtureFile& file = kBmc.files[0];
    const std::string path = "/files/" + file.name;

    zvtest::CurlResult whole = getFrom(serve, path);
    EXPECT_EQ(whole.status, 200);
    EXPECT_EQ(whole.body, file.content);

    zvtest::CurlRequest head(serve.base() + path);
    head.caFile(serve.caFile()).noBody();
    std::string headers;
    curl_easy_setopt(head.handle(), CURLOPT_HEADERFUNCTION,
                     +[](char* data, size_t size, size_t n, void* out) {
                         static_cast<std::string*>(out)->append(data, size * n);
                         return size * n;
                     });
    curl_easy_setopt(head.handle(), CURLOPT_HEADERDATA, &headers);
    zvtest::CurlResult headResult = head.perform();
    EXPECT_EQ(headResult.status, 200) << headResult.error;
    EXPECT_TRUE(headResult.body.empty());
    EXPECT_TRUE(contains(headers, "Content-Length: " + std::to_string(file.content.size()))) << headers;

    struct RangeCase {
        std::string range;
        long status;
        std::string body;
    };
    const std::size_t size = file.content.size();
    const std::vector<RangeCase> ranges = {
        {"0-9", 206, file.content.substr(0, 10)},
        {"100-", 206, file.content.substr(100)},
        {"-5", 206, file.content.substr(size - 5)},
        {std::to_string(size) + "-", 416, ""},
    };
    for (const auto& c : ranges) {
        zvtest::CurlResult r = getFrom(serve, path, c.range);
        EXPECT_EQ(r.status, c.status) << c.range;
        EXPECT_EQ(r.body, c.body) << c.range;
    }

    // Never anything but a listed regular file of files/.
    for (const char* missing : {"/files/not_in_the_index.bin", "/files/a_directory", "/files/a_fifo",
                                       "/files/listed_only_in_the_index.bin_", "/files/..%2Findex.json",
                                       "/files/%2E%2E", "/index.json", "/files/"}) {
        zvtest::CurlResult r = getFrom(serve, missing);
        EXPECT_EQ(r.status, 404) << missing;
        EXPECT_FALSE(contains(r.body, "schemaVersion")) << missing;
    }

    const ToolRun& stopped = serve.stop();
    EXPECT_TRUE(contains(stopped.err, "HEAD " + path + " 200 0")) << stopped.err;
    EXPECT_TRUE(contains(stopped.err, "GET " + path + " 206 10")) << stopped.err;
    EXPECT_TRUE(contains(stopped.err, "GET /files/a_fifo 404")) << stopped.err;
}

// Whether the TLS session of the transfer's connection was resumed, asked
// once the connection is up.
int recordResumption(void* data, char*, char*, int, int)
{
    auto* seen = static_cast<std::pair<CURL*, std::vector<bool>>*>(data);
    curl_tlssessioninfo* info = nullptr;
    if (curl_easy_getinfo(seen->first, CURLINFO_TLS_SSL_PTR, &info) == CURLE_OK && info != nullptr &&
        info->backend == CURLSSLBACKEND_OPENSSL && info->internals != nullptr)
        seen->second.push_back(SSL_session_reused(static_cast<SSL*>(info->internals)) == 1);
    return CURL_PREREQFUNC_OK;
}

// A host fetches a whole set over a few connections, each carrying many
// files, and one that reconnects resumes its TLS session. A file larger
// than one write goes out whole and in ranges, short and long.
TEST(ServeToolTest, KeptAliveConnectionsAndResumedSessions)
{
    const FixtureFile large = payload("vrnly_fw_large_image.bin", 700 * 1024 + 17);
    Repository repo;
    repo.quillonTarget("7X06", "RHEL 7 x64", {kBmc, {"vrnly_fw_large_image", {large}}});
    repo.write();
    ServeChild serve(repo.path(), {"--threads", "4"});

    struct Fetch {
        const FixtureFile* file;
        std::string range;  // empty: whole
        std::string body;
    };
    const std::vector<Fetch> fetches = {
        {&large, "", large.content},
        {&kBmc.files[0], "", kBmc.files[0].content},
        {&large, "262100-262200", large.content.substr(262100, 101)},
        {&large, "500000-", large.content.substr(500000)},
        {&kBmc.files[1], "", kBmc.files[1].content},
        {&large, "-300000", large.content.substr(large.content.size() - 300000)},
    };
    zvtest::CurlRequest kept(serve.base());
    kept.caFile(serve.caFile());
    long connections = 0;
    for (int round = 0; round < 2; ++round)
        for (const Fetch& f : fetches) {
            curl_easy_setopt(kept.handle(), CURLOPT_URL, (serve.base() + "/files/" + f.file->name).c_str());
            curl_easy_setopt(kept.handle(), CURLOPT_RANGE, f.range.empty() ? nullptr : f.range.c_str());
            zvtest::CurlResult r = kept.perform();
            EXPECT_EQ(r.status, f.range.empty() ? 200 : 206) << f.file->name << " " << f.range << " " << r.error;
            EXPECT_TRUE(r.body == f.body) << f.file->name << " " << f.range << ": " << r.body.size() << " bytes";
            long made = 0;
            curl_easy_getinfo(kept.handle(), CURLINFO_NUM_CONNECTS, &made);
            connections += made;
        }
    EXPECT_EQ(connections, 1) << "twelve requests on one kept-alive connection";

    zvtest::CurlRequest reconnecting(serve.base() + "/files/" + kBmc.files[1].name);
    reconnecting.caFile(serve.caFile());
    std::pair<CURL*, std::vector<bool>> resumed{reconnecting.handle(), {}};
    curl_easy_setopt(reconnecting.handle(), CURLOPT_FORBID_REUSE, 1L);
    curl_easy_setopt(reconnecting.handle(), CURLOPT_PREREQFUNCTION, recordResumption);
    curl_easy_setopt(reconnecting.handle(), CURLOPT_PREREQDATA, &resumed);
    for (int i = 0; i < 3; ++i) {
        zvtest::CurlResult r = reconnecting.perform();
        EXPECT_EQ(r.status, 200) << r.error;
    }
    EXPECT_EQ(resumed.second, (std::vector<bool>{false, true, true})) << "a full handshake, then resumed sessions";
}

TEST(ServeToolTest, HostileRepository)
{
    zvtooltest::ScratchDir outside;
    const std::string secret = outside.file("secret.bin");
    const FixtureFile linked = payload("vrnly_fw_linked_anyos_noarch.bin", 64);
    zvtooltest::writeFile(secret, linked.content, 0644);
    FixtureFile lying = payload("vrnly_fw_lying_anyos_noarch.bin", 2048);
    lying.claimedSha1 = zvsample::sha1Hex("something else");
    const FixtureFile good = payload("vrnly_fw_good_anyos_noarch.bin", 512);

    Repository repo;
    repo.quillonTarget("7X06", "RHEL 7 x64",
                       {{"vrnly_fw_linked_anyos_noarch", {linked}},
                        {"vrnly_fw_lying_anyos_noarch", {lying}},
                        {"vrnly_fw_good_anyos_noarch", {good}},
                        {"vrnly_fw_dots_anyos_noarch", {{"..", "dots", ""}}}});
    ASSERT_EQ(::symlink(secret.c_str(), (repo.filesDir() + "/" + linked.name).c_str()), 0);
    repo.write();
    ServeChild serve(repo.path());

    EXPECT_EQ(getFrom(serve, "/files/" + linked.name).status, 404);

    Acquisition acquisition;
    ToolRun run = acquisition.quillon(serve, {"-m", "7X06", "-o", "RHEL 7 x64"});
    EXPECT_EQ(run.exitCode, 5) << describe(run);
    EXPECT_EQ(zvsample::sha1Hex(readFile(acquisition.file(good.name))), Repository::sha1Of(good));
    // The link's target was never sent, and the library refused the file
    // whose SHA-1 the index made up.
    EXPECT_FALSE(exists(acquisition.file(linked.name)));
    EXPECT_FALSE(exists(acquisition.file(lying.name)));

    const ToolRun& stopped = serve.stop();
    EXPECT_TRUE(contains(stopped.err, "GET /files/" + linked.name + " 404")) << stopped.err;
    EXPECT_TRUE(contains(stopped.err, "GET /files/" + lying.name + " 200")) << stopped.err;
    EXPECT_TRUE(contains(stopped.err, "'..' breaks the file-name rule")) << stopped.err;
    EXPECT_FALSE(contains(stopped.err, "GET /files/.. ")) << stopped.err;
}

TEST(ServeToolTest, FilesBaseUrlPointsTheHostsAtAnotherHttpsServer)
{
    ZVTEST_NEEDS_TEST_ACCOUNT();
    zvtest::NginxDav nginx;
    zvtest::makeUserDir(nginx.dataFile("mirror"));
    zvtest::makeUserDir(nginx.dataFile("mirror/files"));
    Repository repo;
    repo.quillonTarget("7X06", "RHEL 7 x64", {kUefi});
    repo.write();
    for (const auto& f : kUefi.files) zvtest::putUserFile(nginx.dataFile("mirror/files/" + f.name), f.content);
    ServeChild serve(repo.path(), {"--files-base-url", nginx.tlsUrl("/mirror/")});

    // One CA file for both servers.
    zvtooltest::ScratchDir cas;
    zvtooltest::writeFile(cas.file("both.pem"),
                          readFile(serve.caFile()) + readFile(zvtest::TestCertificates::get().caFile()));
    Acquisition acquisition;
    ToolRun run = acquisition.quillon(serve, {"-m", "7X06", "-o", "RHEL 7 x64"}, cas.file("both.pem"));
    ASSERT_EQ(run.exitCode, 0) << describe(run);
    EXPECT_EQ(zvsample::sha1Hex(readFile(acquisition.file(kUefi.files[0].name))), Repository::sha1Of(kUefi.files[0]));
    EXPECT_TRUE(nginx.waitForLog("GET /mirror/files/" + kUefi.files[0].name + " 200")) << nginx.log();
    const ToolRun& stopped = serve.stop();
    EXPECT_FALSE(contains(stopped.err, "GET /files/")) << stopped.err;
}

TEST(ServeToolTest, SigtermClosesTheSocketAndRemovesTheGeneratedCa)
{
    Repository repo;
    repo.quillonTarget("7X06", "RHEL 7 x64", {kUefi});
    repo.write();
    zvtooltest::ScratchDir dir;
    const std::string portFile = dir.file("port");
    std::atomic<int> pid{0};
    zvtooltest::RunSettings settings;
    settings.started = [&](int p) { pid = p; };
    settings.onOutput = [&](const std::string& out, const std::string&) {
        if (contains(out, "CA file ") && exists(portFile) && pid > 0) ::kill(pid, SIGTERM);
    };
    ToolRun run = runTool({"serve", "--repo", repo.path(), "--listen", "127.0.0.1:0", "--port-file", portFile},
                          settings);
    EXPECT_EQ(run.exitCode, 0) << describe(run);
    const std::string::size_type at = run.out.find("CA file ");
    ASSERT_NE(at, std::string::npos) << run.out;
    const std::string ca = run.out.substr(at + 8, run.out.find('\n', at) - at - 8);
    EXPECT_FALSE(exists(ca)) << ca;
    EXPECT_FALSE(exists(std::filesystem::path(ca).parent_path().string()));

    // Nothing listens on the port any more.
    const int port = std::stoi(readFile(portFile));
    int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(static_cast<uint16_t>(port));
    ::inet_pton(AF_INET, "127.0.0.1", &address.sin_addr);
    EXPECT_NE(::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
    ::close(fd);
}

// A loopback port something else listens on.
class BusyPort {
public:
    BusyPort() : fd_(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0))
    {
        sockaddr_in address{};
        address.sin_family = AF_INET;
        ::inet_pton(AF_INET, "127.0.0.1", &address.sin_addr);
        socklen_t size = sizeof address;
        if (::bind(fd_, reinterpret_cast<sockaddr*>(&address), size) != 0 || ::listen(fd_, 1) != 0 ||
            ::getsockname(fd_, reinterpret_cast<sockaddr*>(&address), &size) != 0)
            throw std::runtime_error("no port to hold");
        port_ = ntohs(address.sin_port);
    }
    ~BusyPort() { ::close(fd_); }
    BusyPort(const BusyPort&) = delete;
    BusyPort& operator=(const BusyPort&) = delete;
    int port() const { return port_; }

private:
    int fd_;
    int port_ = 0;
};

TEST(ServeToolTest, RefusesUnusableIndexesAndFlags)
{
    struct Case {
        const char* what;
        std::string index;  // empty: none
        std::vector<std::string> flags;
        int status;
        std::string message;
    };
    const std::string minimal = R"({"schemaVersion": 1, "generator": "t", "updated": "2026-12-25T09:00:00Z", "queries": [], "files": []})";
    BusyPort busy;
    zvtooltest::ScratchDir halfCa;
    zvtooltest::writeFile(halfCa.file("server-key.pem"), "a key the fleet's CA signed\n");
    const std::vector<Case> cases = {
        {"not JSON", "{\"schemaVersion\": 1,", {}, 65, "not JSON"},
        {"a later schema", R"({"schemaVersion": 2, "generator": "t", "updated": "", "queries": [], "files": []})", {},
         65, "schemaVersion: 2"},
        {"no files", R"({"schemaVersion": 1, "generator": "t", "updated": "2026-12-25T09:00:00Z", "queries": []})", {}, 65, "files: missing"},
        {"a bad sha1", R"({"schemaVersion": 1, "generator": "t", "updated": "2026-12-25T09:00:00Z", "queries": [], "files": [{"name": "a", "size": 1, "sha1": "ABC",
            "type": "", "fixIds": []}]})", {}, 65, "files[0].sha1"},
        {"a file listed twice", R"({"schemaVersion": 1, "generator": "t", "updated": "2026-12-25T09:00:00Z", "queries": [], "files": [
            {"name": "a", "size": 1, "sha1": "", "type": "", "fixIds": []},
            {"name": "a", "size": 2, "sha1": "", "type": "", "fixIds": []}]})", {}, 65, "listed twice"},
        {"an unknown service", R"({"schemaVersion": 1, "generator": "t", "updated": "2026-12-25T09:00:00Z", "files": [], "queries": [{"service": "other", "kind":
            "target", "machineType": "", "operatingSystem": "", "fixIds": [], "flags": {}, "recorded": "",
            "request": null, "answer": {}, "files": []}]})",
         {}, 65, "queries[0].service"},
        {"nested a million deep", std::string(1000000, '['), {}, 65, "nested deeper than"},
        {"a recorded answer nested a million deep",
         R"({"schemaVersion": 1, "generator": "t", "updated": "", "files": [], "queries": [{"service": "quillon", "kind":
            "target", "machineType": "", "operatingSystem": "", "fixIds": [], "flags": {}, "recorded": "",
            "request": null, "answer": )" + std::string(1000000, '[') + std::string(1000000, ']') + "}]}",
         {}, 65, "nested deeper than"},
        {"no index", "", {}, 66, "index.json: No such file or directory; the repository holds no index yet: fill it "
                                "with `zevavoruri mirror --repo "},
        {"a port in use", minimal, {"--listen", "127.0.0.1:" + std::to_string(busy.port())}, 69,
         "cannot listen on 127.0.0.1 port " + std::to_string(busy.port()) + ": Address already in use"},
        {"an access log in no directory", minimal, {"--access-log", "/nonexistent/access.log"}, 69,
         "cannot open the access log /nonexistent/access.log: No such file or directory"},
        {"a CA directory holding half a CA", minimal, {"--cert-dir", halfCa.path()}, 69, "no ca.pem"},
        {"a trusted proxy by name", minimal, {"--trusted-proxy", "proxy.example"}, 64, "--trusted-proxy"},
        {"a certificate name with a blank", minimal, {"--cert-name", "mirror example"}, 64, "--cert-name"},
        {"a certificate name with --cert", minimal,
         {"--cert", "/nonexistent.pem", "--key", "/nonexistent.pem", "--cert-name", "mirror.example"}, 64,
         "--cert-name"},
        {"a plain http base", minimal, {"--files-base-url", "http://127.0.0.1/x"}, 64, "https"},
        {"a base with a password", minimal, {"--files-base-url", "https://u:hunter2@127.0.0.1/"}, 64, "password"},
        {"a certificate without its key", minimal, {"--cert", "/nonexistent.pem"}, 64, "--key"},
        {"a listen address without a port", minimal, {"--listen", "127.0.0.1"}, 64, "--listen"},
        {"no threads", minimal, {"--threads", "0"}, 64, "--threads"},
        {"too many threads", minimal, {"--threads", "8193"}, 64, "--threads"},
        {"threads not a number", minimal, {"--threads", "many"}, 64, "--threads"},
    };
    for (const auto& c : cases) {
        zvtooltest::ScratchDir repo;
        ::mkdir(repo.file("files").c_str(), 0755);
        if (!c.index.empty()) zvtooltest::writeFile(repo.file("index.json"), c.index);
        std::vector<std::string> args = {"serve", "--repo", repo.path(), "--listen", "127.0.0.1:0"};
        args.insert(args.end(), c.flags.begin(), c.flags.end());
        zvtooltest::RunSettings settings;
        settings.timeout = std::chrono::seconds(60);
        ToolRun run = runTool(args, settings);
        EXPECT_EQ(run.exitCode, c.status) << c.what << "\n" << describe(run);
        EXPECT_TRUE(contains(run.err, c.message)) << c.what << "\n" << describe(run);
        EXPECT_FALSE(contains(run.err, "hunter2")) << c.what;
        EXPECT_FALSE(contains(run.out, "listening")) << c.what;
        if (!c.index.empty()) EXPECT_TRUE(readFile(repo.file("index.json")) == c.index) << c.what;
    }
}

}  // namespace

namespace {

// ------------------------------------------------------------------ as an operator runs it

const std::vector<std::string> kRhel7 = {"-m", "7X06", "-o", "RHEL 7 x64"};

TEST(ServeToolTest, ARestartKeepsTheCaTheHostsTrust)
{
    Repository repo;
    repo.quillonTarget("7X06", "RHEL 7 x64", {kUefi});
    repo.write();
    zvtooltest::ScratchDir state;
    const std::string certDir = state.file("certs");
    const std::string trusted = state.file("trusted-ca.pem");
    {
        ServeChild first(repo.path(), {"--cert-dir", certDir});
        zvtooltest::writeFile(trusted, readFile(first.caFile()));
        Acquisition before;
        EXPECT_EQ(before.quillon(first, kRhel7, trusted).exitCode, 0);
        EXPECT_TRUE(contains(first.stop().err, "made a new CA")) << first.stop().err;
    }
    for (const char* key : {"ca-key.pem", "server-key.pem"}) {
        struct stat st{};
        ASSERT_EQ(::stat((certDir + "/" + key).c_str(), &st), 0) << key;
        EXPECT_EQ(st.st_mode & 0777, 0600u) << key;
    }
    // The second start also names the host name the fleet uses: a server
    // certificate from the same CA.
    ServeChild second(repo.path(), {"--cert-dir", certDir, "--cert-name", "mirror.test"});
    Acquisition after;
    ToolRun run = after.quillon(second, kRhel7, trusted);
    EXPECT_EQ(run.exitCode, 0) << describe(run);
    EXPECT_EQ(zvsample::sha1Hex(readFile(after.file(kUefi.files[0].name))), Repository::sha1Of(kUefi.files[0]));
    EXPECT_EQ(readFile(second.caFile()), readFile(trusted));

    zvtest::CurlRequest byName("https://mirror.test:" + std::to_string(second.port()) + "/health");
    byName.caFile(trusted);
    const std::string resolve = "mirror.test:" + std::to_string(second.port()) + ":127.0.0.1";
    curl_slist* resolved = curl_slist_append(nullptr, resolve.c_str());
    curl_easy_setopt(byName.handle(), CURLOPT_RESOLVE, resolved);
    zvtest::CurlResult health = byName.perform();
    curl_slist_free_all(resolved);
    EXPECT_EQ(health.status, 200) << health.error;

    const ToolRun& stopped = second.stop();
    EXPECT_FALSE(contains(stopped.err, "new CA")) << stopped.err;
    EXPECT_TRUE(contains(stopped.err, "renewed the server certificate")) << stopped.err;
}

// Requests of several connections at once, each checked, until stopped.
class Load {
public:
    Load(const ServeChild& serve, const FixtureFile& file)
    {
        for (int i = 0; i < 3; ++i)
            threads_.emplace_back([this, &serve, &file] {
                zvtest::CurlRequest request(serve.base());
                request.caFile(serve.caFile());
                while (!stop_) {
                    const bool health = (answered_ % 2) == 0;
                    curl_easy_setopt(request.handle(), CURLOPT_URL,
                                     (serve.base() + (health ? "/health" : "/files/" + file.name)).c_str());
                    zvtest::CurlResult r = request.perform();
                    if (r.status != 200 || (!health && r.body != file.content)) ++failed_;
                    ++answered_;
                }
            });
    }
    ~Load() { finish(); }
    void finish()
    {
        stop_ = true;
        for (std::thread& t : threads_)
            if (t.joinable()) t.join();
    }
    int answered() const { return answered_; }
    int failed() const { return failed_; }

private:
    std::vector<std::thread> threads_;
    std::atomic<bool> stop_{false};
    std::atomic<int> answered_{0};
    std::atomic<int> failed_{0};
};

TEST(ServeToolTest, SighupReadsTheIndexAgainWithoutDroppingARequest)
{
    const FixtureFile large = payload("vrnly_fw_large_image.bin", 2 * 1024 * 1024);
    Repository repo;
    repo.quillonTarget("7X06", "RHEL 7 x64", {kBmc, {"vrnly_fw_large_image", {large}}});
    repo.write();
    // Without the watch, a changed index waits for SIGHUP.
    ServeChild serve(repo.path(), {"--no-watch"});
    Load load(serve, kBmc.files[1]);

    // A download that is still under way when the index changes.
    std::atomic<bool> begun{false};
    std::string slowBody;
    zvtest::CurlRequest slow(serve.base() + "/files/" + large.name);
    slow.caFile(serve.caFile()).sink([&](const char* data, std::size_t size) {
        slowBody.append(data, size);
        begun = true;
        return size;
    });
    curl_easy_setopt(slow.handle(), CURLOPT_MAX_RECV_SPEED_LARGE, static_cast<curl_off_t>(1024 * 1024));
    zvtest::CurlResult slowResult;
    std::thread slowThread([&] { slowResult = slow.perform(); });
    for (int i = 0; i < 6000 && !begun; ++i) std::this_thread::sleep_for(std::chrono::milliseconds(10));
    ASSERT_TRUE(begun);

    // A mirror run records another target.
    repo.quillonTarget("7Z70", "RHEL 8 x64", {kUefi});
    repo.write();
    // Longer than a watch would take to notice.
    std::this_thread::sleep_for(std::chrono::seconds(3));
    Acquisition before;
    EXPECT_NE(before.quillon(serve, {"-m", "7Z70", "-o", "RHEL 8 x64"}).exitCode, 0) << "not read yet";
    EXPECT_FALSE(contains(serve.errorSoFar(), "changed; read it again")) << serve.errorSoFar();
    std::size_t seen = serve.errorSoFar().size();
    serve.signal(SIGHUP);
    ASSERT_TRUE(serve.waitForError("read " + repo.path() + "/index.json again: 2 queries", seen))
        << serve.errorSoFar();
    Acquisition after;
    ToolRun run = after.quillon(serve, {"-m", "7Z70", "-o", "RHEL 8 x64"});
    EXPECT_EQ(run.exitCode, 0) << describe(run);
    EXPECT_EQ(zvsample::sha1Hex(readFile(after.file(kUefi.files[0].name))), Repository::sha1Of(kUefi.files[0]));

    // A broken index (a run that left it half written) is refused; the one
    // in use goes on.
    zvtooltest::writeFile(repo.path() + "/index.json", "{\"schemaVersion\": 1, \"queries\": [", 0644);
    seen = serve.errorSoFar().size();
    serve.signal(SIGHUP);
    ASSERT_TRUE(serve.waitForError("the index in use is kept", seen)) << serve.errorSoFar();
    EXPECT_TRUE(contains(serve.errorSoFar().substr(seen), "index.json: ")) << serve.errorSoFar();
    Acquisition kept;
    EXPECT_EQ(kept.quillon(serve, {"-m", "7Z70", "-o", "RHEL 8 x64"}).exitCode, 0);

    zvtest::CurlResult health = getFrom(serve, "/health");
    EXPECT_EQ(health.status, 200);
    const auto tree = zvtooltest::parseJson(health.body);
    EXPECT_EQ(tree.get<std::string>("status"), "ok");
    EXPECT_EQ(tree.get<std::string>("index.updated"), "2026-12-25T09:00:00Z");
    EXPECT_EQ(tree.get<int>("index.queries"), 2);
    EXPECT_EQ(tree.get<int>("index.files"), 4);
    EXPECT_FALSE(contains(health.body, repo.path())) << health.body;

    slowThread.join();
    EXPECT_EQ(slowResult.status, 200) << slowResult.error;
    EXPECT_TRUE(slowBody == large.content) << "the download under way was cut: " << slowBody.size() << " bytes";
    load.finish();
    EXPECT_GT(load.answered(), 0);
    EXPECT_EQ(load.failed(), 0) << "of " << load.answered();
    const ToolRun& stopped = serve.stop();
    EXPECT_EQ(stopped.exitCode, 0) << describe(stopped);
}

TEST(ServeToolTest, SighupGivesNewConnectionsTheNewCertificate)
{
    Repository repo;
    repo.quillonTarget("7X06", "RHEL 7 x64", {kUefi});
    repo.write();
    zvtooltest::ScratchDir dir;
    zvtools::CertificateAuthority firstCa("first CA"), secondCa("second CA");
    const auto install = [&](const zvtools::IssuedCertificate& issued) {
        // As an operator would: beside, then renamed into place.
        zvtooltest::writeFile(dir.file("new.pem"), issued.certificatePem, 0644);
        zvtooltest::writeFile(dir.file("new-key.pem"), issued.keyPem, 0600);
        ::rename(dir.file("new.pem").c_str(), dir.file("server.pem").c_str());
        ::rename(dir.file("new-key.pem").c_str(), dir.file("server-key.pem").c_str());
    };
    zvtooltest::writeFile(dir.file("first-ca.pem"), firstCa.certificatePem());
    zvtooltest::writeFile(dir.file("second-ca.pem"), secondCa.certificatePem());
    install(firstCa.issue("localhost", zvtools::kLoopbackNames));
    ServeChild serve(repo.path(), {"--cert", dir.file("server.pem"), "--key", dir.file("server-key.pem")});
    const auto fresh = [&](const std::string& ca) {
        zvtest::CurlRequest request(serve.base() + "/health");
        request.caFile(ca);
        return request.perform();
    };

    zvtest::CurlRequest established(serve.base() + "/health");
    established.caFile(dir.file("first-ca.pem"));
    EXPECT_EQ(established.perform().status, 200);

    install(secondCa.issue("localhost", zvtools::kLoopbackNames));
    std::size_t seen = serve.errorSoFar().size();
    serve.signal(SIGHUP);
    ASSERT_TRUE(serve.waitForError("new connections get the certificate", seen)) << serve.errorSoFar();

    zvtest::CurlResult again = established.perform();
    EXPECT_EQ(again.status, 200) << again.error;
    long connects = -1;
    curl_easy_getinfo(established.handle(), CURLINFO_NUM_CONNECTS, &connects);
    EXPECT_EQ(connects, 0) << "the established connection goes on";
    EXPECT_EQ(fresh(dir.file("second-ca.pem")).status, 200);
    EXPECT_EQ(fresh(dir.file("first-ca.pem")).code, CURLE_PEER_FAILED_VERIFICATION);

    // A key that does not belong to the certificate is refused.
    zvtooltest::writeFile(dir.file("server-key.pem"), firstCa.issue("localhost", "DNS:localhost").keyPem, 0600);
    seen = serve.errorSoFar().size();
    serve.signal(SIGHUP);
    ASSERT_TRUE(serve.waitForError("the certificate in use is kept", seen)) << serve.errorSoFar();
    EXPECT_EQ(fresh(dir.file("second-ca.pem")).status, 200);
    EXPECT_EQ(serve.stop().exitCode, 0);
}

TEST(ServeToolTest, TheAccessLogNamesTheClientAndIsReopenedOnSighup)
{
    Repository repo;
    repo.quillonTarget("7X06", "RHEL 7 x64", {kUefi});
    repo.write();
    zvtooltest::ScratchDir logs;
    const std::string log = logs.file("access.log");
    ServeChild serve(repo.path(), {"--access-log", log, "--trusted-proxy", "127.0.0.2"});
    struct Case {
        const char* what;
        std::string from;       // the local address the request leaves from
        std::string forwarded;  // X-Forwarded-For; empty: none
        std::string logged;
    };
    const std::vector<Case> cases = {
        {"forged by a peer that is no proxy", "127.0.0.1", "192.0.2.9", "127.0.0.1"},
        {"from the named proxy", "127.0.0.2", "192.0.2.9", "192.0.2.9"},
        {"the named proxy's own request", "127.0.0.2", "", "127.0.0.2"},
        {"the proxy passing on a forged hop", "127.0.0.2", "198.51.100.7, 192.0.2.9", "192.0.2.9"},
    };
    for (std::size_t i = 0; i < cases.size(); ++i) {
        zvtest::CurlRequest request(serve.base() + "/files/case" + std::to_string(i));
        request.caFile(serve.caFile());
        curl_easy_setopt(request.handle(), CURLOPT_INTERFACE, cases[i].from.c_str());
        if (!cases[i].forwarded.empty()) request.header("X-Forwarded-For: " + cases[i].forwarded);
        EXPECT_EQ(request.perform().status, 404) << cases[i].what;
    }
    for (std::size_t i = 0; i < cases.size(); ++i)
        EXPECT_TRUE(zvtest::waitForText(log, " " + cases[i].logged + " GET /files/case" + std::to_string(i) + " 404"))
            << cases[i].what << "\n" << readFile(log);

    // logrotate moves the file away and asks for a new one.
    ASSERT_EQ(::rename(log.c_str(), (log + ".1").c_str()), 0);
    const std::size_t seen = serve.errorSoFar().size();
    serve.signal(SIGHUP);
    ASSERT_TRUE(serve.waitForError("reload done", seen)) << serve.errorSoFar();
    EXPECT_EQ(getFrom(serve, "/files/after-rotation").status, 404);
    EXPECT_TRUE(zvtest::waitForText(log, " 127.0.0.1 GET /files/after-rotation 404")) << readFile(log);
    EXPECT_FALSE(contains(readFile(log + ".1"), "after-rotation"));
    EXPECT_FALSE(contains(serve.stop().err, "GET /files/")) << "access lines go to the file alone";
}

// An index put in place by rename, as mirror and an editor put it.
void replaceIndex(const Repository& repo, const std::string& text)
{
    const std::string path = repo.path() + "/index.json";
    zvtooltest::writeFile(path + ".new", text, 0644);
    ASSERT_EQ(::rename((path + ".new").c_str(), path.c_str()), 0);
}

std::size_t occurrences(const std::string& text, const std::string& part)
{
    std::size_t n = 0;
    for (std::size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + 1)) ++n;
    return n;
}

// serve follows the index by itself: a broken one is refused and said once
// while it stays as it is, the one in use answering; a valid one is served
// as soon as it is seen. A file renamed over with another size than the
// index in use lists gets 503, never the other bytes.
TEST(ServeToolTest, FollowsTheIndexAndSaysABrokenOneOnce)
{
    Repository repo;
    repo.quillonTarget("7X06", "RHEL 7 x64", {kBmc});
    repo.write();
    ServeChild serve(repo.path());
    const std::string broken = "the index in use is kept until the file changes again";

    std::size_t seen = serve.errorSoFar().size();
    replaceIndex(repo, "{\"schemaVersion\": 1, \"queries\": [");
    ASSERT_TRUE(serve.waitForError(broken, seen)) << serve.errorSoFar();
    // Several looks at the unchanged broken file.
    std::this_thread::sleep_for(std::chrono::seconds(3));
    Acquisition kept;
    ToolRun keptRun = kept.quillon(serve, {"-m", "7X06", "-o", "RHEL 7 x64"});
    EXPECT_EQ(keptRun.exitCode, 0) << describe(keptRun);
    EXPECT_EQ(occurrences(serve.errorSoFar(), broken), 1u) << serve.errorSoFar();

    repo.quillonTarget("7Z70", "RHEL 8 x64", {kUefi});
    repo.write();  // in place: written again once whole, if read half-way
    ASSERT_TRUE(serve.waitForError(repo.path() + "/index.json changed; read it again: 2 queries", seen))
        << serve.errorSoFar();
    Acquisition after;
    ToolRun run = after.quillon(serve, {"-m", "7Z70", "-o", "RHEL 8 x64"});
    EXPECT_EQ(run.exitCode, 0) << describe(run);
    EXPECT_EQ(zvsample::sha1Hex(readFile(after.file(kUefi.files[0].name))), Repository::sha1Of(kUefi.files[0]));

    // A new version renamed over a file while the index still lists the old one.
    const std::string name = kUefi.files[0].name;
    const std::string path = repo.filesDir() + "/" + name;
    zvtooltest::writeFile(path + ".new", kUefi.files[0].content + "and more", 0644);
    ASSERT_EQ(::rename((path + ".new").c_str(), path.c_str()), 0);
    zvtest::CurlRequest get(serve.base() + "/files/" + name);
    get.caFile(serve.caFile());
    std::string headers;
    curl_easy_setopt(get.handle(), CURLOPT_HEADERFUNCTION, +[](char* data, size_t size, size_t n, void* out) {
        static_cast<std::string*>(out)->append(data, size * n);
        return size * n;
    });
    curl_easy_setopt(get.handle(), CURLOPT_HEADERDATA, &headers);
    const zvtest::CurlResult changed = get.perform();
    EXPECT_EQ(changed.status, 503) << changed.body;
    EXPECT_TRUE(contains(headers, "Retry-After: 2\r\n")) << headers;
    EXPECT_FALSE(contains(changed.body, "and more"));
    EXPECT_EQ(getFrom(serve, "/files/" + kBmc.files[0].name).status, 200);
    EXPECT_EQ(serve.stop().exitCode, 0);
}

}  // namespace
