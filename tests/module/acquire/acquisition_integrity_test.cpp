// Integrity of whole acquisitions, held against both back ends alike: a
// hostile service, a careless user, a caller or a service that dies mid-run.
// Every case runs against the loopback HTTPS service of each back end and
// looks only at what a caller can see: the callback's messages, the run's
// result code, the files in the download directory and the requests the
// service received.
#include <gtest/gtest.h>

#include <dirent.h>
#include <fcntl.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <map>
#include <atomic>
#include <chrono>
#include <ctime>
#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>
#include <ostream>
#include <set>
#include <sstream>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "acquireManager.hpp"
#include "answerBound.hpp"
#include "childProcess.hpp"
#include "diskLimits.hpp"
#include "netUtil.hpp"
#include "orvService.hpp"
#include "quillonService.hpp"
#include "rangeFile.hpp"
#include "remoteServers.hpp"
#include "tempDir.hpp"
#include "testCertificates.hpp"

namespace {

using Korvex::AcquireManager;
using zvquillon::bytesOf;
using zvquillon::sha1Hex;
using zvtest::Message;

// ---------------------------------------------------------------------------
// The download directory as a caller sees it.

enum class Kind { Absent, File, Directory, Symlink };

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

void PrintTo(Kind kind, std::ostream* out)
{
    *out << kindName(kind);
}

void makeDirectory(const std::string& path)
{
    ASSERT_EQ(0, ::mkdir(path.c_str(), 0700)) << path;
}

// The names in a directory, sorted.
std::vector<std::string> entriesOf(const std::string& directory)
{
    std::vector<std::string> names;
    std::unique_ptr<DIR, int (*)(DIR*)> dir(::opendir(directory.c_str()), ::closedir);
    if (!dir) {
        return names;
    }
    while (dirent* entry = ::readdir(dir.get())) {
        const std::string name = entry->d_name;
        if (name != "." && name != "..") {
            names.push_back(name);
        }
    }
    std::sort(names.begin(), names.end());
    return names;
}

bool startsWith(const std::string& text, const std::string& prefix)
{
    return text.compare(0, prefix.size(), prefix) == 0;
}

// The library keeps its own entries of the download directory under this
// prefix: temporaries and bookkeeping, never a file of a catalog.
const std::string kPrivatePrefix = ".zevavoruri";
const std::string kPartialPrefix = ".zevavoruri-partial-";

// Entries a caller would take for files: everything but the library's own.
std::vector<std::string> realEntriesOf(const std::string& directory)
{
    std::vector<std::string> names;
    for (const std::string& name : entriesOf(directory)) {
        if (!startsWith(name, kPrivatePrefix)) {
            names.push_back(name);
        }
    }
    return names;
}

std::string joined(const std::vector<std::string>& names)
{
    std::string text;
    for (const std::string& name : names) {
        text += (text.empty() ? "" : ", ") + name;
    }
    return "[" + text + "]";
}

// Bytes of every regular file under the directory, its own temporaries
// included; symlinks are not followed.
long long bytesUnder(const std::string& directory)
{
    long long total = 0;
    for (const std::string& name : entriesOf(directory)) {
        const std::string path = directory + "/" + name;
        struct stat st;
        if (::lstat(path.c_str(), &st) != 0) {
            continue;
        }
        if (S_ISREG(st.st_mode)) {
            total += static_cast<long long>(st.st_size);
        } else if (S_ISDIR(st.st_mode)) {
            total += bytesUnder(path);
        }
    }
    return total;
}

// Bytes that have reached the disk for the directory: of every file under
// it, and of the files pid holds open there without a name.
long long bytesArriving(const std::string& directory, pid_t pid)
{
    long long total = bytesUnder(directory);
    for (long long size : zvtest::unnamedFileSizes(directory, pid)) {
        total += size;
    }
    return total;
}

// "file of 12 bytes", "directory", ... for failure messages.
std::string describe(const std::string& path)
{
    struct stat st;
    if (kindOf(path) == Kind::File && ::lstat(path.c_str(), &st) == 0) {
        return "a file of " + std::to_string(st.st_size) + " bytes";
    }
    return kindName(kindOf(path));
}

std::string readOr(const std::string& path, const std::string& otherwise)
{
    try {
        return zvtest::readFile(path);
    } catch (const std::exception&) {
        return otherwise;
    }
}

// Whether the path is a regular file holding exactly these bytes; says what
// is there instead, briefly (payloads are binary).
testing::AssertionResult holds(const std::string& path, const std::string& bytes)
{
    const std::string found = kindOf(path) == Kind::File ? readOr(path, "") : std::string();
    if (kindOf(path) == Kind::File && found == bytes) {
        return testing::AssertionSuccess();
    }
    testing::AssertionResult failure = testing::AssertionFailure();
    failure << path << " is " << describe(path);
    if (kindOf(path) == Kind::File) {
        failure << " with SHA-1 " << sha1Hex(found) << (found.size() <= 64 ? " (\"" + found + "\")" : std::string());
    }
    return failure << ", not the " << bytes.size() << " bytes with SHA-1 " << sha1Hex(bytes)
                   << (bytes.size() <= 64 ? " (\"" + bytes + "\")" : std::string());
}

// Waits (without a deadline that counts as a result) until the condition
// holds; false when it still does not after `seconds`.
bool waitFor(const std::function<bool()>& condition, int seconds = 60)
{
    for (int i = 0; i < seconds * 100; ++i) {
        if (condition()) {
            return true;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return condition();
}

// ---------------------------------------------------------------------------
// The catalog, told once for both back ends.

const std::string kNoHash = "<no hash>";

struct CatalogFileEntry {
    CatalogFileEntry(std::string name_, std::string bytes_, std::string size_ = "", std::string hash_ = "",
             std::string source_ = "", std::string type_ = "Fix")
        : name(std::move(name_)), bytes(std::move(bytes_)), size(std::move(size_)), hash(std::move(hash_)),
          source(std::move(source_)), type(std::move(type_))
    {
    }
    std::string name;
    std::string bytes;
    std::string size;    // the declared size as the catalog writes it; empty: the number of bytes
    std::string hash;    // empty: the SHA-1 of bytes; kNoHash: none
    std::string source;  // empty: served by the test service (at `served`)
    std::string served;  // where the test service serves it among its files; empty: at its name

    std::string route() const { return served.empty() ? name : served; }
    std::string type;    // Quillon's file type (its checksum is enforced for Fix); orv has none
};

struct CatalogFixId {
    std::string id;
    std::vector<CatalogFileEntry> files;
};

// A callback that lets a test act at a message, on the thread that sends it.
class HookCallback : public zvtest::RecordingCallback {
public:
    std::function<void(int, const std::string&)> hook;
    void onStateMessage(Korvex::StateType state, std::string text, int value) override
    {
        if (hook) {
            hook(state, text);
        }
        RecordingCallback::onStateMessage(state, text, value);
    }
};

// The catalog queries of a run (Quillon's POST, orv's catalog GET): the
// first one can be held until released, and queries arriving meanwhile are
// counted.
class QueryGate {
public:
    ~QueryGate() { release(); }
    void holdFirst()
    {
        std::lock_guard<std::mutex> lock(mutex_);
        holding_ = true;
    }
    void release()
    {
        std::lock_guard<std::mutex> lock(mutex_);
        released_ = true;
        cv_.notify_all();
    }
    // Called by the service before it answers a query.
    void arrive()
    {
        std::unique_lock<std::mutex> lock(mutex_);
        const size_t index = received_++;
        if (!holding_ || released_) {
            return;
        }
        if (index == 0) {
            cv_.wait_for(lock, std::chrono::seconds(60), [this] { return released_; });
        } else {
            ++whileHeld_;
        }
    }
    size_t received() const
    {
        std::lock_guard<std::mutex> lock(mutex_);
        return received_;
    }
    size_t arrivedWhileHeld() const
    {
        std::lock_guard<std::mutex> lock(mutex_);
        return whileHeld_;
    }

private:
    mutable std::mutex mutex_;
    std::condition_variable cv_;
    bool holding_ = false;
    bool released_ = false;
    size_t received_ = 0;
    size_t whileHeld_ = 0;
};

enum class BackEnd { Quillon, Orv };

const char* backEndName(BackEnd backEnd)
{
    return backEnd == BackEnd::Quillon ? "Quillon" : "Orv";
}

void PrintTo(BackEnd backEnd, std::ostream* out)
{
    *out << backEndName(backEnd);
}

// One back end's service on loopback and a manager of machine type 7X06 on
// RHEL 7 x64 storing into a fresh directory (inside a private parent of its
// own, so that cases can watch the parent too).
class BackEndService {
public:
    BackEndService(BackEnd backEnd, Korvex::TargetServerType type)
        : which(backEnd), manager(type)
    {
        makeDirectory(dir_);
        manager.SetCallbackIfc(&callback);
        manager.SetMachineTypes({"7X06"});
        manager.SetOperatingSystems({{Korvex::OS_RHEL7, Korvex::ARCH_X64}});
        manager.SetDownloadPath(dir_);
    }
    virtual ~BackEndService() = default;
    BackEndService(const BackEndService&) = delete;
    BackEndService& operator=(const BackEndService&) = delete;

    virtual void setCatalog(const std::vector<CatalogFixId>& catalog) = 0;
    // The whole answer (Quillon) or catalog (orv), as sent.
    virtual void setRawAnswer(const std::string& text) = 0;
    // The CA this back end's caller trusts for the service.
    virtual void trustOnly(const std::string& caFile) = 0;
    // The route serving a file of the catalog (without a source of its own),
    // by CatalogFileEntry::route().
    virtual zvtest::Route& fileRoute(const std::string& route) = 0;
    // GET requests for that route so far.
    virtual size_t requestsFor(const std::string& route) const = 0;
    // GET requests for any file so far (the catalog not counted).
    virtual size_t fileRequests() const = 0;
    virtual void clearRequests() = 0;
    // Ends every running answer and closes the service's port.
    virtual void stopService() = 0;
    // StartDownload as this back end's caller makes it.
    virtual int run() = 0;
    // The argument vector of acquisition_helper for a run into directory.
    virtual std::vector<std::string> helperArgs(const std::string& directory, bool report) const = 0;
    // The same for a caller that shares nothing with this one but the
    // download directory (an orv caller has a root data directory of its own).
    virtual std::vector<std::string> otherCallerArgs(const std::string& directory, bool report) const = 0;

    bool isQuillon() const { return which == BackEnd::Quillon; }
    const std::string& dir() const { return dir_; }
    std::string path(const std::string& name) const { return dir_ + "/" + name; }

    // "ok", "failed" or "present" from the fix ID's final message, "none"
    // without one.
    std::string outcome(const std::string& id) const
    {
        for (const Message& m : callback.messages()) {
            if (!startsWith(m.text, id + ":")) {
                continue;
            }
            if (m.state == Korvex::STATE_FIXID_SUCCESS) {
                return "ok";
            }
            if (m.state == Korvex::STATE_FIXID_FAILURE) {
                return "failed";
            }
            if (m.state == Korvex::STATE_FIXID_PRESENT) {
                return "present";
            }
        }
        return "none";
    }
    // The text after the last ':' of the fix ID's final message: Quillon's
    // error text ("Success", "File name conflict", ...).
    std::string finalText(const std::string& id) const
    {
        for (const Message& m : callback.messages()) {
            if ((m.state == Korvex::STATE_FIXID_SUCCESS || m.state == Korvex::STATE_FIXID_FAILURE) &&
                startsWith(m.text, id + ":")) {
                return m.text.substr(m.text.rfind(':') + 1);
            }
        }
        return "<no final message>";
    }
    // Whether the file was reported failed (id:file, with a reason on orv).
    bool fileFailed(const std::string& id, const std::string& file) const
    {
        for (const Message& m : callback.withState(Korvex::STATE_FILE_FAILURE)) {
            if (m.text == id + ":" + file || startsWith(m.text, id + ":" + file + ":")) {
                return true;
            }
        }
        return false;
    }
    std::vector<std::string> texts(int state) const
    {
        std::vector<std::string> out;
        for (const Message& m : callback.withState(state)) {
            out.push_back(m.text);
        }
        return out;
    }
    // The states in order; progress messages (20, 26) folded into one per
    // run of them, or left out.
    std::vector<int> states(bool keepProgress) const
    {
        std::vector<int> out;
        for (const Message& m : callback.messages()) {
            const bool progress =
                m.state == Korvex::STATE_FILE_PROGRESS || m.state == Korvex::STATE_FIXID_PROGRESS;
            if (progress && (!keepProgress || (!out.empty() && (out.back() == Korvex::STATE_FILE_PROGRESS ||
                                                                out.back() == Korvex::STATE_FIXID_PROGRESS)))) {
                continue;
            }
            out.push_back(m.state);
        }
        return out;
    }
    std::string messageLog() const
    {
        std::ostringstream out;
        for (const Message& m : callback.messages()) {
            out << "  " << m.state << " \"" << m.text << "\" " << m.value << "\n";
        }
        return out.str();
    }

    const BackEnd which;
    QueryGate gate;
    zvtest::TempDir parent{"zvint"};
    HookCallback callback;
    AcquireManager manager;

private:
    const std::string dir_ = parent.file("dl");
};

class QuillonBackEnd : public BackEndService {
public:
    QuillonBackEnd() : BackEndService(BackEnd::Quillon, Korvex::SERVER_QUILLON)
    {
        manager.SetCACert(zvtest::TestCertificates::get().caFile());
        service.setQueryHook([this](size_t) { gate.arrive(); });
    }
    ~QuillonBackEnd() override
    {
        // No handler may be held or run while the members it uses go away.
        gate.release();
        service.server.stop();
    }

    void setCatalog(const std::vector<CatalogFixId>& catalog) override
    {
        std::vector<zvquillon::CatalogPackage> packages;
        for (const CatalogFixId& fix : catalog) {
            std::vector<zvquillon::CatalogFile> files;
            for (const CatalogFileEntry& f : fix.files) {
                // Quillon names the file after the last segment of its URL.
                std::string url = f.source;
                if (url.empty() && !f.served.empty()) {
                    url = service.fileUrl(f.served);
                    service.fileRoute(f.served).body(f.bytes);
                }
                zvquillon::CatalogFile file(f.name, f.bytes, f.type, "payload",
                                            f.hash == kNoHash ? zvquillon::CatalogFile::kNoHash : f.hash, url);
                file.size = f.size;
                files.push_back(file);
            }
            packages.push_back(zvquillon::CatalogPackage(fix.id, files));
        }
        service.setCatalog(packages);
    }
    void setRawAnswer(const std::string& text) override { service.setRawAnswer(text); }
    void trustOnly(const std::string& caFile) override { manager.SetCACert(caFile); }
    zvtest::Route& fileRoute(const std::string& route) override { return service.fileRoute(route); }
    size_t requestsFor(const std::string& route) const override
    {
        return service.server.requests("GET", "/files/" + route).size();
    }
    size_t fileRequests() const override { return service.fileRequests().size(); }
    void clearRequests() override { service.server.clearRequests(); }
    void stopService() override { service.server.stop(); }
    int run() override { return manager.StartDownload(""); }
    std::vector<std::string> helperArgs(const std::string& directory, bool report) const override
    {
        return {ZV_ACQUISITION_HELPER, "quillon", zvtest::TestCertificates::get().caFile(), directory,
                report ? "1" : "0"};
    }
    std::vector<std::string> otherCallerArgs(const std::string& directory, bool report) const override
    {
        return helperArgs(directory, report);
    }

    zvquillon::QuillonService service;
};

class OrvBackEnd : public BackEndService {
public:
    OrvBackEnd() : BackEndService(BackEnd::Orv, Korvex::SERVER_ORV)
    {
        service.server.route("GET", zvorv::OrvService::kCatalogPath)
            .handler([this](const zvtest::RecordedRequest&) {
                gate.arrive();
                std::lock_guard<std::mutex> lock(mutex_);
                return zvtest::Reply::json(catalog_);
            });
        const std::string connectivity = zvorv::OrvService::kConnectFile;
        zvtest::writeFile(otherRoot_.file(connectivity), zvtest::readFile(service.root.file(connectivity)));
    }
    ~OrvBackEnd() override
    {
        gate.release();
        service.server.stop();
    }

    void setCatalog(const std::vector<CatalogFixId>& catalog) override
    {
        std::ostringstream out;
        out << "{\"updates\":[";
        for (size_t u = 0; u < catalog.size(); ++u) {
            const CatalogFixId& fix = catalog[u];
            out << (u ? "," : "") << "{\"id\":\"" << zvorv::jsonEscape(fix.id) << "\",\"files\":[";
            for (size_t i = 0; i < fix.files.size(); ++i) {
                const CatalogFileEntry& f = fix.files[i];
                out << (i ? "," : "") << "{\"name\":\"" << zvorv::jsonEscape(f.name) << "\",\"source\":\""
                    << zvorv::jsonEscape(f.source.empty() ? "files/" + f.route() : f.source)
                    << "\",\"size\":" << (f.size.empty() ? std::to_string(f.bytes.size()) : f.size);
                if (f.hash != kNoHash) {
                    out << ",\"sha1\":\"" << (f.hash.empty() ? sha1Hex(f.bytes) : f.hash) << "\"";
                }
                out << "}";
                if (f.source.empty()) {
                    service.fileRoute(f.route()).body(f.bytes);
                }
            }
            out << "]}";
        }
        out << "]}";
        std::lock_guard<std::mutex> lock(mutex_);
        catalog_ = out.str();
    }
    void setRawAnswer(const std::string& text) override
    {
        std::lock_guard<std::mutex> lock(mutex_);
        catalog_ = text;
    }
    // The client library takes its CA from the connectivity file.
    void trustOnly(const std::string& caFile) override
    {
        const std::string path = service.root.file(zvorv::OrvService::kConnectFile);
        std::istringstream in(zvtest::readFile(path));
        std::ostringstream out;
        for (std::string line; std::getline(in, line);) {
            out << (startsWith(line, "_HARTH.SP_CA_FILE") ? "_HARTH.SP_CA_FILE = " + caFile : line) << "\n";
        }
        zvtest::writeFile(path, out.str());
    }
    zvtest::Route& fileRoute(const std::string& route) override { return service.fileRoute(route); }
    size_t requestsFor(const std::string& route) const override { return service.fileRequests(route).size(); }
    size_t fileRequests() const override
    {
        size_t n = 0;
        for (const zvtest::RecordedRequest& r : service.server.requests()) {
            n += r.method == "GET" && r.path != zvorv::OrvService::kCatalogPath ? 1 : 0;
        }
        return n;
    }
    void clearRequests() override { service.server.clearRequests(); }
    void stopService() override { service.server.stop(); }
    int run() override { return manager.StartDownload(service.root.path()); }
    std::vector<std::string> helperArgs(const std::string& directory, bool report) const override
    {
        return {ZV_ACQUISITION_HELPER, "orv", service.root.path(), directory, report ? "1" : "0"};
    }
    std::vector<std::string> otherCallerArgs(const std::string& directory, bool report) const override
    {
        return {ZV_ACQUISITION_HELPER, "orv", otherRoot_.path(), directory, report ? "1" : "0"};
    }

    zvorv::OrvService service;

private:
    // The connectivity file of another caller of the same service.
    zvtest::TempDir otherRoot_{"zvorvroot2"};
    std::mutex mutex_;
    std::string catalog_ = "{\"updates\":[]}";
};

std::unique_ptr<BackEndService> makeService(BackEnd backEnd)
{
    if (backEnd == BackEnd::Quillon) {
        return std::unique_ptr<BackEndService>(new QuillonBackEnd());
    }
    return std::unique_ptr<BackEndService>(new OrvBackEnd());
}

class AcquisitionIntegrity : public ::testing::TestWithParam<BackEnd> {
protected:
    void SetUp() override { workers("1"); }
    void TearDown() override { unsetenv("ACQUIRE_THREAD_NUM"); }
    static void workers(const char* count) { setenv("ACQUIRE_THREAD_NUM", count, 1); }
    std::unique_ptr<BackEndService> service() const { return makeService(GetParam()); }
};

// The message sequences of whole runs; they differ by back end.
class AcquisitionMessages : public AcquisitionIntegrity {};

// A file is either absent or whole: never empty or cut short under its name.
void expectAbsentOrWhole(const BackEndService& run, const std::vector<CatalogFixId>& catalog)
{
    std::set<std::string> names;
    for (const CatalogFixId& fix : catalog) {
        for (const CatalogFileEntry& f : fix.files) {
            names.insert(f.name);
            const std::string path = run.path(f.name);
            if (kindOf(path) != Kind::Absent) {
                EXPECT_TRUE(holds(path, f.bytes)) << f.name << " is there, but not whole";
            }
        }
    }
    for (const std::string& name : realEntriesOf(run.dir())) {
        EXPECT_TRUE(names.count(name) != 0) << name << " is no file of the catalog";
    }
}

// ---------------------------------------------------------------------------
// Leftovers of a failed fix ID are exactly its own file names.

TEST_P(AcquisitionIntegrity, LeftoversAreTheFailedFixIdsOwnNames)
{
    struct Entry {
        std::string name;
        Kind kind;
    };
    struct Case {
        const char* what;
        std::vector<CatalogFixId> catalog;
        std::vector<std::string> failing;  // file routes answered with 404
        std::vector<Entry> before;         // made in the directory first
        std::vector<std::string> gone;
        std::vector<std::string> kept;
        const char* failedId;
    };
    const std::string big(50000, 'b');
    const std::string xml = "<x/>";
    const std::vector<Case> cases = {
        {"D_rhel7.exe in a home folder: entries sharing its base are not its names",
         {{"FIX-D", {{"D_rhel7.exe", "payload"}}}},
         {"D_rhel7.exe"},
         {{"Desktop", Kind::Directory},
          {"Desktop/notes.txt", Kind::File},
          {"Documents", Kind::Directory},
          {"D_rhel7", Kind::File},
          {"D_rhel7.old", Kind::File},
          {"D_rhel7.d", Kind::Directory},
          {"Desk.txt", Kind::File}},
         {"D_rhel7.exe"},
         {"Desktop", "Desktop/notes.txt", "Documents", "D_rhel7", "D_rhel7.old", "D_rhel7.d", "Desk.txt"},
         "FIX-D"},
        {"..bin_rhel7: the part before its last dot is \".\"",
         {{"FIX-H", {{"..bin_rhel7", "payload"}}}},
         {"..bin_rhel7"},
         {{".ssh", Kind::Directory}, {".ssh/id_ed25519", Kind::File}, {".config", Kind::Directory},
          {".profile", Kind::File}, {"..bin_rhel7.old", Kind::File}},
         {"..bin_rhel7"},
         {".ssh", ".ssh/id_ed25519", ".config", ".profile", "..bin_rhel7.old"},
         "FIX-H"},
        {".bin_rhel7: the part before its last dot is empty",
         {{"FIX-E", {{".bin_rhel7", "payload"}}}},
         {".bin_rhel7"},
         {{".bashrc", Kind::File}, {".bin_rhel7.old", Kind::File}, {".cache", Kind::Directory}},
         {".bin_rhel7"},
         {".bashrc", ".bin_rhel7.old", ".cache"},
         "FIX-E"},
        {"f_rhel7_1 fails beside f_rhel7_10, which owns f_rhel7_1.txt",
         {{"FIX-10", {{"f_rhel7_10.bin", big}, {"f_rhel7_1.txt", "owned by FIX-10"}}},
          {"FIX-1", {{"f_rhel7_1.bin", "payload"}, {"f_rhel7_1.xml", xml}}}},
         {"f_rhel7_1.bin"},
         {{"f_rhel7_1.chg", Kind::File},
          {"f_rhel7_1", Kind::Directory},
          {"f_rhel7_1/inner.txt", Kind::File},
          {"f_rhel7_1.d", Kind::Directory},
          {"f_rhel7_1.lnk", Kind::Symlink},
          {"f_rhel7_1x.bin", Kind::File}},
         {"f_rhel7_1.bin", "f_rhel7_1.xml"},
         {"f_rhel7_10.bin", "f_rhel7_1.txt", "f_rhel7_1.chg", "f_rhel7_1", "f_rhel7_1/inner.txt", "f_rhel7_1.d",
          "f_rhel7_1.lnk", "f_rhel7_1x.bin"},
         "FIX-1"},
        {"a name without a dot removes only itself",
         {{"FIX-N", {{"README_rhel7", "payload"}}}},
         {"README_rhel7"},
         {{"README_rhel7.txt", Kind::File}, {"README_rhel7.d", Kind::Directory}},
         {"README_rhel7"},
         {"README_rhel7.txt", "README_rhel7.d"},
         "FIX-N"},
        // The failing file handled first, in the middle and last: the fix
        // ID's good files go with it whichever file completed the fix ID.
        {"the failing file first, another base handled last",
         {{"FIX-O", {{"o_rhel7.bin", big}, {"f_rhel7.txt", "owned by FIX-O"}}},
          {"FIX-F", {{"f_rhel7.bin", "payload"}, {"f_rhel7.xml", xml}, {"notes_rhel7.txt", "notes"}}}},
         {"f_rhel7.bin"},
         {{"f_rhel7.chg", Kind::File}},
         {"f_rhel7.bin", "f_rhel7.xml", "notes_rhel7.txt"},
         {"o_rhel7.bin", "f_rhel7.txt", "f_rhel7.chg"},
         "FIX-F"},
        {"the failing file in the middle",
         {{"FIX-O", {{"o_rhel7.bin", big}, {"f_rhel7.txt", "owned by FIX-O"}}},
          {"FIX-F", {{"notes_rhel7.txt", "notes"}, {"f_rhel7.bin", "payload"}, {"f_rhel7.xml", xml}}}},
         {"f_rhel7.bin"},
         {{"f_rhel7.chg", Kind::File}},
         {"f_rhel7.bin", "f_rhel7.xml", "notes_rhel7.txt"},
         {"o_rhel7.bin", "f_rhel7.txt", "f_rhel7.chg"},
         "FIX-F"},
        {"the failing file last",
         {{"FIX-O", {{"o_rhel7.bin", big}, {"f_rhel7.txt", "owned by FIX-O"}}},
          {"FIX-F", {{"notes_rhel7.txt", "notes"}, {"f_rhel7.xml", xml}, {"f_rhel7.bin", "payload"}}}},
         {"f_rhel7.bin"},
         {{"f_rhel7.chg", Kind::File}},
         {"f_rhel7.bin", "f_rhel7.xml", "notes_rhel7.txt"},
         {"o_rhel7.bin", "f_rhel7.txt", "f_rhel7.chg"},
         "FIX-F"},
        {"a file of the fix ID present before the run goes too",
         {{"FIX-P", {{"p_rhel7.xml", xml}, {"q_rhel7.bin", "payload"}}}},
         {"q_rhel7.bin"},
         {{"p_rhel7.xml", Kind::File}},
         {"p_rhel7.xml", "q_rhel7.bin"},
         {},
         "FIX-P"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        std::unique_ptr<BackEndService> run = service();
        zvtest::TempDir outside{"zvint-out"};
        zvtest::writeFile(outside.file("target.txt"), "outside");
        run->setCatalog(c.catalog);
        for (const std::string& name : c.failing) {
            run->fileRoute(name).error(404);
        }
        for (const Entry& e : c.before) {
            if (e.kind == Kind::Directory) {
                makeDirectory(run->path(e.name));
            } else if (e.kind == Kind::Symlink) {
                ASSERT_EQ(0, ::symlink(outside.file("target.txt").c_str(), run->path(e.name).c_str()));
            } else if (e.name == "p_rhel7.xml") {
                zvtest::writeFile(run->path(e.name), xml);  // verified present
            } else {
                zvtest::writeFile(run->path(e.name), "the user's " + e.name);
            }
        }

        EXPECT_EQ(run->run(), Korvex::RUN_DOWNLOAD_FAILED) << run->messageLog();

        EXPECT_EQ(run->callback.withState(Korvex::STATE_FIXID_FAILURE).size(), 1u) << run->messageLog();
        EXPECT_EQ(run->outcome(c.failedId), "failed");
        // A failed Quillon fix ID takes all its names with it; an orv one
        // keeps the files it fetched. On both, a file that failed leaves
        // nothing under its name.
        for (const std::string& name : c.gone) {
            const bool failedFile = std::find(c.failing.begin(), c.failing.end(), name) != c.failing.end();
            if (!run->isQuillon() && !failedFile) {
                continue;
            }
            EXPECT_EQ(kindOf(run->path(name)), Kind::Absent)
                << name << " is a name of the failed fix ID; there is " << describe(run->path(name));
        }
        for (const std::string& name : c.kept) {
            EXPECT_NE(kindOf(run->path(name)), Kind::Absent) << name << " must stay";
        }
        for (const Entry& e : c.before) {
            if (e.kind == Kind::File && e.name != "p_rhel7.xml") {
                EXPECT_TRUE(holds(run->path(e.name), "the user's " + e.name));
            }
        }
        EXPECT_TRUE(holds(outside.file("target.txt"), "outside")) << "a symlink's target is not touched";
    }
}

// Two fix IDs list one name with one hash; the one that fails never takes
// the other's file with it, whichever runs first.
TEST_P(AcquisitionIntegrity, AFailedFixIdNeverRemovesAFileAnotherOneShares)
{
    const std::string shared = bytesOf(3000, 'S');
    struct Case {
        const char* what;
        size_t goodPayload;    // bytes of the good fix ID's own file
        size_t failedPayload;  // bytes of the failing fix ID's file
    };
    const Case cases[] = {
        {"the good fix ID first", 40000, 100},
        {"the failing fix ID first", 100, 40000},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        std::unique_ptr<BackEndService> run = service();
        run->setCatalog({{"FIX-A", {{"s_rhel7.txt", shared}, {"a_rhel7.bin", bytesOf(c.goodPayload, 'a')}}},
                         {"FIX-B", {{"s_rhel7.txt", shared}, {"s_rhel7.bin", bytesOf(c.failedPayload, 'b')}}}});
        run->fileRoute("s_rhel7.bin").error(404);

        EXPECT_EQ(run->run(), Korvex::RUN_DOWNLOAD_FAILED);

        EXPECT_EQ(run->outcome("FIX-A"), "ok") << run->messageLog();
        EXPECT_EQ(run->outcome("FIX-B"), "failed") << run->messageLog();
        EXPECT_TRUE(holds(run->path("s_rhel7.txt"), shared)) << "FIX-A's file stays";
        EXPECT_TRUE(holds(run->path("a_rhel7.bin"), bytesOf(c.goodPayload, 'a')));
        EXPECT_EQ(kindOf(run->path("s_rhel7.bin")), Kind::Absent);
    }
}

// ---------------------------------------------------------------------------
// A directory is not a file.

TEST_P(AcquisitionIntegrity, ADirectoryAtTheFilePathStays)
{
    struct Case {
        const char* what;
        bool symlinkToDirectory;
        bool nested;
        const char* outcome;
        const char* quillonText;
    };
    const Case cases[] = {
        {"a symlink to a directory elsewhere: the symlink goes, the directory stays", true, true, "ok", "Success"},
        {"an empty directory", false, false, "failed", "Generate file error"},
        {"a directory tree", false, true, "failed", "Generate file error"},
    };
    const std::string bytes = bytesOf(3000, 'd');
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        std::unique_ptr<BackEndService> run = service();
        zvtest::TempDir outside{"zvint-out"};
        run->setCatalog({{"FIX-P", {{"p_rhel7.bin", bytes}}}});
        const std::string tree = c.symlinkToDirectory ? outside.file("tree") : run->path("p_rhel7.bin");
        makeDirectory(tree);
        if (c.nested) {
            makeDirectory(tree + "/inner");
            zvtest::writeFile(tree + "/inner/deep.txt", "keep me");
        }
        if (c.symlinkToDirectory) {
            ASSERT_EQ(0, ::symlink(tree.c_str(), run->path("p_rhel7.bin").c_str()));
        }

        run->run();

        EXPECT_EQ(run->outcome("FIX-P"), c.outcome) << run->messageLog();
        if (run->isQuillon()) {
            EXPECT_EQ(run->finalText("FIX-P"), c.quillonText);
        }
        EXPECT_EQ(kindOf(tree), Kind::Directory) << "the tree stays";
        if (c.nested) {
            EXPECT_TRUE(holds(tree + "/inner/deep.txt", "keep me"));
        }
        if (c.symlinkToDirectory) {
            EXPECT_EQ(kindOf(run->path("p_rhel7.bin")), Kind::File);
            EXPECT_TRUE(holds(run->path("p_rhel7.bin"), bytes));
            EXPECT_EQ(entriesOf(tree), std::vector<std::string>{"inner"}) << "nothing written into the directory";
        } else {
            EXPECT_TRUE(run->fileFailed("FIX-P", "p_rhel7.bin")) << run->messageLog();
            EXPECT_EQ(run->requestsFor("p_rhel7.bin"), 0u) << "nothing is fetched for a path it cannot store";
        }
    }
}

// ---------------------------------------------------------------------------
// Write only where we mean to: a symlink planted after the removal, just
// before the file is created (at the "download begins" message), is never
// followed.

TEST_P(AcquisitionIntegrity, ASymlinkPlantedDuringTheRunIsNotFollowed)
{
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
        std::unique_ptr<BackEndService> run = service();
        zvtest::TempDir outside{"zvint-out"};
        const std::string target = outside.file(c.target);
        if (c.targetIsFile) {
            zvtest::writeFile(target, "the user's file");
        }
        if (c.targetIsDirectory) {
            makeDirectory(target);
        }
        run->setCatalog({{"FIX-S", {{"s_rhel7.bin", bytes}}}});
        const std::string path = run->path("s_rhel7.bin");
        std::atomic<bool> planted(false);
        run->callback.hook = [&](int state, const std::string& text) {
            if (state == Korvex::STATE_FILE_DOWNLOAD_BEGIN && text == "FIX-S:s_rhel7.bin") {
                planted = ::symlink(target.c_str(), path.c_str()) == 0;
            }
        };

        EXPECT_EQ(run->run(), Korvex::RUN_SUCCESS) << run->messageLog();

        EXPECT_TRUE(planted.load());
        EXPECT_TRUE(holds(path, bytes));
        if (c.targetIsFile) {
            EXPECT_TRUE(holds(target, "the user's file")) << "written through the symlink";
        } else if (c.targetIsDirectory) {
            EXPECT_EQ(entriesOf(target), std::vector<std::string>()) << "nothing is created in it";
        } else {
            EXPECT_EQ(kindOf(target), Kind::Absent) << "nothing is created outside the directory";
        }
    }
}

// ---------------------------------------------------------------------------
// The getters may be called while a run goes on: from the callback, on the
// run's threads, and from another thread of the caller, they give whole
// values (ThreadSanitizer watches this case).

TEST_P(AcquisitionIntegrity, GettersGiveWholeValuesDuringARun)
{
    workers("4");
    std::unique_ptr<BackEndService> run = service();
    std::vector<CatalogFixId> catalog;
    for (int i = 0; i < 6; ++i) {
        const std::string id = "FIX-" + std::to_string(i);
        catalog.push_back({id, {{"g" + std::to_string(i) + "_rhel7.bin", bytesOf(3000 + i, 'g')},
                                {"g" + std::to_string(i) + "_rhel7.xml", bytesOf(200, 'x')}}});
    }
    run->setCatalog(catalog);
    Korvex::AcquireManager& manager = run->manager;
    const std::vector<std::string> machineTypes = {"7X06"};
    // What a getter gave that was not the value set.
    std::mutex mutex;
    std::vector<std::string> wrong;
    std::atomic<int> reads(0);
    auto readAll = [&](const char* where) {
        const bool whole = manager.GetMachineTypes() == machineTypes && manager.GetDownloadPath() == run->dir() &&
                           manager.GetOperatingSystems().size() == 1 && manager.GetSerialNumber().size() <= 1 &&
                           manager.GetCountryCode().size() <= 1 && manager.GetFixIds().empty() &&
                           manager.GetXMLFiles().size() <= catalog.size() && !manager.GetIsReport();
        ++reads;
        if (!whole) {
            std::lock_guard<std::mutex> lock(mutex);
            wrong.push_back(where);
        }
    };
    run->callback.hook = [&](int, const std::string&) { readAll("callback"); };
    std::atomic<bool> done(false);
    std::thread other([&] {
        while (!done.load()) {
            readAll("other thread");
        }
    });
    const int result = run->run();
    done = true;
    other.join();

    EXPECT_EQ(result, Korvex::RUN_SUCCESS) << run->messageLog();
    EXPECT_TRUE(wrong.empty()) << wrong.size() << " reads gave another value, the first from the " << wrong[0];
    EXPECT_GT(reads.load(), 20);
    EXPECT_EQ(manager.GetXMLFiles().size(), catalog.size());
}

// ---------------------------------------------------------------------------
// Error pages are not files.

TEST_P(AcquisitionIntegrity, ErrorStatusesFailTheFile)
{
    const int statuses[] = {400, 401, 403, 404, 410, 500, 502, 503};
    std::unique_ptr<BackEndService> run = service();
    auto name = [](int status) { return "e" + std::to_string(status) + "_rhel7.txt"; };
    std::vector<CatalogFixId> catalog;
    for (int status : statuses) {
        // No hash, and on Quillon a type whose checksum is not enforced: only
        // the status can fail the file.
        catalog.push_back(
            {"FIX-" + std::to_string(status), {{name(status), "the real file", "", kNoHash, "", "README"}}});
    }
    catalog.push_back({"FIX-200", {{"ok_rhel7.txt", "the real file", "", kNoHash, "", "README"}}});
    run->setCatalog(catalog);
    for (int status : statuses) {
        run->fileRoute(name(status)).error(status);
    }

    EXPECT_EQ(run->run(), Korvex::RUN_DOWNLOAD_FAILED);

    for (int status : statuses) {
        const std::string id = "FIX-" + std::to_string(status);
        EXPECT_EQ(run->outcome(id), "failed") << status;
        if (run->isQuillon()) {
            EXPECT_EQ(run->finalText(id), "HTTP return error") << status;
        }
        EXPECT_EQ(kindOf(run->path(name(status))), Kind::Absent) << status << ": the error page is not kept";
        EXPECT_EQ(run->requestsFor(name(status)), 1u) << status << ": an HTTP error is not retried";
    }
    EXPECT_EQ(run->outcome("FIX-200"), "ok");
    EXPECT_TRUE(holds(run->path("ok_rhel7.txt"), "the real file"));
}

// ---------------------------------------------------------------------------
// A missing file is never present.

TEST_P(AcquisitionIntegrity, OnlyAVerifiedFileIsPresent)
{
    static const char* const kDirectory = "<a directory>";
    static const char* const kPipe = "<a named pipe>";
    struct Case {
        const char* id;
        const char* type;
        std::string hash;
        const char* before;  // content on disk first, or null
        size_t gets;         // requests for the file
        const char* outcome;
        const char* orvOutcome;  // null: as outcome
        const char* size = "";   // declared; empty: the real file's
    };
    const std::string bytes = "the real file";
    const Case cases[] = {
        {"FIX-MISSING-NOHASH", "README", kNoHash, nullptr, 1, "ok", nullptr},
        {"FIX-OTHER-NOHASH", "README", kNoHash, "something else", 1, "ok", nullptr},
        {"FIX-SAME-NOHASH", "README", kNoHash, "the real file", 1, "ok", nullptr},
        // Quillon enforces the checksum of a Fix file, also when the answer
        // gave none; orv has no file types and checks only a given hash.
        {"FIX-FIX-NOHASH", "Fix", kNoHash, nullptr, 1, "failed", "ok"},
        {"FIX-VERIFIED", "Fix", "", "the real file", 0, "present", nullptr},
        // A directory reads like an empty file: with the hash of the empty
        // file it is still no present file (and, a directory being no file, it stays).
        {"FIX-DIRECTORY", "Fix", sha1Hex(""), kDirectory, 0, "failed", nullptr},
        // A pipe is no file either, and looking at it must not wait for a
        // writer that never comes.
        {"FIX-PIPE", "Fix", "", kPipe, 1, "ok", nullptr},
        // The right bytes under a declared size they do not have: not the
        // package (and what is fetched then fails the same size check).
        {"FIX-OTHER-SIZE", "Fix", "", "the real file", 1, "failed", nullptr, "14"},
    };
    std::unique_ptr<BackEndService> run = service();
    std::vector<CatalogFixId> catalog;
    auto name = [](const Case& c) { return std::string(c.id) + "_rhel7.bin"; };
    for (const Case& c : cases) {
        catalog.push_back({c.id, {{name(c), bytes, c.size, c.hash, "", c.type}}});
        if (c.before == kDirectory) {
            makeDirectory(run->path(name(c)));
        } else if (c.before == kPipe) {
            ASSERT_EQ(::mkfifo(run->path(name(c)).c_str(), 0600), 0);
        } else if (c.before != nullptr) {
            zvtest::writeFile(run->path(name(c)), c.before);
        }
    }
    run->setCatalog(catalog);

    run->run();

    for (const Case& c : cases) {
        const char* outcome = !run->isQuillon() && c.orvOutcome != nullptr ? c.orvOutcome : c.outcome;
        EXPECT_EQ(run->requestsFor(name(c)), c.gets) << c.id;
        EXPECT_EQ(run->outcome(c.id), outcome) << c.id << "\n" << run->messageLog();
        if (c.before == kDirectory) {
            EXPECT_EQ(kindOf(run->path(name(c))), Kind::Directory) << c.id;
        } else if (std::string(outcome) != "failed") {
            EXPECT_TRUE(holds(run->path(name(c)), bytes)) << c.id;
        }
    }
}

// ---------------------------------------------------------------------------
// One writer per file name: twenty updates list one name, twenty workers.

TEST_P(AcquisitionIntegrity, TwentyUpdatesSharingAFileNameHaveOneWriter)
{
    struct Case {
        const char* what;
        bool sameHash;
    };
    const Case cases[] = {{"equal hashes: fetched once, every fix ID succeeds", true},
                          {"different hashes: the first fix ID keeps its file, the others fail", false}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        workers("20");
        std::unique_ptr<BackEndService> run = service();
        std::vector<CatalogFixId> catalog;
        std::vector<std::string> licences;
        auto id = [](int i) { return std::string(i < 10 ? "FIX-0" : "FIX-") + std::to_string(i); };
        // One name, each fix ID's copy from a place of its own.
        auto served = [&id](int i) { return id(i) + "/licence_rhel7.txt"; };
        for (int i = 0; i < 20; ++i) {
            licences.push_back(c.sameHash ? bytesOf(20000, 'L') : bytesOf(20000, static_cast<char>('a' + i)));
            CatalogFileEntry licence("licence_rhel7.txt", licences.back());
            licence.served = served(i);
            // Each fix ID smaller than the one before: FIX-00 comes first in
            // every order.
            catalog.push_back(
                {id(i), {{"p" + std::to_string(i) + "_rhel7.bin", bytesOf(6000 - 100 * i, 'p')}, licence}});
        }
        run->setCatalog(catalog);
        for (int i = 0; i < 20; ++i) {
            // Slow enough that twenty writers would overlap.
            run->fileRoute(served(i)).drip(40000);
        }
        auto fetches = [&] {
            size_t n = 0;
            for (int i = 0; i < 20; ++i) {
                n += run->requestsFor(served(i));
            }
            return n;
        };

        const int result = run->run();

        EXPECT_EQ(fetches(), 1u) << "one writer, one fetch";
        EXPECT_EQ(run->requestsFor(served(0)), 1u) << "the first fix ID's copy";
        EXPECT_TRUE(holds(run->path("licence_rhel7.txt"), licences[0])) << "the first fix ID's file stays";
        if (c.sameHash) {
            EXPECT_EQ(result, Korvex::RUN_SUCCESS);
            for (int i = 0; i < 20; ++i) {
                EXPECT_EQ(run->outcome(id(i)), "ok") << id(i);
            }
            EXPECT_EQ(run->callback.withState(Korvex::STATE_FILE_PRESENT).size(), 19u)
                << "the others find the shared file verified\n"
                << run->messageLog();
        } else {
            EXPECT_EQ(result, Korvex::RUN_DOWNLOAD_FAILED);
            EXPECT_EQ(run->outcome(id(0)), "ok") << run->messageLog();
            for (int i = 1; i < 20; ++i) {
                EXPECT_EQ(run->outcome(id(i)), "failed") << id(i);
                if (run->isQuillon()) {
                    EXPECT_EQ(run->finalText(id(i)), "File name conflict") << id(i);
                }
            }
        }
    }
}

// ---------------------------------------------------------------------------
// Bounded by the declared size.

TEST_P(AcquisitionIntegrity, AFileMustHaveItsDeclaredSize)
{
    struct Case {
        const char* what;
        size_t bytes;
        std::string size;  // the catalog's declared size
        bool chunked;
        bool ok;
        const char* sizeText;     // state 19: id:file:KiB
        const char* quillonText;  // null: not checked
        bool quillonOnly;
    };
    const Case cases[] = {
        {"a length announced past the size", 1 << 20, "1000", false, false, ":1", "Unknown connection error", false},
        {"a chunked body running past the size", 4 << 20, "1000", true, false, ":1", "Unknown connection error",
         false},
        {"25 bytes declared as 10", 25, "10", false, false, ":1", nullptr, false},
        {"25 bytes declared as 100", 25, "100", false, false, ":1", nullptr, false},
        {"25 bytes declared as 100, chunked", 25, "100", true, false, ":1", nullptr, false},
        {"exactly the size, chunked", 100000, "100000", true, true, ":97", "Success", false},
        {"size 0 is unknown: no bound", 100000, "0", true, true, ":0", "Success", false},
        {"a negative size is unknown", 100000, "-5", true, true, ":0", "Success", false},
        // orv's catalog carries sizes as JSON integers that its client
        // library reads as 64-bit: there such a catalog is unreadable.
        {"a size beyond 64 bits is unknown", 100000, "99999999999999999999999", true, true, ":0", "Success", true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        std::unique_ptr<BackEndService> run = service();
        if (c.quillonOnly && !run->isQuillon()) {
            continue;
        }
        const std::string bytes = bytesOf(c.bytes, 'b');
        run->setCatalog({{"FIX-B", {{"b_rhel7.bin", bytes, c.size}}}});
        if (c.chunked) {
            run->fileRoute("b_rhel7.bin").chunked();
        }
        long long bytesAtFailure = -1;
        run->callback.hook = [&](int state, const std::string&) {
            if (state == Korvex::STATE_FILE_FAILURE) {
                bytesAtFailure = bytesUnder(run->dir());
            }
        };

        const int result = run->run();

        EXPECT_EQ(run->outcome("FIX-B"), c.ok ? "ok" : "failed") << run->messageLog();
        EXPECT_EQ(result, c.ok ? Korvex::RUN_SUCCESS : Korvex::RUN_DOWNLOAD_FAILED);
        if (run->isQuillon() && c.quillonText != nullptr) {
            EXPECT_EQ(run->finalText("FIX-B"), c.quillonText);
        }
        EXPECT_TRUE(run->callback.has(Korvex::STATE_FILE_SIZE, std::string("FIX-B:b_rhel7.bin") + c.sizeText))
            << run->messageLog();
        if (c.ok) {
            EXPECT_TRUE(holds(run->path("b_rhel7.bin"), bytes));
        } else {
            EXPECT_EQ(kindOf(run->path("b_rhel7.bin")), Kind::Absent) << "nothing stays under its name";
            const long long declared = std::stoll(c.size);
            if (static_cast<long long>(c.bytes) > declared) {
                EXPECT_LE(bytesAtFailure, declared) << "never more than the declared size on disk";
            }
        }
        ASSERT_EQ(run->callback.nodes().size(), 1u);
        ASSERT_EQ(run->callback.nodes()[0].first.packages.size(), 1u);
        EXPECT_LE(run->callback.nodes()[0].first.packages[0].sizeKiB, 4096) << "no exabytes";
    }
}

// ---------------------------------------------------------------------------
// Names a catalog may give that are no file of the download directory: the
// directory itself, its parent and the library's own entries.

TEST_P(AcquisitionIntegrity, FileNamesLikeDirectoriesFailWithoutRemovingAnything)
{
    const std::vector<std::string> names = {".",           "..", ".zevavoruri-orv", ".zevavoruri-partial-1",
                                            ".zevavoruri", ".zevavoruri.bin"};
    std::unique_ptr<BackEndService> run = service();
    std::vector<CatalogFixId> catalog;
    std::vector<std::string> ids;
    for (size_t i = 0; i < names.size(); ++i) {
        ids.push_back("FIX-BAD" + std::to_string(i));
        catalog.push_back({ids.back(), {{names[i], "hostile " + names[i]}}});
    }
    catalog.push_back({"FIX-OK", {{"ok_rhel7.bin", "fine"}}});
    ids.push_back("FIX-OK");
    run->setCatalog(catalog);
    // By fix ID: no operating-system token in the names filters them out.
    run->manager.SetFixIds(ids);
    zvtest::writeFile(run->path("keep.bin"), "keep me");
    zvtest::writeFile(run->parent.file("beside.txt"), "beside");
    makeDirectory(run->path("sub"));
    zvtest::writeFile(run->path("sub/deep.txt"), "deep");

    EXPECT_EQ(run->run(), Korvex::RUN_DOWNLOAD_FAILED) << run->messageLog();

    for (size_t i = 0; i < names.size(); ++i) {
        SCOPED_TRACE(names[i]);
        EXPECT_TRUE(run->fileFailed(ids[i], names[i]));
        EXPECT_EQ(run->outcome(ids[i]), "failed");
        EXPECT_EQ(run->requestsFor(names[i]), 0u);
        if (startsWith(names[i], kPrivatePrefix)) {
            EXPECT_NE(readOr(run->path(names[i]), ""), "hostile " + names[i]);
        }
    }
    EXPECT_EQ(run->outcome("FIX-OK"), "ok");
    EXPECT_TRUE(holds(run->path("ok_rhel7.bin"), "fine"));
    EXPECT_TRUE(holds(run->path("keep.bin"), "keep me"));
    EXPECT_TRUE(holds(run->path("sub/deep.txt"), "deep"));
    EXPECT_TRUE(holds(run->parent.file("beside.txt"), "beside"));
    EXPECT_EQ(kindOf(run->dir()), Kind::Directory) << "the download directory itself survives";
    EXPECT_EQ(entriesOf(run->parent.path()), (std::vector<std::string>{"beside.txt", "dl"}));
}

// A hostile catalog names local files as sources: nothing is copied.
TEST_P(AcquisitionIntegrity, LocalFilesNamedAsSourcesAreNotCopied)
{
    const std::string secret = zvtest::readFile("/etc/passwd");
    const std::string size = std::to_string(secret.size());
    std::unique_ptr<BackEndService> run = service();
    // Size and hash as the local file has them, so that only the source
    // itself can fail the file.
    run->setCatalog({{"FIX-PATH", {{"passwd_rhel7.txt", secret, size, sha1Hex(secret), "/etc/passwd"}}},
                     {"FIX-URL", {{"passwd2_rhel7.txt", secret, size, sha1Hex(secret), "file:///etc/passwd"}}}});

    EXPECT_EQ(run->run(), Korvex::RUN_DOWNLOAD_FAILED) << run->messageLog();

    EXPECT_EQ(run->outcome("FIX-PATH"), "failed") << run->messageLog();
    EXPECT_EQ(run->outcome("FIX-URL"), "failed");
    EXPECT_TRUE(run->callback.withState(Korvex::STATE_FILE_SUCCESS).empty());
    for (const std::string& name : realEntriesOf(run->dir())) {
        EXPECT_NE(readOr(run->path(name), ""), secret) << name << " is a copy of the local file";
        ADD_FAILURE() << "a failed file leaves nothing under its name; " << name << " is "
                      << describe(run->path(name));
    }
}

// ---------------------------------------------------------------------------
// No partial file under a final name.

// Far more than any write buffer holds before the stall, so that bytes of
// the file reach the disk while its body is held.
const size_t kStalledSize = 3 << 20;
const size_t kStallAt = 2 << 20;

// A run whose larger file (handled first) stops mid-body; waitForBytes()
// returns once bytes of it are on disk (under a private name or none).
struct StalledRun {
    explicit StalledRun(BackEndService& run_) : run(run_)
    {
        run.setCatalog(catalog);
        run.fileRoute("k_rhel7.bin").stallAfter(kStallAt);
    }
    ~StalledRun()
    {
        run.stopService();
        if (thread.joinable()) {
            thread.join();
        }
    }
    void start()
    {
        thread = std::thread([this] { result = run.run(); });
    }
    bool waitForBytes()
    {
        return waitFor([this] { return bytesArriving(run.dir(), ::getpid()) > 0; });
    }

    BackEndService& run;
    const std::string bytes = bytesOf(kStalledSize, 'k');
    const std::vector<CatalogFixId> catalog = {{"FIX-K", {{"k_rhel7.bin", bytes}}},
                                          {"FIX-L", {{"l_rhel7.bin", bytesOf(3000, 'l')}}}};
    std::thread thread;
    std::atomic<int> result{-1};
};

TEST_P(AcquisitionIntegrity, NoFileUnderItsNameWhileItsBodyStalls)
{
    std::unique_ptr<BackEndService> run = service();
    StalledRun stalled(*run);
    stalled.start();
    ASSERT_TRUE(stalled.waitForBytes()) << "no byte arrived\n" << run->messageLog();

    EXPECT_EQ(kindOf(run->path("k_rhel7.bin")), Kind::Absent)
        << "the file being written is under its final name, "
        << readOr(run->path("k_rhel7.bin"), "").size() << " of " << stalled.bytes.size() << " bytes";
    EXPECT_EQ(realEntriesOf(run->dir()), std::vector<std::string>());
}

// A file with another SHA-1 at a package's path is replaced only once the
// new one has arrived and is verified: it is there, as it was, while the
// new one arrives, and a fetch that fails leaves it (on Quillon the files
// of a failed fix ID then go, as they always do).
TEST_P(AcquisitionIntegrity, AStaleCopyStaysUntilItsReplacementIsVerified)
{
    const std::string stale = "the copy of an earlier release";
    {
        std::unique_ptr<BackEndService> run = service();
        StalledRun stalled(*run);
        zvtest::writeFile(run->path("k_rhel7.bin"), stale);
        stalled.start();
        // More than the old file holds: bytes of the new one are on disk.
        ASSERT_TRUE(waitFor([&] { return bytesArriving(run->dir(), ::getpid()) > (long long)stale.size() + 4096; }))
            << "no byte arrived\n" << run->messageLog();
        EXPECT_TRUE(holds(run->path("k_rhel7.bin"), stale)) << "the old file went before the new one arrived";
    }
    struct Case {
        const char* id;
        bool serves;
        const char* after;  // null: absent
        const char* quillonAfter;
    };
    const Case cases[] = {
        {"FIX-FAILS", false, "old", nullptr},
        {"FIX-ARRIVES", true, "new", "new"},
    };
    std::unique_ptr<BackEndService> run = service();
    std::vector<CatalogFixId> catalog;
    auto name = [](const Case& c) { return std::string(c.id) + "_rhel7.txt"; };
    for (const Case& c : cases) {
        catalog.push_back({c.id, {{name(c), "new", "", "", "", "README"}}});
        zvtest::writeFile(run->path(name(c)), "old");
    }
    run->setCatalog(catalog);
    for (const Case& c : cases)
        if (!c.serves) run->fileRoute(name(c)).error(404);
    run->run();
    for (const Case& c : cases) {
        const char* after = run->isQuillon() ? c.quillonAfter : c.after;
        EXPECT_EQ(run->outcome(c.id), c.serves ? "ok" : "failed") << c.id << "\n" << run->messageLog();
        if (after == nullptr)
            EXPECT_EQ(kindOf(run->path(name(c))), Kind::Absent) << c.id;
        else
            EXPECT_TRUE(holds(run->path(name(c)), after)) << c.id;
    }
}

TEST_P(AcquisitionIntegrity, AServiceGoneMidRunLeavesNoPartialFiles)
{
    std::unique_ptr<BackEndService> run = service();
    StalledRun stalled(*run);
    stalled.start();
    ASSERT_TRUE(stalled.waitForBytes()) << "no byte arrived\n" << run->messageLog();

    run->stopService();
    stalled.thread.join();

    EXPECT_NE(stalled.result.load(), Korvex::RUN_SUCCESS);
    EXPECT_EQ(run->outcome("FIX-K"), "failed") << run->messageLog();
    EXPECT_EQ(kindOf(run->path("k_rhel7.bin")), Kind::Absent);
    EXPECT_EQ(kindOf(run->path("l_rhel7.bin")), Kind::Absent);
    expectAbsentOrWhole(*run, stalled.catalog);
}

// The caller dies (SIGKILL) mid-body: only the library's temporaries stay,
// and the next run in the directory clears them and succeeds.
TEST_P(AcquisitionIntegrity, ACallerKilledMidRunLeavesOnlyTemporaries)
{
    std::unique_ptr<BackEndService> run = service();
    zvtest::TempDir logs{"zvint-log"};
    const std::string bytes = bytesOf(kStalledSize, 'k');
    const std::vector<CatalogFixId> catalog = {{"FIX-K", {{"k_rhel7.bin", bytes}}}};
    run->setCatalog(catalog);
    // Only the killed caller's request stalls.
    run->fileRoute("k_rhel7.bin").stallAfter(kStallAt).onlyFirst(1);
    const std::string logFile = logs.file("caller.log");
    {
        zvtest::ChildProcess caller(run->helperArgs(run->dir(), false), logFile);
        ASSERT_TRUE(waitFor([&] { return bytesArriving(run->dir(), caller.pid()) > 0 || !caller.running(); }))
            << readOr(logFile, "");
        ASSERT_TRUE(caller.running()) << caller.state() << "\n" << readOr(logFile, "");
        caller.stop();
        EXPECT_EQ(caller.state(), "killed by signal 9");
    }

    EXPECT_EQ(realEntriesOf(run->dir()), std::vector<std::string>())
        << "only temporaries stay; all entries: " << joined(entriesOf(run->dir()));

    EXPECT_EQ(run->run(), Korvex::RUN_SUCCESS) << run->messageLog();
    EXPECT_TRUE(holds(run->path("k_rhel7.bin"), bytes));
    for (const std::string& name : entriesOf(run->dir())) {
        EXPECT_FALSE(startsWith(name, kPartialPrefix)) << name << " is cleared by the next run";
    }
    expectAbsentOrWhole(*run, catalog);
}

// ---------------------------------------------------------------------------
// A run that could not store anything does not spoil the next one.

void expectGoodRunAfter(BackEndService& run, const std::string& badDirectory)
{
    run.setCatalog({{"FIX-G", {{"g_rhel7.bin", "good"}}}});
    run.manager.SetDownloadPath(badDirectory);
    const int first = run.run();

    run.callback.clear();
    run.manager.SetDownloadPath(run.dir());
    EXPECT_EQ(run.run(), Korvex::RUN_SUCCESS) << "after a first run that returned " << first << "\n"
                                              << run.messageLog();
    EXPECT_TRUE(holds(run.path("g_rhel7.bin"), "good"));
}

TEST_P(AcquisitionIntegrity, AGoodRunAfterARunIntoAMissingDirectorySucceeds)
{
    std::unique_ptr<BackEndService> run = service();
    expectGoodRunAfter(*run, run->parent.file("missing"));
}

TEST_P(AcquisitionIntegrity, AGoodRunAfterARunIntoADirectoryThatCannotBeMadeSucceeds)
{
    std::unique_ptr<BackEndService> run = service();
    zvtest::writeFile(run->parent.file("plain"), "a file in the way");
    expectGoodRunAfter(*run, run->parent.file("plain") + "/sub");
}

// A file the download directory cannot take is a file that could not be
// stored, on either back end.
TEST_P(AcquisitionIntegrity, ADirectoryThatCannotBeMadeIsAFileError)
{
    std::unique_ptr<BackEndService> run = service();
    zvtest::writeFile(run->parent.file("plain"), "a file in the way");
    run->setCatalog({{"FIX-D", {{"d_rhel7.bin", "d"}}}});
    run->manager.SetDownloadPath(run->parent.file("plain") + "/sub");
    EXPECT_EQ(run->run(), Korvex::RUN_FILE_ERROR) << run->messageLog();
    EXPECT_EQ(run->outcome("FIX-D"), "failed");
}

// ---------------------------------------------------------------------------
// One acquisition per download directory across processes.

TEST_P(AcquisitionIntegrity, OneAcquisitionPerDirectoryAcrossProcesses)
{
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
        std::unique_ptr<BackEndService> run = service();
        zvtest::TempDir logs{"zvint-log"};
        run->setCatalog({{"FIX-L", {{"l_rhel7.bin", bytes}}}});
        // The first query, this process's, is held until released: this
        // process is then inside its acquisition.
        run->gate.holdFirst();
        run->manager.SetIsReport(c.firstReport);
        std::atomic<int> firstResult(-1);
        std::thread first([&] { firstResult = run->run(); });
        struct Joiner {
            QueryGate& gate;
            std::thread& thread;
            ~Joiner()
            {
                gate.release();
                if (thread.joinable()) {
                    thread.join();
                }
            }
        } joiner{run->gate, first};
        ASSERT_TRUE(waitFor([&] { return run->gate.received() >= 1; })) << "the first run never asked";

        const std::string logFile = logs.file("second.log");
        // The second process shares only the download directory: what makes
        // it wait, or not, is that directory's lock.
        zvtest::ChildProcess second(run->otherCallerArgs(run->dir(), c.secondReport), logFile);
        if (c.secondWaits) {
            // The library says when it waits; without that line the second
            // process gets some seconds to ask the service all the same.
            waitFor(
                [&] {
                    return readOr(logFile, "").find("waiting until it has finished") != std::string::npos ||
                           run->gate.received() >= 2 || !second.running();
                },
                10);
            std::this_thread::sleep_for(std::chrono::milliseconds(300));
            EXPECT_EQ(run->gate.arrivedWhileHeld(), 0u)
                << "the second process asked the service while the first held the directory\n"
                << readOr(logFile, "");
            EXPECT_TRUE(second.running()) << readOr(logFile, "");
            run->gate.release();
            first.join();
        } else {
            // Well within the minute after which the gate lets the first
            // query go by itself, so that reports taking turns cannot pass.
            EXPECT_TRUE(waitFor([&] { return run->gate.received() >= 2; }, 30))
                << "the second report did not run while the first was held\n"
                << readOr(logFile, "");
            EXPECT_EQ(run->gate.arrivedWhileHeld(), 1u);
        }
        waitFor([&] { return !second.running(); }, 30);
        EXPECT_EQ(second.state(), "exited with status 0") << readOr(logFile, "");
        EXPECT_NE(readOr(logFile, "").find("result 0"), std::string::npos) << readOr(logFile, "");
        if (c.secondWaits) {
            EXPECT_EQ(firstResult.load(), Korvex::RUN_SUCCESS) << run->messageLog();
        }
        EXPECT_EQ(kindOf(run->path(".lock")), Kind::Absent);
    }
}

// ---------------------------------------------------------------------------
// The facts of a run: the query, every file as declared, every outcome with
// its reason.

class RecordingFacts : public Korvex::AcquireFactsIfc {
public:
    explicit RecordingFacts(bool documents = false) : documents_(documents) {}
    bool wantsDocuments() const override { return documents_; }
    void onQuery(const Korvex::QueryFacts& facts) override { queries.push_back(facts); }
    void onRunFiles(std::vector<Korvex::FileFacts> files) override
    {
        runFiles.insert(runFiles.end(), files.begin(), files.end());
    }
    void onFileOutcome(const Korvex::FileOutcome& outcome) override { outcomes[outcome.fileName] = outcome; }

    std::vector<Korvex::QueryFacts> queries;
    std::vector<Korvex::FileFacts> runFiles;
    std::map<std::string, Korvex::FileOutcome> outcomes;

private:
    bool documents_;
};

TEST_P(AcquisitionIntegrity, FactsTellTheQueryEveryFileAndWhyOneFailed)
{
    std::unique_ptr<BackEndService> run = service();
    RecordingFacts facts;
    run->manager.SetFactsCallback(&facts);
    const std::string good = bytesOf(3000, 'g');
    const std::string present = bytesOf(1000, 'p');
    const std::string wrong = bytesOf(2000, 'w');
    run->setCatalog({{"FIX-A", {{"good_rhel7.bin", good}}},
                     {"FIX-B", {{"gone_rhel7.bin", bytesOf(1500, 'x')}}},
                     {"FIX-C", {{"wrong_rhel7.bin", wrong, "", sha1Hex("something else")}}},
                     {"FIX-D", {{"there_rhel7.bin", present}}}});
    run->fileRoute("gone_rhel7.bin").error(404);
    zvtest::writeFile(run->path("there_rhel7.bin"), present);

    EXPECT_EQ(run->run(), Korvex::RUN_DOWNLOAD_FAILED) << run->messageLog();

    ASSERT_EQ(facts.queries.size(), 1u);
    EXPECT_EQ(facts.queries[0].result, 0);
    EXPECT_NE(facts.queries[0].endpoint.find("https://127.0.0.1:"), std::string::npos) << facts.queries[0].endpoint;
    ASSERT_EQ(facts.runFiles.size(), 4u);
    for (const Korvex::FileFacts& file : facts.runFiles) {
        SCOPED_TRACE(file.fileName);
        EXPECT_NE(file.url.find(file.fileName), std::string::npos) << file.url;
        EXPECT_GT(file.declaredBytes, 0);
        EXPECT_EQ(file.expectedSha1.size(), 40u);
    }

    ASSERT_EQ(facts.outcomes.size(), 4u);
    const Korvex::FileOutcome& fetched = facts.outcomes["good_rhel7.bin"];
    EXPECT_EQ(fetched.status, Korvex::FILE_OUTCOME_FETCHED);
    EXPECT_EQ(fetched.bytesWritten, static_cast<std::int64_t>(good.size()));
    EXPECT_EQ(fetched.actualSha1, sha1Hex(good));
    EXPECT_EQ(fetched.fixId, "FIX-A");
    EXPECT_EQ(fetched.failure.kind, Korvex::FAILURE_NONE);
    EXPECT_GE(fetched.transferMilliseconds, 0);

    const Korvex::FileOutcome& gone = facts.outcomes["gone_rhel7.bin"];
    EXPECT_EQ(gone.status, Korvex::FILE_OUTCOME_FAILED);
    EXPECT_NE(gone.reason.find("404"), std::string::npos) << "reason: " << gone.reason;
    EXPECT_EQ(gone.bytesWritten, 0);
    // The kind and codes come typed, the same from either back end.
    EXPECT_EQ(gone.failure.kind, Korvex::FAILURE_HTTP_STATUS) << Korvex::FailureKindName(gone.failure.kind);
    EXPECT_EQ(gone.failure.httpStatus, 404);
    EXPECT_EQ(gone.failure.curlCode, 22);  // CURLE_HTTP_RETURNED_ERROR
    EXPECT_EQ(gone.arrivedBytes, 0) << "no byte of an error answer is the file's";

    const Korvex::FileOutcome& mismatch = facts.outcomes["wrong_rhel7.bin"];
    EXPECT_EQ(mismatch.status, Korvex::FILE_OUTCOME_FAILED);
    EXPECT_FALSE(mismatch.reason.empty());
    EXPECT_EQ(mismatch.expectedSha1, sha1Hex("something else"));
    EXPECT_EQ(mismatch.failure.kind, Korvex::FAILURE_CHECKSUM) << Korvex::FailureKindName(mismatch.failure.kind);
    EXPECT_EQ(mismatch.arrivedBytes, static_cast<std::int64_t>(wrong.size())) << "all of it came, and was wrong";
    EXPECT_EQ(fetched.arrivedBytes, 0) << "told of failed files only";

    EXPECT_EQ(facts.outcomes["there_rhel7.bin"].status, Korvex::FILE_OUTCOME_PRESENT);
    if (run->isQuillon()) {
        EXPECT_EQ(gone.httpStatus, 404);
        EXPECT_NE(gone.reason.find("HTTP 404 from https://127.0.0.1:"), std::string::npos) << gone.reason;
        EXPECT_NE(mismatch.reason.find(sha1Hex(wrong)), std::string::npos) << "the actual SHA-1: " << mismatch.reason;
    }
}

// A caller that records what the service answered (a mirror) gets the
// documents, with the secrets of their URLs masked; one that does not ask
// holds no copy of them.
TEST_P(AcquisitionIntegrity, FactsCarryTheDocumentsWithoutSecretsOnlyWhenAsked)
{
    const std::string secretUrl = "https://fleetuser:S3cretPw@127.0.0.1:9/files/doc_rhel7.bin?__token__TOKVALUE123";
    for (bool asked : {true, false}) {
        SCOPED_TRACE(asked ? "documents asked for" : "documents not asked for");
        std::unique_ptr<BackEndService> run = service();
        RecordingFacts facts(asked);
        run->manager.SetFactsCallback(&facts);
        run->manager.SetIsReport(true);
        run->setCatalog({{"FIX-DOC", {{"doc_rhel7.bin", bytesOf(100, 'd'), "", "", secretUrl}}}});
        run->run();
        ASSERT_EQ(facts.queries.size(), 1u) << run->messageLog();
        const Korvex::QueryFacts& query = facts.queries[0];
        if (!asked) {
            EXPECT_TRUE(query.request.empty());
            EXPECT_TRUE(query.answer.empty());
            continue;
        }
        EXPECT_NE(query.answer.find("FIX-DOC"), std::string::npos) << query.answer;
        EXPECT_NE(query.answer.find("doc_rhel7.bin"), std::string::npos) << query.answer;
        for (const char* secret : {"S3cretPw", "fleetuser", "TOKVALUE123"}) {
            EXPECT_EQ(query.answer.find(secret), std::string::npos) << secret << " in " << query.answer;
        }
        if (run->isQuillon()) {
            EXPECT_NE(query.request.find("\"TargetInfos\""), std::string::npos) << query.request;
        } else {
            EXPECT_TRUE(query.request.empty()) << query.request;
        }
    }
}

TEST_P(AcquisitionIntegrity, FactsOfAReportRunAndOfAFailedQuery)
{
    std::unique_ptr<BackEndService> run = service();
    RecordingFacts facts;
    run->manager.SetFactsCallback(&facts);
    run->setCatalog({{"FIX-A", {{"a_rhel7.bin", bytesOf(100, 'a')}}}});
    run->manager.SetIsReport(true);
    run->run();
    ASSERT_EQ(facts.outcomes.count("a_rhel7.bin"), 1u);
    EXPECT_EQ(facts.outcomes["a_rhel7.bin"].status, Korvex::FILE_OUTCOME_WOULD_FETCH);
    EXPECT_EQ(facts.outcomes["a_rhel7.bin"].declaredBytes, 100);
    EXPECT_EQ(run->fileRequests(), 0u);

    RecordingFacts failedFacts;
    run->manager.SetFactsCallback(&failedFacts);
    run->stopService();
    EXPECT_NE(run->run(), Korvex::RUN_SUCCESS);
    ASSERT_EQ(failedFacts.queries.size(), 1u);
    EXPECT_NE(failedFacts.queries[0].result, 0);
    EXPECT_FALSE(failedFacts.queries[0].reason.empty());
    // Nothing listens on the stopped service's port any more.
    EXPECT_EQ(failedFacts.queries[0].failure.kind, Korvex::FAILURE_CONNECT)
        << Korvex::FailureKindName(failedFacts.queries[0].failure.kind) << ": " << failedFacts.queries[0].reason;
    EXPECT_EQ(failedFacts.queries[0].failure.curlCode, 7);  // CURLE_COULDNT_CONNECT
    EXPECT_TRUE(failedFacts.runFiles.empty());
}

// A location the caller sets wins over the configuration file (Quillon)
// and TEST_FSP (orv), which stay the defaults when it is cleared again.
TEST_P(AcquisitionIntegrity, TheCallersServiceLocationWinsOverTheEnvironment)
{
    std::unique_ptr<BackEndService> run = service();
    RecordingFacts facts;
    run->manager.SetFactsCallback(&facts);
    run->setCatalog({{"FIX-A", {{"a_rhel7.bin", bytesOf(100, 'a')}}}});
    run->manager.SetIsReport(true);
    const std::string closed = "https://127.0.0.1:" + std::to_string(zvtest::pickFreePort()) + "/closed/catalog";
    run->manager.SetServiceLocation(closed);
    EXPECT_EQ(run->manager.GetServiceLocation(), closed);
    EXPECT_NE(run->run(), Korvex::RUN_SUCCESS);
    ASSERT_EQ(facts.queries.size(), 1u);
    EXPECT_EQ(facts.queries[0].endpoint, closed);
    EXPECT_EQ(facts.queries[0].failure.kind, Korvex::FAILURE_CONNECT) << facts.queries[0].reason;

    run->manager.SetServiceLocation("");
    EXPECT_EQ(run->run(), Korvex::RUN_SUCCESS) << run->messageLog();
    ASSERT_EQ(facts.queries.size(), 2u);
    EXPECT_NE(facts.queries[1].endpoint, closed);
    EXPECT_EQ(facts.outcomes["a_rhel7.bin"].status, Korvex::FILE_OUTCOME_WOULD_FETCH);
}

// A fix ID whose file failed ends as failed whether it was asked for by fix
// ID or found for a target: never left unfinished, on either back end.
TEST_P(AcquisitionIntegrity, AFailedFileFailsItsFixIdInTargetAndFixIdRuns)
{
    const std::vector<std::string> failing = {"FIX-404", "FIX-SUM", "FIX-GONE"};
    for (bool byFixId : {false, true}) {
        SCOPED_TRACE(byFixId ? "by fix ID" : "by target");
        std::unique_ptr<BackEndService> run = service();
        run->setCatalog({{"FIX-OK", {{"ok_rhel7.bin", bytesOf(500, 'o')}}},
                         {"FIX-404", {{"gone_rhel7.bin", bytesOf(500, 'g')}}},
                         {"FIX-SUM", {{"sum_rhel7.bin", bytesOf(500, 's'), "", sha1Hex("other bytes")}}},
                         {"FIX-GONE", {{"closed_rhel7.bin", bytesOf(500, 'c'), "", "",
                                        "https://127.0.0.1:1/files/closed_rhel7.bin"}}}});
        run->fileRoute("gone_rhel7.bin").error(404);
        if (byFixId) {
            run->manager.SetFixIds({"FIX-OK", "FIX-404", "FIX-SUM", "FIX-GONE"});
        }
        RecordingFacts facts;
        run->manager.SetFactsCallback(&facts);

        EXPECT_EQ(run->run(), Korvex::RUN_DOWNLOAD_FAILED) << run->messageLog();

        EXPECT_EQ(run->outcome("FIX-OK"), "ok") << run->messageLog();
        const std::map<std::string, std::string> fileOf = {
            {"FIX-404", "gone_rhel7.bin"}, {"FIX-SUM", "sum_rhel7.bin"}, {"FIX-GONE", "closed_rhel7.bin"}};
        for (const std::string& id : failing) {
            SCOPED_TRACE(id);
            EXPECT_EQ(run->outcome(id), "failed") << run->messageLog();
            EXPECT_TRUE(run->fileFailed(id, fileOf.at(id))) << run->messageLog();
            EXPECT_EQ(facts.outcomes[fileOf.at(id)].status, Korvex::FILE_OUTCOME_FAILED);
            EXPECT_EQ(kindOf(run->path(fileOf.at(id))), Kind::Absent);
        }
    }
}

// A file that cannot be written (a full disk: here files may not grow past
// 64 KiB) fails the run with RUN_FILE_ERROR on either back end, and its
// transfer is not tried again on another slot: every slot would fail alike.
TEST_P(AcquisitionIntegrity, AWriteThatFailsIsNotRetriedAndEndsTheRunWithAFileError)
{
    workers("4");
    std::unique_ptr<BackEndService> run = service();
    run->setCatalog({{"FIX-BIG", {{"big_rhel7.bin", bytesOf(512 * 1024, 'b')}}}});
    const zvtest::ChildOutcome child = zvtest::runWithFileSizeLimit(64 * 1024, [&run](std::string& report) {
        const int result = run->run();
        report = "result " + std::to_string(result) + " withdrawn " +
                 std::to_string(run->texts(Korvex::STATE_SLOT_WITHDRAWN).size()) + " outcome " +
                 run->outcome("FIX-BIG") + (run->fileFailed("FIX-BIG", "big_rhel7.bin") ? " file failed" : "");
        return 0;
    });
    ASSERT_TRUE(child.exited) << child.describe();
    EXPECT_EQ(child.report, "result " + std::to_string(Korvex::RUN_FILE_ERROR) +
                                " withdrawn 0 outcome failed file failed")
        << child.describe();
    EXPECT_EQ(run->requestsFor("big_rhel7.bin"), 1u);
    EXPECT_EQ(kindOf(run->path("big_rhel7.bin")), Kind::Absent);
}

// A service behind a CA the caller does not trust is a certificate problem,
// said so, and the run's result says it too, on either back end.
TEST_P(AcquisitionIntegrity, AServiceBehindAnUnknownCaIsACertificateProblem)
{
    std::unique_ptr<BackEndService> run = service();
    run->setCatalog({{"FIX-A", {{"a_rhel7.bin", bytesOf(100, 'a')}}}});
    run->trustOnly(zvtest::TestCertificates::get().otherCaFile());
    RecordingFacts facts;
    run->manager.SetFactsCallback(&facts);
    EXPECT_EQ(run->run(), Korvex::RUN_CERTIFICATE_ERROR) << run->messageLog();
    ASSERT_EQ(facts.queries.size(), 1u);
    EXPECT_NE(facts.queries[0].reason.find("certificate problem: the server's certificate is not trusted"),
              std::string::npos)
        << facts.queries[0].reason;
    EXPECT_EQ(run->fileRequests(), 0u);
}

// A file named by an http:// URL is never fetched over plain HTTP: Quillon
// tries it as https:// and says so when that fails (no certificate problem
// is claimed for a peer that speaks no TLS); orv refuses the source.
TEST_P(AcquisitionIntegrity, AnHttpFileUrlIsNeverFetchedInTheClearAndTheFailureSaysWhatWasTried)
{
    zvtest::TestHttpServer plain;
    plain.route("GET", "/files/h_rhel7.bin").body(bytesOf(100, 'h'));
    const std::string url = plain.url("/files/h_rhel7.bin");
    ASSERT_EQ(url.compare(0, 7, "http://"), 0) << url;
    std::unique_ptr<BackEndService> run = service();
    run->setCatalog({{"FIX-H", {{"h_rhel7.bin", bytesOf(100, 'h'), "", "", url}}}});
    RecordingFacts facts;
    run->manager.SetFactsCallback(&facts);
    EXPECT_EQ(run->run(), Korvex::RUN_DOWNLOAD_FAILED) << run->messageLog();
    EXPECT_EQ(run->outcome("FIX-H"), "failed");
    EXPECT_TRUE(plain.requests().empty()) << "a plain HTTP request was made";
    const std::string& reason = facts.outcomes["h_rhel7.bin"].reason;
    EXPECT_EQ(reason.find("certificate"), std::string::npos) << reason;
    if (run->isQuillon()) {
        EXPECT_NE(reason.find("the service named " + url), std::string::npos) << reason;
        EXPECT_NE(reason.find("tried as https:// on the same host and port"), std::string::npos) << reason;
    } else {
        EXPECT_NE(reason.find("plain HTTP is not allowed, only HTTPS"), std::string::npos) << reason;
    }
}

// An acquisition of several targets whose files failed for one of them
// ends failed, even when another target succeeded, on either back end.
TEST_P(AcquisitionIntegrity, AFailedTargetFailsTheAcquisitionAnotherSucceeded)
{
    std::unique_ptr<BackEndService> run = service();
    run->manager.SetOperatingSystems({{Korvex::OS_RHEL7, Korvex::ARCH_X64}, {Korvex::OS_SLES12, Korvex::ARCH_X64}});
    run->setCatalog({{"FIX-R", {{"r_rhel7.bin", bytesOf(100, 'r')}}},
                     {"FIX-S", {{"s_sles12.bin", bytesOf(100, 's')}}}});
    run->fileRoute("s_sles12.bin").error(404);
    EXPECT_EQ(run->run(), Korvex::RUN_DOWNLOAD_FAILED) << run->messageLog();
    EXPECT_EQ(run->outcome("FIX-S"), "failed");
    EXPECT_TRUE(holds(run->path("r_rhel7.bin"), bytesOf(100, 'r')));
}

// The answer is held whole for its parse: one past the bound is refused as a
// failed query the moment it passes, with the bound in the reason; one at the
// bound is read.
TEST_P(AcquisitionIntegrity, AnAnswerPastTheBoundIsAFailedQuery)
{
    const std::string empty = GetParam() == BackEnd::Quillon ? "{\"ResultCode\":0,\"Message\":\"ok\",\"Data\":[]}"
                                                             : "{\"updates\":[]}";
    const struct {
        const char* name;
        size_t bytes;
        bool refused;
    } cases[] = {
        {"at the bound", zvbound::kMaxAnswerBytes, false},
        {"one byte past it", zvbound::kMaxAnswerBytes + 1, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        std::unique_ptr<BackEndService> run = service();
        RecordingFacts facts;
        run->manager.SetFactsCallback(&facts);
        run->setRawAnswer(empty + std::string(c.bytes - empty.size(), ' '));
        const int result = run->run();
        ASSERT_EQ(facts.queries.size(), 1u) << run->messageLog();
        const std::string& reason = facts.queries[0].reason;
        if (c.refused) {
            EXPECT_EQ(result, Korvex::RUN_QUERY_FAILED) << run->messageLog();
            EXPECT_NE(reason.find("larger than the limit of " + std::to_string(zvbound::kMaxAnswerBytes) + " bytes"),
                      std::string::npos)
                << reason;
        } else {
            EXPECT_NE(result, Korvex::RUN_QUERY_FAILED) << reason << "\n" << run->messageLog();
            EXPECT_TRUE(reason.empty()) << reason;
        }
    }
}

// Two orv acquisitions into different directories that share one root data
// directory take turns: the second waits while the first holds the root, and
// the connectivity file keeps its location line for every later run.
TEST(AcquisitionIntegrityOrvRoot, TwoRunsSharingARootTakeTurnsAndKeepTheLocation)
{
    OrvBackEnd run;
    zvtest::TempDir logs{"zvint-log"};
    zvtest::TempDir otherDownloads{"zvint-dl2"};
    run.setCatalog({{"FIX-R", {{"r_rhel7.bin", bytesOf(3000, 'r')}}}});
    run.gate.holdFirst();
    std::atomic<int> firstResult(-1);
    std::thread first([&] { firstResult = run.run(); });
    struct Joiner {
        QueryGate& gate;
        std::thread& thread;
        ~Joiner()
        {
            gate.release();
            if (thread.joinable()) {
                thread.join();
            }
        }
    } joiner{run.gate, first};
    ASSERT_TRUE(waitFor([&] { return run.gate.received() >= 1; })) << "the first run never asked";

    const std::string logFile = logs.file("second.log");
    zvtest::ChildProcess second(run.helperArgs(otherDownloads.path(), false), logFile);
    waitFor([&] { return readOr(logFile, "").find("orv root data directory") != std::string::npos; }, 10);
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    EXPECT_EQ(run.gate.arrivedWhileHeld(), 0u) << "the second run used the root while the first held it\n"
                                               << readOr(logFile, "");
    EXPECT_TRUE(second.running()) << readOr(logFile, "");
    run.gate.release();
    first.join();
    waitFor([&] { return !second.running(); }, 30);

    EXPECT_EQ(firstResult.load(), Korvex::RUN_SUCCESS) << run.messageLog();
    EXPECT_NE(readOr(logFile, "").find("result 0"), std::string::npos) << readOr(logFile, "");
    EXPECT_TRUE(holds(otherDownloads.file("r_rhel7.bin"), bytesOf(3000, 'r')));
    const std::string connectivity = readOr(run.service.root.file(zvorv::OrvService::kConnectFile), "");
    EXPECT_NE(connectivity.find("_HARTH.SP_LOCATION_URL = " + run.service.server.url(zvorv::OrvService::kCatalogPath)),
              std::string::npos)
        << connectivity;
}

// ---------------------------------------------------------------------------
// Whole runs, message by message: the sequences each back end sends.

struct FullRunRow {
    BackEnd backEnd;
    const char* passStart;
    const char* passEnd;
    const char* fixIdDone;  // the text of state 23
    int fixIdDoneValue;
};

const FullRunRow kFullRuns[] = {
    {BackEnd::Quillon, "Acquiring WBND for CountryCode = - START", "Acquiring WBND for CountryCode = - END",
     "FIX-1:1:1:Success", 12},
    {BackEnd::Orv, "Acquiring WBND for Machine-Type=7X06 - START", "Acquiring WBND for Machine-Type=7X06 - END",
     "FIX-1:1:1", 0},
};

const FullRunRow& fullRunRow(BackEnd backEnd)
{
    return kFullRuns[backEnd == BackEnd::Quillon ? 0 : 1];
}

TEST_P(AcquisitionMessages, FullRunSendsEveryMessageInOrder)
{
    using namespace Korvex;
    const FullRunRow& row = fullRunRow(GetParam());
    std::unique_ptr<BackEndService> run = service();
    const std::string bytes = bytesOf(8 * 1024, 'a');
    run->setCatalog({{"FIX-1", {{"p_fw_rhel7.bin", bytes}}}});
    // Slow enough that the size monitor sees the file grow.
    run->fileRoute("p_fw_rhel7.bin").drip(2500);

    EXPECT_EQ(run->run(), RUN_SUCCESS);

    const int node = -1;
    EXPECT_EQ(run->states(true),
              (std::vector<int>{STATE_ACQUIRE_PASS, STATE_TARGET_BEGIN, node, STATE_TARGET_COUNT, STATE_FIXID_BEGIN,
                                STATE_FILE_NEEDED, STATE_FILE_DOWNLOAD_BEGIN, STATE_FILE_SIZE, STATE_FILE_PROGRESS,
                                STATE_FILE_SUCCESS, STATE_FILE_DONE, STATE_FIXID_SUCCESS, STATE_ACQUIRE_COMPLETE,
                                STATE_ACQUIRE_PASS}))
        << run->messageLog();
    const std::vector<Message> all = run->callback.messages();
    ASSERT_FALSE(all.empty());
    EXPECT_EQ(all.front().text, row.passStart);
    EXPECT_EQ(all.back().text, row.passEnd);
    typedef std::vector<std::string> Texts;
    EXPECT_EQ(run->texts(STATE_TARGET_BEGIN), Texts{"7X06:RHEL 7 x64"});
    EXPECT_EQ(run->texts(STATE_TARGET_COUNT), Texts{"7X06:RHEL 7 x64:1"});
    EXPECT_EQ(run->texts(STATE_FIXID_BEGIN), Texts{"FIX-1:1:0"});
    for (int state : {STATE_FILE_NEEDED, STATE_FILE_DOWNLOAD_BEGIN, STATE_FILE_SUCCESS, STATE_FILE_DONE}) {
        EXPECT_EQ(run->texts(state), Texts{"FIX-1:p_fw_rhel7.bin"}) << state;
    }
    EXPECT_EQ(run->texts(STATE_FILE_SIZE), Texts{"FIX-1:p_fw_rhel7.bin:8"});
    EXPECT_EQ(run->texts(STATE_ACQUIRE_COMPLETE), Texts{""});
    const std::vector<Message> done = run->callback.withState(STATE_FIXID_SUCCESS);
    ASSERT_EQ(done.size(), 1u);
    EXPECT_EQ(done[0].text, row.fixIdDone);
    EXPECT_EQ(done[0].value, row.fixIdDoneValue);
    for (const std::string& progress : run->texts(STATE_FILE_PROGRESS)) {
        // id:file:have:total:N:K with have below the total
        EXPECT_TRUE(startsWith(progress, "FIX-1:p_fw_rhel7.bin:")) << progress;
        EXPECT_EQ(progress.substr(progress.size() - 6), ":8:1:0") << progress;
    }
    EXPECT_FALSE(run->texts(STATE_FIXID_PROGRESS).empty());

    ASSERT_EQ(run->callback.nodes().size(), 1u);
    const ContentNode contents = run->callback.nodes()[0].first;
    EXPECT_TRUE(run->callback.nodes()[0].second);
    EXPECT_EQ(contents.machineType, "7X06");
    EXPECT_EQ(contents.operatingSystem, "RHEL 7 x64");
    EXPECT_EQ(contents.fixIdCount, 1);
    ASSERT_EQ(contents.packages.size(), 1u);
    EXPECT_EQ(contents.packages[0].fixId, "FIX-1");
    EXPECT_EQ(contents.packages[0].status, "Not Started");
    EXPECT_EQ(contents.packages[0].sizeKiB, 8);
    EXPECT_TRUE(holds(run->path("p_fw_rhel7.bin"), bytes));
}

struct PresentRow {
    BackEnd backEnd;
    const char* halfDone;  // the text of state 23 for HALF
};

const PresentRow kPresentRuns[] = {
    {BackEnd::Quillon, "HALF:2:1:Success"},
    {BackEnd::Orv, "HALF:2:1"},
};

TEST_P(AcquisitionMessages, PresentFilesAreNotFetchedAgain)
{
    using namespace Korvex;
    const PresentRow& row = kPresentRuns[GetParam() == BackEnd::Quillon ? 0 : 1];
    std::unique_ptr<BackEndService> run = service();
    typedef std::vector<std::string> Texts;
    run->setCatalog({{"ALL", {{"a_rhel7.bin", "aaaa"}, {"a_rhel7.xml", "<a/>"}}},
                     {"HALF", {{"h_rhel7.bin", "hhhh"}, {"h_rhel7.txt", "read me"}}}});
    zvtest::writeFile(run->path("a_rhel7.bin"), "aaaa");
    zvtest::writeFile(run->path("a_rhel7.xml"), "<a/>");
    zvtest::writeFile(run->path("h_rhel7.bin"), "hhhh");
    zvtest::writeFile(run->path("h_rhel7.txt"), "stale");
    const int node = -1;

    EXPECT_EQ(run->run(), RUN_SUCCESS);
    // HALF is the larger fix ID and goes first.
    EXPECT_EQ(run->states(false),
              (std::vector<int>{STATE_ACQUIRE_PASS, STATE_TARGET_BEGIN, node, STATE_TARGET_COUNT, STATE_FIXID_BEGIN,
                                STATE_FILE_PRESENT, STATE_FILE_NEEDED, STATE_FILE_DOWNLOAD_BEGIN, STATE_FILE_SIZE,
                                STATE_FILE_SUCCESS, STATE_FILE_DONE, STATE_FIXID_SUCCESS, STATE_FIXID_PRESENT,
                                STATE_ACQUIRE_COMPLETE, STATE_ACQUIRE_PASS}))
        << run->messageLog();
    EXPECT_EQ(run->texts(STATE_FIXID_PRESENT), Texts{"ALL:2:2"});
    EXPECT_EQ(run->texts(STATE_FILE_PRESENT), Texts{"HALF:h_rhel7.bin"});
    EXPECT_EQ(run->texts(STATE_FILE_SUCCESS), Texts{"HALF:h_rhel7.txt"});
    EXPECT_EQ(run->texts(STATE_FIXID_SUCCESS), Texts{row.halfDone});
    EXPECT_EQ(run->fileRequests(), 1u);
    EXPECT_EQ(run->requestsFor("h_rhel7.txt"), 1u) << "a present file with a wrong checksum is fetched again";
    EXPECT_TRUE(holds(run->path("h_rhel7.txt"), "read me"));
    EXPECT_EQ(run->manager.GetXMLFiles(), (std::set<std::string>{"a_rhel7.xml"}));

    // A second run finds everything present.
    run->callback.clear();
    EXPECT_EQ(run->run(), RUN_SUCCESS);
    EXPECT_EQ(run->fileRequests(), 1u);
    EXPECT_EQ(run->texts(STATE_FIXID_PRESENT), (Texts{"HALF:2:1", "ALL:2:2"}));
    EXPECT_TRUE(run->texts(STATE_FILE_DOWNLOAD_BEGIN).empty());
    EXPECT_EQ(run->texts(STATE_ACQUIRE_COMPLETE).size(), 1u);

    // Report mode: present fix IDs are named, missing files listed, nothing
    // fetched or removed.
    ::unlink(run->path("h_rhel7.txt").c_str());
    run->callback.clear();
    run->clearRequests();
    run->manager.SetIsReport(true);
    EXPECT_EQ(run->run(), RUN_SUCCESS);
    EXPECT_EQ(run->states(false),
              (std::vector<int>{STATE_ACQUIRE_PASS, STATE_REPORT_TARGET_BEGIN, node, STATE_REPORT_TARGET_COUNT,
                                STATE_FIXID_BEGIN, STATE_REPORT_FILE_NEEDED, STATE_REPORT_FIXID_PRESENT,
                                STATE_REPORT_COMPLETE, STATE_ACQUIRE_PASS}))
        << run->messageLog();
    EXPECT_EQ(run->texts(STATE_REPORT_FILE_NEEDED), Texts{"HALF:h_rhel7.txt"});
    ASSERT_EQ(run->callback.nodes().size(), 1u);
    EXPECT_FALSE(run->callback.nodes()[0].second);
    EXPECT_EQ(run->fileRequests(), 0u);
    EXPECT_EQ(kindOf(run->path("h_rhel7.txt")), Kind::Absent);
    EXPECT_TRUE(holds(run->path("h_rhel7.bin"), "hhhh"));
}

std::string paramName(const ::testing::TestParamInfo<BackEnd>& info)
{
    return backEndName(info.param);
}


// ---------------------------------------------------------------------------
// Transfers over an imperfect link: attempts, resumption, pauses, cancel,
// rate and space. The files come from an upstream of their own that serves
// ranges as told and cuts its answers where told.

const size_t kMiB = 1 << 20;

// Attempts with the shortest pauses the settings allow.
Korvex::TransferSettings retrying(int attempts)
{
    Korvex::TransferSettings settings;
    settings.attempts = attempts;
    settings.backoffCapSeconds = 1;
    settings.retryAfterCapSeconds = 2;
    return settings;
}

struct Upstream {
    ~Upstream() { server.stop(); }
    zvtest::Route& route() { return server.route("GET", "/big_rhel7.bin"); }
    std::string url() const { return server.url("/big_rhel7.bin"); }
    // The ranges the requests asked for, "" for the whole file.
    std::vector<std::string> ranges() const
    {
        std::vector<std::string> out;
        for (const zvtest::RangeFile::Answer& a : file.answers()) {
            out.push_back(a.range);
        }
        return out;
    }

    std::string bytes;
    zvtest::RangeFile file;
    zvtest::RawHttpsServer server;

    explicit Upstream(std::string bytes_, zvtest::RangeFileOptions options = zvtest::RangeFileOptions())
        : bytes(bytes_), file(bytes_, options)
    {
        server.route("GET", "/big_rhel7.bin").handler(file.handler());
    }
};

std::vector<CatalogFixId> upstreamCatalog(const Upstream& upstream)
{
    return {{"FIX-BIG", {{"big_rhel7.bin", upstream.bytes, "", "", upstream.url()}}}};
}

std::string rangeFrom(size_t offset) { return "bytes=" + std::to_string(offset) + "-"; }

// A cut answer goes on from the bytes written only when the server still
// serves the answer whose validator it named; a server that ignores the
// range, changes its validator or names another range starts the file over.
// Both back ends follow the one rule.
TEST_P(AcquisitionIntegrity, ResumedTransfersGoOnOnlyFromTheSameAnswer)
{
    const size_t size = 4 * kMiB;
    zvtest::RangeFileOptions plain;
    zvtest::RangeFileOptions ignoring;
    ignoring.honourRange = false;
    zvtest::RangeFileOptions changing;
    changing.etag = [](size_t n) { return "\"v" + std::to_string(n) + "\""; };
    zvtest::RangeFileOptions wrongStart;
    wrongStart.lieStart = 0;
    zvtest::RangeFileOptions wrongTotal;
    wrongTotal.lieTotal = static_cast<std::int64_t>(size) + 1;
    zvtest::RangeFileOptions noValidator;
    noValidator.etag = nullptr;
    zvtest::RangeFileOptions dated;
    dated.etag = nullptr;
    dated.lastModified = "Mon, 04 Jan 2027 10:00:00 GMT";
    zvtest::RangeFileOptions weak;
    weak.etag = [](size_t) { return std::string("W/\"v1\""); };
    struct Case {
        const char* what;
        zvtest::RangeFileOptions options;
        int cutAnswers;  // how many answers are cut after 1 MiB; -1: all
        int attempts;    // 0: the defaults
        std::string outcome;
        std::vector<std::string> ranges;
    };
    const std::vector<Case> cases = {
        // Two attempts: one that carries the file a MiB further does not count.
        {"every answer cut after 1 MiB: each attempt goes on where the last stopped", plain, -1, 2, "ok",
         {"", rangeFrom(kMiB), rangeFrom(2 * kMiB), rangeFrom(3 * kMiB)}},
        {"the defaults: a cut transfer is not tried again", plain, 1, 0, "failed", {""}},
        {"a server that ignores Range sends the whole file, which starts over", ignoring, 1, 3, "ok",
         {"", rangeFrom(kMiB)}},
        {"a changed ETag: the server sends the new file whole", changing, 1, 3, "ok", {"", rangeFrom(kMiB)}},
        {"a Content-Range of another start is refused; the file starts over", wrongStart, 1, 3, "ok",
         {"", rangeFrom(kMiB), ""}},
        {"a Content-Range of another total is refused; the file starts over", wrongTotal, 1, 3, "ok",
         {"", rangeFrom(kMiB), ""}},
        {"no validator: nothing to go on from", noValidator, 1, 3, "ok", {"", ""}},
        {"a weak ETag cannot serve: nothing to go on from", weak, 1, 3, "ok", {"", ""}},
        {"Last-Modified serves when there is no ETag", dated, 1, 3, "ok", {"", rangeFrom(kMiB)}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        std::unique_ptr<BackEndService> run = service();
        Upstream upstream(bytesOf(size, 'r'), c.options);
        upstream.route().cutBodyAfter(kMiB);
        if (c.cutAnswers >= 0) {
            upstream.route().onlyFirst(c.cutAnswers);
        }
        run->setCatalog(upstreamCatalog(upstream));
        run->manager.SetTransferSettings(retrying(c.attempts));

        run->run();

        EXPECT_EQ(run->outcome("FIX-BIG"), c.outcome) << run->messageLog();
        EXPECT_EQ(upstream.ranges(), c.ranges);
        for (const zvtest::RangeFile::Answer& a : upstream.file.answers()) {
            if (!a.range.empty()) {
                EXPECT_FALSE(a.ifRange.empty()) << "a range asked without If-Range: " << a.range;
            }
        }
        if (run->outcome("FIX-BIG") == "ok") {
            EXPECT_TRUE(holds(run->path("big_rhel7.bin"), upstream.bytes));
        }
        expectAbsentOrWhole(*run, upstreamCatalog(upstream));
    }
}

// What the server sends for a resumed request is checked like any answer:
// the declared size bounds the whole file, the SHA-1 covers all of it.
TEST_P(AcquisitionIntegrity, AResumedFileIsBoundedAndVerifiedWhole)
{
    struct Case {
        const char* what;
        std::string served;  // what the upstream serves after the first, cut answer
        std::string declaredSize;
        std::string outcome;
        std::vector<std::string> ranges;
        // orv's, where they differ: its library refuses an answer that
        // announces more than the declared size before any byte.
        std::vector<std::string> orvRanges{};
    };
    const std::string good = bytesOf(2 * kMiB, 'v');
    std::string longer = good + bytesOf(kMiB, 'x');
    std::string corrupt = good;
    corrupt[kMiB + 10] ^= 0x20;
    const std::vector<Case> cases = {
        {"the same bytes: whole and verified", good, "", "ok", {"", rangeFrom(kMiB)}},
        // Its Content-Range names the longer total: refused, started over,
        // and the whole longer file runs past the bound.
        {"a rest longer than declared: the bound holds over the resumed file", longer,
         std::to_string(good.size()), "failed", {"", rangeFrom(kMiB), ""}, {""}},
        {"a rest with another byte: the SHA-1 of the whole file tells", corrupt, "", "failed",
         {"", rangeFrom(kMiB)}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        std::unique_ptr<BackEndService> run = service();
        Upstream upstream(c.served);
        // The first answer is the good file, cut after 1 MiB: identical
        // bytes up to there in every case.
        upstream.route().cutBodyAfter(kMiB).onlyFirst(1);
        run->setCatalog({{"FIX-BIG", {{"big_rhel7.bin", good, c.declaredSize, sha1Hex(good), upstream.url()}}}});
        run->manager.SetTransferSettings(retrying(3));

        run->run();

        EXPECT_EQ(run->outcome("FIX-BIG"), c.outcome) << run->messageLog();
        EXPECT_EQ(upstream.ranges(), run->isQuillon() || c.orvRanges.empty() ? c.ranges : c.orvRanges);
        if (c.outcome == "ok") {
            EXPECT_TRUE(holds(run->path("big_rhel7.bin"), good));
        } else {
            EXPECT_EQ(kindOf(run->path("big_rhel7.bin")), Kind::Absent);
        }
    }
}

// 5xx and 429 are tried again with the settings, after the server's
// Retry-After (seconds or a date, capped) or the backoff; the defaults fail
// the file at once.
TEST_P(AcquisitionIntegrity, BusyServersAreTriedAgainAfterTheirPause)
{
    if (GetParam() != BackEnd::Quillon) {
        GTEST_SKIP() << "orv's library tells neither the status nor Retry-After; its failed transfers are "
                        "tried again with the backoff (ResumedTransfersGoOnOnlyFromTheSameAnswer)";
    }
    struct Case {
        const char* what;
        int status;
        std::string retryAfter;  // empty: none
        int busyAnswers;
        int attempts;
        std::string outcome;
        size_t requests;
        double atLeastSeconds;
    };
    const std::vector<Case> cases = {
        {"503 with Retry-After: 1, twice, then the file", 503, "1", 2, 5, "ok", 3, 1.8},
        {"429 without Retry-After: the backoff", 429, "", 1, 5, "ok", 2, 0.5},
        {"Retry-After of an hour is capped", 503, "3600", 1, 5, "ok", 2, 1.8},
        {"Retry-After as an HTTP date", 503, "date", 1, 5, "ok", 2, 0.0},
        {"a 404 is final", 404, "", 1, 5, "failed", 1, 0.0},
        {"the defaults: 503 fails at once", 503, "1", 1, 0, "failed", 1, 0.0},
        {"busy longer than the attempts", 503, "1", 10, 2, "failed", 2, 0.8},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        std::unique_ptr<BackEndService> run = service();
        const std::string bytes = bytesOf(64 * 1024, 'b');
        zvtest::RangeFile file(bytes);
        zvtest::Handler serve = file.handler();
        std::atomic<int> seen{0};
        zvtest::RawHttpsServer upstream;
        upstream.route("GET", "/big_rhel7.bin").handler([&](const zvtest::RecordedRequest& request) {
            if (seen++ < c.busyAnswers) {
                zvtest::Reply busy = zvtest::Reply::text("busy", c.status);
                if (c.retryAfter == "date") {
                    char date[64];
                    const std::time_t at = std::time(nullptr) + 1;
                    std::strftime(date, sizeof date, "%a, %d %b %Y %H:%M:%S GMT", std::gmtime(&at));
                    busy.headers.push_back({"Retry-After", date});
                } else if (!c.retryAfter.empty()) {
                    busy.headers.push_back({"Retry-After", c.retryAfter});
                }
                return busy;
            }
            return serve(request);
        });
        run->setCatalog({{"FIX-BIG", {{"big_rhel7.bin", bytes, "", "", upstream.url("/big_rhel7.bin")}}}});
        run->manager.SetTransferSettings(retrying(c.attempts));

        const auto started = std::chrono::steady_clock::now();
        run->run();
        const std::chrono::duration<double> took = std::chrono::steady_clock::now() - started;

        EXPECT_EQ(run->outcome("FIX-BIG"), c.outcome) << run->messageLog();
        EXPECT_EQ(static_cast<size_t>(seen.load()), c.requests);
        EXPECT_GE(took.count(), c.atLeastSeconds) << "the pause was not waited";
        EXPECT_LT(took.count(), 60.0);
        upstream.stop();
    }
}

// The last reason of a file that failed every attempt says what happened
// in words.
TEST_P(AcquisitionIntegrity, TheLastReasonOfACutFileSaysHowFarItCame)
{
    std::unique_ptr<BackEndService> run = service();
    RecordingFacts facts;
    run->manager.SetFactsCallback(&facts);
    zvtest::RangeFileOptions noValidator;
    noValidator.etag = nullptr;
    Upstream upstream(bytesOf(3 * kMiB, 'c'), noValidator);
    upstream.route().cutBodyAfter(kMiB);
    run->setCatalog(upstreamCatalog(upstream));
    run->manager.SetTransferSettings(retrying(2));

    EXPECT_EQ(run->run(), Korvex::RUN_DOWNLOAD_FAILED);

    const Korvex::FileOutcome& cut = facts.outcomes["big_rhel7.bin"];
    EXPECT_EQ(cut.status, Korvex::FILE_OUTCOME_FAILED);
    EXPECT_EQ(cut.reason, "the connection was cut after 1 MiB of 3 MiB");
    EXPECT_EQ(upstream.file.requests(), 2u);
}

// A cancel from another thread: nothing more is handed out, the transfer in
// flight ends at once (also one that receives nothing), and the run says so.
TEST_P(AcquisitionIntegrity, ACancelEndsTheRunAtOnce)
{
    std::unique_ptr<BackEndService> run = service();
    StalledRun stalled(*run);
    stalled.start();
    ASSERT_TRUE(stalled.waitForBytes()) << "no byte arrived\n" << run->messageLog();

    const auto cancelled = std::chrono::steady_clock::now();
    run->manager.CancelDownload();
    ASSERT_TRUE(waitFor([&] { return stalled.result.load() != -1; }, 30)) << "the run did not end";
    const std::chrono::duration<double> took = std::chrono::steady_clock::now() - cancelled;
    stalled.thread.join();

    EXPECT_EQ(stalled.result.load(), Korvex::RUN_CANCELLED) << run->messageLog();
    EXPECT_LT(took.count(), 20.0);
    EXPECT_EQ(run->requestsFor("l_rhel7.bin"), 0u) << "a package was handed out after the cancel";
    EXPECT_EQ(kindOf(run->path("k_rhel7.bin")), Kind::Absent);
    expectAbsentOrWhole(*run, stalled.catalog);

    // The cancel is spent: the next run goes on.
    run->fileRoute("k_rhel7.bin").onlyFirst(1);
    EXPECT_EQ(run->run(), Korvex::RUN_SUCCESS) << run->messageLog();
}

// The rate limit holds over every transfer of the run together.
TEST_P(AcquisitionIntegrity, TheRateLimitHoldsOverAllWorkers)
{
    workers("4");
    std::unique_ptr<BackEndService> run = service();
    std::vector<CatalogFixId> catalog;
    size_t total = 0;
    for (int i = 0; i < 4; ++i) {
        const std::string bytes = bytesOf(384 * 1024, static_cast<char>('a' + i));
        total += bytes.size();
        catalog.push_back({"FIX-R" + std::to_string(i), {{"r" + std::to_string(i) + "_rhel7.bin", bytes}}});
    }
    run->setCatalog(catalog);
    Korvex::TransferSettings settings;
    settings.rateLimitBytesPerSecond = 512 * 1024;
    run->manager.SetTransferSettings(settings);

    const auto started = std::chrono::steady_clock::now();
    EXPECT_EQ(run->run(), Korvex::RUN_SUCCESS) << run->messageLog();
    const std::chrono::duration<double> took = std::chrono::steady_clock::now() - started;

    // 1.5 MiB at 512 KiB/s: 3 s less the tenth of a second the budget
    // saves up; unlimited it takes a fraction of that.
    const double expected = static_cast<double>(total) / settings.rateLimitBytesPerSecond;
    EXPECT_GE(took.count(), expected - 0.3) << "faster than the limit";
    EXPECT_LT(took.count(), expected * 10) << "far slower than the limit";
    expectAbsentOrWhole(*run, catalog);
}

// A run whose declared bytes do not fit the free space fetches nothing.
TEST_P(AcquisitionIntegrity, ARunThatCannotFitIsRefusedBeforeAnyTransfer)
{
    std::unique_ptr<BackEndService> run = service();
    // Declared larger than any free space a test machine has (64 TiB): the
    // check must refuse it without a byte fetched.
    run->setCatalog({{"FIX-HUGE", {{"huge_rhel7.bin", bytesOf(1000, 'h'), "70368744177664"}}}});
    Korvex::TransferSettings settings;
    settings.checkFreeSpace = true;
    run->manager.SetTransferSettings(settings);

    EXPECT_EQ(run->run(), Korvex::RUN_FILE_ERROR) << run->messageLog();

    EXPECT_EQ(run->fileRequests(), 0u);
    bool told = false;
    for (const std::string& text : run->texts(Korvex::STATE_ERROR)) {
        told = told || (text.find("Not enough free space in " + run->dir() + ": the run needs ") == 0 &&
                        text.find("are free") != std::string::npos);
    }
    EXPECT_TRUE(told) << run->messageLog();
}


// The same on a small file system that really is too small: the run is
// refused with what it needs and what is free, and nothing is written.
TEST_P(AcquisitionIntegrity, ARunThatCannotFitASmallFileSystemFetchesNothing)
{
    const std::string why = zvtest::TmpfsMount::unavailableReason();
    if (!why.empty()) {
        GTEST_SKIP() << why;
    }
    zvtest::TmpfsMount disk(1 << 20);
    std::unique_ptr<BackEndService> run = service();
    run->manager.SetDownloadPath(disk.path());
    run->setCatalog({{"FIX-BIG", {{"big_rhel7.bin", bytesOf(2 << 20, 'f')}}}});
    Korvex::TransferSettings settings;
    settings.checkFreeSpace = true;
    settings.freeSpaceMarginBytes = 0;
    run->manager.SetTransferSettings(settings);

    EXPECT_EQ(run->run(), Korvex::RUN_FILE_ERROR) << run->messageLog();

    EXPECT_EQ(run->fileRequests(), 0u);
    const std::vector<std::string> errors = run->texts(Korvex::STATE_ERROR);
    ASSERT_FALSE(errors.empty()) << run->messageLog();
    EXPECT_EQ(errors[0].find("Not enough free space in " + disk.path() + ": the run needs 2 MiB (2 MiB to fetch and a "
                             "margin of 0 bytes), "),
              0u)
        << errors[0];
    EXPECT_NE(errors[0].find(" are free"), std::string::npos) << errors[0];
    EXPECT_EQ(realEntriesOf(disk.path()), std::vector<std::string>());
}

// The kept files of large interrupted transfers, as the next acquisition
// into the directory finds them.
std::vector<std::string> keptEntriesOf(const std::string& directory)
{
    std::vector<std::string> names;
    for (const std::string& name : entriesOf(directory)) {
        if (startsWith(name, Korvex::kKeptFilePrefix)) {
            names.push_back(name);
        }
    }
    return names;
}

Korvex::TransferSettings keeping(std::int64_t above)
{
    Korvex::TransferSettings settings = retrying(3);
    settings.keepInterruptedAboveBytes = above;
    return settings;
}

// A large file cancelled mid-body keeps its bytes under a private name of
// its SHA-1, and the next acquisition asks only for the rest; a server whose
// validator changed in between sends the file whole; a small file keeps
// nothing.
TEST_P(AcquisitionIntegrity, AnInterruptedLargeFileGoesOnInTheNextAcquisition)
{
    struct Case {
        const char* what;
        std::int64_t keepAbove;
        bool validatorChanges;
        bool kept;
    };
    const size_t size = 3 * kMiB;
    const std::vector<Case> cases = {
        {"kept and gone on from", 2 * kMiB, false, true},
        {"kept, but the server's file changed: fetched whole", 2 * kMiB, true, true},
        {"a file below the threshold keeps nothing", 8 * kMiB, false, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        std::unique_ptr<BackEndService> run = service();
        zvtest::RangeFileOptions options;
        if (c.validatorChanges) {
            // Every answer after the first two names a new version.
            options.etag = [](size_t n) { return n < 1 ? std::string("\"v1\"") : "\"v" + std::to_string(n + 1) + "\""; };
        }
        Upstream upstream(bytesOf(size, 'k'), options);
        upstream.route().stallAfter(kMiB).onlyFirst(1);
        run->setCatalog(upstreamCatalog(upstream));
        run->manager.SetTransferSettings(keeping(c.keepAbove));
        std::atomic<int> result{-1};
        std::thread first([&] { result = run->run(); });
        const bool arrived = waitFor([&] { return bytesArriving(run->dir(), ::getpid()) >= static_cast<long long>(kMiB / 2); });
        run->manager.CancelDownload();
        first.join();
        ASSERT_TRUE(arrived) << run->messageLog();
        EXPECT_EQ(result.load(), Korvex::RUN_CANCELLED);

        const bool kept = c.kept;
        const std::string keptName = std::string(Korvex::kKeptFilePrefix) + sha1Hex(upstream.bytes);
        // What reached the client before the cancel: some of the first MiB.
        const std::string keptBytes = readOr(run->path(keptName), "");
        if (kept) {
            EXPECT_EQ(keptEntriesOf(run->dir()),
                      (std::vector<std::string>{keptName, keptName + Korvex::kKeptValidatorSuffix}));
            EXPECT_GE(keptBytes.size(), kMiB / 2);
            EXPECT_TRUE(keptBytes == upstream.bytes.substr(0, keptBytes.size())) << "the kept bytes are the file's";
        } else {
            EXPECT_EQ(keptEntriesOf(run->dir()), std::vector<std::string>());
        }
        EXPECT_EQ(realEntriesOf(run->dir()), std::vector<std::string>()) << "nothing under a final name";

        EXPECT_EQ(run->run(), Korvex::RUN_SUCCESS) << run->messageLog();
        const std::vector<zvtest::RangeFile::Answer> answers = upstream.file.answers();
        ASSERT_EQ(answers.size(), 2u);
        EXPECT_EQ(answers[1].range, kept ? rangeFrom(keptBytes.size()) : std::string());
        if (kept && c.validatorChanges) {
            EXPECT_EQ(answers[1].status, 200);
        } else if (kept) {
            EXPECT_EQ(answers[1].status, 206);
            EXPECT_EQ(answers[1].ifRange, "\"v1\"");
        }
        EXPECT_TRUE(holds(run->path("big_rhel7.bin"), upstream.bytes));
        EXPECT_EQ(keptEntriesOf(run->dir()), std::vector<std::string>()) << "a placed file leaves nothing kept";
    }
}

// Kept bytes no acquisition took up within the age go; younger ones and
// what is no kept file stay. A kept file that is a link is never written
// through.
TEST_P(AcquisitionIntegrity, StaleKeptFilesGoAndLinksAreNotFollowed)
{
    std::unique_ptr<BackEndService> run = service();
    const std::string bytes = bytesOf(3 * kMiB, 's');
    Upstream upstream(bytes);
    run->setCatalog(upstreamCatalog(upstream));
    Korvex::TransferSettings settings = keeping(2 * kMiB);
    settings.keptMaxAgeSeconds = 3600;
    run->manager.SetTransferSettings(settings);
    const std::string prefix = Korvex::kKeptFilePrefix;
    const std::string old = prefix + std::string(40, 'a');
    const std::string young = prefix + std::string(40, 'b');
    zvtest::writeFile(run->path(old), "old bytes");
    zvtest::writeFile(run->path(old + Korvex::kKeptValidatorSuffix), "\"x\"");
    zvtest::writeFile(run->path(young), "young bytes");
    const struct timespec times[2] = {{std::time(nullptr) - 7200, 0}, {std::time(nullptr) - 7200, 0}};
    ASSERT_EQ(0, ::utimensat(AT_FDCWD, run->path(old).c_str(), times, AT_SYMLINK_NOFOLLOW));
    ASSERT_EQ(0, ::utimensat(AT_FDCWD, run->path(old + Korvex::kKeptValidatorSuffix).c_str(), times, AT_SYMLINK_NOFOLLOW));
    // The kept name of this very file, a link to a file of the user.
    const std::string victim = run->parent.file("victim.txt");
    zvtest::writeFile(victim, "the user's");
    ASSERT_EQ(0, ::symlink(victim.c_str(), run->path(prefix + sha1Hex(bytes)).c_str()));

    EXPECT_EQ(run->run(), Korvex::RUN_SUCCESS) << run->messageLog();

    EXPECT_EQ(kindOf(run->path(old)), Kind::Absent);
    EXPECT_EQ(kindOf(run->path(old + Korvex::kKeptValidatorSuffix)), Kind::Absent);
    EXPECT_TRUE(holds(run->path(young), "young bytes"));
    EXPECT_TRUE(holds(victim, "the user's"));
    EXPECT_TRUE(holds(run->path("big_rhel7.bin"), bytes));
}


size_t occurrences(const std::string& text, const std::string& what)
{
    size_t count = 0;
    for (size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + what.size())) {
        ++count;
    }
    return count;
}

// Against a real file server: nginx answers the kept file's If-Range with
// the rest (206) while its ETag holds, with the whole file (200) once it
// does not; either way the file is whole and verified, on both back ends.
// nginx's ETag of a static file is "<mtime in hex>-<size in hex>".
TEST(AcquisitionIntegrityNginx, AKeptFileGoesOnOnlyWhileTheRealServersETagHolds)
{
    ZVTEST_NEEDS_TEST_ACCOUNT();
    zvtest::NginxDav nginx;
    const std::string bytes = bytesOf(3 * kMiB, 'n');
    zvtest::writeFile(nginx.dataFile("big_rhel7.bin"), bytes);
    ASSERT_EQ(0, ::chmod(nginx.dataFile("big_rhel7.bin").c_str(), 0644));
    struct stat st;
    ASSERT_EQ(0, ::stat(nginx.dataFile("big_rhel7.bin").c_str(), &st));
    char etag[64];
    std::snprintf(etag, sizeof etag, "\"%lx-%lx\"", static_cast<unsigned long>(st.st_mtime),
                  static_cast<unsigned long>(st.st_size));
    struct Case {
        const char* what;
        std::string validator;
        const char* logged;
    };
    const Case cases[] = {
        {"the ETag holds: the rest", etag, "GET /big_rhel7.bin 206"},
        {"another ETag: the whole file", "\"0-0\"", "GET /big_rhel7.bin 200"},
    };
    for (BackEnd backEnd : {BackEnd::Quillon, BackEnd::Orv}) {
        for (const Case& c : cases) {
            SCOPED_TRACE(std::string(c.what) + (backEnd == BackEnd::Quillon ? " (Quillon)" : " (orv)"));
            std::unique_ptr<BackEndService> run = makeService(backEnd);
            run->setCatalog({{"FIX-BIG", {{"big_rhel7.bin", bytes, "", "", nginx.tlsUrl("/big_rhel7.bin")}}}});
            run->manager.SetTransferSettings(keeping(2 * kMiB));
            const std::string kept = run->path(std::string(Korvex::kKeptFilePrefix) + sha1Hex(bytes));
            zvtest::writeFile(kept, bytes.substr(0, kMiB));
            zvtest::writeFile(kept + Korvex::kKeptValidatorSuffix, c.validator);
            // The log holds the rounds before: this round's line is one more.
            const size_t before = occurrences(nginx.log(), c.logged);

            EXPECT_EQ(run->run(), Korvex::RUN_SUCCESS) << run->messageLog();

            EXPECT_TRUE(holds(run->path("big_rhel7.bin"), bytes));
            EXPECT_TRUE(waitFor([&] { return occurrences(nginx.log(), c.logged) > before; }, 20)) << nginx.log();
            EXPECT_EQ(keptEntriesOf(run->dir()), std::vector<std::string>());
        }
    }
}

INSTANTIATE_TEST_SUITE_P(BackEnds, AcquisitionIntegrity, ::testing::Values(BackEnd::Quillon, BackEnd::Orv),
                         paramName);
INSTANTIATE_TEST_SUITE_P(BackEnds, AcquisitionMessages, ::testing::Values(BackEnd::Quillon, BackEnd::Orv),
                         paramName);

}  // namespace
