// Downloading one package file: the local file, the write callback and the
// process-wide short-write flag, and the transfer against loopback servers.
#include <gtest/gtest.h>

#include <dirent.h>
#include <fcntl.h>
#include <unistd.h>
#include <sys/stat.h>

#include <cstdio>
#include <memory>
#include <set>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "queryLogCapture.hpp"
#include "VarnelUpdateOrderContext.hpp"
#include "VarnelUpdatePackage.hpp"
#include "fileChecksum.hpp"
#include "diskLimits.hpp"
#include "downloadSession.hpp"
#include "netUtil.hpp"
#include "tempDir.hpp"
#include "testCertificates.hpp"
#include "testHttpServer.hpp"
#include "testProxy.hpp"

namespace {


// Names come back sorted and with "." and "..", so an empty directory gives {".", ".."} and the
// order of readdir does not matter. A directory that cannot be opened gives an empty set;
// unique_ptr does not call closedir on null.
std::set<std::string> entries(const std::string& dir)
{
    std::set<std::string> names;
    std::unique_ptr<DIR, int (*)(DIR*)> d(opendir(dir.c_str()), closedir);
    if (d) {
        while (dirent* e = readdir(d.get())) {
            names.insert(e->d_name);
        }
    }
    return names;
}

// Any failure of stat counts as absent. stat follows symlinks, so a link whose target is missing
// counts as absent too.
bool exists(const std::string& path)
{
    struct stat st;
    return stat(path.c_str(), &st) == 0;
}

// fclose also flushes, so a test resets its FilePtr before it reads the file back; until then the
// bytes may sit in the stdio buffer.
struct FileClose {
    void operator()(FILE* f) const { std::fclose(f); }
};
using FilePtr = std::unique_ptr<FILE, FileClose>;

// The short-write flag is process-wide; each test starts with it clear even
// when the whole binary runs in one process.
class PackageFile : public ::testing::Test {
protected:
    void SetUp() override { writeFailed.store(false); }
    // Cleared again on the way out, so a test that set the flag does not pass it on to tests
    // outside this fixture.
    void TearDown() override { writeFailed.store(false); }

    // Sets the directory and the name; a test that transfers something adds the URL itself.
    VarnelUpdatePackage packageIn(const std::string& dir, const std::string& name)
    {
        VarnelUpdatePackage package;
        package.setDownloadPathname(dir);
        package.setDownloadFilename(name);
        return package;
    }

    // gtest builds a new fixture object for each test, so files in root and settings made on
    // context end with the test that made them.
    zvtest::TempDir root{"zv-package"};
    VarnelUpdateOrderContext context;
};

TEST_F(PackageFile, EmptyDirectoryOrNameOpensNothing)
{
    // Each parameter is empty once on its own and once together with the other.
    const struct {
        std::string dir;
        const char* name;
    } cases[] = {{"", "a.bin"}, {root.path(), ""}, {"", ""}};
    for (const auto& c : cases) {
        VarnelUpdatePackage package = packageIn(c.dir, c.name);
        LogCapture log;
        FILE* file = nullptr;
        EXPECT_FALSE(package.genfilehandler(&file));
        EXPECT_EQ(nullptr, file);
        // The message has no separator between the directory and the next label: the first case
        // expects "empty parameter, downloadpathname: downloadfilename: a.bin".
        EXPECT_TRUE(log.has("empty parameter, downloadpathname: " + c.dir + "downloadfilename: " + c.name))
            << log.all();
    }
    EXPECT_EQ((std::set<std::string>{".", ".."}), entries(root.path()));
}

TEST_F(PackageFile, OpensForWritingAndTruncates)
{
    const std::string path = root.file("a.bin");
    // The old text must be longer than the new one: without truncation, writing "new" over it
    // would leave "new content that is longer".
    zvtest::writeFile(path, "old content that is longer");
    VarnelUpdatePackage package = packageIn(root.path(), "a.bin");
    LogCapture log;
    FILE* file = nullptr;
    ASSERT_TRUE(package.genfilehandler(&file));
    // On success the open FILE belongs to the caller, who has to close it.
    FilePtr owned(file);
    EXPECT_TRUE(log.has("successfully open local file: " + path));
    ASSERT_EQ(3u, std::fwrite("new", 1, 3, file));
    owned.reset();
    EXPECT_EQ("new", zvtest::readFile(path));
}

TEST_F(PackageFile, TokenOfAProtectedNameStaysOutOfTheLog)
{
    // The query part is cut from the local name, so the path logged below ends in "f.bin".
    VarnelUpdatePackage package = packageIn(root.path(), "f.bin?__token__=s3cr3t");
    LogCapture log;
    FILE* file = nullptr;
    ASSERT_TRUE(package.genfilehandler(&file));
    FilePtr owned(file);
    EXPECT_TRUE(log.has("successfully open local file: " + root.file("f.bin")));
    EXPECT_FALSE(log.has("s3cr3t")) << log.all();
}

TEST_F(PackageFile, WriteCallbackStoresEveryByte)
{
    const std::string path = root.file("w.bin");
    FilePtr file(std::fopen(path.c_str(), "wb"));
    ASSERT_TRUE(file);
    char data[] = "0123456789";
    EXPECT_EQ(10u, package_write(data, 1, 10, file.get()));
    // The result counts bytes, not items: 5 * 2 gives 10 where fwrite itself would report 2.
    // libcurl takes any count other than the bytes it offered as a failed write and ends the
    // transfer.
    EXPECT_EQ(10u, package_write(data, 5, 2, file.get()));
    file.reset();
    EXPECT_EQ("01234567890123456789", zvtest::readFile(path));
    EXPECT_FALSE(writeFailed.load());
}

TEST_F(PackageFile, WriteCallbackWithoutFileTakesNothing)
{
    char data[] = "abc";
    LogCapture log;
    // Returning 0 for 3 offered bytes makes libcurl abort the transfer. The flag stays clear,
    // since no file came up short and later downloads need not be stopped.
    EXPECT_EQ(0u, package_write(data, 1, 3, nullptr));
    EXPECT_TRUE(log.has("libcurl CURLOPT_WRITEFUNCTION:failed to transfer userdata pointer to FILE handler."));
    EXPECT_FALSE(writeFailed.load());
}

// ---------------------------------------------------------------------------
// Transfers against loopback servers.

std::string randomBytes(std::size_t n)
{
    // The fixed seed gives the same bytes on every run, so a failure can be repeated.
    std::mt19937 generator(12345);
    std::string bytes(n, '\0');
    for (char& c : bytes) {
        // Keeping the low 8 bits allows every byte value, zero bytes and line ends included, so
        // treating the body as text or as a C string would show up as a difference.
        c = static_cast<char>(generator() & 0xFF);
    }
    return bytes;
}

// 307200 bytes, more than the 64 KiB file-size limit and the 64 KiB disk used further down, so
// storing it there has to fail part of the way.
const std::string kPayload = randomBytes(300 * 1024);

// Adds an HTTPS server with one package on it and a session for the transfers. fetch() and
// fetchInto() take the route with a descriptor opened by the caller, fetchAtPath() the one where
// the package creates its file.
class PackageTransfer : public PackageFile {
protected:
    void SetUp() override
    {
        // This override hides the base version, so it has to be called here or the short-write
        // flag would not be cleared.
        PackageFile::SetUp();
        // Without this CA the server's certificate is not accepted; the "other CA" case further
        // down shows the result, 13.
        context.setCACert(certs.caFile());
        server.route("GET", "/files/a.bin").body(kPayload);
    }
    // A package named name in the download directory, fetched from url as
    // a run's worker fetches it: into the file it opened, on its slot's
    // handle of the run's session.
    int fetch(const std::string& url, const std::string& name = "a.bin")
    {
        VarnelUpdatePackage package = packageIn(root.path(), name);
        package.setFileURL(url);
        return fetchInto(package);
    }
    // Can be called again with the same package: O_TRUNC empties the file first, so what is found
    // there afterwards was stored by this attempt, even if it failed. The descriptor stays owned
    // here and is closed after the transfer.
    int fetchInto(VarnelUpdatePackage& package)
    {
        const std::string path = package.getDownloadPathname() + "/" + package.getDownloadFilename();
        const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
        if (fd < 0) {
            ADD_FAILURE() << "cannot open " << path;
            // None of the package results expected in these tests is -1, so a file that could not
            // be opened is not mistaken for a failed transfer.
            return -1;
        }
        // Slot 0 each time, so repeated fetches within a test go through the same slot and show
        // whether settings or errors of one transfer disturb the next.
        const int rc = package.downloadInto(&context, &session, 0, fd);
        ::close(fd);
        return rc;
    }
    // The same through download(), which opens the file at its path itself.
    int fetchAtPath(const std::string& url, const std::string& name = "a.bin")
    {
        // Tests about creating the file need this route: the plain open() in fetchInto() would
        // follow a symlink and is not the package's own code.
        VarnelUpdatePackage package = packageIn(root.path(), name);
        package.setFileURL(url);
        return package.download(&context);
    }

    // Members are destroyed in reverse order, so the session goes before the server it talked to.
    const zvtest::TestCertificates& certs = zvtest::TestCertificates::get();
    zvtest::TestHttpsServer server;
    Korvex::DownloadSession session;
};

// The file is opened before anything is asked of the server: without its
// directory nothing is fetched, and once the directory is there the same
// download goes through.
TEST_F(PackageTransfer, MissingDirectoryFailsWithGenerateFileError)
{
    // The path is named here but not created until the second half of the test.
    const std::string dir = root.file("missing");
    VarnelUpdatePackage package = packageIn(dir, "a.bin");
    package.setFileURL(server.url("/files/a.bin"));
    LogCapture log;
    EXPECT_EQ(7, package.download(&context));
    EXPECT_TRUE(log.has("failed to open local file: " + dir + "/a.bin"));
    EXPECT_TRUE(log.has("failed to generate file handler for the target package to be downloaded."));
    EXPECT_EQ(0u, server.requestCount()) << "nothing was fetched";
    EXPECT_FALSE(exists(dir));

    ASSERT_EQ(0, mkdir(dir.c_str(), 0700));
    // The same package object is used again. Success also shows that a file that cannot be opened
    // leaves the short-write flag clear; otherwise this call would return 7 as well.
    EXPECT_EQ(0, package.download(&context)) << log.all();
    EXPECT_EQ(1u, server.requestCount());
    // Compared inside EXPECT_TRUE, so a mismatch does not print 300 KiB of binary data.
    EXPECT_TRUE(zvtest::readFile(dir + "/a.bin") == kPayload);
}

// Names from URLs ending in "/", "/." or "/..": joined to the directory they
// would name the directory or its parent.
TEST_F(PackageTransfer, DirectoryNamesNeverBecomePaths)
{
    const std::string dir = root.file("downloads");
    ASSERT_EQ(0, mkdir(dir.c_str(), 0700));
    // A bystander file: its name and content are compared at the end to show that the directory
    // was left alone.
    zvtest::writeFile(dir + "/keep.bin", "keep");
    for (const char* name : {"", ".", ".."}) {
        VarnelUpdatePackage package = packageIn(dir, name);
        package.setFileURL(server.url("/files/a.bin"));
        LogCapture log;
        EXPECT_EQ(7, package.download(&context)) << '"' << name << '"';
        EXPECT_TRUE(log.has("failed to generate file handler for the target package to be downloaded."));
        EXPECT_EQ(0u, server.requestCount()) << '"' << name << '"' << ": nothing was fetched";
        // The refusal line is asked for with "." and ".." alone; an empty name is not quoted in
        // such a line.
        if (*name != '\0') {
            EXPECT_TRUE(log.has(std::string("refusing download file name \"") + name + "\"")) << log.all();
        }
    }
    EXPECT_EQ((std::set<std::string>{".", "..", "keep.bin"}), entries(dir));
    // The parent is checked too, because that is where ".." would lead.
    EXPECT_EQ((std::set<std::string>{".", "..", "downloads"}), entries(root.path()));
    EXPECT_EQ("keep", zvtest::readFile(dir + "/keep.bin"));
}

// /dev/full refuses every write with ENOSPC: a real short write.
TEST_F(PackageTransfer, ShortWriteSetsTheFlagForEveryLaterDownload)
{
    FilePtr full(std::fopen("/dev/full", "wb"));
    ASSERT_TRUE(full);
    // Without buffering the failure shows in the write itself. With a buffer, fwrite would accept
    // the 3 bytes and ENOSPC would appear at fclose, after the callback had reported success.
    // setvbuf has to come before the first write.
    std::setvbuf(full.get(), nullptr, _IONBF, 0);
    char data[] = "abc";
    EXPECT_EQ(0u, package_write(data, 1, 3, full.get()));
    EXPECT_TRUE(writeFailed.load());

    // From now on nothing is written, not even to a good file...
    const std::string path = root.file("after.bin");
    FilePtr good(std::fopen(path.c_str(), "wb"));
    // The file is writable, so the 0 comes from the flag and not from the disk.
    EXPECT_EQ(0u, package_write(data, 1, 3, good.get()));
    good.reset();
    EXPECT_EQ("", zvtest::readFile(path));

    // ...and no download opens a file or asks the server.
    EXPECT_EQ(7, fetchAtPath(server.url("/files/a.bin"), "next.bin"));
    // The file is missing rather than empty, which shows that the flag is looked at before the
    // file is created.
    EXPECT_FALSE(exists(root.file("next.bin")));
    EXPECT_EQ(0u, server.requestCount()) << "nothing was fetched";
}

TEST_F(PackageTransfer, BytesOnDiskAreTheBytesSent)
{
    LogCapture log;
    ASSERT_EQ(0, fetch(server.url("/files/a.bin"))) << log.all();
    EXPECT_TRUE(zvtest::readFile(root.file("a.bin")) == kPayload);
    ASSERT_EQ(1u, server.requestCount());
    const zvtest::RecordedRequest request = server.requests()[0];
    EXPECT_EQ("GET", request.method);
    EXPECT_FALSE(request.hasHeader("Pragma"));
    EXPECT_FALSE(request.hasBasicAuth);
    EXPECT_TRUE(log.has("URL of package is: " + server.url("/files/a.bin")));
    EXPECT_TRUE(log.has("The quillon pem certs path is:" + certs.caFile()));
    EXPECT_TRUE(log.has("No fixed timeout"));
    // No proxy was set on the context, so no proxy line may appear.
    EXPECT_FALSE(log.has("The download proxy host: "));
}

TEST_F(PackageTransfer, FixedTimeoutIsLogged)
{
    context.SetTimeout(600);
    LogCapture log;
    ASSERT_EQ(0, fetch(server.url("/files/a.bin")));
    EXPECT_TRUE(log.has("Set fixed timeout:600"));
    EXPECT_FALSE(log.has("No fixed timeout"));
}

TEST_F(PackageTransfer, HttpUrlIsFetchedOverHttps)
{
    // The scheme says http but the port belongs to the TLS server, so the fetch can succeed only
    // if the scheme is upgraded before connecting.
    const std::string http = "http://" + server.host() + ":" + std::to_string(server.port()) + "/files/a.bin";
    VarnelUpdatePackage package = packageIn(root.path(), "a.bin");
    package.setFileURL(http);
    // The second round reuses the package. If the upgrade were applied again to a URL that is
    // already https, "https" would become "httpss".
    for (int attempt = 0; attempt < 2; ++attempt) {
        LogCapture log;
        ASSERT_EQ(0, fetchInto(package)) << log.all();
        EXPECT_TRUE(log.has("URL of package is: " + server.url("/files/a.bin"))) << log.all();
        EXPECT_FALSE(log.has("httpss")) << log.all();
    }
    EXPECT_TRUE(zvtest::readFile(root.file("a.bin")) == kPayload);
}

TEST_F(PackageTransfer, DownloadTokenReachesTheServerButNotTheLog)
{
    LogCapture log;
    ASSERT_EQ(0, fetch(server.url("/files/a.bin?__token__=S3CRET-T0KEN")));
    ASSERT_EQ(1u, server.requestCount());
    EXPECT_EQ("__token__=S3CRET-T0KEN", server.requests()[0].query);
    // The query is replaced as a whole, question mark included: the logged URL ends in
    // "/files/a.bin******", while the server received the full query.
    EXPECT_TRUE(log.has("URL of package is: " + server.url("/files/a.bin") + "******"));
    EXPECT_FALSE(log.has("S3CRET")) << log.all();
}

// The preview account goes to the package server as Basic credentials;
// bytes that would change the URL's host or path stay inside the password.
TEST_F(PackageTransfer, PreviewAccountIsSentAsBasicAuthOnly)
{
    // Placed raw in a URL, "@" would end the credentials early, "/", "?" and "#" would end the
    // host part, ":" would split user and password, and "%40" would be decoded to "@". The server
    // must see exactly this string.
    const std::string password = "p@ss/w?rd#x:y%40";
    context.setPreviewAccount("preview", password);
    VarnelUpdatePackage package = packageIn(root.path(), "a.bin");
    package.setFileURL(server.url("/files/a.bin"));
    // Two rounds with one package show that the account does not end up in its stored URL, where
    // the second request or log line would reveal it.
    for (int attempt = 0; attempt < 2; ++attempt) {
        LogCapture log;
        ASSERT_EQ(0, fetchInto(package)) << log.all();
        EXPECT_TRUE(log.has("URL of package is: " + server.url("/files/a.bin"))) << log.all();
        EXPECT_FALSE(log.has(password)) << log.all();
        EXPECT_FALSE(log.has("preview:")) << log.all();
        EXPECT_FALSE(log.has("preview@")) << log.all();
    }
    const std::vector<zvtest::RecordedRequest> seen = server.requests();
    ASSERT_EQ(2u, seen.size());
    for (const zvtest::RecordedRequest& request : seen) {
        EXPECT_EQ("/files/a.bin", request.path);
        EXPECT_TRUE(request.hasBasicAuth);
        EXPECT_EQ("preview", request.user);
        EXPECT_EQ(password, request.password);
    }
}

TEST_F(PackageTransfer, PreviewAccountDoesNotFollowARedirectToAnotherHost)
{
    zvtest::ServerOptions v6;
    v6.tls = true;
    // The IPv6 loopback address makes this a different host, not just a different port on the same
    // one.
    v6.family = zvtest::Family::V6;
    zvtest::TestHttpsServer other(v6);
    other.route("GET", "/moved.bin").body(kPayload);
    server.route("GET", "/files/old.bin").redirect(other.url("/moved.bin"));
    context.setPreviewAccount("preview", "secret");
    ASSERT_EQ(0, fetch(server.url("/files/old.bin")));
    EXPECT_TRUE(zvtest::readFile(root.file("a.bin")) == kPayload);
    ASSERT_EQ(1u, server.requestCount());
    EXPECT_TRUE(server.requests()[0].hasBasicAuth);
    ASSERT_EQ(1u, other.requestCount());
    EXPECT_FALSE(other.requests()[0].hasBasicAuth);
    // No header at all, which also rules out credentials in a form the server did not recognize as
    // Basic.
    EXPECT_FALSE(other.requests()[0].hasHeader("Authorization"));
}

TEST_F(PackageTransfer, FollowsAtMostTwoRedirects)
{
    // The routes form a chain: /hop3 to /hop2 to /hop1 to the file. Starting at /hop2 takes two
    // redirects and passes; starting at /hop3 takes three and fails.
    server.route("GET", "/hop1").redirect(server.url("/files/a.bin"));
    server.route("GET", "/hop2").redirect(server.url("/hop1"), 301);
    server.route("GET", "/hop3").redirect(server.url("/hop2"), 307);
    ASSERT_EQ(0, fetch(server.url("/hop2")));
    EXPECT_TRUE(zvtest::readFile(root.file("a.bin")) == kPayload);

    LogCapture log;
    EXPECT_EQ(5, fetch(server.url("/hop3"), "b.bin"));
    // 47 is libcurl's CURLE_TOO_MANY_REDIRECTS. It gives the general result 5, as code 18 does in
    // the failure table below.
    EXPECT_TRUE(log.has("Libcurl error retrun code: 47")) << log.all();
}

// The hash taken on the way is that of the bytes stored, also behind a
// redirect (whose own body is not stored); a failed transfer leaves none.
TEST_F(PackageTransfer, ReceivedHashIsTheHashOfTheStoredFile)
{
    server.route("GET", "/moved").redirect(server.url("/files/a.bin"));
    server.route("GET", "/files/gone.bin").error(404);
    const struct {
        const char* path;
        int expected;
    } cases[] = {{"/files/a.bin", 0}, {"/moved", 0}, {"/files/gone.bin", 3}};
    for (const auto& c : cases) {
        VarnelUpdatePackage package = packageIn(root.path(), "a.bin");
        package.setFileURL(server.url(c.path));
        ASSERT_EQ(c.expected, fetchInto(package)) << c.path;
        if (c.expected == 0) {
            // The expected value is computed from the file on disk, independently of the hash
            // taken while receiving.
            EXPECT_EQ(Korvex::engine::sha1OfFile(root.file("a.bin")), package.getReceivedSha1()) << c.path;
            // A SHA-1 is 20 bytes, so 40 hex digits. The length check keeps two empty strings from
            // passing as equal hashes.
            EXPECT_EQ(40u, package.getReceivedSha1().size()) << c.path;
        } else {
            EXPECT_EQ("", package.getReceivedSha1()) << c.path;
        }
    }
}

// An answer of status 400 or above is an HTTP error (libcurl code 22, result
// 3): the error page is not stored as the package.
TEST_F(PackageTransfer, ErrorPagesFailAsHttpErrors)
{
    server.route("GET", "/files/forbidden.bin").error(403);
    server.route("GET", "/files/broken.bin").error(500);
    // This answer carries a body of its own, so storing an error page would leave visible bytes in
    // the file.
    server.route("GET", "/files/teapot.bin").status(418).body("I am a teapot, not a package");
    // missing.bin has no route on the server. The good file comes last to show that the session
    // still works after four failures.
    const struct {
        const char* path;
        int expected;
    } cases[] = {{"/files/missing.bin", 3}, {"/files/forbidden.bin", 3}, {"/files/broken.bin", 3},
                 {"/files/teapot.bin", 3}, {"/files/a.bin", 0}};
    for (const auto& c : cases) {
        LogCapture log;
        EXPECT_EQ(c.expected, fetch(server.url(c.path))) << c.path << "\n" << log.all();
        // fetch() emptied the file beforehand, so anything found here came from this answer and
        // not from an earlier case.
        const std::string stored = zvtest::readFile(root.file("a.bin"));
        if (c.expected == 0) {
            EXPECT_TRUE(stored == kPayload);
        } else {
            EXPECT_TRUE(stored.empty()) << c.path << " stored " << stored.size() << " bytes of its error page";
            EXPECT_TRUE(log.has("Libcurl error: Http returns errors.")) << log.all();
        }
    }
}

// Package files and their redirects over HTTPS only; the upgrade of "http:"
// ignores letter case; the preview account never goes over plain HTTP.
TEST_F(PackageTransfer, OnlyHttpsIsFetched)
{
    // This server would deliver the payload if asked, so its request count at the end shows
    // whether anything went out unencrypted.
    zvtest::TestHttpServer plain;
    plain.route("GET", "/a.bin").body(kPayload);
    const std::string plainHost = "127.0.0.1:" + std::to_string(plain.port());
    const std::string tlsHost = "127.0.0.1:" + std::to_string(server.port());
    server.route("GET", "/to-http").redirect("http://" + plainHost + "/a.bin");
    server.route("GET", "/to-HTTP").redirect("HTTP://" + plainHost + "/a.bin");
    server.route("GET", "/to-file").redirect("file:///etc/hostname");
    server.route("GET", "/to-gopher").redirect("gopher://" + plainHost + "/a.bin");
    context.setPreviewAccount("preview", "pr3view-secret");
    // The upgrade applies to the package's own URL; a redirect to http is refused instead. Without
    // a scheme libcurl guesses one, normally HTTP, so that case has to fail as well. Result 1 goes
    // with libcurl's "Unsupported protocol".
    const struct {
        const char* what;
        std::string url;
        int expected;
    } cases[] = {
        {"file", "file:///etc/hostname", 1},
        {"FILE", "FILE:///etc/hostname", 1},
        {"gopher", "gopher://" + plainHost + "/a.bin", 1},
        {"ftp", "ftp://" + plainHost + "/a.bin", 1},
        {"dict", "dict://" + plainHost + "/a.bin", 1},
        {"no scheme", plainHost + "/a.bin", 1},
        {"redirect to http", server.url("/to-http"), 1},
        {"redirect to HTTP", server.url("/to-HTTP"), 1},
        {"redirect to file", server.url("/to-file"), 1},
        {"redirect to gopher", server.url("/to-gopher"), 1},
        {"HTTP in capitals is upgraded", "HTTP://" + tlsHost + "/files/a.bin", 0},
        {"Http in mixed case is upgraded", "Http://" + tlsHost + "/files/a.bin", 0},
        {"https", "https://" + tlsHost + "/files/a.bin", 0},
    };
    for (const auto& c : cases) {
        LogCapture log;
        EXPECT_EQ(c.expected, fetch(c.url)) << c.what << "\n" << log.all();
        if (c.expected == 1) {
            EXPECT_TRUE(log.has("Libcurl error: Unsupported protocol.")) << c.what << "\n" << log.all();
            EXPECT_EQ(std::string::npos, zvtest::readFile(root.file("a.bin")).find("localhost")) << c.what;
        } else {
            EXPECT_TRUE(zvtest::readFile(root.file("a.bin")) == kPayload) << c.what;
            EXPECT_TRUE(log.has("URL of package is: https://" + tlsHost + "/files/a.bin")) << log.all();
        }
    }
    EXPECT_EQ(0u, plain.requestCount()) << "nothing, the preview account least of all, went over plain HTTP";
    // Includes the requests answered with a refused redirect: the account did reach the HTTPS
    // server, it just went no further.
    for (const zvtest::RecordedRequest& request : server.requests()) {
        EXPECT_TRUE(request.hasBasicAuth) << request.target;
    }
}

// The file is created so that it cannot follow a symlink standing at its
// path: the symlink goes, its target stays as it was.
TEST_F(PackageTransfer, ASymlinkAtThePathIsReplacedNotFollowed)
{
    // A separate directory, so that anything written through a link shows up in its listing.
    zvtest::TempDir outside{"zv-outside"};
    zvtest::writeFile(outside.file("victim.txt"), "the user's file");
    const struct {
        const char* what;
        std::string target;
    } cases[] = {{"an existing file", outside.file("victim.txt")},
                 {"a path that does not exist", outside.file("new.bin")},
                 {"a directory", outside.path()}};
    for (const auto& c : cases) {
        // Writing through the link would overwrite victim.txt in the first case and create new.bin
        // in the second.
        ASSERT_EQ(0, symlink(c.target.c_str(), root.file("a.bin").c_str())) << c.what;
        ASSERT_EQ(0, fetchAtPath(server.url("/files/a.bin"))) << c.what;
        struct stat st;
        // lstat looks at the path itself; stat would follow a link that was still there and could
        // report a regular file.
        ASSERT_EQ(0, lstat(root.file("a.bin").c_str(), &st));
        EXPECT_TRUE(S_ISREG(st.st_mode)) << c.what;
        EXPECT_TRUE(zvtest::readFile(root.file("a.bin")) == kPayload) << c.what;
        // symlink() fails if the path exists, so the downloaded file has to go before the next
        // case.
        ASSERT_EQ(0, unlink(root.file("a.bin").c_str()));
    }
    EXPECT_EQ("the user's file", zvtest::readFile(outside.file("victim.txt")));
    EXPECT_FALSE(exists(outside.file("new.bin")));
    EXPECT_EQ((std::set<std::string>{".", "..", "victim.txt"}), entries(outside.path()));
}

// What one failed transfer must give: the package result and a line that has to appear in the log.
struct FailureCase {
    const char* name;
    int expected;
    const char* line;
};

TEST_F(PackageTransfer, TransferFailuresMapToPackageCodes)
{
    zvtest::RawHttpsServer raw;
    raw.route("GET", "/stall.bin").body(kPayload).stallAfter(1000);
    raw.route("GET", "/drip.bin").body(kPayload).drip(5);
    raw.route("GET", "/reset.bin").body(kPayload).resetAfter(1000);
    raw.route("GET", "/cut.bin").body(kPayload).cutBodyAfter(1000);
    // Nothing is expected to listen on the port just picked, so the connection is refused.
    const std::string refused = "https://127.0.0.1:" + std::to_string(zvtest::pickFreePort()) + "/a.bin";
    // A timeout of 0 leaves the "too slow" case to the low-speed limit alone; both kinds of
    // time-out give 14. "other CA" asks for /cut.bin again but expects 13, not 5, because the
    // handshake fails before any body is sent.
    const struct {
        FailureCase c;
        std::string url;
        long timeout;
        std::string caFile;
    } cases[] = {
        {{"overall time-out", 14, "Libcurl error: timeout."}, raw.url("/stall.bin"), 1, certs.caFile()},
        {{"too slow", 14, "Libcurl error: timeout."}, raw.url("/drip.bin"), 0, certs.caFile()},
        {{"reset mid-body", 15, "Libcurl error: Receive file error."}, raw.url("/reset.bin"), 0, certs.caFile()},
        {{"cut short", 5, "Libcurl error retrun code: 18"}, raw.url("/cut.bin"), 0, certs.caFile()},
        {{"refused", 2, "Libcurl error: Can't connect to remote server or proxy."}, refused, 0, certs.caFile()},
        {{"other CA", 13, "Libcurl error: Can't connect to the remote server due to the SSL CA certificates error."},
         raw.url("/cut.bin"),
         0,
         certs.otherCaFile()},
    };
    context.setLowSpeedTime(1);
    for (const auto& t : cases) {
        // Both settings stay on the context, so each case sets them anew; otherwise the 1 of the
        // first case would also limit the others.
        context.SetTimeout(t.timeout);
        context.setCACert(t.caFile);
        LogCapture log;
        EXPECT_EQ(t.c.expected, fetch(t.url)) << t.c.name << "\n" << log.all();
        EXPECT_TRUE(log.has(t.c.line)) << t.c.name << "\n" << log.all();
        EXPECT_TRUE(log.has("Low-speed limit: below 30 bytes/s for 1 s")) << t.c.name << "\n" << log.all();
        // The prefix matches the named errors as well as the "retrun code" form, so each failure
        // must be reported exactly once, in one form or the other.
        std::size_t libcurlLines = log.count("Libcurl error");
        EXPECT_EQ(1u, libcurlLines) << t.c.name << "\n" << log.all();
    }
}

TEST_F(PackageTransfer, ThroughProxiesWithAndWithoutCredentials)
{
    zvtest::TinyProxy open;
    zvtest::TinyProxy tiny({"fleet", "s3cret-pw", {server.port()}});
    // The password contains ":", "@" and "/", which would break a proxy URL if they were put in
    // unescaped.
    zvtest::SquidProxy squid({"fleet", "pa:ss@w/rd", {server.port()}});
    // The host is given bare, "::1" for IPv6, while the logged address has the form of the proxy's
    // own URL.
    const struct {
        const char* name;
        zvtest::ForwardProxy* proxy;
        std::string host;
        std::string address;
        std::string password;
    } cases[] = {
        {"open", &open, "127.0.0.1", open.url(), "unused-pw"},
        {"open IPv6", &open, "::1", open.url(zvtest::Family::V6), "unused-pw"},
        {"tinyproxy auth", &tiny, "127.0.0.1", tiny.url(), "s3cret-pw"},
        {"squid auth", &squid, "::1", squid.url(zvtest::Family::V6), "pa:ss@w/rd"},
    };
    for (const auto& c : cases) {
        // The server is shared by the cases, so its count has to start at zero for the check for
        // one request below.
        server.clearRequests();
        // The open proxy gets no user but still a password, which must stay out of the log even
        // though it serves no purpose.
        const std::string user = c.proxy == &open ? "" : "fleet";
        context.setProxy(c.host, user, c.password, c.proxy->port(), "", "http", false);
        LogCapture log;
        ASSERT_EQ(0, fetch(server.url("/files/a.bin"))) << c.name << "\n" << log.all() << c.proxy->log();
        EXPECT_TRUE(zvtest::readFile(root.file("a.bin")) == kPayload) << c.name;
        EXPECT_TRUE(log.has("The download proxy host: " + c.address)) << c.name << "\n" << log.all();
        EXPECT_FALSE(log.has(c.password)) << c.name << "\n" << log.all();
        ASSERT_EQ(1u, server.requestCount()) << c.name;
        // Proxy credentials are for the proxy; seen here they would have been passed on to the
        // package server.
        EXPECT_FALSE(server.requests()[0].hasHeader("Proxy-Authorization")) << c.name;
    }
}

TEST_F(PackageTransfer, ProxyWithoutPositivePortHasNoPortInItsAddress)
{
    for (int port : {0, -1}) {
        context.setProxy("127.0.0.1", "", "", port, "", "http", false);
        LogCapture log;
        fetch(server.url("/files/a.bin"));  // nothing listens on the default proxy port
        EXPECT_TRUE(log.has("The download proxy host: http://127.0.0.1")) << log.all();
        // The line above also matches an address with a port, since it is a prefix of it. The
        // added colon is what rules out ":0" and ":-1".
        EXPECT_FALSE(log.has("The download proxy host: http://127.0.0.1:")) << port << "\n" << log.all();
    }
}

// A download that cannot be written completely fails with 7, and so does
// every later download of the process, in any thread, without a request.
// Runs in a child with a small file-size limit.
TEST_F(PackageTransfer, ShortWriteFailsThisAndEveryLaterDownload)
{
    server.route("GET", "/files/b.bin").body(kPayload);
    // The limit of 65536 bytes stops the 307200-byte body partway. The limit and the flag stay in
    // the child, whose results come back as the report string, while the requests are counted by
    // the server object of the parent.
    const zvtest::ChildOutcome outcome = zvtest::runWithFileSizeLimit(64 * 1024, [&](std::string& report) {
        LogCapture log;
        const int first = fetchAtPath(server.url("/files/a.bin"));
        const bool logged = log.has("Failed to write files! Please check if the space is full or no right to write "
                                    "to the specified directory.");
        const int second = fetchAtPath(server.url("/files/b.bin"), "b.bin");
        int other = -1;
        // A second thread shows that the flag holds for the process and not just for the thread
        // that met the short write.
        std::thread worker([&] { other = fetchAtPath(server.url("/files/b.bin"), "c.bin"); });
        worker.join();
        report = std::to_string(first) + " " + std::to_string(second) + " " + std::to_string(other) +
                 (logged ? " logged" : " silent");
        return 0;
    });
    ASSERT_TRUE(outcome.exited) << outcome.describe();
    EXPECT_EQ("7 7 7 logged", outcome.report);
    // One request for a.bin shows that the first 7 came from a transfer that had started; the
    // later ones failed before any request.
    EXPECT_EQ(1u, server.requests("GET", "/files/a.bin").size());
    EXPECT_EQ(0u, server.requests("GET", "/files/b.bin").size());
    EXPECT_FALSE(exists(root.file("b.bin")));
    EXPECT_FALSE(exists(root.file("c.bin")));
}

// A body small enough to sit in the file's buffer is only written when the
// file is closed; that write coming up short counts as well.
TEST_F(PackageTransfer, ShortWriteAtCloseIsNoSuccess)
{
    // 2000 bytes against a limit of 1000, so the file cannot be stored whole.
    server.route("GET", "/files/small.bin").body(kPayload.substr(0, 2000));
    const zvtest::ChildOutcome outcome = zvtest::runWithFileSizeLimit(1000, [&](std::string& report) {
        report = std::to_string(fetch(server.url("/files/small.bin")));
        return 0;
    });
    ASSERT_TRUE(outcome.exited) << outcome.describe();
    EXPECT_EQ("7", outcome.report);
}

TEST_F(PackageTransfer, FullDiskFailsWithGenerateFileError)
{
    const std::string why = zvtest::TmpfsMount::unavailableReason();
    // An empty reason means the mount can be made; otherwise the test is skipped with the reason
    // shown.
    if (!why.empty()) {
        GTEST_SKIP() << why;
    }
    // 65536 bytes of space for a body of 307200, so the disk fills during the transfer.
    zvtest::TmpfsMount disk(64 * 1024);
    VarnelUpdatePackage package = packageIn(disk.path(), "a.bin");
    package.setFileURL(server.url("/files/a.bin"));
    LogCapture log;
    EXPECT_EQ(7, package.download(&context));
    EXPECT_TRUE(log.has("Failed to write files!")) << log.all();
    // This runs in the test process itself, so the flag is really set here and TearDown has to
    // clear it for the tests that follow.
    EXPECT_TRUE(writeFailed.load());
    // The reason as the system gave it, not a guess.
    EXPECT_EQ(package.getLastFailureText(), "Cannot write the file in " + disk.path() + ": no space left on the device");
}

}  // namespace
