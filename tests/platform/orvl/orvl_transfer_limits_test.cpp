// Bounds and time limits of the orv client library's transfers: a file that
// grows past its size, a catalog past its limit, and answers that trickle.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "answerBound.hpp"
#include "orvl/Config.hpp"
#include "orvl/ORVException.hpp"
#include "orvl/UpdateOrderContext.hpp"
#include "tempDir.hpp"
#include "testCertificates.hpp"
#include "testHttpServer.hpp"

namespace {

bool exists(const std::string& path)
{
    struct stat st;
    return ::lstat(path.c_str(), &st) == 0;
}

// A file of this size that takes no room: zeros all through.
void writeSparseFile(const std::string& path, off_t size)
{
    int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    ASSERT_GE(fd, 0);
    EXPECT_EQ(::ftruncate(fd, size), 0);
    ::close(fd);
}

class OrvlLimits : public ::testing::Test {
protected:
    void SetUp() override { orvl::Config::setRootDataDirectory(root.path()); }

    void connectTo(const std::string& location)
    {
        zvtest::writeFile(root.file(orvl::Config::CONNECT), "_HARTH.SP_LOCATION_URL = " + location +
                                                                "\n_HARTH.SP_CA_FILE = " +
                                                                zvtest::TestCertificates::get().caFile() + "\n");
    }
    // The exception's text of an order, or "ordered".
    std::string orderOutcome(orvl::UpdateOrderContext& context)
    {
        context.setUpdateIds({"all"});
        try {
            context.orderUpdates();
            return "ordered";
        } catch (const orvl::ORVException& error) {
            return error.getText();
        }
    }

    zvtest::TempDir root{"orvllimits"};
    zvtest::TempDir downloads{"orvllimits-dl"};
};

struct CatalogFile {
    std::string name;
    std::string source;
    long long size;
};

std::string catalogOf(const std::vector<CatalogFile>& files)
{
    std::string catalog = "{\"updates\":[{\"id\":\"u\",\"files\":[";
    for (size_t i = 0; i < files.size(); ++i) {
        catalog += std::string(i ? "," : "") + "{\"name\":\"" + files[i].name + "\",\"source\":\"" + files[i].source +
                   "\",\"size\":" + std::to_string(files[i].size) + "}";
    }
    return catalog + "]}]}";
}

// Whether or not the size is compared at the end, a transfer stops as soon
// as it passes the size the catalog gives; a file of size 0 has no bound.
TEST_F(OrvlLimits, FilePastItsSizeIsAbortedWhateverTheSizeCheck)
{
    zvtest::TestHttpsServer server;
    const std::string big(256 * 1024, 'b');
    const long long bigSize = static_cast<long long>(big.size());
    server.route("GET", "/orv/announced.bin").body(big);
    // No length announced: the bytes themselves must stop it.
    server.route("GET", "/orv/chunked.bin").body(big).chunked();
    // More than the size, then nothing: without an abort this would wait
    // for the low-speed limit and fail as a time-out.
    server.route("GET", "/orv/stalled.bin").body(big).stallAfter(2000);
    zvtest::writeFile(root.file("local.bin"), big);
    struct Case {
        CatalogFile file;
        bool fails;
    };
    const std::vector<Case> cases = {
        {{"announced.bin", server.url("/orv/announced.bin"), 1000}, true},
        {{"chunked.bin", server.url("/orv/chunked.bin"), 1000}, true},
        {{"stalled.bin", server.url("/orv/stalled.bin"), 1000}, true},
        {{"local.bin", root.file("local.bin"), 1000}, true},
        {{"one-short.bin", server.url("/orv/announced.bin"), bigSize - 1}, true},
        {{"one-short-chunked.bin", server.url("/orv/chunked.bin"), bigSize - 1}, true},
        {{"one-short-local.bin", root.file("local.bin"), bigSize - 1}, true},
        {{"exact.bin", server.url("/orv/chunked.bin"), bigSize}, false},
        {{"exact-local.bin", root.file("local.bin"), bigSize}, false},
        {{"unsized.bin", server.url("/orv/chunked.bin"), 0}, false},
    };
    std::vector<CatalogFile> files;
    for (const Case& c : cases) {
        files.push_back(c.file);
    }
    // A local catalog may name local files and HTTPS sources.
    zvtest::writeFile(root.file("catalog.json"), catalogOf(files));
    connectTo(root.file("catalog.json"));

    for (bool compareSize : {true, false}) {
        orvl::UpdateOrderContext context;
        ASSERT_EQ(orderOutcome(context), "ordered");
        std::vector<orvl::UpdatePackage*> packages = context.getUpdatePackages();
        ASSERT_EQ(packages.size(), cases.size());
        for (size_t i = 0; i < packages.size(); ++i) {
            const Case& c = cases[i];
            SCOPED_TRACE(c.file.name + (compareSize ? ", size compared" : ", size not compared"));
            packages[i]->setDownloadPathname(downloads.path());
            packages[i]->setCompareSizeEnabled(compareSize);
            const std::string path = downloads.file(c.file.name);
            try {
                packages[i]->download(&context);
                EXPECT_FALSE(c.fails) << "downloaded";
                EXPECT_EQ(zvtest::readFile(path), big);
            } catch (const orvl::ORVException& error) {
                // A file of size 0 compared at the end fails as of the wrong size.
                const bool expected = c.fails || (compareSize && c.file.size == 0);
                EXPECT_TRUE(expected) << error.getText();
                EXPECT_EQ(error.getMessage().getIdAsInt(), orvl::ORVMessage::CmnDownloadFileError);
                if (c.fails) {
                    EXPECT_NE(error.getText().find("larger than its size of " + std::to_string(c.file.size) +
                                                   " bytes"),
                              std::string::npos)
                        << error.getText();
                }
                EXPECT_FALSE(exists(path));
            }
            ::unlink(path.c_str());
        }
    }
}

// A catalog one byte past the limit is refused, from the network (with its
// length announced or not) and from a local file; one at the limit is read.
TEST_F(OrvlLimits, CatalogPastTheLimitIsRefused)
{
    const size_t limit = zvbound::kMaxAnswerBytes;
    ASSERT_EQ(limit, 64u * 1024 * 1024);
    zvtest::TestHttpsServer server;
    {
        const std::string over(limit + 1, ' ');
        server.route("GET", "/orv/announced.json").body(over);
        server.route("GET", "/orv/chunked.json").body(over).chunked();
    }
    writeSparseFile(root.file("over.json"), static_cast<off_t>(limit + 1));
    const std::string document = "{\"updates\":[]}";
    zvtest::writeFile(root.file("exact.json"), document + std::string(limit - document.size(), ' '));
    const struct {
        std::string location;
        bool refused;
    } cases[] = {
        {server.url("/orv/announced.json"), true},
        {server.url("/orv/chunked.json"), true},
        {root.file("over.json"), true},
        {root.file("exact.json"), false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.location);
        connectTo(c.location);
        orvl::UpdateOrderContext context;
        const std::string outcome = orderOutcome(context);
        if (c.refused) {
            EXPECT_NE(outcome.find("Error preparing web service call: the catalog is larger than the limit of " +
                                   std::to_string(limit) + " bytes"),
                      std::string::npos)
                << outcome.substr(0, 300);
        } else {
            EXPECT_EQ(outcome, "ordered");
        }
    }
}

// An answer that trickles ends with a time-out: after the transfer time-out
// (at a rate above the low-speed limit, where only the time-out can end it
// early), or when it stays below the low-speed limit long enough.
TEST_F(OrvlLimits, TricklingCatalogAndFilesTimeOut)
{
    zvtest::TestHttpsServer server;
    const std::string catalogText = catalogOf({{"slow.bin", "files/slow.bin", 10000}});
    zvtest::Route& slowCatalog =
        server.route("GET", "/orv/slow-catalog.json").body(catalogText + std::string(10000, ' '));
    server.route("GET", "/orv/catalog.json").body(catalogText);
    zvtest::Route& slowFile = server.route("GET", "/orv/files/slow.bin").body(std::string(10000, 's'));
    const struct {
        const char* what;
        long timeout;
        long lowSpeedTime;
        size_t bytesPerSecond;
    } limits[] = {
        {"transfer time-out", 2, 60, 100},
        {"low-speed limit", 0, 1, 2},
    };
    for (const auto& l : limits) {
        SCOPED_TRACE(l.what);
        slowCatalog.drip(l.bytesPerSecond);
        slowFile.drip(l.bytesPerSecond);
        {
            connectTo(server.url("/orv/slow-catalog.json"));
            orvl::UpdateOrderContext context;
            context.setTransferTimeout(l.timeout);
            context.setLowSpeedTime(l.lowSpeedTime);
            const std::string outcome = orderOutcome(context);
            EXPECT_NE(outcome.find("Error preparing web service call: the catalog timed out"), std::string::npos)
                << outcome;
        }
        connectTo(server.url("/orv/catalog.json"));
        orvl::UpdateOrderContext context;
        context.setTransferTimeout(l.timeout);
        context.setLowSpeedTime(l.lowSpeedTime);
        ASSERT_EQ(orderOutcome(context), "ordered");
        ASSERT_EQ(context.getUpdatePackages().size(), 1u);
        orvl::UpdatePackage* package = context.getUpdatePackages()[0];
        package->setDownloadPathname(downloads.path());
        try {
            package->download(&context);
            ADD_FAILURE() << "a trickling file arrived";
        } catch (const orvl::ORVException& error) {
            EXPECT_EQ(error.getMessage().getIdAsInt(), orvl::ORVMessage::CmnDownloadTimeout) << error.getText();
            EXPECT_EQ(error.getText().find(orvl::ORVMessage::getString("Cmn.DownloadTimeout")), 0u)
                << error.getText();
        }
        EXPECT_FALSE(exists(downloads.file("slow.bin")));
    }
}

}  // namespace
