// The isolated-network workflow end to end, on both services: `zevavoruri
// mirror` fills a repository from the sample service, `zevavoruri serve`
// answers from it, and hosts acquiring from serve get what they would have
// got from the upstream itself: the same files with the same SHA-1 values,
// the same outcome of every fix ID and file, and the same exit status; with
// the files sent by serve, and by nginx through --files-base-url.
#include "remoteServers.hpp"
#include "testCertificates.hpp"
#include "toolTestSupport.hpp"

#include <gtest/gtest.h>

#include <dirent.h>
#include <sys/stat.h>

#include <algorithm>
#include <functional>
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
    // acquire's arguments naming serve
    std::function<std::vector<std::string>(const ServeChild&)> mirror;
};

const std::vector<Service>& services()
{
    static const std::vector<Service> list = {
        {"quillon", [](ServiceUnderTest&) { return std::vector<std::string>(); },
         [](const ServeChild& serve) { return std::vector<std::string>{"--service-url", serve.base() + kSearch}; }},
        {"orv",
         [](ServiceUnderTest& svc) {
             return std::vector<std::string>{"--service", "orv", "--orv-catalog",
                                             svc.service().baseUrl() + "/orv/catalog.json"};
         },
         [](const ServeChild& serve) {
             return std::vector<std::string>{"--service", "orv", "--orv-catalog", serve.base() + "/orv/catalog.json"};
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

    // Every selection acquired from serve, against what the upstream gave.
    void expectSameAsUpstream(const ServeChild& serve, const std::string& caFile)
    {
        for (size_t i = 0; i < selections().size(); ++i) {
            const Selection& s = selections()[i];
            SCOPED_TRACE(std::string(service_.name) + ", " + s.what);
            ScratchDir dir;
            ToolRun run = acquire(dir, caFile, service_.mirror(serve), s.args(service_), {});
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

}  // namespace
