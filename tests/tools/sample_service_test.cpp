// The sample service: its answers to the search query, the files it serves,
// its manifest and the program around it.
#include "curlTestClient.hpp"
#include "httpsServer.hpp"
#include "orvCatalog.hpp"
#include "serviceCertificates.hpp"
#include "testCertificates.hpp"
#include "tlsTestClient.hpp"
#include "toolTestSupport.hpp"

#include <httplib.h>

#include <gtest/gtest.h>

#include <signal.h>
#include <sys/stat.h>

#include <cstdlib>
#include <future>
#include <set>
#include <sstream>
#include <thread>

namespace {

using boost::property_tree::ptree;
using zvtooltest::arrayOf;
using zvtooltest::parseJson;
using zvtooltest::stringsOf;

const char* const kSearch = "/services/ContentService/SearchDrivers";

std::string query(const std::string& machineType, const std::string& os,
                  const std::vector<std::string>& fixIds = {}, const std::string& category = "")
{
    std::string ids;
    for (const auto& id : fixIds) ids += (ids.empty() ? "\"" : ", \"") + id + "\"";
    return "{\"QueryType\": \"WBND\", \"Category\": \"" + category + "\", \"TargetInfos\": [{\"SerialNumber\": \"\", "
           "\"MachineType\": \"" + machineType + "\", \"OperatingSystem\": \"" + os + "\"}], \"FixIds\": " +
           (fixIds.empty() ? std::string("\"\"") : "[" + ids + "]") + "}";
}

std::unique_ptr<httplib::SSLClient> client(int port, const std::string& caFile)
{
    auto c = std::make_unique<httplib::SSLClient>("127.0.0.1", port);
    c->set_ca_cert_path(caFile.c_str());
    c->enable_server_certificate_verification(true);
    return c;
}

std::set<std::string> fixIdsOf(const ptree& answer)
{
    std::set<std::string> ids;
    for (const auto& p : arrayOf(answer, "Data")) ids.insert(p.get<std::string>("FixID"));
    return ids;
}

class SampleServiceTest : public ::testing::Test {
protected:
    ptree search(const std::string& body)
    {
        auto res = client(svc.service().port(), svc.caFile())->Post(kSearch, body, "application/json");
        if (!res) {
            ADD_FAILURE() << "no answer";
            return ptree();
        }
        EXPECT_EQ(res->status, 200);
        return parseJson(res->body);
    }

    zvtooltest::ServiceUnderTest svc;
};

TEST_F(SampleServiceTest, AnswersByTargetFixIdAndCategory)
{
    const std::string uefi = "vrnly_fw_uefi_tse1a-2.40_anyos_noarch";
    const std::string bmc = "vrnly_fw_bmc_cdi3-9.10_anyos_noarch";
    const std::string lxpm = "vrnly_fw_lxpm_pdl1-3.20_anyos_noarch";
    const std::string nic = "vrnly_dd_nic_qf2.1.3_rhel7_x86-64";
    const std::string raid = "vrnly_dd_raid_7.712_windows_x86-64";
    struct Case {
        std::string body;
        std::set<std::string> found;
        std::vector<std::string> notFound;
    };
    const Case cases[] = {
        {query("7Z70", "Windows 2019"), {uefi, lxpm, raid}, {}},
        {query("7x06", "rhel 7 x64"), {uefi, bmc, nic}, {}},
        {query("", ""), {uefi, bmc, lxpm, nic, raid}, {}},
        {query("9999", ""), {}, {}},
        {query("7X06", "", {bmc, lxpm, "vrnly_none"}), {bmc}, {lxpm, "vrnly_none"}},
        {query("", "", {}, "Driver"), {nic, raid}, {}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.body);
        ptree answer = search(c.body);
        EXPECT_EQ(answer.get<int>("ResultCode"), 0);
        EXPECT_EQ(fixIdsOf(answer), c.found);
        if (c.notFound.empty()) EXPECT_FALSE(answer.get_child_optional("FixIdsNotFound"));
        else EXPECT_EQ(stringsOf(answer, "FixIdsNotFound"), c.notFound);
    }
    EXPECT_EQ(svc.service().receivedQueries().size(), std::size(cases));
}

TEST_F(SampleServiceTest, ServedFilesHaveTheSizeAndSha1OfTheAnswer)
{
    ptree answer = search(query("7X06", "RHEL 7 x64"));
    auto c = client(svc.service().port(), svc.caFile());
    std::set<std::string> types;
    int files = 0;
    for (const auto& package : arrayOf(answer, "Data")) {
        for (const std::string member : {"Type", "ComponentID", "Submitter", "SubmitterVersion"})
            EXPECT_FALSE(package.get<std::string>(member).empty()) << member;
        for (const auto& file : arrayOf(package, "Files")) {
            std::string url = file.get<std::string>("URL");
            std::string prefix = svc.service().baseUrl();
            ASSERT_EQ(url.compare(0, prefix.size(), prefix), 0) << url;
            auto res = c->Get(url.substr(prefix.size()).c_str());
            ASSERT_TRUE(res) << url;
            EXPECT_EQ(res->status, 200);
            EXPECT_EQ(std::to_string(res->body.size()), file.get<std::string>("Size"));
            EXPECT_EQ(zvsample::sha1Hex(res->body), file.get<std::string>("FileHash"));
            types.insert(file.get<std::string>("Type"));
            if (file.get<std::string>("Type") == "InstallXML") {
                EXPECT_NE(file.get<std::string>("Description").find("(InstallXML)"), std::string::npos);
            }
            ++files;
        }
    }
    EXPECT_EQ(files, 12);
    EXPECT_EQ(types, (std::set<std::string>{"Fix", "InstallXML", "Readme", "ChangeHistory"}));
    auto missing = c->Get("/files/no-such-file.bin");
    ASSERT_TRUE(missing);
    EXPECT_EQ(missing->status, 404);
}

TEST_F(SampleServiceTest, MalformedQueryGetsAnAnswerTheClientReadsAsFailure)
{
    const std::string deep = std::string(100000, '[') + std::string(100000, ']');
    for (const std::string& body : {std::string("{not json"), deep, R"({"TargetInfos": )" + deep + "}",
                                    std::string("{\"FixIds\": [\"odd\xff\"]}")}) {
        SCOPED_TRACE(body.substr(0, 30));
        auto res = client(svc.service().port(), svc.caFile())->Post(kSearch, body, "application/json");
        ASSERT_TRUE(res);
        EXPECT_EQ(res->status, 400);
        ptree answer = parseJson(res->body);
        EXPECT_NE(answer.get<int>("ResultCode"), 0);
        EXPECT_TRUE(answer.get_child("Data").empty());
    }
}

// The sample service shares serve's server and its body bound: a body past
// 1 MiB is refused, announced or chunked, and never recorded as a query.
TEST_F(SampleServiceTest, QueryBodiesPastTheBoundAreRefused)
{
    const std::string head = std::string("POST ") + kSearch + " HTTP/1.1\r\nHost: 127.0.0.1\r\n";
    {
        zvtooltest::TlsTestClient c(svc.service().port());
        ASSERT_TRUE(c.handshake());
        ASSERT_TRUE(c.send(head + "Content-Length: 1073741824\r\n\r\n"));
        EXPECT_EQ(c.readStatus(), 413);
    }
    {
        zvtooltest::TlsTestClient c(svc.service().port());
        ASSERT_TRUE(c.handshake());
        ASSERT_TRUE(c.send(head + "Transfer-Encoding: chunked\r\n\r\n"));
        const std::string chunk = "10000\r\n" + std::string(0x10000, ' ') + "\r\n";
        int status = 0;
        for (int i = 0; i < 256 && status == 0 && c.send(chunk); ++i) status = c.readStatus(std::chrono::milliseconds(0));
        if (status == 0) status = c.readStatus();
        EXPECT_EQ(status, 413);
    }
    EXPECT_TRUE(svc.service().receivedQueries().empty());
}

TEST(SampleServiceManifestTest, ManifestEntriesAreOfferedWithTheirOwnUrls)
{
    const std::string sha = std::string(40, 'a');
    std::istringstream manifest("# fix ID  file  size  sha1  type  url\n"
                                "\n"
                                "vrnly_fw_big_1 big.bin 1073741824 " + sha + " Fix https://files.example/big.bin\n"
                                "vrnly_fw_big_1 big.xml 300 " + sha + " InstallXML https://files.example/big.xml\n");
    zvsample::Catalog catalog;
    zvsample::loadManifest(manifest, catalog);
    zvtooltest::ScratchDir dir;
    zvsample::ServiceOptions options;
    options.certDirectory = dir.file("certs");
    options.queryLogFile = dir.file("queries.log");
    zvsample::SampleService service(std::move(catalog), options);

    auto res = client(service.port(), service.caFile())->Post(kSearch, query("7X06", "SLES 15 x64"), "application/json");
    ASSERT_TRUE(res);
    ptree answer = parseJson(res->body);
    auto data = arrayOf(answer, "Data");
    ASSERT_EQ(data.size(), 1u);
    auto files = arrayOf(data[0], "Files");
    ASSERT_EQ(files.size(), 2u);
    EXPECT_EQ(files[0].get<std::string>("URL"), "https://files.example/big.bin");
    EXPECT_EQ(files[0].get<std::string>("Size"), "1073741824");
    EXPECT_EQ(files[0].get<std::string>("FileHash"), sha);
    EXPECT_EQ(files[1].get<std::string>("Type"), "InstallXML");
    EXPECT_EQ(files[1].get<std::string>("Description"), "big.xml (InstallXML)");

    std::string log = zvtooltest::readFile(options.queryLogFile);
    ASSERT_EQ(std::count(log.begin(), log.end(), '\n'), 1) << log;
    EXPECT_EQ(arrayOf(parseJson(log), "TargetInfos").at(0).get<std::string>("OperatingSystem"), "SLES 15 x64");

    // The orv catalog names the same files by the same URLs, for every
    // product and platform.
    auto orv = client(service.port(), service.caFile())->Get(zvsample::kOrvCatalogPath);
    ASSERT_TRUE(orv);
    ASSERT_EQ(orv->status, 200);
    auto updates = arrayOf(parseJson(orv->body), "updates");
    ASSERT_EQ(updates.size(), 1u);
    EXPECT_EQ(updates[0].get<std::string>("id"), "vrnly_fw_big_1");
    EXPECT_EQ(stringsOf(updates[0], "products"), (std::vector<std::string>{"harth/plexon"}));
    EXPECT_TRUE(stringsOf(updates[0], "platforms").empty());
    auto orvFiles = arrayOf(updates[0], "files");
    ASSERT_EQ(orvFiles.size(), 2u);
    EXPECT_EQ(orvFiles[0].get<std::string>("name"), "big.bin");
    EXPECT_EQ(orvFiles[0].get<std::string>("source"), "https://files.example/big.bin");
    EXPECT_EQ(orvFiles[0].get<std::string>("size"), "1073741824");
    EXPECT_EQ(orvFiles[0].get<std::string>("sha1"), sha);
    EXPECT_EQ(orvFiles[1].get<std::string>("source"), "https://files.example/big.xml");
}

TEST(SampleServiceManifestTest, MalformedLinesAreNamed)
{
    const std::string sha = std::string(40, 'b');
    const std::pair<std::string, std::string> cases[] = {
        {"id name 10 " + sha + " Fix\n", "manifest line 1: expected 6 fields"},
        {"# c\nid name ten " + sha + " Fix https://x/y\n", "manifest line 2: bad size"},
        {"id name 10 " + std::string(40, 'B') + " Fix https://x/y\n", "manifest line 1: SHA-1"},
        {"id name 10 abc Fix https://x/y\n", "manifest line 1: SHA-1"},
    };
    for (const auto& [text, message] : cases) {
        std::istringstream in(text);
        zvsample::Catalog catalog;
        try {
            zvsample::loadManifest(in, catalog);
            ADD_FAILURE() << "accepted: " << text;
        } catch (const std::runtime_error& e) {
            EXPECT_NE(std::string(e.what()).find(message), std::string::npos) << e.what();
        }
    }
}

TEST(SampleServiceProgramTest, WritesItsPortServesAndStopsOnSigterm)
{
    zvtooltest::ScratchDir dir;
    const std::string portFile = dir.file("port");
    std::string answer;
    zvtooltest::RunSettings settings;
    settings.timeout = std::chrono::seconds(120);
    settings.started = [&](int pid) {
        for (int i = 0; i < 600 && !std::ifstream(portFile).good(); ++i)
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
        int port = std::stoi(zvtooltest::readFile(portFile));
        auto res = client(port, dir.file("certs/ca.pem"))->Post(kSearch, query("7X06", ""), "application/json");
        if (res) answer = res->body;
        ::kill(pid, SIGTERM);
    };
    zvtooltest::ToolRun run = zvtooltest::runProgram(
        zvtooltest::sampleServicePath(),
        {"--cert-dir", dir.file("certs"), "--port-file", portFile, "--query-log", dir.file("q.log"), "--payload-size",
         "1000"},
        settings);
    EXPECT_EQ(run.exitCode, 0) << run.out << run.err;
    std::string port = zvtooltest::readFile(portFile);
    ASSERT_EQ(port.back(), '\n');
    port.pop_back();
    EXPECT_NE(run.out.find("listening on https://127.0.0.1:" + port + "\n"), std::string::npos) << run.out;
    EXPECT_NE(run.out.find("stopping on signal"), std::string::npos) << run.out;
    ptree parsed = parseJson(answer);
    EXPECT_EQ(arrayOf(parsed, "Data").size(), 4u);  // UEFI, BMC, NIC and RAID are offered to 7X06
    EXPECT_EQ(arrayOf(arrayOf(parsed, "Data").at(0), "Files").at(0).get<std::string>("Size"), "1000");

    zvtooltest::ToolRun usage = zvtooltest::runProgram(zvtooltest::sampleServicePath(), {"--port", "1"});
    EXPECT_EQ(usage.exitCode, 64);
    EXPECT_NE(usage.err.find("--cert-dir"), std::string::npos);
}

// A client that trusts two services at once is given one CA file holding
// both CAs, as the benchmark does for its file server and the service. A
// verifier looks the issuer up by subject: that works only when the CAs'
// subjects differ.
// A stop right after listen() returns, before the listening thread has
// begun its loop, must end the server: the HTTP library's own stop() does
// nothing until then. Without the wait in listen() nearly every round hung.
TEST(HttpsServerTest, StopRightAfterListenEndsTheServer)
{
    zvtooltest::ScratchDir dir;
    const zvservice::CertificatePaths certs = zvservice::makeServiceCertificates(dir.file("certs"), "stop test CA");
    auto rounds = std::async(std::launch::async, [&] {
        for (int round = 0; round < 50; ++round) {
            zvservice::HttpsServer server(zvservice::TlsFiles{certs.certFile, certs.keyFile}, {});
            server.listen("127.0.0.1", 0);
            server.stop();
        }
    });
    if (rounds.wait_for(std::chrono::seconds(60)) != std::future_status::ready) {
        ADD_FAILURE() << "a server did not stop";
        std::_Exit(1);  // the hung round cannot be joined
    }
    rounds.get();
}

TEST(SampleServiceCertificatesTest, TwoServicesCasShareOneCaFile)
{
    zvtooltest::ServiceUnderTest first;
    zvtooltest::ServiceUnderTest second;
    zvtooltest::ScratchDir dir;
    const std::string bothCas = dir.file("both.pem");
    zvtooltest::writeFile(bothCas, zvtooltest::readFile(first.caFile()) + zvtooltest::readFile(second.caFile()));

    for (zvtooltest::ServiceUnderTest* svc : {&first, &second}) {
        zvtest::CurlResult r = zvtest::CurlRequest(svc->service().endpointUrl())
                                   .caFile(bothCas)
                                   .post(query("7X06", ""))
                                   .perform();
        EXPECT_EQ(r.code, CURLE_OK) << svc->service().baseUrl() << ": " << r.error;
        EXPECT_EQ(r.status, 200);
        EXPECT_EQ(fixIdsOf(parseJson(r.body)).size(), 4u) << r.body;
    }
}

// A loopback HTTPS server of its own for the files of --make-certificates.
class CertifiedServer {
public:
    CertifiedServer(const std::string& certFile, const std::string& keyFile) : server_(certFile.c_str(), keyFile.c_str())
    {
        server_.Get("/probe", [](const httplib::Request&, httplib::Response& res) { res.set_content("probe", "text/plain"); });
        port_ = server_.bind_to_any_port("127.0.0.1");
        if (port_ > 0) thread_ = std::thread([this] { server_.listen_after_bind(); });
    }
    ~CertifiedServer()
    {
        server_.stop();
        if (thread_.joinable()) thread_.join();
    }
    bool valid() { return server_.is_valid() && port_ > 0; }
    std::string url() const { return "https://127.0.0.1:" + std::to_string(port_) + "/probe"; }

private:
    httplib::SSLServer server_;
    int port_ = -1;
    std::thread thread_;
};

TEST(SampleServiceProgramTest, MakesCertificatesForAnotherLoopbackServer)
{
    zvtooltest::ScratchDir dir;
    const std::string pki = dir.file("pki");
    zvtooltest::ToolRun run = zvtooltest::runProgram(zvtooltest::sampleServicePath(), {"--make-certificates", pki});
    ASSERT_EQ(run.exitCode, 0) << run.out << run.err;

    struct stat key {};
    ASSERT_EQ(::stat((pki + "/server-key.pem").c_str(), &key), 0);
    EXPECT_EQ(key.st_mode & 0777, 0600u);

    CertifiedServer server(pki + "/server.pem", pki + "/server-key.pem");
    ASSERT_TRUE(server.valid());
    zvtest::CurlResult trusted = zvtest::CurlRequest(server.url()).caFile(pki + "/ca.pem").perform();
    EXPECT_EQ(trusted.code, CURLE_OK) << trusted.error;
    EXPECT_EQ(trusted.body, "probe");
    // Checked for real: another CA does not vouch for it.
    zvtest::CurlResult other = zvtest::CurlRequest(server.url()).caFile(zvtest::TestCertificates::get().caFile()).perform();
    EXPECT_EQ(other.code, CURLE_PEER_FAILED_VERIFICATION) << other.error;
}

}  // namespace
