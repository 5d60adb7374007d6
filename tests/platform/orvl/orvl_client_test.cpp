// The orv client library on its own: properties files, the password store,
// ordering from a catalog (local and over HTTPS) and verified downloads.
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <algorithm>
#include <memory>
#include <string>
#include <vector>

#include "orvl/Config.hpp"
#include "orvl/ORVException.hpp"
#include "orvl/PlatformExtensionIfc.hpp"
#include "orvl/UpdateOrderContext.hpp"
#include "quillonService.hpp"
#include "tempDir.hpp"
#include "testCertificates.hpp"
#include "testHttpServer.hpp"

namespace {

using zvquillon::bytesOf;
using zvquillon::sha1Hex;

// A failed stat of any kind reads as absent. stat follows links, so a link counts by what it
// points at and a dangling link counts as absent.
bool exists(const std::string& path)
{
    struct stat st;
    return ::stat(path.c_str(), &st) == 0;
}

// GoogleTest builds a new fixture for each test, so root and files are constructed anew every
// time. root is the library's data directory, where the connectivity file, the properties files
// and orvReq are found by bare name. files holds catalogs, sources and download targets, which the
// tests pass by full path.
class OrvlClient : public ::testing::Test {
protected:
    // The data directory is set through a static call and not on an object, so it has to point at
    // this test's root before a Config or an order context is used.
    void SetUp() override { orvl::Config::setRootDataDirectory(root.path()); }

    // Has to run before orderUpdates, which finds the catalog through this file. extra is appended
    // after the last line break, so it must consist of whole lines.
    void writeConnect(const std::string& location, const std::string& extra = "")
    {
        zvtest::writeFile(root.file(orvl::Config::CONNECT), "# connectivity\n_HARTH.SP_LOCATION_URL = " + location +
                                                                "\n_HARTH.SP_CA_FILE = " +
                                                                zvtest::TestCertificates::get().caFile() + "\n" + extra);
    }
    // Places one order and flattens its packages to "id/filename" strings in the order the context
    // gives them, one entry per file: an update with two files yields new/new.bin and new/new.xml.
    // The context belongs to the caller, so a test can fetch the packages from it again and
    // download them after this returns.
    std::vector<std::string> order(orvl::UpdateOrderContext& context, const std::vector<std::string>& ids,
                                   const std::string& productPath = "harth/plexon", const std::string& platform = "")
    {
        orvl::protocol__Identity subject;
        subject.productPath = productPath;
        subject.platform = platform;
        // orderUpdates takes no arguments and works from what the context holds, so the subject
        // and the IDs have to be set first.
        context.setSubject(&subject);
        context.setUpdateIds(ids);
        context.orderUpdates();
        std::vector<std::string> names;
        for (orvl::UpdatePackage* p : context.getUpdatePackages()) {
            names.push_back(p->getUpdateId() + "/" + p->getDownloadFilename());
        }
        return names;
    }

    zvtest::TempDir root{"orvlroot"};
    zvtest::TempDir files{"orvlfiles"};
};

// The round trip is compared byte for byte. The replaced key is written in the "key = value" form
// at its old place, the untouched B=2 keeps its spelling without blanks, and the new key C goes to
// the end.
TEST_F(OrvlClient, ConfigKeepsCommentsAndOrderAndReplacesValues)
{
    zvtest::writeFile(root.file("x.properties"), "# head\nA = 1\n\n!bang\nB=2\n");
    orvl::Config config;
    config.load("x.properties", true);
    EXPECT_EQ(config.getProperty("B"), "2");
    config.setProperty("A", "one");
    config.setProperty("C", "3");
    // store takes no file name: it writes back to the file that load was given.
    config.store(true);
    EXPECT_EQ(zvtest::readFile(root.file("x.properties")), "# head\nA = one\n\n!bang\nB=2\nC = 3\n");

    // With true as the second argument of load an absent file counts as empty and store creates
    // it. With false the same absence throws.
    orvl::Config missing;
    missing.load("new.properties", true);
    missing.setProperty("K", "v");
    missing.store(true);
    EXPECT_EQ(zvtest::readFile(root.file("new.properties")), "K = v\n");
    orvl::Config strict;
    EXPECT_THROW(strict.load("absent.properties", false), orvl::ORVException);
}

TEST_F(OrvlClient, PasswordStoreKeepsSecretsByHandleInMemory)
{
    orvl::PlatformExtensionIfc* store = orvl::PlatformExtensionIfc::getPlatformExtension();
    // Both calls must give the same object, or a secret stored through one would not be found
    // through the other.
    ASSERT_EQ(store, orvl::PlatformExtensionIfc::getPlatformExtension());
    // The secret comes first and the handle second, so these two calls are one entry, H1, whose
    // later value wins.
    store->storePassword("first", "H1");
    store->storePassword("second", "H1");
    std::string secret;
    ASSERT_TRUE(store->retrievePassword("H1", secret));
    EXPECT_EQ(secret, "second");
    // The store is shared by the whole process, so forgetting H1 also keeps it from staying behind
    // for later tests.
    store->forgetPassword("H1");
    EXPECT_FALSE(store->retrievePassword("H1", secret));
}

TEST_F(OrvlClient, MessagesHaveTextsAndIds)
{
    EXPECT_EQ(orvl::ORVMessage("Cmn.DownloadFileError").getIdAsInt(), orvl::ORVMessage::CmnDownloadFileError);
    // An unknown key comes back as its own text, so differing from the key is what proves that a
    // text exists.
    EXPECT_NE(orvl::ORVMessage::getString("Upd.UpdateNotFound"), "Upd.UpdateNotFound");
    EXPECT_EQ(orvl::ORVMessage::getString("no.such.key"), "no.such.key");
    EXPECT_EQ(orvl::ORVMessage("no.such.key").getIdAsInt(), orvl::ORVMessage::UnknownMessage);
}

// Selection by update IDs, supersedes, requisites, product path and platform.
TEST_F(OrvlClient, OrderSelectsByIdsProductPlatformSupersedesAndRequisites)
{
    // Each update differs from the others in one respect: old is superseded by new, new needs req,
    // req belongs to another product and names no platform, and win is for another platform. Their
    // order matters too, as the results for "all" are expected in catalog order.
    zvtest::writeFile(files.file("catalog.json"), R"({"updates":[
      {"id":"old","products":["harth/plexon/7X06"],"platforms":["RHEL 7"],"files":[{"name":"old.bin","size":1}]},
      {"id":"new","products":["harth/plexon/7X06"],"platforms":["RHEL 7"],"supersedes":["old"],
       "requisites":["req"],"files":[{"name":"new.bin","size":1},{"name":"new.xml","size":1}]},
      {"id":"req","products":["harth/plexon/9Z99"],"files":[{"name":"req.bin","size":1}]},
      {"id":"win","products":["harth/plexon/7X06"],"platforms":["Windows 2012 R2"],"files":[{"name":"w.exe","size":1}]}
    ]})");
    writeConnect(files.file("catalog.json"));

    // The three flags go to the setInclude calls of the context, and expected is compared with its
    // order.
    struct Case {
        const char* label;
        std::vector<std::string> ids;
        std::string product, platform;
        bool supersedes, requisites, data;
        std::vector<std::string> expected;
    };
    // For 7X06 on RHEL 7, old and new both match, and old drops out unless superseded updates are
    // wanted. An empty platform does not filter, which lets win in. A requisite comes along
    // although its product 9Z99 is not the one ordered. An explicit ID that the catalog lacks is
    // skipped without an error, and an explicitly ordered update is followed by the one it
    // supersedes, against catalog order. Without data only new.xml is left of the two files. A
    // product that matches nothing gives an empty list and no exception.
    const std::vector<Case> cases = {
        {"latest only", {"sup/latest"}, "harth/plexon/7X06", "RHEL 7", false, false, true,
         {"new/new.bin", "new/new.xml"}},
        {"all with supersedes", {"all"}, "harth/plexon/7X06", "RHEL 7", true, false, true,
         {"old/old.bin", "new/new.bin", "new/new.xml"}},
        {"all without supersedes", {"all"}, "harth/plexon/7X06", "", false, false, true,
         {"new/new.bin", "new/new.xml", "win/w.exe"}},
        {"requisites from another product", {"sup/latest"}, "harth/plexon/7X06", "RHEL 7", false, true, true,
         {"new/new.bin", "new/new.xml", "req/req.bin"}},
        {"explicit ids", {"ptf/req", "ptf/missing"}, "harth/plexon", "", false, false, true, {"req/req.bin"}},
        {"explicit with superseded", {"ptf/new"}, "harth/plexon", "", true, false, true,
         {"new/new.bin", "new/new.xml", "old/old.bin"}},
        {"metadata only", {"ptf/new"}, "harth/plexon", "", false, false, false, {"new/new.xml"}},
        {"other product", {"all"}, "harth/plexon/1234", "", false, false, true, {}},
    };
    for (const Case& c : cases) {
        // A new context for each case keeps flags and packages from carrying over. The request
        // file lies in root and does carry over, so it can be checked after the loop.
        orvl::UpdateOrderContext context;
        context.setIncludeSupersedes(c.supersedes);
        context.setIncludeRequisites(c.requisites);
        context.setIncludeData(c.data);
        EXPECT_EQ(order(context, c.ids, c.product, c.platform), c.expected) << c.label;
    }
    // Every order is appended to the request file.
    std::string request = zvtest::readFile(root.file("orvReq"));
    // The IDs are recorded as asked for, including ptf/missing, which gave no package.
    EXPECT_NE(request.find("updateIds = ptf/req,ptf/missing\n"), std::string::npos);
    EXPECT_NE(request.find("subject.platform = RHEL 7\n"), std::string::npos);
}

TEST_F(OrvlClient, InclusionFilterKeepsListedPlatforms)
{
    zvtest::writeFile(files.file("catalog.json"), R"({"updates":[
      {"id":"a","platforms":["RHEL 7 x64"],"files":[{"name":"a.bin","size":1}]},
      {"id":"b","platforms":["SLES 12"],"files":[{"name":"b.bin","size":1}]},
      {"id":"c","files":[{"name":"c.bin","size":1}]}]})");
    writeConnect(files.file("catalog.json"));
    orvl::UpdateOrderContext context;
    orvl::protocolUpdateOrderFilter__PlatformComparison rhel, rhel64;
    rhel.platform = "RHEL 7";
    rhel64.platform = "RHEL 7 x64";
    // The filter is a tree linked by plain pointers to locals, which have to live until the order
    // is placed. Update a matches the second comparison, b matches neither and is dropped, and c
    // names no platform and therefore passes.
    orvl::protocolUpdateOrderFilter__Or any;
    any.children = {&rhel, &rhel64};
    orvl::protocolUpdateOrderFilter__Filter filter;
    filter.root = &any;
    context.setInclusionFilters({&filter});
    EXPECT_EQ(order(context, {"all"}), (std::vector<std::string>{"a/a.bin", "c/c.bin"}));
    // The request file shows the alternatives joined by "|" in the order of the children.
    EXPECT_NE(zvtest::readFile(root.file("orvReq")).find("inclusionFilter = RHEL 7|RHEL 7 x64\n"),
              std::string::npos);
}

TEST_F(OrvlClient, OrderFailuresName)
{
    struct Case {
        const char* label;
        std::string connect;  // empty: no connectivity file
        std::string catalog;
        std::string expectedText;
    };
    const std::vector<Case> cases = {
        {"no connectivity file", "", "{}", "Error preparing connectivity path"},
        {"no location", "OTHER = 1\n", "{}", "Error preparing connectivity path"},
        {"missing catalog", "_HARTH.SP_LOCATION_URL = " + files.file("none.json") + "\n", "{}",
         "Error preparing web service call"},
        {"malformed catalog", "_HARTH.SP_LOCATION_URL = " + files.file("catalog.json") + "\n", "{nope",
         "Error preparing web service call"},
    };
    for (const Case& c : cases) {
        ::unlink(root.file(orvl::Config::CONNECT).c_str());
        if (!c.connect.empty()) {
            zvtest::writeFile(root.file(orvl::Config::CONNECT), c.connect);
        }
        zvtest::writeFile(files.file("catalog.json"), c.catalog);
        orvl::UpdateOrderContext context;
        try {
            order(context, {"all"});
            ADD_FAILURE() << c.label << ": no exception";
        } catch (const orvl::ORVException& e) {
            EXPECT_NE(e.getText().find(c.expectedText), std::string::npos) << c.label << ": " << e.getText();
        }
    }
}

// A catalog is data: members that once scripted failures or pacing of its
// readers (an order failure, a file failure, a throttle) change nothing.
TEST_F(OrvlClient, CatalogMembersCannotScriptTheReader)
{
    zvtest::TestHttpsServer server;
    const std::string bytes = bytesOf(64 * 1024, 'f');
    server.route("GET", "/orv/f.bin").body(bytes);
    server.route("GET", "/orv/catalog.json")
        .body(R"({"orderFault":{"text":"scripted order failure","message":"Upd.UpdateNotFound"},
          "updates":[{"id":"u","files":[{"name":"f.bin","size":65536,"sha1":")" +
              sha1Hex(bytes) + R"(","bytesPerSecond":100,
          "fault":{"message":"Cmn.DownloadTimeout","text":"scripted file failure"}}]}]})");
    writeConnect(server.url("/orv/catalog.json"));
    orvl::UpdateOrderContext context;
    // 100 bytes/s would take ten minutes: the limit turns it into a failure.
    context.setTransferTimeout(30);
    EXPECT_EQ(order(context, {"all"}), (std::vector<std::string>{"u/f.bin"}));
    ASSERT_EQ(context.getUpdatePackages().size(), 1u);
    orvl::UpdatePackage* package = context.getUpdatePackages()[0];
    package->setDownloadPathname(files.file("dl"));
    package->download(&context);
    EXPECT_EQ(zvtest::readFile(files.file("dl/f.bin")), bytes);
}

// Downloads over HTTPS verify the hash themselves; a corrupt file is removed.
TEST_F(OrvlClient, HttpsDownloadVerifiesHashAndReusesConnections)
{
    zvtest::TestHttpsServer server;
    // Sizes and fill letters differ so that mixed-up bodies would show on the kept connection. The
    // same sizes stand in the catalog below.
    const std::string good = bytesOf(5000, 'g');
    const std::string other = bytesOf(3000, 'o');
    server.route("GET", "/orv/good.bin").body(good);
    server.route("GET", "/orv/other.bin").body(other);
    // Served with the body of good.bin, one byte corrupted, while the catalog gives the hash of
    // the intact body. The length agrees, so only the hash tells them apart.
    server.route("GET", "/orv/bad.bin").body(good).corruptByte(10);
    server.route("GET", "/orv/catalog.json")
        .body(R"({"updates":[{"id":"u","files":[
          {"name":"good.bin","size":5000,"sha1":")" + sha1Hex(good) + R"("},
          {"name":"other.bin","size":3000,"sha1":")" + sha1Hex(other) + R"("},
          {"name":"bad.bin","size":5000,"sha1":")" + sha1Hex(good) + R"("}]}]})");
    writeConnect(server.url("/orv/catalog.json"));

    orvl::UpdateOrderContext context;
    order(context, {"all"});
    std::vector<orvl::UpdatePackage*> packages = context.getUpdatePackages();
    ASSERT_EQ(packages.size(), 3u);
    for (orvl::UpdatePackage* p : packages) {
        // Neither out nor out/sub exists yet: the download has to make both levels.
        p->setDownloadPathname(files.file("out/sub"));
    }
    packages[0]->download(&context);
    packages[1]->download(&context);
    EXPECT_EQ(zvtest::readFile(files.file("out/sub/good.bin")), good);
    EXPECT_EQ(zvtest::readFile(files.file("out/sub/other.bin")), other);
    try {
        packages[2]->download(&context);
        ADD_FAILURE() << "a corrupt file was accepted";
    } catch (const orvl::ORVException& e) {
        EXPECT_EQ(e.getMessage().getIdAsInt(), orvl::ORVMessage::CmnDownloadFileError);
        EXPECT_NE(e.getText().find(orvl::ORVMessage::getString("Cmn.DownloadFileError")), std::string::npos);
    }
    // The body had its full length, so a file left here would look complete.
    EXPECT_FALSE(exists(files.file("out/sub/bad.bin")));
    // Catalog and files came over one kept connection.
    std::vector<zvtest::RecordedRequest> requests = server.requests();
    // One catalog and three files make four; a second attempt at bad.bin would make five.
    ASSERT_EQ(requests.size(), 4u);
    // The client's port stands for the connection: a new connection would normally come from
    // another port.
    for (const zvtest::RecordedRequest& r : requests) {
        EXPECT_EQ(r.remotePort, requests[0].remotePort) << r.path;
    }
}

// A failure of the file's server reaches the caller as the library's
// exception, and the next download of the same package starts afresh.
TEST_F(OrvlClient, ServerFailuresAndRefusedNames)
{
    zvtest::TestHttpsServer server;
    const std::string bytes = "payload";
    server.route("GET", "/orv/p.bin").body(bytes).failFirst(1, 503);
    server.route("GET", "/orv/catalog.json").body(R"({"updates":[{"id":"u","files":[
      {"name":"p.bin","size":7,"sha1":")" + sha1Hex(bytes) + R"("},
      {"name":"../p.bin","source":"p.bin","size":7}]}]})");
    writeConnect(server.url("/orv/catalog.json"));
    orvl::UpdateOrderContext context;
    order(context, {"all"});
    std::vector<orvl::UpdatePackage*> packages = context.getUpdatePackages();
    ASSERT_EQ(packages.size(), 2u);
    const std::string out = files.file("dl");
    packages[0]->setDownloadPathname(out);
    packages[1]->setDownloadPathname(out);
    try {
        packages[0]->download(&context);
        ADD_FAILURE() << "a 503 was taken for the file";
    } catch (const orvl::ORVException& e) {
        EXPECT_EQ(e.getMessage().getIdAsInt(), orvl::ORVMessage::CmnDownloadFileError) << e.getText();
        EXPECT_EQ(e.getText().find(orvl::ORVMessage::getString("Cmn.DownloadFileError") + ": p.bin: "), 0u)
            << e.getText();
    }
    EXPECT_FALSE(exists(out + "/p.bin"));
    packages[0]->download(&context);
    EXPECT_EQ(zvtest::readFile(out + "/p.bin"), bytes);
    EXPECT_THROW(packages[1]->download(&context), orvl::ORVException);
    EXPECT_EQ(server.requests("GET", "/orv/p.bin").size(), 2u) << "the refused name fetched nothing";

    // A download directory that cannot be made names the library's text.
    zvtest::writeFile(files.file("plain"), "x");
    packages[0]->setDownloadPathname(files.file("plain") + "/d");
    try {
        packages[0]->download(&context);
        ADD_FAILURE() << "directory under a file";
    } catch (const orvl::ORVException& e) {
        EXPECT_NE(e.getText().find(orvl::ORVMessage::getString("createDirFailed")), std::string::npos);
    }
}

}  // namespace
