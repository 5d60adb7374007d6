// Hostile text where the orv client library reads outside input: the
// catalog and the connectivity file. Each gives the library's exception or
// a defined result, never a crash, and nothing is written outside the
// download directory. Sources a catalog may not name, and files and links
// left where the library writes.
#include <gtest/gtest.h>

#include <dirent.h>
#include <sys/stat.h>
#include <unistd.h>

#include <functional>
#include <set>
#include <string>
#include <vector>

#include "orvl/Config.hpp"
#include "orvl/ORVException.hpp"
#include "orvl/UpdateOrderContext.hpp"
#include "tempDir.hpp"
#include "testCertificates.hpp"
#include "testHttpServer.hpp"

namespace {

// Gives bare names, hidden ones included, as a set, so a comparison doesn't depend on the order
// readdir happens to use. A directory that can't be opened gives the same empty set as an empty
// one; a caller that must tell the two apart also asks exists(), as downloadEach does.
std::set<std::string> entries(const std::string& path)
{
    std::set<std::string> names;
    DIR* dir = ::opendir(path.c_str());
    if (dir == nullptr) {
        return names;
    }
    while (dirent* entry = ::readdir(dir)) {
        const std::string name = entry->d_name;
        if (name != "." && name != "..") {
            names.insert(name);
        }
    }
    ::closedir(dir);
    return names;
}

// The NUL is added as a counted one-character string, because a literal holding it would be cut
// there on conversion to std::string. withNul("a", ".bin") is thus 6 characters long.
std::string withNul(const std::string& before, const std::string& after)
{
    return before + std::string(1, '\0') + after;
}

// Only the start of the refusal's text: the detail that follows it varies with the input, so tests
// compare this as a prefix.
const char* const kMalformed = "Error preparing web service call: malformed catalog: ";

class OrvlHostileInput : public ::testing::Test {
protected:
    // The root directory is a static setting of Config, shared by the whole process, so it has to
    // point at this test's own directory before a context or a Config reads its files.
    void SetUp() override { orvl::Config::setRootDataDirectory(root.path()); }

    // Orders every update of the catalog text; the packages' update IDs and
    // file names, or "throws:" and the exception's text.
    std::vector<std::string> orderAll(const std::string& catalog)
    {
        zvtest::writeFile(root.file("catalog.json"), catalog);
        // The location is a plain path, so these cases need no server. Both files are rewritten on
        // each call, and one test can run many catalogs through the same root.
        zvtest::writeFile(root.file(orvl::Config::CONNECT),
                          "_HARTH.SP_LOCATION_URL = " + root.file("catalog.json") + "\n");
        orvl::UpdateOrderContext context;
        context.setUpdateIds({"all"});
        std::vector<std::string> out;
        try {
            context.orderUpdates();
        } catch (const orvl::ORVException& error) {
            // The refusal is the only element returned, so a caller can recognise it by a size of
            // 1 and the "throws:" prefix.
            out.push_back(std::string("throws:") + error.what());
            return out;
        }
        for (orvl::UpdatePackage* package : context.getUpdatePackages()) {
            // Copied into strings here, since the packages are reached through raw pointers from a
            // context that ends with this call.
            out.push_back(package->getUpdateId() + "/" + package->getDownloadFilename());
        }
        return out;
    }

    zvtest::TempDir root{"orvlhostile"};
};

// Runs each catalog text through orderAll. An empty expected list means that the order succeeds
// and yields no package, which is different from the "malformed" marker.
TEST_F(OrvlHostileInput, CatalogTextIsRefusedOrReadAsWritten)
{
    // Deep enough to exhaust the stack of a parser that recurses without a depth limit. It is used
    // alone and with its closing brackets; in the second form the brackets balance, so a missing
    // one can't be the reason for the refusal.
    const std::string deep(1000000, '[');
    const struct {
        const char* what;
        std::string catalog;
        std::vector<std::string> expected;  // "malformed": the catalog is refused
    } cases[] = {
        {"empty", "", {"malformed"}},
        {"blanks only", " \n\t ", {"malformed"}},
        {"not JSON", "<html>502</html>", {"malformed"}},
        {"a million open brackets", deep, {"malformed"}},
        {"a million nested arrays, closed", deep + std::string(1000000, ']'), {"malformed"}},
        {"nested deeper than a catalog ever is, inside a valid document",
         "{\"updates\":[],\"x\":" + std::string(300, '[') + std::string(300, ']') + "}",
         {"malformed"}},
        {"a NUL byte after the document", withNul("{\"updates\":[]}", ""), {"malformed"}},
        {"a NUL byte inside a string", withNul("{\"updates\":[{\"id\":\"a", "b\"}]}"), {"malformed"}},
        {"a raw control character inside a string", "{\"updates\":[{\"id\":\"a\x01" "b\"}]}", {"malformed"}},
        {"an escaped NUL in a file name: no file name",
         "{\"updates\":[{\"id\":\"u\",\"files\":[{\"name\":\"a\\u0000.bin\"}]}]}",
         {"u/" + withNul("a", ".bin")}},
        {"invalid UTF-8", "{\"updates\":[{\"id\":\"\xff\xfe\",\"files\":[{\"name\":\"\xc3\x28\"}]}]}", {"malformed"}},
        // A number out of range counts as absent: size unknown.
        {"a size beyond 64 bits", "{\"updates\":[{\"id\":\"u\",\"files\":[{\"name\":\"a\",\"size\":99999999999999999999}]}]}",
         {"u/a"}},
        {"a size in exponent form", "{\"updates\":[{\"id\":\"u\",\"files\":[{\"name\":\"a\",\"size\":1e400}]}]}",
         {"u/a"}},
        {"unknown members of any kind", "{\"x\":[1],\"updates\":[{\"id\":\"u\",\"y\":{},\"files\":[{\"name\":\"a\",\"times\":4294967296}]}]}",
         {"u/a"}},
        {"a hash of odd length", "{\"updates\":[{\"id\":\"u\",\"files\":[{\"name\":\"a\",\"sha1\":\"abc\"}]}]}",
         {"malformed"}},
        {"members of the wrong kind", "{\"updates\":\"none\"}", {}},
        {"files of the wrong kind", "{\"updates\":[{\"id\":\"u\",\"files\":\"none\",\"products\":7}]}", {}},
        {"an update without an ID", "{\"updates\":[{\"files\":[{\"name\":\"a\"}]}]}", {"malformed"}},
        {"a huge description", "{\"updates\":[{\"id\":\"u\",\"description\":\"" + std::string(8 << 20, 'd') +
                                   "\",\"files\":[{\"name\":\"a.bin\"}]}]}",
         {"u/a.bin"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        std::vector<std::string> got = orderAll(c.catalog);
        // The marker can't be confused with a real result, because orderAll's entries for packages
        // contain a slash, as in "u/a.bin".
        if (c.expected == std::vector<std::string>{"malformed"}) {
            // Has to stop the test on failure, as got[0] is read next and an empty list has no
            // such element.
            ASSERT_EQ(got.size(), 1u);
            // 7 is the length of "throws:". compare() stops at the end of a shorter text and then
            // gives a nonzero result, so a brief message fails the check without reading out of
            // range.
            EXPECT_EQ(got[0].compare(0, 7 + std::string(kMalformed).size(), std::string("throws:") + kMalformed), 0)
                << got[0].substr(0, 200);
        } else {
            EXPECT_EQ(got, c.expected);
        }
    }
}

// The names a catalog gives its files are never paths: each such download
// fails with the library's exception and writes nothing anywhere.
TEST_F(OrvlHostileInput, FileNamesThatAreNoFileNamesAreNotDownloaded)
{
    zvtest::TempDir downloads{"orvlhostile-dl"};
    zvtest::TempDir beside{"orvlhostile-beside"};
    zvtest::writeFile(root.file("payload.bin"), "payload");
    // Bait for the name "keep.txt" + NUL + ".bin": passed on as a C string it would end at the NUL
    // and hit this file.
    zvtest::writeFile(downloads.file("keep.txt"), "the user's file");
    const std::string names[] = {
        "",
        ".",
        "..",
        "../escaped.bin",
        "sub/inner.bin",
        "/etc/absolute.bin",
        withNul("keep.txt", ".bin"),
        withNul("", "x"),
    };
    std::string catalog = "{\"updates\":[{\"id\":\"u\",\"files\":[";
    for (size_t i = 0; i < sizeof names / sizeof names[0]; ++i) {
        std::string escaped;
        for (char c : names[i]) {
            escaped += c == '\0' ? std::string("\\u0000") : std::string(1, c);
        }
        // The source exists and the size is right, 7 for "payload", so the name is the only thing
        // left to make a download fail.
        catalog += std::string(i ? "," : "") + "{\"name\":\"" + escaped + "\",\"source\":\"" + root.file("payload.bin") +
                   "\",\"size\":7}";
    }
    catalog += "]}]}";
    zvtest::writeFile(root.file("catalog.json"), catalog);
    zvtest::writeFile(root.file(orvl::Config::CONNECT), "_HARTH.SP_LOCATION_URL = " + root.file("catalog.json") + "\n");
    orvl::UpdateOrderContext context;
    context.setUpdateIds({"all"});
    // Has to succeed: a bad name doesn't spoil the catalog, it is refused when its package is
    // downloaded.
    context.orderUpdates();
    std::vector<orvl::UpdatePackage*> packages = context.getUpdatePackages();
    // Proves that no entry was dropped on the way, which would let a name go untested in the loop
    // below.
    ASSERT_EQ(packages.size(), sizeof names / sizeof names[0]);
    for (orvl::UpdatePackage* package : packages) {
        SCOPED_TRACE(package->getDownloadFilename());
        package->setDownloadPathname(downloads.path() + "/sub");
        // The "sub" directory set just above doesn't exist yet, so the check after the loop can
        // tell whether a download got as far as making it.
        EXPECT_THROW(package->download(&context), orvl::ORVException);
    }
    // Refused before the directory is made.
    EXPECT_EQ(entries(downloads.path()), (std::set<std::string>{"keep.txt"}));
    EXPECT_EQ(zvtest::readFile(downloads.file("keep.txt")), "the user's file");
    EXPECT_TRUE(entries(beside.path()).empty());
}

// Properties files as a user or a tool might leave them.
TEST_F(OrvlHostileInput, ConnectivityFileLinesAreReadOneByOne)
{
    // 4 << 20 is 4194304 characters on one line, enough to show a value cut at a buffer's end.
    const std::string longValue(4 << 20, 'v');
    // In the row with a NUL in the key, the file's key is "A", NUL, "B". Asking for "A" must find
    // nothing, although the two are equal when compared as C strings. In the carriage return row
    // the value is "2" without its "\r".
    const struct {
        const char* what;
        std::string text;
        const char* key;
        std::string value;  // what getProperty gives, "<none>" when absent
    } cases[] = {
        {"empty file", "", "A", "<none>"},
        {"no separator", "A\n", "A", "<none>"},
        {"only a separator", "=\n", "=", "<none>"},
        {"carriage returns", "A = 1\r\nB = 2\r\n", "B", "2"},
        {"a NUL in a value", withNul("A = x", "y\n"), "A", withNul("x", "y")},
        {"a NUL in a key", withNul("A", "B = 1\n"), "A", "<none>"},
        {"control characters", "A = \x1b[2J\x07\n", "A", "\x1b[2J\x07"},
        {"invalid UTF-8", "A = \xff\xc3\x28\n", "A", "\xff\xc3\x28"},
        {"a value of 4 MiB", "A = " + longValue + "\n", "A", longValue},
        {"no final line break", "A = last", "A", "last"},
        {"the first of two lines counts", "A = 1\nA = 2\n", "A", "1"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        zvtest::writeFile(root.file("hostile.properties"), c.text);
        // A new object for each text, so that no property of an earlier case can answer for this
        // one.
        orvl::Config config;
        ASSERT_NO_THROW(config.load("hostile.properties", false));
        EXPECT_EQ(config.getProperty(c.key, "<none>"), c.value);
    }
}

// A value stored with a line break would become a line of its own the next
// time the file is read: it is refused, and the file stays as it was.
TEST_F(OrvlHostileInput, StoredValuesNeverBreakTheirLine)
{
    // Written as it stands, the first value would add a second entry to the file and so set the CA
    // file. The second has a carriage return alone, which must be refused as well.
    for (const std::string& value : {std::string("x\n_HARTH.SP_CA_FILE = /tmp/other-ca.pem"), std::string("x\ry")}) {
        zvtest::writeFile(root.file(orvl::Config::CONNECT), "_HARTH.SP_LOCATION_URL = here\n");
        orvl::Config config;
        config.load(orvl::Config::CONNECT, false);
        // Both calls stand in one block because the test leaves open which of them refuses the
        // value; what counts is that the pair throws and the file below is unchanged.
        EXPECT_THROW(
            {
                config.setProperty(orvl::Config::CUSTOMER_SUPPLIED_HTTP_PROXY_LOCATION_ + "1", value);
                config.store(true);
            },
            orvl::ORVException);
        EXPECT_EQ(zvtest::readFile(root.file(orvl::Config::CONNECT)), "_HARTH.SP_LOCATION_URL = here\n");
    }
}


// Uses lstat, which doesn't follow links: a symbolic link to a regular file gives false, and so
// does a missing path. The write tests rely on this to see that a link was really replaced.
bool isRegularFile(const std::string& path)
{
    struct stat st;
    return ::lstat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode);
}

// With lstat a dangling link counts as existing, since the link itself is looked at and not its
// target.
bool exists(const std::string& path)
{
    struct stat st;
    return ::lstat(path.c_str(), &st) == 0;
}

// Takes a URL or a local path as the location. The CA file is that of the test certificates, which
// the client needs to accept the HTTPS test server.
void writeConnect(const zvtest::TempDir& root, const std::string& location)
{
    zvtest::writeFile(root.file(orvl::Config::CONNECT), "_HARTH.SP_LOCATION_URL = " + location +
                                                            "\n_HARTH.SP_CA_FILE = " +
                                                            zvtest::TestCertificates::get().caFile() + "\n");
}

// Seven characters long; the catalogs built below give 7 as the size, so changing this text means
// changing that number too.
const char* const kPayload = "payload";

// Where a catalog may send the library for a file's bytes.
class OrvlSources : public ::testing::Test {
protected:
    // The outcomes differ in what they leave on disk: Refused leaves no download directory,
    // AskedServer an empty one, and Written the file with its payload.
    enum class Outcome {
        Refused,      // fails before anything is made; the reason is named
        AskedServer,  // resolved against the catalog URL: the server was asked
        Written,      // a source that is allowed and works
    };
    // A case's position in its list matters: number i becomes the file f<i>.bin in the catalog and
    // is downloaded into the directory c<i>.
    struct Case {
        const char* what;
        std::string source;
        Outcome outcome;
        // downloadEach looks for this text only in refusals. The paths asked for are compared by
        // the test itself, from the server's recorded requests.
        std::string detail;  // Refused: part of the reason; AskedServer: the path asked for
    };

    void SetUp() override
    {
        orvl::Config::setRootDataDirectory(root.path());
        zvtest::writeFile(root.file("payload.bin"), kPayload);
        // Nothing ever writes to this pipe, so a blocking open for reading would hang the test
        // instead of failing it.
        ASSERT_EQ(::mkfifo(root.file("fifo").c_str(), 0600), 0);
        ASSERT_EQ(::mkdir(root.file("dir").c_str(), 0700), 0);
        ASSERT_EQ(::symlink(root.file("payload.bin").c_str(), root.file("link.bin").c_str()), 0);
        // The plain server has a good answer ready, so a refusal of its URL can't come from a
        // missing route.
        plain.route("GET", "/p.bin").body(kPayload);
    }

    // Sources go into the JSON without escaping, so a case's source must not contain a quote or a
    // backslash.
    static std::string catalogOf(const std::vector<Case>& cases)
    {
        std::string catalog = "{\"updates\":[{\"id\":\"u\",\"files\":[";
        for (size_t i = 0; i < cases.size(); ++i) {
            catalog += std::string(i ? "," : "") + "{\"name\":\"f" + std::to_string(i) + ".bin\",\"source\":\"" +
                       cases[i].source + "\",\"size\":7}";
        }
        return catalog + "]}]}";
    }

    // Orders the catalog at location and downloads each case's file into a
    // directory of its own.
    void downloadEach(const std::vector<Case>& cases)
    {
        // The catalog and the connectivity file must be in place before this point, because the
        // order reads them.
        orvl::UpdateOrderContext context;
        context.setUpdateIds({"all"});
        context.orderUpdates();
        std::vector<orvl::UpdatePackage*> packages = context.getUpdatePackages();
        // Packages are matched to cases by index below, which needs equal counts.
        ASSERT_EQ(packages.size(), cases.size());
        for (size_t i = 0; i < cases.size(); ++i) {
            const Case& c = cases[i];
            SCOPED_TRACE(std::string(c.what) + ": " + c.source);
            // Only named here, not created, so that its existence afterwards shows how far the
            // download got.
            const std::string dir = downloads.file("c" + std::to_string(i));
            packages[i]->setDownloadPathname(dir);
            try {
                packages[i]->download(&context);
                EXPECT_EQ(c.outcome, Outcome::Written) << "downloaded";
                EXPECT_EQ(zvtest::readFile(dir + "/f" + std::to_string(i) + ".bin"), kPayload);
                // Skips the checks after the handler, which hold only for a download that failed.
                continue;
            } catch (const orvl::ORVException& error) {
                EXPECT_NE(c.outcome, Outcome::Written) << error.getText();
                // A refused source and a failed transfer carry the same message ID; the text
                // checked below is what tells them apart.
                EXPECT_EQ(error.getMessage().getIdAsInt(), orvl::ORVMessage::CmnDownloadFileError) << error.getText();
                if (c.outcome == Outcome::Refused) {
                    EXPECT_NE(error.getText().find("source refused: "), std::string::npos) << error.getText();
                    EXPECT_NE(error.getText().find(c.detail), std::string::npos) << error.getText();
                }
            }
            // Refused before the download directory is made; a failed
            // transfer leaves nothing in it.
            EXPECT_EQ(exists(dir), c.outcome != Outcome::Refused);
            // Means something only together with the check above it, as entries() is also empty
            // for a directory that doesn't exist.
            EXPECT_TRUE(entries(dir).empty());
        }
        EXPECT_EQ(plain.requestCount(), 0u) << "plain HTTP was used";
    }

    zvtest::TempDir root{"orvlsources"};
    zvtest::TempDir downloads{"orvlsources-dl"};
    zvtest::TestHttpServer plain;
};

TEST_F(OrvlSources, CatalogFromTheNetworkNamesHttpsSourcesOnly)
{
    const std::string networkOnly = "HTTPS sources only";
    const std::vector<Case> cases = {
        {"an absolute path", "/etc/passwd", Outcome::Refused, networkOnly},
        {"a file URL", "file:///etc/passwd", Outcome::Refused, networkOnly},
        {"a file URL in capitals", "FILE:///etc/passwd", Outcome::Refused, networkOnly},
        {"a process's environment", "/proc/self/environ", Outcome::Refused, networkOnly},
        {"a regular local file", root.file("payload.bin"), Outcome::Refused, networkOnly},
        {"plain HTTP", plain.url("/p.bin"), Outcome::Refused, "plain HTTP"},
        {"another scheme", "ftp://127.0.0.1/p.bin", Outcome::Refused, "not supported"},
        {"a relative path climbing out: stays on the server", "../../../../../../etc/passwd", Outcome::AskedServer,
         "/etc/passwd"},
        {"a URL in the query of a relative path", "files/p.bin?next=file:///etc/passwd", Outcome::Written, ""},
        {"a relative path", "files/p.bin", Outcome::Written, ""},
    };
    // Has no route for /etc/passwd, so the climbing case fails after the request was made.
    // Resolved against /orv/catalog.json, the surplus "../" steps stop at the server's root and
    // leave that path, while "files/p.bin" becomes /orv/files/p.bin.
    zvtest::TestHttpsServer server;
    server.route("GET", "/orv/catalog.json").body(catalogOf(cases));
    server.route("GET", "/orv/files/p.bin").body(kPayload);
    writeConnect(root, server.url("/orv/catalog.json"));
    downloadEach(cases);

    std::vector<std::string> asked;
    for (const zvtest::RecordedRequest& request : server.requests()) {
        asked.push_back(request.path);
    }
    // The catalog comes first, then one request for each case that isn't refused, in catalog
    // order. The exact list also shows that refused sources caused no request and that the failed
    // one wasn't tried again. The last two are equal because the recorded path leaves out the
    // query.
    EXPECT_EQ(asked, (std::vector<std::string>{"/orv/catalog.json", "/etc/passwd", "/orv/files/p.bin",
                                               "/orv/files/p.bin"}));
}

TEST_F(OrvlSources, CatalogFromALocalFileNamesRegularFilesOrHttps)
{
    // Some rows need a check of their own. /proc/self/environ looks like a regular file to stat,
    // so its file system has to give it away. link.bin points to payload.bin, which is allowed
    // when named directly, so only the link can be the reason for that refusal.
    const std::vector<Case> cases = {
        {"a device", "/dev/zero", Outcome::Refused, "a device"},
        {"a pipe", root.file("fifo"), Outcome::Refused, "a pipe"},
        {"a directory", root.file("dir"), Outcome::Refused, "a directory"},
        {"a process's environment", "/proc/self/environ", Outcome::Refused, "pseudo file system"},
        {"the same as a file URL", "file:///proc/self/environ", Outcome::Refused, "pseudo file system"},
        {"a link to a regular file", root.file("link.bin"), Outcome::Refused, "symbolic link"},
        {"plain HTTP", plain.url("/p.bin"), Outcome::Refused, "plain HTTP"},
        {"a file URL of another host", "file://elsewhere.example/etc/passwd", Outcome::Refused, "this host"},
        {"a missing file", root.file("none.bin"), Outcome::Refused, "cannot be opened"},
        {"a regular file", root.file("payload.bin"), Outcome::Written, ""},
        {"a regular file as a file URL", "file://" + root.file("payload.bin"), Outcome::Written, ""},
        {"a path relative to the catalog", "payload.bin", Outcome::Written, ""},
    };
    // Lies in the same directory as payload.bin, which is what lets the relative source
    // "payload.bin" resolve.
    zvtest::writeFile(root.file("catalog.json"), catalogOf(cases));
    writeConnect(root, root.file("catalog.json"));
    downloadEach(cases);
}

TEST_F(OrvlSources, PlainHttpCatalogIsRefusedUnasked)
{
    // A valid empty catalog: if the library did ask, the order would succeed and the test would
    // notice.
    plain.route("GET", "/orv/catalog.json").body("{\"updates\":[]}");
    const std::string url = plain.url("/orv/catalog.json");
    for (const std::string& location : {url, "HTTP://" + url.substr(7)}) {
        SCOPED_TRACE(location);
        writeConnect(root, location);
        orvl::UpdateOrderContext context;
        context.setUpdateIds({"all"});
        try {
            context.orderUpdates();
            ADD_FAILURE() << "ordered from a plain HTTP catalog";
        } catch (const orvl::ORVException& error) {
            EXPECT_NE(error.getText().find("plain HTTP is not allowed"), std::string::npos) << error.getText();
        }
    }
    EXPECT_EQ(plain.requestCount(), 0u);
}

// Whatever stands where the library writes, it is replaced, never written
// through: links keep their targets, and a directory stays and fails the
// write.
class OrvlWrites : public ::testing::Test {
protected:
    void SetUp() override
    {
        orvl::Config::setRootDataDirectory(root.path());
        // The target of the links the tests plant. It lies outside the root, and nothing the
        // library is told to write has this path.
        zvtest::writeFile(beside.file("victim"), "the user's file\n");
    }
    // Reads the file by its own path, so a write through either a symbolic or a hard link to it
    // would show.
    void expectVictimUntouched() { EXPECT_EQ(zvtest::readFile(beside.file("victim")), "the user's file\n"); }

    zvtest::TempDir root{"orvlwrites"};
    zvtest::TempDir beside{"orvlwrites-beside"};
};

TEST_F(OrvlWrites, DownloadReplacesWhatStandsAtItsPath)
{
    zvtest::writeFile(root.file("payload.bin"), kPayload);
    zvtest::writeFile(root.file("catalog.json"), "{\"updates\":[{\"id\":\"u\",\"files\":["
                                                 "{\"name\":\"t.bin\",\"source\":\"payload.bin\",\"size\":7}]}]}");
    writeConnect(root, root.file("catalog.json"));
    orvl::UpdateOrderContext context;
    context.setUpdateIds({"all"});
    context.orderUpdates();
    ASSERT_EQ(context.getUpdatePackages().size(), 1u);
    // Reused for all cases, with a new download directory each time; context has to outlive the
    // loop, as download() is given it again.
    orvl::UpdatePackage* package = context.getUpdatePackages()[0];

    const std::string victim = beside.file("victim");
    // plant puts something at the download's path before the library writes there; downloads tells
    // whether the write must then succeed. An ASSERT inside a plant ends only that function, not
    // the loop, but still marks the test as failed.
    const struct {
        const char* what;
        std::function<void(const std::string& path)> plant;
        bool downloads;
    } cases[] = {
        {"a symbolic link", [&](const std::string& p) { ASSERT_EQ(::symlink(victim.c_str(), p.c_str()), 0); }, true},
        {"a hard link", [&](const std::string& p) { ASSERT_EQ(::link(victim.c_str(), p.c_str()), 0); }, true},
        {"a dangling link", [&](const std::string& p) {
             // The target must not exist: opening the path for creation through the link would
             // make it, and the check for "planted" at the end of the loop would find it.
             ASSERT_EQ(::symlink(beside.file("planted").c_str(), p.c_str()), 0);
         }, true},
        {"a pipe", [](const std::string& p) { ASSERT_EQ(::mkfifo(p.c_str(), 0600), 0); }, true},
        {"an old file", [](const std::string& p) { zvtest::writeFile(p, "old and longer than the payload"); }, true},
        {"a directory", [](const std::string& p) {
             ASSERT_EQ(::mkdir(p.c_str(), 0700), 0);
             // The file inside shows afterwards that the directory was neither emptied nor swapped
             // for another.
             zvtest::writeFile(p + "/inside", "kept");
         }, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        // New for each case, so nothing planted earlier is in the way and nothing has to be
        // removed by hand.
        zvtest::TempDir downloads{"orvlwrites-dl"};
        const std::string path = downloads.file("t.bin");
        c.plant(path);
        package->setDownloadPathname(downloads.path());
        if (c.downloads) {
            ASSERT_NO_THROW(package->download(&context));
            // The content alone wouldn't do: read through a link left in place it could be right
            // as well.
            EXPECT_TRUE(isRegularFile(path));
            // Compares the whole content, so a tail left over from the longer old file would fail
            // here.
            EXPECT_EQ(zvtest::readFile(path), kPayload);
        } else {
            try {
                package->download(&context);
                ADD_FAILURE() << "wrote over a directory";
            } catch (const orvl::ORVException& error) {
                EXPECT_EQ(error.getMessage().getIdAsInt(), orvl::ORVMessage::CmnDownloadFileError);
            }
            EXPECT_EQ(zvtest::readFile(path + "/inside"), "kept");
        }
        expectVictimUntouched();
        EXPECT_FALSE(exists(beside.file("planted")));
    }
}

TEST_F(OrvlWrites, PropertiesFilesReplaceALinkAtTheirPath)
{
    // Both ways of storing must replace the link, so the same steps run once for each.
    for (bool atomically : {true, false}) {
        SCOPED_TRACE(atomically ? "atomically" : "in place");
        ::unlink(root.file("x.properties").c_str());
        // Needs the unlink before it: on the second pass the first pass's regular file stands
        // here, and symlink fails on an existing name.
        ASSERT_EQ(::symlink(beside.file("victim").c_str(), root.file("x.properties").c_str()), 0);
        orvl::Config config;
        config.load("x.properties", true);
        // The line loaded from the victim has no separator and so is no property, yet it is
        // expected to be kept, with the new entry after it.
        config.setProperty("A", "1");
        config.store(atomically);
        EXPECT_TRUE(isRegularFile(root.file("x.properties")));
        // Read through the link, written beside it.
        EXPECT_EQ(zvtest::readFile(root.file("x.properties")), "the user's file\nA = 1\n");
        expectVictimUntouched();
    }
    // Checked after both passes, so a leftover of either way of storing would show.
    EXPECT_EQ(entries(root.path()), (std::set<std::string>{"x.properties"})) << "a temporary file stayed";
}

TEST_F(OrvlWrites, RequestFileReplacesALinkOrPipeAndAppendsToItsOwnFile)
{
    // An empty catalog has neither ptf/0 nor ptf/1, and the orders below must still end without an
    // exception; what is checked is the request file they write.
    zvtest::writeFile(root.file("catalog.json"), "{\"updates\":[]}");
    writeConnect(root, root.file("catalog.json"));
    const std::string request = root.file("orvReq");
    const struct {
        const char* what;
        std::function<void()> plant;
    } cases[] = {
        {"a symbolic link", [&] { ASSERT_EQ(::symlink(beside.file("victim").c_str(), request.c_str()), 0); }},
        {"a hard link", [&] { ASSERT_EQ(::link(beside.file("victim").c_str(), request.c_str()), 0); }},
        {"a pipe", [&] { ASSERT_EQ(::mkfifo(request.c_str(), 0600), 0); }},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        ::unlink(request.c_str());
        c.plant();
        // Two orders with a context each: the first finds the planted object and must replace it,
        // the second finds the file the first one wrote and must add to it.
        for (int order = 0; order < 2; ++order) {
            orvl::UpdateOrderContext context;
            context.setUpdateIds({"ptf/" + std::to_string(order)});
            context.orderUpdates();
        }
        // Stops the test if it fails, because reading a pipe left here could block.
        ASSERT_TRUE(isRegularFile(request));
        const std::string text = zvtest::readFile(request);
        // Unlike a properties file, the request file takes over nothing from the link's target: it
        // starts anew.
        EXPECT_EQ(text.find("the user's file"), std::string::npos);
        // This entry is from the first order, so finding it after the second proves that the file
        // was appended to and not replaced again.
        EXPECT_NE(text.find("updateIds = ptf/0\n"), std::string::npos) << text;
        EXPECT_NE(text.find("updateIds = ptf/1\n"), std::string::npos) << text;
        expectVictimUntouched();
    }
}

}  // namespace
