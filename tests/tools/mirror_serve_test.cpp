// The isolated-network workflow end to end, on both services: `zevavoruri
// mirror` fills a repository from the sample service, `zevavoruri serve`
// answers from it, and hosts acquiring from serve get what they would have
// got from the upstream itself: the same files with the same SHA-1 values,
// the same outcome of every fix ID and file, and the same exit status; with
// the files sent by serve, and by nginx through --files-base-url.
#include "curlTestClient.hpp"
#include "netUtil.hpp"
#include "remoteServers.hpp"
#include "serviceCertificates.hpp"
#include "testCertificates.hpp"
#include "toolTestSupport.hpp"

#include <gtest/gtest.h>

#include <dirent.h>
#include <sys/stat.h>

#include <algorithm>
#include <atomic>
#include <ctime>
#include <functional>
#include <memory>
#include <thread>
#include <map>
#include <set>
#include <sstream>
#include <string>
#include <vector>

namespace {

using boost::property_tree::ptree;
using zvtooltest::arrayOf;
using zvtooltest::readFile;
using zvtooltest::runTool;
using zvtooltest::ScratchDir;
using zvtooltest::ServeChild;
using zvtooltest::ServiceUnderTest;
using zvtooltest::stringsOf;
using zvtooltest::ToolRun;

const char* const kSearch = "/services/ContentService/SearchDrivers";

using zvtooltest::describe;

// The regular files of a directory with their SHA-1 values.
std::map<std::string, std::string> filesWithSha1(const std::string& dir)
{
    std::map<std::string, std::string> files;
    if (DIR* d = ::opendir(dir.c_str())) {
        while (dirent* e = ::readdir(d)) {
            const std::string path = dir + "/" + e->d_name;
            struct stat st{};
            if (::lstat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode)) {
                files[e->d_name] = zvsample::sha1Hex(readFile(path));
            }
        }
        ::closedir(d);
    }
    return files;
}

// What a host learns from one acquisition, without times and paths: the exit
// status, the fix IDs not found, and per run its label and every fix ID's
// outcome with the outcome and hashes of each of its files.
std::string outcomeOf(const ToolRun& run, const std::string& reportFile)
{
    std::ostringstream out;
    out << "exit " << run.exitCode << "\n";
    struct stat st{};
    if (::stat(reportFile.c_str(), &st) != 0) {
        return out.str() + "no report:\n" + run.err;
    }
    const ptree report = zvtooltest::parseAcquireReport(readFile(reportFile));
    std::vector<std::string> notFound = stringsOf(report, "fixIdsNotFound");
    std::sort(notFound.begin(), notFound.end());
    for (const std::string& id : notFound) out << "not found " << id << "\n";
    for (const ptree& r : arrayOf(report, "runs")) {
        out << "run " << r.get<std::string>("label") << "\n";
        std::map<std::string, std::string> packages;  // by fix ID, whatever order the workers took
        if (r.get_child_optional("contentNode")) {
            for (const ptree& p : arrayOf(r, "contentNode.packages")) {
                std::ostringstream text;
                text << "  " << p.get<std::string>("fixId") << " " << p.get<std::string>("status") << " "
                     << p.get<std::string>("message", "") << "\n";
                std::map<std::string, std::string> files;
                for (const ptree& f : arrayOf(p, "files")) {
                    files[f.get<std::string>("name")] = f.get<std::string>("result") + " " +
                                                        f.get<std::string>("expectedSha1", "-") + " " +
                                                        f.get<std::string>("actualSha1", "-");
                }
                for (const auto& [name, line] : files) text << "    " << name << " " << line << "\n";
                packages[p.get<std::string>("fixId")] = text.str();
            }
        }
        for (const auto& [id, text] : packages) out << text;
    }
    return out.str();
}

// How a host reaches one service: the upstream or a serve instance.
struct Service {
    const char* name;
    // acquire's or mirror's arguments naming the upstream
    std::function<std::vector<std::string>(ServiceUnderTest&)> upstream;
    // acquire's arguments naming serve at its base URL
    std::function<std::vector<std::string>(const std::string& base)> mirror;
};

const std::vector<Service>& services()
{
    static const std::vector<Service> list = {
        {"quillon", [](ServiceUnderTest&) { return std::vector<std::string>(); },
         [](const std::string& base) { return std::vector<std::string>{"--service-url", base + kSearch}; }},
        {"orv",
         [](ServiceUnderTest& svc) {
             return std::vector<std::string>{"--service", "orv", "--orv-catalog",
                                             svc.service().baseUrl() + "/orv/catalog.json"};
         },
         [](const std::string& base) {
             return std::vector<std::string>{"--service", "orv", "--orv-catalog", base + "/orv/catalog.json"};
         }},
    };
    return list;
}

struct Selection {
    const char* what;
    std::vector<std::string> quillon;
    std::vector<std::string> orv;  // the orv service names every Windows "Windows"
    const std::vector<std::string>& args(const Service& service) const
    {
        return std::string(service.name) == "orv" ? orv : quillon;
    }
};

// Two targets and a fix-ID list, one of whose fix IDs nobody has.
const std::vector<Selection>& selections()
{
    static const std::vector<std::string> fixIds = {"-f", "vrnly_dd_raid_7.712_windows_x86-64",
                                                    "-f", "vrnly_fw_bmc_cdi3-9.10_anyos_noarch",
                                                    "-f", "vrnly_fw_none_0.0_anyos_noarch"};
    static const std::vector<Selection> list = {
        {"7X06 on RHEL 7", {"-m", "7X06", "-o", "RHEL 7 x64"}, {"-m", "7X06", "-o", "RHEL 7 x64"}},
        {"7Z70 on Windows", {"-m", "7Z70", "-o", "Windows 2019"}, {"-m", "7Z70", "-o", "Windows"}},
        {"fix IDs", fixIds, fixIds},
    };
    return list;
}

std::vector<std::string> joined(std::vector<std::string> head, const std::vector<std::string>& a,
                                const std::vector<std::string>& b)
{
    head.insert(head.end(), a.begin(), a.end());
    head.insert(head.end(), b.begin(), b.end());
    return head;
}

// One acquisition into DIR/downloads with its report at DIR/report.json.
ToolRun acquire(const ScratchDir& dir, const std::string& caFile, const std::vector<std::string>& service,
                const std::vector<std::string>& selection, const zvtooltest::RunSettings& settings)
{
    return runTool(joined({"acquire", "--ca-file", caFile, "--download-dir", dir.file("downloads"), "--json",
                           dir.file("report.json"), "--progress", "plain", "-q"},
                          service, selection),
                   settings);
}

// What the upstream gives each selection, and the repository mirrored from it.
struct Mirrored {
    explicit Mirrored(const Service& service) : service_(service)
    {
        for (const Selection& s : selections()) {
            ScratchDir dir;
            ToolRun run =
                acquire(dir, upstream.caFile(), service.upstream(upstream), s.args(service), upstream.settings());
            upstreamOutcome.push_back(outcomeOf(run, dir.file("report.json")));
            upstreamFiles.push_back(filesWithSha1(dir.file("downloads")));
            EXPECT_FALSE(upstreamFiles.back().empty()) << s.what << " fetched nothing upstream\n" << describe(run);
            ToolRun mirrored = runTool(joined({"mirror", "--repo", repo(), "--ca-file", upstream.caFile(),
                                               "--progress", "plain", "-q"},
                                              service.upstream(upstream), s.args(service)),
                                       upstream.settings());
            EXPECT_EQ(mirrored.exitCode, run.exitCode) << s.what << "\n" << describe(mirrored);
        }
    }
    std::string repo() const { return repoDir.file("repo"); }

    // Every selection acquired from serve (or what stands before it at
    // base), against what the upstream gave.
    void expectSameAsUpstream(const ServeChild& serve, const std::string& caFile)
    {
        expectSameAsUpstream(serve.base(), caFile);
    }
    void expectSameAsUpstream(const std::string& base, const std::string& caFile)
    {
        for (size_t i = 0; i < selections().size(); ++i) {
            const Selection& s = selections()[i];
            SCOPED_TRACE(std::string(service_.name) + ", " + s.what);
            ScratchDir dir;
            ToolRun run = acquire(dir, caFile, service_.mirror(base), s.args(service_), {});
            EXPECT_EQ(outcomeOf(run, dir.file("report.json")), upstreamOutcome[i]) << describe(run);
            EXPECT_EQ(filesWithSha1(dir.file("downloads")), upstreamFiles[i]);
        }
    }

    const Service& service_;
    ServiceUnderTest upstream;
    ScratchDir repoDir;
    std::vector<std::string> upstreamOutcome;
    std::vector<std::map<std::string, std::string>> upstreamFiles;
};

TEST(MirrorServeTest, HostsGetFromServeWhatTheUpstreamGives)
{
    for (const Service& service : services()) {
        SCOPED_TRACE(service.name);
        Mirrored mirrored(service);
        ServeChild serve(mirrored.repo());
        mirrored.expectSameAsUpstream(serve, serve.caFile());
        // The upstream is no longer needed once the repository is filled.
        mirrored.upstream.service().stop();
        mirrored.expectSameAsUpstream(serve, serve.caFile());
    }
}

TEST(MirrorServeTest, FilesFromAnotherHttpsServerGiveTheSameResults)
{
    ZVTEST_NEEDS_TEST_ACCOUNT();
    for (const Service& service : services()) {
        SCOPED_TRACE(service.name);
        Mirrored mirrored(service);
        // nginx serves a copy of the repository, as a web server or object
        // store of the isolated network would.
        zvtest::NginxDav nginx;
        zvtest::makeUserDir(nginx.dataFile("mirror"));
        zvtest::makeUserDir(nginx.dataFile("mirror/files"));
        const auto held = filesWithSha1(mirrored.repo() + "/files");
        ASSERT_FALSE(held.empty());
        for (const auto& [name, sha1] : held) {
            zvtest::putUserFile(nginx.dataFile("mirror/files/" + name), readFile(mirrored.repo() + "/files/" + name));
        }
        ServeChild serve(mirrored.repo(), {"--files-base-url", nginx.tlsUrl("/mirror")});
        ScratchDir cas;
        zvtooltest::writeFile(cas.file("both.pem"),
                              readFile(serve.caFile()) + readFile(zvtest::TestCertificates::get().caFile()));
        mirrored.expectSameAsUpstream(serve, cas.file("both.pem"));
        EXPECT_TRUE(nginx.waitForLog("GET /mirror/files/" + held.begin()->first + " 200")) << nginx.log();
        const ToolRun& stopped = serve.stop();
        EXPECT_EQ(stopped.err.find("GET /files/"), std::string::npos) << "serve sent files itself:\n" << stopped.err;
    }
}

// The deployment of docs/mirror.md for a fleet: nginx terminates TLS,
// balances the queries over two serve instances that share one kept CA
// and name nginx as the place of the files, and sends the files itself
// from the same repository. One instance stops while hosts acquire; nginx
// passes its queries to the other and every run gets what the upstream
// gives.
TEST(MirrorServeTest, SeveralServeInstancesBehindNginx)
{
    for (const Service& service : services()) {
        SCOPED_TRACE(service.name);
        Mirrored mirrored(service);
        // nginx's workers read the repository as whoever they run as.
        for (const std::string& dir : {mirrored.repoDir.path(), mirrored.repo(), mirrored.repo() + "/files"})
            ::chmod(dir.c_str(), 0755);
        for (const auto& entry : filesWithSha1(mirrored.repo() + "/files"))
            ::chmod((mirrored.repo() + "/files/" + entry.first).c_str(), 0644);

        // The CA both instances use, made as the first start would make it:
        // nginx checks the instances' certificate against it.
        ScratchDir state;
        const std::string certDir = state.file("certs");
        zvservice::keepServiceCertificates(certDir, "zevavoruri serve CA", {}, std::time(nullptr));
        ::chmod(state.path().c_str(), 0755);
        const int ports[2] = {zvtest::pickFreePort(), zvtest::pickFreePort()};
        const zvtest::TestCertificates& certs = zvtest::TestCertificates::get();
        zvtest::NginxSite nginx([&](int tlsPort) {
            std::ostringstream conf;
            conf << "  upstream serve_instances {\n";
            for (int port : ports) conf << "    server 127.0.0.1:" << port << " max_fails=1 fail_timeout=30s;\n";
            conf << "  }\n"
                 << "  server {\n"
                 << "    listen 127.0.0.1:" << tlsPort << " ssl;\n"
                 << "    ssl_certificate " << certs.serverCertFile() << ";\n"
                 << "    ssl_certificate_key " << certs.serverKeyFile() << ";\n"
                 << "    location /files/ { alias " << mirrored.repo() << "/files/; }\n"
                 << "    location / {\n"
                 << "      proxy_pass https://serve_instances;\n"
                 << "      proxy_ssl_trusted_certificate " << certDir << "/ca.pem;\n"
                 << "      proxy_ssl_verify on;\n"
                 << "      proxy_ssl_name localhost;\n"
                 << "      proxy_ssl_session_reuse on;\n"
                 << "      proxy_bind 127.0.0.2;\n"
                 << "      proxy_set_header X-Forwarded-For $proxy_add_x_forwarded_for;\n"
                 << "      proxy_next_upstream error timeout http_502 http_503 non_idempotent;\n"
                 << "      proxy_connect_timeout 5s;\n"
                 << "    }\n"
                 << "  }\n";
            return conf.str();
        });
        std::vector<std::unique_ptr<ServeChild>> instances;
        for (int port : ports)
            instances.push_back(std::make_unique<ServeChild>(
                mirrored.repo(),
                std::vector<std::string>{"--listen", "127.0.0.1:" + std::to_string(port), "--cert-dir", certDir,
                                         "--files-base-url", nginx.tlsUrl(""), "--trusted-proxy", "127.0.0.2"}));

        // The first instance stops once the first host fetches its files.
        std::atomic<bool> stopped{false};
        std::thread stopper([&] {
            if (zvtest::waitForText(nginx.logFile(), " /files/", std::chrono::seconds(120))) instances[0]->stop();
            stopped = true;
        });
        mirrored.expectSameAsUpstream(nginx.tlsUrl(""), certs.caFile());
        stopper.join();
        EXPECT_TRUE(stopped);
        EXPECT_EQ(instances[0]->stop().exitCode, 0) << zvtooltest::describe(instances[0]->stop());

        // Two more requests: round robin offers the stopped instance one of
        // them (unless an earlier one found it gone), and nginx passes it on.
        for (int i = 0; i < 2; ++i) {
            zvtest::CurlRequest health(nginx.tlsUrl("/health"));
            health.caFile(certs.caFile());
            EXPECT_EQ(health.perform().status, 200);
        }
        ASSERT_TRUE(nginx.waitForLog("GET /health 200 upstream=127.0.0.1:" + std::to_string(ports[1])));
        const std::string log = nginx.log();
        const std::string passedOn = "upstream=127.0.0.1:" + std::to_string(ports[0]) + ", 127.0.0.1:" +
                                     std::to_string(ports[1]);
        EXPECT_NE(log.find(passedOn), std::string::npos) << log;
        EXPECT_EQ(log.find(" 502 "), std::string::npos) << "a host was turned away:\n" << log;
        const ToolRun& other = instances[1]->stop();
        EXPECT_EQ(other.exitCode, 0);
        // serve sent no file itself and names the host, not nginx.
        EXPECT_EQ(other.err.find("GET /files/"), std::string::npos) << other.err;
        EXPECT_NE(other.err.find(" 127.0.0.1 "), std::string::npos) << other.err;
        EXPECT_EQ(other.err.find(" 127.0.0.2 "), std::string::npos) << other.err;
    }
}

}  // namespace
