// Integrity and security of the Quillon acquisition path, tried as a hostile
// service and a careless user would: whole acquisitions against the
// programmable HTTPS server on loopback. The HTTPS-only rule is shown per
// transfer in package_download_test.cpp.
#include <gtest/gtest.h>

#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "VarnelUpdatePackage.hpp"
#include "acquireManager.hpp"
#include "childProcess.hpp"
#include "queryLogCapture.hpp"
#include "quillonService.hpp"
#include "tempDir.hpp"
#include "testCertificates.hpp"
#include "varnelThreadSlotData.hpp"

namespace {

using namespace zvquillon;
using Korvex::AcquireManager;

// Describes what stands at the path itself, so a link is a kind of its own, whatever it points to.
enum class Kind { Absent, File, Directory, Symlink };

// lstat does not follow links, so a dangling link is Symlink rather than Absent, and a link to a
// directory is not Directory. An lstat error of whatever sort gives Absent, and whatever is
// neither link nor directory counts as File.
Kind kindOf(const std::string& path)
{
    struct stat st;
    if (::lstat(path.c_str(), &st) != 0) {
        return Kind::Absent;
    }
    if (S_ISLNK(st.st_mode)) {
        return Kind::Symlink;
    }
    return S_ISDIR(st.st_mode) ? Kind::Directory : Kind::File;
}

const char* kindName(Kind kind)
{
    switch (kind) {
    case Kind::Absent:
        return "absent";
    case Kind::File:
        return "file";
    case Kind::Directory:
        return "directory";
    case Kind::Symlink:
        return "symlink";
    }
    return "?";
}

// Follows links, unlike kindOf. The -1 for a missing file keeps it apart from an empty file, which
// gives 0.
long long fileSize(const std::string& path)
{
    struct stat st;
    return ::stat(path.c_str(), &st) == 0 ? static_cast<long long>(st.st_size) : -1;
}

// Creates a single level, so the parent must exist. It is void because ASSERT_EQ returns from it
// on failure.
void makeDirectory(const std::string& path)
{
    ASSERT_EQ(0, ::mkdir(path.c_str(), 0700)) << path;
}

// A callback that lets a test act at a message, on the thread that sends it.
class HookCallback : public RecordingCallback {
public:
    // May stay empty, in which case messages are just recorded. Because the hook runs inside the
    // callback, the sender cannot go on until it returns; tests use this to change the disk at an
    // exact point of the run.
    std::function<void(int, const std::string&)> hook;
    void onStateMessage(Korvex::StateType state, std::string text, int value) override
    {
        if (hook) {
            hook(state, text);
        }
        RecordingCallback::onStateMessage(state, text, value);
    }
};

// One acquisition of machine type 7X06 into a directory of its own.
struct Acquisition {
    // Members are initialised before this body runs, so the manager already exists here and is
    // then given its callback, its machine type, one operating system and the directory.
    // StartDownload is left to the test, which first sets the catalog and routes.
    explicit Acquisition(const char* threads = "1")
    {
        setenv("ACQUIRE_THREAD_NUM", threads, 1);
        // Process-wide flags of earlier cases in this process.
        Korvex::packageFileFailed = false;
        writeFailed = false;
        manager.SetCallbackIfc(&callback);
        manager.SetMachineTypes({"7X06"});
        manager.SetOperatingSystems({{Korvex::OS_RHEL7, Korvex::ARCH_X64}});
        QuillonService::prepare(manager, dir.path());
    }
    // The environment belongs to the process, so the thread number would otherwise leak into later
    // tests.
    ~Acquisition() { unsetenv("ACQUIRE_THREAD_NUM"); }

    std::string path(const std::string& name) const { return dir.file(name); }
    // The text of the fix ID's final message (state 23 or 24) after "id:N:K:".
    std::string outcome(const std::string& id) const
    {
        for (const Message& m : callback.messages()) {
            // The comparison takes in the colon after the ID, so that "FIX-1" does not match a
            // message of "FIX-10".
            if ((m.state == Korvex::STATE_FIXID_SUCCESS || m.state == Korvex::STATE_FIXID_FAILURE) &&
                m.text.compare(0, id.size() + 1, id + ":") == 0) {
                // Keeps what follows the last colon: a success message of FIX-P ending in
                // ":Success" becomes "ok:Success". The prefix tells success from failure, so one
                // string comparison checks both state and reason.
                const std::string::size_type last = m.text.rfind(':');
                return std::string(m.state == Korvex::STATE_FIXID_SUCCESS ? "ok:" : "failed:") +
                       m.text.substr(last + 1);
            }
            if (m.state == Korvex::STATE_FIXID_PRESENT && m.text.compare(0, id.size() + 1, id + ":") == 0) {
                return "present";
            }
        }
        // No final message was recorded for the ID. The distinct word makes a comparison with an
        // expected outcome fail visibly.
        return "none";
    }
    // Counts what reached the server, so zero proves that a file was not even asked for.
    size_t gets(const std::string& name) const { return service.server.requests("GET", "/files/" + name).size(); }

    // The order of these members matters. They are destroyed from the last to the first, so the
    // manager goes before the callback it holds a pointer to, and before the directory and the
    // server.
    QuillonService service;
    zvtest::TempDir dir{"zvint"};
    HookCallback callback;
    AcquireManager manager{Korvex::SERVER_QUILLON};
};

// ---------------------------------------------------------------------------
// 1. Leftovers stay inside the failed package.

TEST(QuillonIntegrity, LeftoversStayInsideTheFailedPackage)
{
    struct Entry {
        std::string name;
        Kind kind;
    };
    // After the run, paths in gone must be absent and those in kept must still be there. before is
    // created in list order, so a directory has to come ahead of its content.
    struct Case {
        const char* what;
        std::vector<CatalogPackage> catalog;
        std::vector<std::string> failing;  // file routes answered with 404
        std::vector<Entry> before;         // made in the directory first
        std::vector<std::string> gone;
        std::vector<std::string> kept;
    };
    const std::string big(50000, 'b');
    // The names are picked so that removal by prefix would hit bystanders. The base of "D.exe" is
    // "D", which also begins Desktop, Documents and Downloads; the base of "..bin" is ".", which
    // begins the hidden files; an empty base begins everything. In the f_fw_1 case the base also
    // begins f_fw_10.bin, and f_fw_1.txt belongs to another fix ID.
    const Case cases[] = {
        {"D.exe in a home folder",
         {{"FIX-D", {{"D.exe", "payload"}}}},
         {"D.exe"},
         {{"Desktop", Kind::Directory},
          {"Desktop/notes.txt", Kind::File},
          {"Documents", Kind::Directory},
          {"Downloads", Kind::Directory},
          {"D", Kind::File},
          {"D.old", Kind::File},
          {"Desk.txt", Kind::File},
          {"D.d", Kind::Directory}},
         {"D.exe"},
         {"Desktop", "Desktop/notes.txt", "Documents", "Downloads", "Desk.txt", "D.d", "D", "D.old"}},
        {"..bin: the base is \".\"",
         {{"FIX-H", {{"..bin", "payload"}}}},
         {"..bin"},
         {{".ssh", Kind::Directory}, {".ssh/id_ed25519", Kind::File}, {".config", Kind::Directory},
          {".profile", Kind::File}, {"..bin.old", Kind::File}},
         {},
         {".ssh", ".ssh/id_ed25519", ".config", ".profile", "..bin.old"}},
        {".bin: the base is empty",
         {{"FIX-E", {{".bin", "payload"}}}},
         {".bin"},
         {{".bashrc", Kind::File}, {".bin.old", Kind::File}, {".cache", Kind::Directory}},
         {},
         {".bashrc", ".bin.old", ".cache"}},
        {"f_fw_1 fails beside f_fw_10, which owns f_fw_1.txt",
         {{"FIX-10", {{"f_fw_10.bin", big}, {"f_fw_1.txt", "owned by FIX-10", "README"}}},
          {"FIX-1", {{"f_fw_1.bin", "payload"}, {"f_fw_1.xml", "<x/>", "InstallXML"}}}},
         {"f_fw_1.bin"},
         {{"f_fw_1.chg", Kind::File},
          {"f_fw_1", Kind::Directory},
          {"f_fw_1/inner.txt", Kind::File},
          {"f_fw_1.d", Kind::Directory},
          {"f_fw_1.lnk", Kind::Symlink},
          {"f_fw_1x.bin", Kind::File}},
         {"f_fw_1.bin", "f_fw_1.xml"},
         {"f_fw_10.bin", "f_fw_1.txt", "f_fw_1", "f_fw_1/inner.txt", "f_fw_1.d", "f_fw_1x.bin", "f_fw_1.chg",
          "f_fw_1.lnk"}},
        {"a name without a dot removes only itself",
         {{"FIX-N", {{"README", "payload", "Fix"}}}},
         {"README"},
         {{"README.txt", Kind::File}, {"README.d", Kind::Directory}},
         {"README"},
         {"README.txt", "README.d"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // A new object for each case gives it an empty directory, its own server and cleared
        // process-wide flags.
        Acquisition run;
        zvtest::TempDir outside{"zvint-out"};
        zvtest::writeFile(outside.file("target.txt"), "outside");
        // The catalog comes first; the loop below then turns the listed files into 404 answers.
        run.service.setCatalog(c.catalog);
        for (const std::string& name : c.failing) {
            run.service.fileRoute(name).error(404);
        }
        for (const Entry& e : c.before) {
            if (e.kind == Kind::Directory) {
                makeDirectory(run.path(e.name));
            } else if (e.kind == Kind::Symlink) {
                // The link points out of the download directory, so removal that went through it
                // would show up in target.txt.
                ASSERT_EQ(0, ::symlink(outside.file("target.txt").c_str(), run.path(e.name).c_str()));
            } else {
                zvtest::writeFile(run.path(e.name), "the user's " + e.name);
            }
        }

        // One failed fix ID is enough for this result. In the f_fw_1 case FIX-10 is not among the
        // failures, as the count of one below confirms.
        EXPECT_EQ(run.manager.StartDownload(""), Korvex::RUN_DOWNLOAD_FAILED);

        EXPECT_EQ(run.callback.withState(Korvex::STATE_FIXID_FAILURE).size(), 1u);
        // The list is empty for "..bin" and ".bin"; those cases check just that the neighbours
        // survive.
        for (const std::string& name : c.gone) {
            EXPECT_EQ(kindOf(run.path(name)), Kind::Absent) << name;
        }
        for (const std::string& name : c.kept) {
            // Asks for mere existence, so the link f_fw_1.lnk passes as well as files and
            // directories.
            EXPECT_NE(kindOf(run.path(name)), Kind::Absent) << name << " must stay";
        }
        EXPECT_EQ(zvtest::readFile(outside.file("target.txt")), "outside") << "a symlink's target is not touched";
    }
}

// ---------------------------------------------------------------------------
// 2. A directory is not a file.

TEST(QuillonIntegrity, ADirectoryAtTheFilePathStays)
{
    // symlinkToDirectory decides where the tree is built: outside, with a link at the file's path,
    // or right at that path. nested adds a file two levels down, which a recursive removal would
    // take away.
    struct Case {
        const char* what;
        bool symlinkToDirectory;
        bool nested;
        const char* outcome;
    };
    const Case cases[] = {
        {"an empty directory", false, false, "failed:Generate file error"},
        {"a directory tree", false, true, "failed:Generate file error"},
        {"a symlink to a directory elsewhere: the symlink goes, the directory stays", true, true, "ok:Success"},
    };
    const std::string bytes = bytesOf(3000, 'd');
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        Acquisition run;
        zvtest::TempDir outside{"zvint-out"};
        run.service.setCatalog({{"FIX-P", {{"p_fw_1.bin", bytes}}}});
        const std::string tree = c.symlinkToDirectory ? outside.file("tree") : run.path("p_fw_1.bin");
        makeDirectory(tree);
        if (c.nested) {
            makeDirectory(tree + "/inner");
            zvtest::writeFile(tree + "/inner/deep.txt", "keep me");
        }
        if (c.symlinkToDirectory) {
            ASSERT_EQ(0, ::symlink(tree.c_str(), run.path("p_fw_1.bin").c_str()));
        }
        // Starts after the preparation, so the log holds lines of the run alone.
        LogCapture log;

        // The result differs between the cases, so it is ignored here and the outcome of FIX-P is
        // checked instead.
        run.manager.StartDownload("");

        EXPECT_EQ(run.outcome("FIX-P"), c.outcome) << log.all();
        EXPECT_EQ(kindOf(tree), Kind::Directory) << "the tree stays";
        if (c.nested) {
            EXPECT_EQ(zvtest::readFile(tree + "/inner/deep.txt"), "keep me");
        }
        if (c.symlinkToDirectory) {
            // kindOf does not follow links, so File means that the link itself was replaced by the
            // downloaded file.
            EXPECT_EQ(kindOf(run.path("p_fw_1.bin")), Kind::File);
            EXPECT_EQ(zvtest::readFile(run.path("p_fw_1.bin")), bytes);
        } else {
            // The refusal comes before the transfer: the log line names the path, the file is
            // reported as failed, and the server sees no request.
            EXPECT_TRUE(log.has("Cannot store " + run.path("p_fw_1.bin") + ": a directory stands at the path"))
                << log.all();
            EXPECT_TRUE(run.callback.has(Korvex::STATE_FILE_FAILURE, "FIX-P:p_fw_1.bin"));
            EXPECT_EQ(run.gets("p_fw_1.bin"), 0u) << "nothing is fetched for a path it cannot store";
        }
    }
}

// ---------------------------------------------------------------------------
// 3. Write only where we mean to: a symlink planted after the removal, just
// before the file is created (at the "download begins" message), is never
// followed.

TEST(QuillonIntegrity, ASymlinkPlantedDuringTheRunIsNotFollowed)
{
    // With both flags false nothing is created at the target, so the planted link dangles.
    struct Case {
        const char* what;
        const char* target;  // inside the outside directory
        bool targetIsFile;
        bool targetIsDirectory;
    };
    const Case cases[] = {
        {"to a file of the user", "victim.txt", true, false},
        {"to a path that does not exist yet", "created-outside.bin", false, false},
        {"to a directory", "victim-dir", false, true},
    };
    const std::string bytes = bytesOf(6000, 's');
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        Acquisition run;
        zvtest::TempDir outside{"zvint-out"};
        const std::string target = outside.file(c.target);
        if (c.targetIsFile) {
            zvtest::writeFile(target, "the user's file");
        }
        if (c.targetIsDirectory) {
            makeDirectory(target);
        }
        run.service.setCatalog({{"FIX-S", {{"s_fw_1.bin", bytes}}}});
        const std::string path = run.path("s_fw_1.bin");
        // The hook runs on the thread that sends the message, which need not be the test's own;
        // hence the atomic.
        std::atomic<bool> planted(false);
        run.callback.hook = [&](int state, const std::string& text) {
            // The text is compared too, so that the link is planted at the start of this file and
            // not at some other message.
            if (state == Korvex::STATE_FILE_DOWNLOAD_BEGIN && text == "FIX-S:s_fw_1.bin") {
                planted = ::symlink(target.c_str(), path.c_str()) == 0;
            }
        };

        // The planted link is no error for the run. The checks below show that it was replaced by
        // a regular file with the right content.
        EXPECT_EQ(run.manager.StartDownload(""), Korvex::RUN_SUCCESS);

        // Without this check the test would pass when symlink failed and nothing had been planted.
        EXPECT_TRUE(planted.load());
        EXPECT_EQ(kindOf(path), Kind::File) << kindName(kindOf(path));
        EXPECT_EQ(zvtest::readFile(path), bytes);
        if (c.targetIsFile) {
            EXPECT_EQ(zvtest::readFile(target), "the user's file");
        } else if (c.targetIsDirectory) {
            // Following the link as a directory would put the file inside it under its own name.
            EXPECT_EQ(kindOf(target + "/s_fw_1.bin"), Kind::Absent);
        } else {
            // Creating a file through a dangling link would create the link's target, so its
            // absence shows that the link was not used.
            EXPECT_EQ(kindOf(target), Kind::Absent) << "nothing is created outside the directory";
        }
    }
}

// ---------------------------------------------------------------------------
// 4. Error pages are not files.

TEST(QuillonIntegrity, ErrorStatusesFailAsHttpErrors)
{
    const int statuses[] = {400, 401, 403, 404, 410, 500, 502, 503};
    // One run covers the whole list, with one package per status: 404 gives FIX-404 with the file
    // e404.txt. Failures therefore also have to leave the other packages alone.
    Acquisition run;
    std::vector<CatalogPackage> catalog;
    for (int status : statuses) {
        const std::string s = std::to_string(status);
        // README: its checksum is not enforced, so only the status can fail it.
        catalog.push_back({"FIX-" + s, {{"e" + s + ".txt", "the real file", "README"}}});
    }
    // The control: a good file in the same run must succeed although the run as a whole reports
    // failure.
    catalog.push_back({"FIX-200", {{"ok.txt", "the real file", "README"}}});
    run.service.setCatalog(catalog);
    for (int status : statuses) {
        run.service.fileRoute("e" + std::to_string(status) + ".txt").error(status);
    }
    LogCapture log;

    EXPECT_EQ(run.manager.StartDownload(""), Korvex::RUN_DOWNLOAD_FAILED);

    for (int status : statuses) {
        const std::string s = std::to_string(status);
        EXPECT_EQ(run.outcome("FIX-" + s), "failed:HTTP return error") << status;
        EXPECT_EQ(kindOf(run.path("e" + s + ".txt")), Kind::Absent) << status << ": the error page is not kept";
        EXPECT_EQ(run.gets("e" + s + ".txt"), 1u) << status << ": an HTTP error is not retried";
    }
    // The sizeof quotient is the number of statuses, 8 here, so one log line is expected for each
    // failed file.
    EXPECT_EQ(log.count("Libcurl error: Http returns errors."), sizeof statuses / sizeof statuses[0]);
    EXPECT_EQ(run.outcome("FIX-200"), "ok:Success");
    EXPECT_EQ(zvtest::readFile(run.path("ok.txt")), "the real file");
}

// ---------------------------------------------------------------------------
// 6. A missing file is never present.

TEST(QuillonIntegrity, OnlyAVerifiedFileIsPresent)
{
    // A marker that is compared by address, not by text. The table row has to use this very
    // pointer; an equal literal elsewhere would not be sure to match.
    static const char* const kDirectory = "<a directory>";
    struct Case {
        const char* id;
        const char* type;
        std::string hash;      // CatalogFile::kNoHash for an empty "FileHash"
        const char* before;    // content on disk first, or null
        size_t gets;           // requests for the file
        const char* outcome;
    };
    const std::string bytes = "the real file";
    // Without a declared hash nothing on disk counts as verified: even identical content is
    // fetched again, hence one request for FIX-SAME-NOHASH. The type then decides the outcome,
    // since a README passes without a hash while a Fix fails with a checksum mismatch.
    // FIX-VERIFIED is the one row reported as present, with no request.
    const Case cases[] = {
        {"FIX-MISSING-NOHASH", "README", CatalogFile::kNoHash, nullptr, 1, "ok:Success"},
        {"FIX-OTHER-NOHASH", "README", CatalogFile::kNoHash, "something else", 1, "ok:Success"},
        {"FIX-SAME-NOHASH", "README", CatalogFile::kNoHash, "the real file", 1, "ok:Success"},
        {"FIX-FIX-NOHASH", "Fix", CatalogFile::kNoHash, nullptr, 1, "failed:Checksum mismatch"},
        {"FIX-VERIFIED", "Fix", "", "the real file", 0, "present"},
        // A directory reads like an empty file: with the hash of the empty
        // file it is still no present file (and, a directory being no file, it stays).
        {"FIX-DIRECTORY", "Fix", sha1Hex(""), kDirectory, 0, "failed:Generate file error"},
    };
    Acquisition run;
    std::vector<CatalogPackage> catalog;
    for (const Case& c : cases) {
        const std::string name = std::string(c.id) + ".bin";
        catalog.push_back({c.id, {{name, bytes, c.type, "payload", c.hash}}});
        // Compares pointers, so it must come before the null test that treats other values as file
        // content.
        if (c.before == kDirectory) {
            makeDirectory(run.path(name));
        } else if (c.before != nullptr) {
            zvtest::writeFile(run.path(name), c.before);
        }
    }
    run.service.setCatalog(catalog);

    // The rows mix successes with failures, so the overall result says little and each fix ID is
    // checked by itself.
    run.manager.StartDownload("");

    for (const Case& c : cases) {
        const std::string name = std::string(c.id) + ".bin";
        EXPECT_EQ(run.gets(name), c.gets) << c.id;
        EXPECT_EQ(run.outcome(c.id), c.outcome) << c.id;
        if (c.before == kDirectory) {
            EXPECT_EQ(kindOf(run.path(name)), Kind::Directory) << c.id;
        } else if (std::string(c.outcome) != "failed:Checksum mismatch") {
            // A checksum mismatch is left out, because the table promises no content for a file
            // that failed verification.
            EXPECT_EQ(zvtest::readFile(run.path(name)), bytes) << c.id;
        }
    }
}

// ---------------------------------------------------------------------------
// 7. One writer per file.

TEST(QuillonIntegrity, SharedFileNamesHaveOneWriter)
{
    struct Case {
        const char* what;
        bool sameHash;
    };
    const Case cases[] = {{"equal hashes: fetched once, found verified by the others", true},
                          {"different hashes: the later fix IDs fail, the first one's file stays", false}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // Ten threads for ten packages, so that they can reach the shared file at the same time.
        Acquisition run("10");
        std::vector<CatalogPackage> catalog;
        std::vector<std::string> licences;
        for (int i = 0; i < 10; ++i) {
            const std::string id = "FIX-" + std::to_string(i);
            // With different hashes package 0 gets 20000 times 'a' and package 9 the same number
            // of 'j', so the content on disk tells whose file it is.
            licences.push_back(c.sameHash ? bytesOf(20000, 'L') : bytesOf(20000, static_cast<char>('a' + i)));
            catalog.push_back({id,
                               {{"p" + std::to_string(i) + "_fw.bin", bytesOf(4000 + 100 * i, 'p')},
                                {"licence.txt", licences.back(), "Fix", "licence"}}});
        }
        run.service.setCatalog(catalog);
        // Slow enough that ten writers would overlap.
        run.service.fileRoute("licence.txt").drip(40000);
        LogCapture log;

        const int result = run.manager.StartDownload("");

        // Holds in both cases. With equal hashes the others reuse the file; with different ones
        // they are refused before they ask for it.
        EXPECT_EQ(run.gets("licence.txt"), 1u) << "one writer, one fetch";
        std::vector<std::string> succeeded;
        int conflicts = 0;
        for (int i = 0; i < 10; ++i) {
            const std::string id = "FIX-" + std::to_string(i);
            const std::string outcome = run.outcome(id);
            if (outcome == "ok:Success") {
                succeeded.push_back(id);
            } else {
                // Whatever is not a success must be a name conflict. Another failure is reported
                // here and left out of the count.
                EXPECT_EQ(outcome, "failed:File name conflict") << id;
                conflicts += outcome == "failed:File name conflict" ? 1 : 0;
            }
        }
        if (c.sameHash) {
            EXPECT_EQ(result, Korvex::RUN_SUCCESS);
            EXPECT_EQ(succeeded.size(), 10u);
            // One package fetches the file and the remaining nine report it as present, which
            // together makes ten.
            EXPECT_EQ(run.callback.withState(Korvex::STATE_FILE_PRESENT).size(), 9u)
                << "the others find the shared file verified";
            EXPECT_EQ(zvtest::readFile(run.path("licence.txt")), licences[0]);
        } else {
            EXPECT_EQ(result, Korvex::RUN_DOWNLOAD_FAILED);
            // Must be an ASSERT, since succeeded[0] is read just below.
            ASSERT_EQ(succeeded.size(), 1u);
            EXPECT_EQ(conflicts, 9);
            // The threads race, so the winner is not known beforehand and is read from its ID:
            // "FIX-7" without its first four characters is 7, which selects licences[7].
            const int winner = std::stoi(succeeded[0].substr(4));
            EXPECT_EQ(zvtest::readFile(run.path("licence.txt")), licences[winner])
                << "the file of the fix ID reported succeeded stays";
            EXPECT_EQ(log.count("File name conflict: "), 9u) << log.all();
        }
    }
}

// ---------------------------------------------------------------------------
// 8. Bounded by the declared size.

TEST(QuillonIntegrity, TransfersAreBoundedByTheDeclaredSize)
{
    // bytes is what the server sends and size is what the answer declares. size is text so that a
    // row can hold a negative number or one too long for 64 bits.
    struct Case {
        const char* what;
        size_t bytes;
        std::string size;  // the answer's "Size"
        bool chunked;
        const char* outcome;
        const char* sizeText;  // state 19: id:file:KiB
    };
    // The KiB value is rounded down, but a known size shows at least 1: 100000 / 1024 is 97.6 and
    // gives 97, while 1000 gives 1. An unknown size gives 0. The first row announces its length up
    // front, whereas the second is chunked, so its excess can be noticed no earlier than during
    // the transfer.
    const Case cases[] = {
        {"a length announced past the size", 1 << 20, "1000", false, "failed:Unknown connection error", ":1"},
        {"a chunked body running past the size", 4 << 20, "1000", true, "failed:Unknown connection error", ":1"},
        {"exactly the size, chunked", 100000, "100000", true, "ok:Success", ":97"},
        {"size 0 is unknown: no bound", 100000, "0", true, "ok:Success", ":0"},
        {"a negative size is unknown", 100000, "-5", true, "ok:Success", ":0"},
        {"a size beyond 64 bits is unknown", 100000, "99999999999999999999999", true, "ok:Success", ":0"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        Acquisition run;
        CatalogFile file("b_fw_1.bin", bytesOf(c.bytes, 'b'));
        // Replaces the declared size while the content keeps its own length, which creates the
        // disagreement under test.
        file.size = c.size;
        run.service.setCatalog({{"FIX-B", {file}}});
        if (c.chunked) {
            run.service.fileRoute("b_fw_1.bin").chunked();
        }
        long long sizeAtFailure = -1;
        // The size is taken at the failure message because the partial file may be gone once the
        // run has ended.
        run.callback.hook = [&](int state, const std::string&) {
            if (state == Korvex::STATE_FILE_FAILURE) {
                sizeAtFailure = fileSize(run.path("b_fw_1.bin"));
            }
        };
        LogCapture log;

        run.manager.StartDownload("");

        EXPECT_EQ(run.outcome("FIX-B"), c.outcome) << log.all();
        EXPECT_TRUE(run.callback.has(Korvex::STATE_FILE_SIZE, std::string("FIX-B:b_fw_1.bin") + c.sizeText));
        if (std::string(c.outcome) == "ok:Success") {
            EXPECT_EQ(fileSize(run.path("b_fw_1.bin")), static_cast<long long>(c.bytes));
        } else {
            // A size of -1, when no file is there at that moment, also satisfies this bound.
            EXPECT_LE(sizeAtFailure, 1000) << "never more than the declared size on disk";
            EXPECT_TRUE(log.has("runs past its declared size of 1000 bytes; it is aborted.")) << log.all();
        }
        // These two counts are fatal checks because the next line indexes both lists.
        ASSERT_EQ(run.callback.nodes().size(), 1u);
        ASSERT_EQ(run.callback.nodes()[0].first.packages.size(), 1u);
        // An overflowing or negative size must not turn into a huge number in the node data
        // either.
        EXPECT_LE(run.callback.nodes()[0].first.packages[0].sizeKiB, 1024) << "no exabytes";
    }
}

// ---------------------------------------------------------------------------
// 9. One run per directory across processes.

TEST(QuillonIntegrity, OneAcquisitionPerDirectoryAcrossProcesses)
{
    // first is this process and second the child process. Just the pair of two reports may run
    // side by side; a download on either side makes the second one wait.
    struct Case {
        const char* what;
        bool firstReport;
        bool secondReport;
        bool secondWaits;
    };
    const Case cases[] = {
        {"download while a download runs", false, false, true},
        {"report while a download runs", false, true, true},
        {"download while a report runs", true, false, true},
        {"report while a report runs: they share the directory", true, true, false},
    };
    const std::string bytes = bytesOf(5000, 'l');
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        Acquisition run;
        zvtest::TempDir logs{"zvint-log"};
        run.service.setCatalog({{"FIX-L", {{"l_fw_1.bin", bytes}}}});
        // The first query, this process's, is held until the test releases it:
        // this process is then inside its acquisition, holding the lock.
        std::mutex mutex;
        std::condition_variable cv;
        bool released = false;
        run.service.setQueryHook([&](size_t index) {
            // Holds the first query alone. The child's query has index 1 and is answered at once,
            // which the shared case depends on.
            if (index == 0) {
                std::unique_lock<std::mutex> lock(mutex);
                // The predicate covers a release that came before the wait as well as spurious
                // wakeups. The limit of 60 seconds keeps a broken test from hanging for good.
                cv.wait_for(lock, std::chrono::seconds(60), [&] { return released; });
            }
        });
        // Can be called twice without harm, which happens in the waiting cases: once in the test
        // and once in the Joiner.
        auto release = [&] {
            std::lock_guard<std::mutex> lock(mutex);
            released = true;
            cv.notify_all();
        };
        run.manager.SetIsReport(c.firstReport);
        int firstResult = -1;
        // Runs on a thread of its own because StartDownload is stuck in the held query while the
        // test starts the child. firstResult is read after a join, so it needs no lock.
        std::thread first([&] { firstResult = run.manager.StartDownload(""); });
        // An ASSERT may leave the loop body early, and destroying a thread that is still joinable
        // ends the program. This object is declared after the thread and so destroyed before it;
        // it first releases the query, as the join would otherwise wait for the time limit.
        struct Joiner {
            std::function<void()> release;
            std::thread& thread;
            ~Joiner()
            {
                release();
                if (thread.joinable()) {
                    thread.join();
                }
            }
        } joiner{release, first};
        // Waits up to 500 times 10 ms, or 5 seconds, for the query to arrive. The child must not
        // start earlier, or it could take the directory first.
        for (int i = 0; i < 500 && run.service.queriesReceived() == 0; ++i) {
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
        ASSERT_EQ(run.service.queriesReceived(), 1u);

        const std::string logFile = logs.file("second.log");
        // The helper gets the test's CA file, the same download directory and "1" or "0" for a
        // report or a download. Its output goes to a log file, which is how the test follows it.
        zvtest::ChildProcess second({ZV_DIR_LOCK_HELPER, zvtest::TestCertificates::get().caFile(), run.dir.path(),
                                     c.secondReport ? "1" : "0"},
                                    logFile);
        // The file may not exist yet while the child starts. The exception then becomes an empty
        // text, so the polling loops can simply try again.
        auto logText = [&] {
            try {
                return zvtest::readFile(logFile);
            } catch (const std::exception&) {
                return std::string();
            }
        };
        const std::string waiting = "The download directory " + run.dir.path() +
                                    " is in use by another acquisition; waiting until it has finished.";
        if (c.secondWaits) {
            // Gives up after about 10 seconds, or sooner if the child has ended, so that a failure
            // shows the log instead of a long stall.
            for (int i = 0; i < 1000 && logText().find(waiting) == std::string::npos && second.running(); ++i) {
                std::this_thread::sleep_for(std::chrono::milliseconds(10));
            }
            EXPECT_NE(logText().find(waiting), std::string::npos) << logText();
            // Time for a child that logged the message but did not really wait to send its query.
            // The count must still be 1 afterwards.
            std::this_thread::sleep_for(std::chrono::milliseconds(300));
            EXPECT_EQ(run.service.queriesReceived(), 1u) << "the second process asks nothing while it waits";
            EXPECT_TRUE(second.running()) << logText();
            release();
            // Joining here makes firstResult readable below and lets the first acquisition finish,
            // which is what the child waits for.
            first.join();
        }
        for (int i = 0; i < 3000 && second.running(); ++i) {
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
        // Checked together with "result 0" in the log: the exit status covers the process, the log
        // text its acquisition.
        EXPECT_EQ(second.state(), "exited with status 0") << logText();
        EXPECT_NE(logText().find("result 0"), std::string::npos) << logText();
        if (c.secondWaits) {
            EXPECT_NE(logText().find("is free again; the acquisition goes on."), std::string::npos) << logText();
            EXPECT_EQ(firstResult, Korvex::RUN_SUCCESS);
        } else {
            EXPECT_EQ(logText().find("waiting until it has finished"), std::string::npos) << logText();
            // In this branch release has not been called yet, so a second query can have come from
            // the child alone.
            EXPECT_EQ(run.service.queriesReceived(), 2u) << "the second report ran while the first was held";
        }
        // No lock file may show up among the user's downloads. In the shared case the first report
        // is still held at this point.
        EXPECT_EQ(kindOf(run.path(".lock")), Kind::Absent);
    }
}

// ---------------------------------------------------------------------------
// 10. Secrets in URLs.

TEST(QuillonIntegrity, UserInformationOfUrlsIsMaskedInEveryLogLine)
{
    Acquisition run;
    const std::string bytes = bytesOf(3000, 'u');
    const std::string port = std::to_string(run.service.server.port());
    const std::string base = "https://";
    const std::string host = "127.0.0.1:" + port;
    // The routes are set up by hand, because the catalog entries below carry URLs of their own
    // with user information in them.
    run.service.server.route("GET", "/files/u_fw_1.bin").body(bytes);
    run.service.server.route("GET", "/files/u_fw_2.bin").body(bytes);
    // The redirect brings in a further user and password that appear nowhere in the service's
    // answer, so masking the answer alone would not hide them.
    run.service.server.route("GET", "/files/moved.bin")
        .redirect(base + "redirUser:redirSecret@" + host + "/files/u_fw_2.bin");
    const struct {
        const char* what;
        std::string url;
    } urls[] = {
        {"user and password in the answer's URL", base + "fileUser:fileSecret@" + host + "/files/u_fw_1.bin"},
        {"user information in a redirect", base + "userOnlySecret@" + host + "/files/moved.bin"},
    };
    std::vector<CatalogFile> files;
    files.push_back(CatalogFile("u_fw_1.bin", bytes, "Fix", "payload", "", urls[0].url));
    files.push_back(CatalogFile("u_fw_2.bin", bytes, "Fix", "payload", "", urls[1].url));
    run.service.setCatalog({{"FIX-U", files}});
    // The service's own address carries credentials too, which covers the line that logs the
    // server URL.
    run.service.setEndpoint(base + "svcUser:svcSecret@" + host + QuillonService::kQueryPath);
    LogCapture log;

    EXPECT_EQ(run.manager.StartDownload(""), Korvex::RUN_SUCCESS) << log.all();

    // User names count as secrets as well as passwords. The words differ from place to place, so a
    // failure tells which URL leaked.
    for (const char* secret :
         {"fileUser", "fileSecret", "redirUser", "redirSecret", "userOnlySecret", "svcUser", "svcSecret"}) {
        EXPECT_FALSE(log.has(secret)) << secret << "\n" << log.all();
    }
    // Just the part before the at sign is replaced. Host, port and path stay readable, so the
    // lines remain of use for finding faults.
    EXPECT_TRUE(log.has("URL of package is: https://******@" + host + "/files/u_fw_1.bin")) << log.all();
    EXPECT_TRUE(log.has("Server URL used is: https://******@" + host + QuillonService::kQueryPath));
    EXPECT_TRUE(log.has("redirect(s): https://******@" + host + "/files/u_fw_2.bin")) << log.all();
    EXPECT_TRUE(log.has("\"URL\":\"https://******@" + host + "/files/u_fw_1.bin\"")) << "the logged answer";
    EXPECT_EQ(zvtest::readFile(run.path("moved.bin")), bytes) << "named after the answer's URL";
}

// The answer's text as the service wrote it, with JSON escapes: masked too.
TEST(QuillonIntegrity, UserInformationInJsonEscapedUrlsIsMasked)
{
    struct Case {
        const char* what;
        const char* url;  // as JSON text
    };
    const Case cases[] = {
        {"escaped slashes", "https:\\/\\/escUser:escSecret@h.example\\/f.bin"},
        {"an escaped at sign", "https://atUser:atSecret\\u0040h.example/f.bin"},
        {"both", "https:\\/\\/bothUser:bothSecret\\u0040h.example\\/f.bin"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        Acquisition run;
        // The URL is spliced in unescaped, so the JSON keeps the escapes as written. It stands
        // once inside a sentence and once as a value of its own, and this answer makes the query
        // fail.
        run.service.setRawAnswer(std::string("{\"ResultCode\":3,\"Message\":\"see ") + c.url +
                                 "\",\"Data\":[],\"Note\":{\"URL\":\"" + c.url + "\"}}");
        LogCapture log;
        EXPECT_EQ(run.manager.StartDownload(""), Korvex::RUN_QUERY_FAILED);
        // The words in the table end in "User" or "Secret", so these two searches cover the three
        // rows.
        for (const std::string& line : log.lines) {
            EXPECT_EQ(line.find("Secret"), std::string::npos) << line;
            EXPECT_EQ(line.find("User:"), std::string::npos) << line;
        }
        // Shows that the URL was logged in masked form; without it the test would also pass if the
        // answer were not logged.
        EXPECT_TRUE(log.has("******")) << log.all();
    }
}

// ---------------------------------------------------------------------------
// 11. Terminal-safe output.

TEST(QuillonIntegrity, NotFoundListEscapesControlCharacters)
{
    struct Case {
        std::string id;
        std::string shown;
    };
    // Control characters are shown as \x and two hex digits, byte by byte, so the two-byte control
    // c2 9b becomes \xc2\x9b. Its literal is split before "31m" because C++ would read those
    // digits as part of the escape. Printable UTF-8 passes unchanged. A backslash is doubled, so
    // that text which merely looks like an escape can be told from a real one.
    const Case cases[] = {
        {"\x1b[2J\x1b[H", "\\x1b[2J\\x1b[H"},
        {"bell\x07", "bell\\x07"},
        {"cr\rover", "cr\\x0dover"},
        {"osc\x1b]0;title\x07", "osc\\x1b]0;title\\x07"},
        {"tab\tnl\nend", "tab\\x09nl\\x0aend"},
        {"del\x7f", "del\\x7f"},
        {"c1\xc2\x9b" "31m", "c1\\xc2\\x9b31m"},
        {"utf8-\xc3\xbc\xe2\x82\xac", "utf8-\xc3\xbc\xe2\x82\xac"},
        {"back\\slash", "back\\\\slash"},
        {"FIX-plain_1.0", "FIX-plain_1.0"},
    };
    Acquisition run;
    std::vector<std::string> ids;
    for (const Case& c : cases) {
        ids.push_back(c.id);
    }
    // One package is found, so the run succeeds in part and returns the result for missing fix
    // IDs.
    run.service.setCatalog({{"FIX-1", {{"a_fw_1.bin", "a"}}}});
    run.service.setFixIdsNotFound(ids);
    // The capture spans just the run. The whole output is compared below, so an additional line on
    // stdout would fail the test.
    testing::internal::CaptureStdout();
    const int result = run.manager.StartDownload("");
    const std::string out = testing::internal::GetCapturedStdout();

    EXPECT_EQ(result, Korvex::RUN_SUCCESS_SOME_FIXIDS_MISSING);
    std::string expected = "No packages are found of the following update IDs: \n";
    for (const Case& c : cases) {
        expected += "\t" + c.shown + "\n";
    }
    EXPECT_EQ(out, expected);
    for (char ch : out) {
        // char may be signed, and then the UTF-8 bytes from 0x80 up would be negative and fail the
        // comparison with 0x20.
        const unsigned char u = static_cast<unsigned char>(ch);
        EXPECT_TRUE(u >= 0x20 || ch == '\t' || ch == '\n') << static_cast<int>(u);
        EXPECT_NE(u, 0x7f);
    }
}

}  // namespace

// ---------------------------------------------------------------------------
// The rules behind items 1, 10 and 11, one table each.

#include "curlText.hpp"
#include "quillonTransfer.hpp"
#include "terminalText.hpp"

namespace {

TEST(QuillonIntegrityRules, UserInformationMask)
{
    // User information runs to the last at sign before the path or query: in a@b@h the host is h,
    // while an at sign in "h/f@x" or "?q=@x" is left alone. A __token__ query is replaced from its
    // question mark on. Text without a URL, and a bracketed IPv6 host without user information,
    // come back unchanged.
    const struct {
        const char* text;
        const char* masked;
    } cases[] = {
        {"https://u:p@h/f", "https://******@h/f"},
        {"https://u@h:1/f", "https://******@h:1/f"},
        {"https://h/f@x", "https://h/f@x"},
        {"https://a@b@h/f", "https://******@h/f"},
        {"https://u:p@h?q=@x", "https://******@h?q=@x"},
        {"https://u:p@h/f?__token__=t", "https://******@h/f******"},
        {"see https://u:p@h/a and ftp://v:q@g/b", "see https://******@h/a and ftp://******@g/b"},
        {"{\"URL\":\"https:\\/\\/u:p@h\\/f\"}", "{\"URL\":\"https:\\/\\/******@h\\/f\"}"},
        {"https://u:p\\u0040h/f", "https://******\\u0040h/f"},
        {"no url here @ all", "no url here @ all"},
        {"http://[::1]:3128", "http://[::1]:3128"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(zvfile::maskUrl(c.text), c.masked) << c.text;
    }
}

TEST(QuillonIntegrityRules, TerminalSafeText)
{
    const struct {
        // A std::string, since one row contains a NUL. That row passes its length of 5, because
        // construction from the literal alone would stop at the NUL.
        std::string text;
        std::string shown;
    } cases[] = {
        {"plain", "plain"},
        {"\x1b", "\\x1b"},
        {std::string("nul\0x", 5), "nul\\x00x"},
        {"\xc2\x85", "\\xc2\\x85"},
        {"\xc2\xa0", "\xc2\xa0"},
        {"\x9b", "\\x9b"},
        {"\xe2\x9b\x84", "\xe2\x9b\x84"},
        {"\xc0\x9b", "\\xc0\\x9b"},
        {"\xed\xa0\x80", "\\xed\\xa0\\x80"},
        {"\xf0\x9f\x98\x80", "\xf0\x9f\x98\x80"},
        {"\xe2\x82", "\\xe2\\x82"},
        {"a\\x1b", "a\\\\x1b"},
    };
    // The rows show that whole characters are judged, not bytes: 9b is escaped alone but kept
    // inside e2 9b 84. Malformed UTF-8 is escaped byte by byte, namely the overlong c0 9b, the
    // surrogate ed a0 80 and the cut-off e2 82. c2 85 is a control character, while c2 a0 lies
    // just past that range and stays.
    for (const auto& c : cases) {
        EXPECT_EQ(Korvex::terminalSafe(c.text), c.shown);
    }
}

}  // namespace
