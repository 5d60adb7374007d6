// FileTransferUtil: the URL functions, the two directory checks and the null
// output stream.
#include <gtest/gtest.h>

#include "filetransfer_util.hpp"
#include "tempDir.hpp"
#include "transferTestSupport.hpp"

#include <sys/stat.h>
#include <unistd.h>

#include <string>
#include <vector>

namespace {

using namespace FileTransferUtil;

bool isDirectory(const std::string& path)
{
    struct stat st {};
    return ::stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

TEST(FileTransferUtil, NamesAndPathsFromUrls)
{
    struct Case {
        const char* url;
        std::string filename, fullPath, splitDir, splitName;
    };
    const std::vector<Case> cases = {
        {"ftp://host/dir/file.bin", "file.bin", "/dir/file.bin", "ftp://host/dir/", "file.bin"},
        {"http://host", "", "", "http://", "host"},
        {"http://host/", "", "/", "http://host/", ""},
        {"ftp://host/dir/", "", "/dir/", "ftp://host/dir/", ""},
        {"sftp://u:p@host:22/~/a", "a", "/~/a", "sftp://u:p@host:22/~/", "a"},
        {"dir/file", "file", "/file", "dir/", "file"},
        {"host/x", "x", "/x", "host/", "x"},
        {"word", "", "", "", ""},
        {"file.bin", "", "", "", ""},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(get_filename_from_url(c.url), c.filename) << c.url;
        EXPECT_EQ(get_full_file_path_from_url(c.url), c.fullPath) << c.url;
        const std::pair<std::string, std::string> split = split_filename_from_url(c.url);
        EXPECT_EQ(split.first, c.splitDir) << c.url;
        EXPECT_EQ(split.second, c.splitName) << c.url;
    }
    EXPECT_EQ(get_filename_from_url(nullptr), "");
    EXPECT_EQ(get_full_file_path_from_url(nullptr), "");
    EXPECT_EQ(split_filename_from_url(nullptr), std::make_pair(std::string(), std::string()));
}

// The one check every URL from outside passes: a password anywhere in the
// user information, and only there.
TEST(FileTransferUtil, UrlHoldsPassword)
{
    const struct {
        const char* url;
        bool holds;
    } cases[] = {
        {"https://user:secret@host/x", true},
        {"https://user:@host/x", true},
        {"sftp://u:p:q@host:22/~/", true},
        {"user:secret@proxy:3128", true},
        {"https://user@host:8443/x", false},
        {"https://host:8443/a:b@c", false},
        {"https://host/x?u=a:b@c", false},
        {"/srv/catalogs/a:b@c.json", false},
        {"file:///srv/a:b@c.json", false},
        {"", false},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(FileTransferUtil::url_holds_password(c.url), c.holds) << c.url;
    }
    EXPECT_FALSE(FileTransferUtil::url_holds_password(nullptr));
}

TEST(FileTransferUtil, CheckSaveAsFileParentPath)
{
    zvtest::TempDir dir;
    zvtest::writeFile(dir.file("plain"), "x");
    EXPECT_EQ(CheckSaveAsFileParentPath(nullptr), 0);
    EXPECT_EQ(CheckSaveAsFileParentPath("bare-name.bin"), 0);
    EXPECT_EQ(CheckSaveAsFileParentPath(dir.file("a/b/c/file.bin").c_str()), 0);
    EXPECT_TRUE(isDirectory(dir.file("a/b/c")));
    EXPECT_FALSE(isDirectory(dir.file("a/b/c/file.bin")));
    EXPECT_EQ(CheckSaveAsFileParentPath(dir.file("a/b/c/other.bin").c_str()), 0);

    zvfiletest::LogCapture log;
    EXPECT_EQ(CheckSaveAsFileParentPath(dir.file("plain/sub/file.bin").c_str()), -1);
    EXPECT_TRUE(log.contains("create directories failed.  error code: ")) << log.all();
}

TEST(FileTransferUtil, CheckDownloadDirAnswersZeroEvenWhenItCannotCreate)
{
    zvtest::TempDir dir;
    zvtest::writeFile(dir.file("plain"), "x");
    EXPECT_EQ(CheckDownloadDir(nullptr), 0);
    EXPECT_EQ(CheckDownloadDir(dir.file("new/deeper").c_str()), 0);
    EXPECT_TRUE(isDirectory(dir.file("new/deeper")));
    EXPECT_EQ(CheckDownloadDir(dir.file("new/deeper").c_str()), 0);

    zvfiletest::LogCapture log;
    EXPECT_EQ(CheckDownloadDir(dir.file("plain/sub").c_str()), 0);
    EXPECT_FALSE(isDirectory(dir.file("plain/sub")));
    EXPECT_TRUE(log.contains("create directories failed.")) << log.all();
}

TEST(FileTransferUtil, NullOutPutStreamDropsEverything)
{
    NullOutPutStream out;
    EXPECT_FALSE(out.is_open());
    out << "dropped";
    EXPECT_TRUE(out.fail());
}

}  // namespace
