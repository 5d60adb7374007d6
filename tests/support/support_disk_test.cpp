// Short writes under RLIMIT_FSIZE and a full tmpfs, provoked through libcurl
// downloads from the test server.
#include "curlTestClient.hpp"
#include "diskLimits.hpp"
#include "tempDir.hpp"
#include "testHttpServer.hpp"

#include <gtest/gtest.h>

#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <fstream>
#include <sys/stat.h>
#include <thread>
#include <unistd.h>

namespace {

// Provokes failed writes in two ways, with a file size limit set on a child process and with a
// small tmpfs that runs full, and checks how they surface. Both download tests use one helper that
// streams a URL from a local server into a file and hands back the curl code and the errno of the
// write. The size-limit tests run their body in the child, so its results come back only as exit
// code and report string, while the parent inspects the file left on disk.
struct FileCloser {
    void operator()(std::FILE* f) const { std::fclose(f); }
};
using File = std::unique_ptr<std::FILE, FileCloser>;

// Downloads url into path with an unbuffered FILE, so that a short write
// shows at once; returns the curl code and notes the errno of a failed write.
CURLcode downloadTo(const std::string& url, const std::string& path, int* writeErrno) {
    File f(std::fopen(path.c_str(), "wb"));
    // On this path *writeErrno is not touched; the callers start from 0, so a failed open shows as
    // CURLE_WRITE_ERROR with errno 0.
    if (!f) return CURLE_WRITE_ERROR;
    std::setvbuf(f.get(), nullptr, _IONBF, 0);
    *writeErrno = 0;
    auto r = zvtest::CurlRequest(url)
                 .sink([&](const char* data, std::size_t size) {
                     // fwrite sets errno only on failure, so a stale value would otherwise be
                     // taken for the cause.
                     errno = 0;
                     std::size_t n = std::fwrite(data, 1, size, f.get());
                     // Keeps the first failure only; -1 stands for a short write that left errno
                     // at 0.
                     if (n < size && *writeErrno == 0) *writeErrno = errno != 0 ? errno : -1;
                     // A count below size is what makes libcurl give up with CURLE_WRITE_ERROR.
                     return n;
                 })
                 .perform();
    return r.code;
}

off_t fileSize(const std::string& path) {
    struct stat st {};
    return stat(path.c_str(), &st) == 0 ? st.st_size : -1;
}

TEST(SupportFileSizeLimit, DownloadComesUpShortAtTheLimit) {
    zvtest::TestHttpServer server;
    server.route("GET", "/big.bin").body(std::string(50000, 'z'));
    zvtest::TempDir dir;
    const std::string target = dir.file("big.bin");

    // The lambda works on the child's copy of err and rc; anything the parent needs must go
    // through report or the return value.
    auto out = zvtest::runWithFileSizeLimit(4096, [&](std::string& report) {
        int err = 0;
        CURLcode rc = downloadTo(server.url("/big.bin"), target, &err);
        report = err == EFBIG ? "EFBIG" : std::string("errno ") + std::to_string(err);
        return static_cast<int>(rc);
    });

    // SIGXFSZ kills a process by default when it writes past the limit, so a normal exit also
    // shows that the signal did not end the child.
    ASSERT_TRUE(out.exited) << out.describe();
    EXPECT_EQ(out.exitCode, CURLE_WRITE_ERROR) << out.describe();
    EXPECT_EQ(out.report, "EFBIG");
    // The write that crosses the limit still stores what fits: 4096 of the 50000 bytes stay on
    // disk.
    EXPECT_EQ(fileSize(target), 4096);
}

TEST(SupportFileSizeLimit, PlainWriteIsShortThenFails) {
    zvtest::TempDir dir;
    const std::string target = dir.file("w.bin");
    auto out = zvtest::runWithFileSizeLimit(1000, [&](std::string& report) {
        int fd = ::open(target.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
        std::string data(3000, 'w');
        // With 3000 bytes against a limit of 1000, the first write stores 1000 and returns that.
        // The second starts at offset 1000, where nothing more fits, and returns -1.
        ssize_t first = ::write(fd, data.data(), data.size());
        ssize_t second = ::write(fd, data.data(), data.size());
        // Saved before close, which may change errno.
        int err = errno;
        ::close(fd);
        report = std::to_string(first) + " " + std::to_string(second) + " " + (err == EFBIG ? "EFBIG" : "?");
        return 0;
    });
    ASSERT_TRUE(out.exited) << out.describe();
    EXPECT_EQ(out.exitCode, 0);
    EXPECT_EQ(out.report, "1000 -1 EFBIG");
    // The parent itself has no such limit.
    zvtest::writeFile(dir.file("free.bin"), std::string(3000, 'x'));
    EXPECT_EQ(fileSize(dir.file("free.bin")), 3000);
}

TEST(SupportFileSizeLimit, HangingChildIsKilledAndReported) {
    auto out = zvtest::runWithFileSizeLimit(
        1000,
        [](std::string&) {
            // pause returns after a handled signal, hence the loop.
            for (;;) pause();
            return 0;
        },
        std::chrono::milliseconds(300));
    EXPECT_TRUE(out.timedOut);
    EXPECT_FALSE(out.exited);
    EXPECT_EQ(out.signal, SIGKILL);
}

bool isMountPoint(const std::string& path) {
    std::ifstream in("/proc/self/mounts");
    std::string source, target, rest;
    // Each line is source, target, then the rest; getline takes the remaining fields so that the
    // next round starts on a new line.
    while (in >> source >> target && std::getline(in, rest)) {
        if (target == path) return true;
    }
    return false;
}

TEST(SupportTmpfs, FullDiskGivesEnospcThroughCurl) {
    std::string why = zvtest::TmpfsMount::unavailableReason();
    if (!why.empty()) GTEST_SKIP() << why;
    zvtest::TestHttpServer server;
    server.route("GET", "/huge.bin").body(std::string(512 * 1024, 'h'));
    std::string mountPath;
    {
        zvtest::TmpfsMount disk(64 * 1024);
        // Copied out because the mount is gone after this block, yet its path is checked again
        // below.
        mountPath = disk.path();
        ASSERT_TRUE(isMountPoint(mountPath));
        int err = 0;
        CURLcode rc = downloadTo(server.url("/huge.bin"), disk.path() + "/huge.bin", &err);
        EXPECT_EQ(rc, CURLE_WRITE_ERROR);
        EXPECT_EQ(err, ENOSPC) << std::strerror(err);
        EXPECT_LE(fileSize(disk.path() + "/huge.bin"), 64 * 1024);
    }
    EXPECT_FALSE(isMountPoint(mountPath));
    EXPECT_NE(access(mountPath.c_str(), F_OK), 0) << "mount directory left behind";
}

}  // namespace
