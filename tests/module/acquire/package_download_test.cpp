// Downloading one package file: the local file, the write callback and the
// process-wide short-write flag, and the transfer against loopback servers.
#include <gtest/gtest.h>

#include <dirent.h>
#include <ftw.h>
#include <sys/stat.h>

#include <cstdio>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "Log.hpp"
#include "VarnelUpdateOrderContext.hpp"
#include "VarnelUpdatePackage.hpp"

namespace {

// Collects log lines for as long as it lives. The constructor remembers the level, sets it to 4
// and installs a sink that appends to lines; the destructor undoes both. Create it just before the
// call under test, so that lines holds nothing from the preparation.
class LogCapture {
public:
    LogCapture() : previousLevel(Korvex::Log::GetMinLogLevel())
    {
        Korvex::Log::SetMinLogLevel(4);
        Korvex::Log::SetSink([this](const std::string& line) { lines.push_back(line); });
    }
    ~LogCapture()
    {
        // The sink holds a pointer to this object, so it has to go before lines is destroyed; a
        // later log line would otherwise be appended to a dead vector.
        Korvex::Log::SetSink(nullptr);
        Korvex::Log::SetMinLogLevel(previousLevel);
    }
    bool has(const std::string& text) const { return count(text) > 0; }
    // Counts lines that contain the text, not occurrences: a line with the text twice adds one.
    std::size_t count(const std::string& text) const
    {
        std::size_t n = 0;
        for (const std::string& line : lines) {
            n += line.find(text) != std::string::npos ? 1 : 0;
        }
        return n;
    }
    std::string all() const
    {
        std::string text;
        for (const std::string& line : lines) {
            text += line + "\n";
        }
        return text;
    }

    unsigned previousLevel;
    std::vector<std::string> lines;
};

// The result includes "." and "..", which is why the expected sets list them. A directory that
// cannot be opened gives an empty set and so differs from an empty directory.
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

// stat follows symlinks, so a link whose target is missing counts as not existing.
bool exists(const std::string& path)
{
    struct stat st;
    return stat(path.c_str(), &st) == 0;
}

// A private directory removed with its content at the end of the test.
class ScratchDir {
public:
    ScratchDir()
    {
        // mkdtemp writes the final name over the X characters, so this must be a writable array.
        // If it fails, path_ stays empty, which SetUp checks and the destructor respects.
        char name[] = "/tmp/zv-package-XXXXXX";
        if (mkdtemp(name) != nullptr) {
            path_ = name;
        }
    }
    ~ScratchDir()
    {
        if (!path_.empty()) {
            // FTW_DEPTH visits the content before its directory, so that remove finds directories
            // already empty. FTW_PHYS keeps the walk from following symlinks, so a link is removed
            // and its target stays.
            nftw(path_.c_str(), [](const char* p, const struct stat*, int, FTW*) { return std::remove(p); }, 16,
                 FTW_DEPTH | FTW_PHYS);
        }
    }
    const std::string& path() const { return path_; }
    std::string file(const std::string& name) const { return path_ + "/" + name; }

private:
    std::string path_;
};

// The ASSERT macros return from the function they stand in, so it must be void. A failure is
// recorded here, but the calling test goes on.
void writeText(const std::string& path, const std::string& text)
{
    std::unique_ptr<FILE, int (*)(FILE*)> f(std::fopen(path.c_str(), "wb"), std::fclose);
    ASSERT_TRUE(f) << path;
    ASSERT_EQ(text.size(), std::fwrite(text.data(), 1, text.size(), f.get()));
}

// A file that cannot be opened reads as "", just like an empty one. Use exists() where the
// difference matters.
std::string readText(const std::string& path)
{
    std::unique_ptr<FILE, int (*)(FILE*)> f(std::fopen(path.c_str(), "rb"), std::fclose);
    std::string text;
    char buffer[4096];
    size_t n;
    while (f && (n = std::fread(buffer, 1, sizeof buffer, f.get())) > 0) {
        text.append(buffer, n);
    }
    return text;
}

// As a type without state, this lets a FilePtr be built from the FILE pointer alone, where a
// function pointer deleter would have to be passed each time.
struct FileClose {
    void operator()(FILE* f) const { std::fclose(f); }
};
using FilePtr = std::unique_ptr<FILE, FileClose>;

// The short-write flag is process-wide; each test starts with it clear even
// when the whole binary runs in one process.
class PackageFile : public ::testing::Test {
protected:
    void SetUp() override
    {
        // A fatal failure in SetUp keeps the test body from running, so no test works with an
        // empty root path.
        ASSERT_FALSE(root.path().empty());
        writeFailed.store(false);
    }
    void TearDown() override { writeFailed.store(false); }

    // Leaves the URL unset; tests that go on to download() set it themselves.
    VarnelUpdatePackage packageIn(const std::string& dir, const std::string& name)
    {
        VarnelUpdatePackage package;
        package.setDownloadPathname(dir);
        package.setDownloadFilename(name);
        return package;
    }

    ScratchDir root;
    VarnelUpdateOrderContext context;
};

TEST_F(PackageFile, EmptyDirectoryOrNameOpensNothing)
{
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
        // The message joins its parts without a separator. For the first row it reads
        // "downloadpathname: downloadfilename: a.bin".
        EXPECT_TRUE(log.has("empty parameter, downloadpathname: " + c.dir + "downloadfilename: " + c.name))
            << log.all();
    }
    EXPECT_EQ((std::set<std::string>{".", ".."}), entries(root.path()));
}

TEST_F(PackageFile, OpensForWritingAndTruncates)
{
    const std::string path = root.file("a.bin");
    // The old text has 26 characters and the new one 3, so a file opened without truncation would
    // keep a visible tail.
    writeText(path, "old content that is longer");
    VarnelUpdatePackage package = packageIn(root.path(), "a.bin");
    LogCapture log;
    FILE* file = nullptr;
    ASSERT_TRUE(package.genfilehandler(&file));
    FilePtr owned(file);
    EXPECT_TRUE(log.has("successfully open local file: " + path));
    ASSERT_EQ(3u, std::fwrite("new", 1, 3, file));
    // Closing flushes the stdio buffer; before that the three bytes may not be in the file yet.
    owned.reset();
    EXPECT_EQ("new", readText(path));
}

TEST_F(PackageFile, MissingDirectoryFailsWithGenerateFileError)
{
    const std::string dir = root.file("missing");
    VarnelUpdatePackage package = packageIn(dir, "a.bin");
    package.setFileURL("https://127.0.0.1:1/a.bin");
    LogCapture log;
    EXPECT_EQ(7, package.download(&context));
    EXPECT_TRUE(log.has("failed to open local file: " + dir + "/a.bin"));
    EXPECT_TRUE(log.has("failed to generate file handler for the target package to be downloaded."));
    EXPECT_FALSE(log.has("URL of package is: "));  // nothing was fetched
    EXPECT_FALSE(exists(dir));
}

// Names from URLs ending in "/", "/." or "/..": joined to the directory they
// would name the directory or its parent.
TEST_F(PackageFile, DirectoryNamesNeverBecomePaths)
{
    // The downloads live one level below root, so that ".." would resolve to a directory the test
    // can list.
    const std::string dir = root.file("downloads");
    ASSERT_EQ(0, mkdir(dir.c_str(), 0700));
    writeText(dir + "/keep.bin", "keep");
    for (const char* name : {"", ".", ".."}) {
        VarnelUpdatePackage package = packageIn(dir, name);
        package.setFileURL(std::string("https://127.0.0.1:1/dir/") + name);
        LogCapture log;
        EXPECT_EQ(7, package.download(&context)) << '"' << name << '"';
        EXPECT_TRUE(log.has("failed to generate file handler for the target package to be downloaded."));
        EXPECT_FALSE(log.has("URL of package is: "));
        // An empty name is turned away by the earlier check for empty parameters, so the refusal
        // line is expected just for "." and "..".
        if (*name != '\0') {
            EXPECT_TRUE(log.has(std::string("refusing download file name \"") + name + "\"")) << log.all();
        }
    }
    EXPECT_EQ((std::set<std::string>{".", "..", "keep.bin"}), entries(dir));
    EXPECT_EQ((std::set<std::string>{".", "..", "downloads"}), entries(root.path()));
    EXPECT_EQ("keep", readText(dir + "/keep.bin"));
}

TEST_F(PackageFile, TokenOfAProtectedNameStaysOutOfTheLog)
{
    // The name carries a query part. The file is opened as f.bin, so the text from the question
    // mark on reaches neither the disk nor the log.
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
    // The result counts bytes, not items: 5 times 2 gives 10. libcurl takes a count other than the
    // one it passed as a failed write and aborts the transfer.
    EXPECT_EQ(10u, package_write(data, 5, 2, file.get()));
    file.reset();
    EXPECT_EQ("01234567890123456789", readText(path));
    EXPECT_FALSE(writeFailed.load());
}

TEST_F(PackageFile, WriteCallbackWithoutFileTakesNothing)
{
    char data[] = "abc";
    LogCapture log;
    // Zero for three bytes makes libcurl stop. The flag stays clear, so a missing handle does not
    // block later downloads as a short write does.
    EXPECT_EQ(0u, package_write(data, 1, 3, nullptr));
    EXPECT_TRUE(log.has("libcurl CURLOPT_WRITEFUNCTION:failed to transfer userdata pointer to FILE handler."));
    EXPECT_FALSE(writeFailed.load());
}

// /dev/full refuses every write with ENOSPC: a real short write.
TEST_F(PackageFile, ShortWriteSetsTheFlagForEveryLaterDownload)
{
    FilePtr full(std::fopen("/dev/full", "wb"));
    ASSERT_TRUE(full);
    // Without a buffer fwrite reaches the device at once. With one, the three bytes would be
    // accepted and the error would show up no earlier than the flush.
    std::setvbuf(full.get(), nullptr, _IONBF, 0);
    char data[] = "abc";
    EXPECT_EQ(0u, package_write(data, 1, 3, full.get()));
    EXPECT_TRUE(writeFailed.load());

    // From now on nothing is written, not even to a good file...
    const std::string path = root.file("after.bin");
    FilePtr good(std::fopen(path.c_str(), "wb"));
    EXPECT_EQ(0u, package_write(data, 1, 3, good.get()));
    good.reset();
    EXPECT_EQ("", readText(path));

    // ...and no download opens a file.
    VarnelUpdatePackage package = packageIn(root.path(), "next.bin");
    package.setFileURL("https://127.0.0.1:1/next.bin");
    LogCapture log;
    EXPECT_EQ(7, package.download(&context));
    EXPECT_FALSE(exists(root.file("next.bin")));
    // An empty log tells this failure from the others that return 7: the flag stops download()
    // before it logs anything.
    EXPECT_TRUE(log.lines.empty()) << log.all();
}

}  // namespace
