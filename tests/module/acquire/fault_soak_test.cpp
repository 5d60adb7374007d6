// A fault soak of the Quillon back end: one acquisition of 1000 files over
// 300 fix IDs with twenty workers, from the programmable HTTPS servers on
// loopback, with faults scripted over the files (cut bodies, resets, error
// pages, stalls under a lowered low-speed time, wrong bytes, slow drips,
// redirects, stale and present copies, shared names). Every fault's outcome
// is certain: it hits every attempt, or only the first one of a retried
// failure. What each fix ID, file and directory entry must end as is worked
// out from the script alone.
#include <gtest/gtest.h>

#include <dirent.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdint>
#include <iostream>
#include <map>
#include <memory>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "acquireManager.hpp"
#include "quillonService.hpp"
#include "tempDir.hpp"
#include "testCertificates.hpp"

namespace {

using namespace zvquillon;

// ---------------------------------------------------------------------------
// The script.

enum class Fault {
    None,
    Stale,           // a wrong copy stands at the path first
    Present,         // the right copy stands at the path first
    Drip,            // a slow but steady body
    Redirect,        // a 302 to where the file really is
    ResetOnce,       // connection reset mid-body on the first attempt only
    StallOnce,       // the body stops on the first attempt only
    CutBody,         // the body ends early, the connection closes cleanly
    ResetAlways,     // reset mid-body on every attempt
    StallAlways,     // the body stops on every attempt
    NotFound,        // 404 page
    ServerError,     // 500 page
    TransientError,  // a 503 for the first request: not retried, so final
    WrongBytes,      // one byte flipped (types whose checksum is enforced)
    RedirectToHttp,  // a redirect to plain HTTP
};

struct FaultRule {
    Fault fault;
    const char* name;
    int quota;             // files that get it
    bool raw;              // served by the raw server (connection faults)
    const char* failure;   // the file's failure text, null when it arrives
    size_t requests;       // requests for the file's path
};

// Stalls and resets cost a low-speed time or a retry each; their quotas keep
// the run short.
const FaultRule kRules[] = {
    {Fault::Stale, "stale copy", 25, false, nullptr, 1},
    {Fault::Present, "present copy", 15, false, nullptr, 0},
    {Fault::Drip, "slow drip", 30, false, nullptr, 1},
    {Fault::Redirect, "redirect", 25, false, nullptr, 1},
    {Fault::ResetOnce, "reset once", 20, true, nullptr, 2},
    {Fault::StallOnce, "stall once", 8, true, nullptr, 2},
    {Fault::CutBody, "cut body", 20, true, "Unknown connection error", 1},
    {Fault::ResetAlways, "reset always", 15, true, "Download file error", 3},
    {Fault::StallAlways, "stall always", 8, true, "Timeout", 3},
    {Fault::NotFound, "404 page", 20, false, "HTTP return error", 1},
    {Fault::ServerError, "500 page", 15, false, "HTTP return error", 1},
    {Fault::TransientError, "first request 503", 10, false, "HTTP return error", 1},
    {Fault::WrongBytes, "wrong byte", 20, false, "Checksum mismatch", 1},
    {Fault::RedirectToHttp, "redirect to http", 10, false, "Unsupported protocol", 1},
};

const FaultRule& ruleOf(Fault fault)
{
    static const FaultRule none{Fault::None, "none", 0, false, nullptr, 1};
    for (const FaultRule& rule : kRules) {
        if (rule.fault == fault) {
            return rule;
        }
    }
    return none;
}

struct SoakFile {
    std::string name;
    std::string type;
    std::string bytes;
    Fault fault = Fault::None;
    bool sharedCopy = false;      // a later owner of a shared name (equal hash)
    bool conflictLoser = false;   // names a shared file with another hash
};

struct SoakFix {
    std::string id;
    std::string base;  // the base name its own files share
    std::vector<SoakFile> files;
    bool clean = false;  // takes part in a shared name: no fault of its own
};

const int kFixIds = 300;
const int kSharedNames = 10;    // each listed by three fix IDs, equal hash
const int kConflictNames = 8;   // each listed by three fix IDs, three hashes
// File counts per fix ID, in turn: 50 rounds of 20 files.
const int kFileCounts[] = {1, 2, 3, 4, 5, 5};
const struct {
    const char* extension;
    const char* type;
} kKinds[] = {{".bin", "Fix"}, {".xml", "InstallXML"}, {".txt", "README"},
              {".chg", "Change history"}, {".sig", "README"}, {".dat", "Fix"}};

// A fixed generator: the script is the same in every run.
struct Lcg {
    std::uint32_t state;
    std::uint32_t next()
    {
        state = state * 1664525u + 1013904223u;
        return state >> 8;
    }
};

std::string threeDigits(int i)
{
    std::string text = std::to_string(i);
    return std::string(3 - text.size(), '0') + text;
}

bool enforced(const std::string& type)
{
    return type == "Fix" || type == "InstallXML";
}

size_t totalBytes(const SoakFix& fix)
{
    size_t total = 0;
    for (const SoakFile& file : fix.files) {
        total += file.bytes.size();
    }
    return total;
}

// The fix ID the acquisition takes up first of those given, and so the
// owner of a name they share: the largest, the first by ID among equals.
const SoakFix* firstOrdered(const std::vector<SoakFix*>& fixes)
{
    const SoakFix* first = nullptr;
    for (const SoakFix* fix : fixes) {
        if (first == nullptr || totalBytes(*fix) > totalBytes(*first) ||
            (totalBytes(*fix) == totalBytes(*first) && fix->id < first->id)) {
            first = fix;
        }
    }
    return first;
}

std::vector<SoakFix> makeScript()
{
    Lcg random{20261223u};
    std::vector<SoakFix> fixes;
    for (int i = 0; i < kFixIds; ++i) {
        SoakFix fix;
        fix.id = "SOAK-" + threeDigits(i);
        fix.base = "f" + threeDigits(i);
        const int count = kFileCounts[i % 6];
        for (int k = 0; k < count; ++k) {
            SoakFile file;
            file.name = fix.base + kKinds[k].extension;
            file.type = kKinds[k].type;
            file.bytes = bytesOf(200 + random.next() % 5800, static_cast<char>('a' + (i + k) % 26));
            fix.files.push_back(file);
        }
        fixes.push_back(fix);
    }
    // Shared names with equal hashes: the last file of three fix IDs of
    // two files or more (i % 6 == 1, 3, 5) becomes the shared one.
    for (int s = 0; s < kSharedNames; ++s) {
        const std::string bytes = bytesOf(1000 + 100 * s, static_cast<char>('A' + s));
        std::vector<SoakFix*> members;
        for (int member = 0; member < 3; ++member) {
            SoakFix& fix = fixes[6 * (3 * s + member) + 1 + 2 * member];
            fix.clean = true;
            SoakFile& file = fix.files.back();
            file.name = "shared_" + std::to_string(s) + ".dat";
            file.type = "Fix";
            file.bytes = bytes;
            members.push_back(&fix);
        }
        for (SoakFix* fix : members) {
            fix->files.back().sharedCopy = fix != firstOrdered(members);
        }
    }
    // Shared names with three hashes: single-file fix IDs (i % 6 == 0) of
    // three sizes.
    for (int c = 0; c < kConflictNames; ++c) {
        std::vector<SoakFix*> members;
        for (int member = 0; member < 3; ++member) {
            SoakFix& fix = fixes[6 * (3 * c + member)];
            fix.clean = true;
            SoakFile& file = fix.files.front();
            file.name = "conflict_" + std::to_string(c) + ".dat";
            file.bytes = bytesOf(2000 + 500 * member, static_cast<char>('k' + member));
            members.push_back(&fix);
        }
        for (SoakFix* fix : members) {
            fix->files.front().conflictLoser = fix != firstOrdered(members);
        }
    }
    // Every other file is a candidate for the faults, taken in a shuffled
    // order; a present copy needs a sibling that is not present, a wrong
    // byte a type whose checksum counts.
    std::vector<std::pair<int, int> > candidates;
    for (int i = 0; i < kFixIds; ++i) {
        if (!fixes[i].clean) {
            for (size_t k = 0; k < fixes[i].files.size(); ++k) {
                candidates.push_back(std::make_pair(i, static_cast<int>(k)));
            }
        }
    }
    for (size_t i = candidates.size(); i > 1; --i) {
        std::swap(candidates[i - 1], candidates[random.next() % i]);
    }
    for (const FaultRule& rule : kRules) {
        int given = 0;
        for (const std::pair<int, int>& at : candidates) {
            if (given == rule.quota) {
                break;
            }
            SoakFix& fix = fixes[at.first];
            SoakFile& file = fix.files[at.second];
            const bool fits = file.fault == Fault::None &&
                              (rule.fault != Fault::Present || (at.second == 0 && fix.files.size() > 1)) &&
                              (rule.fault != Fault::WrongBytes || enforced(file.type));
            if (fits) {
                file.fault = rule.fault;
                ++given;
            }
        }
    }
    return fixes;
}

// What the script says a fix ID ends with: "ok:Success" or "failed:" and
// its text, two different failures making "Multiple error".
std::string expectedOutcome(const SoakFix& fix)
{
    std::set<std::string> failures;
    for (const SoakFile& file : fix.files) {
        if (file.conflictLoser) {
            failures.insert("File name conflict");
        } else if (ruleOf(file.fault).failure != nullptr) {
            failures.insert(ruleOf(file.fault).failure);
        }
    }
    if (failures.empty()) {
        return "ok:Success";
    }
    return "failed:" + (failures.size() == 1 ? *failures.begin() : std::string("Multiple error"));
}

// A stall after fewer bytes than the low-speed limit in a second: libcurl
// averages the speed over the last seconds, so a larger first burst would
// hold a stalled transfer above the limit for longer.
const size_t kStallAfter = 16;

// ---------------------------------------------------------------------------
// Process state and the directory.

size_t countEntries(const std::string& path)
{
    size_t count = 0;
    DIR* dir = ::opendir(path.c_str());
    if (dir == nullptr) {
        return 0;
    }
    while (dirent* entry = ::readdir(dir)) {
        const std::string name = entry->d_name;
        count += name != "." && name != ".." ? 1 : 0;
    }
    ::closedir(dir);
    // The directory stream held one descriptor while it was read.
    return path == "/proc/self/fd" ? count - 1 : count;
}

// Every entry below root, as a relative path, directories with a final "/".
void listTree(const std::string& root, const std::string& prefix, std::set<std::string>& out)
{
    DIR* dir = ::opendir((root + "/" + prefix).c_str());
    if (dir == nullptr) {
        return;
    }
    std::vector<std::string> subdirectories;
    while (dirent* entry = ::readdir(dir)) {
        const std::string name = entry->d_name;
        if (name == "." || name == "..") {
            continue;
        }
        struct stat st;
        const std::string relative = prefix + name;
        if (::lstat((root + "/" + relative).c_str(), &st) == 0 && S_ISDIR(st.st_mode)) {
            out.insert(relative + "/");
            subdirectories.push_back(relative + "/");
        } else {
            out.insert(relative);
        }
    }
    ::closedir(dir);
    for (const std::string& sub : subdirectories) {
        listTree(root, sub, out);
    }
}

bool isSymlink(const std::string& path)
{
    struct stat st;
    return ::lstat(path.c_str(), &st) == 0 && S_ISLNK(st.st_mode);
}

// Final message of each fix ID (state 23 or 24): its outcome and its text
// up to the outcome, and how many such messages came.
struct FixResult {
    std::string outcome = "none";
    std::string counts;  // "N:K"
    int messages = 0;
};

std::map<std::string, FixResult> fixResults(const RecordingCallback& callback)
{
    std::map<std::string, FixResult> results;
    for (const Message& m : callback.messages()) {
        if (m.state != Korvex::STATE_FIXID_SUCCESS && m.state != Korvex::STATE_FIXID_FAILURE) {
            continue;
        }
        const std::string::size_type first = m.text.find(':');
        const std::string::size_type last = m.text.rfind(':');
        FixResult& result = results[m.text.substr(0, first)];
        result.outcome = std::string(m.state == Korvex::STATE_FIXID_SUCCESS ? "ok:" : "failed:") +
                         m.text.substr(last + 1);
        result.counts = m.text.substr(first + 1, last - first - 1);
        ++result.messages;
    }
    return results;
}

// The file states each "id:file" received, among 2 (present), 21 (arrived)
// and 27 (failed).
std::map<std::string, std::vector<int> > fileStates(const RecordingCallback& callback)
{
    std::map<std::string, std::vector<int> > states;
    for (const Message& m : callback.messages()) {
        if (m.state == Korvex::STATE_FILE_PRESENT || m.state == Korvex::STATE_FILE_SUCCESS ||
            m.state == Korvex::STATE_FILE_FAILURE) {
            states[m.text].push_back(m.state);
        }
    }
    return states;
}

// ---------------------------------------------------------------------------

TEST(FaultSoak, ThousandFilesWithScriptedFaultsEndExactlyAsScripted)
{
    const std::vector<SoakFix> script = makeScript();
    size_t fileCount = 0;
    std::map<std::string, int> faultCounts;
    for (const SoakFix& fix : script) {
        fileCount += fix.files.size();
        for (const SoakFile& file : fix.files) {
            if (file.fault != Fault::None) {
                ++faultCounts[ruleOf(file.fault).name];
            }
            if (file.sharedCopy) {
                ++faultCounts["shared name, equal hash"];
            }
            if (file.conflictLoser) {
                ++faultCounts["shared name, other hash"];
            }
        }
    }
    ASSERT_EQ(fileCount, 1000u);
    for (const FaultRule& rule : kRules) {
        ASSERT_EQ(faultCounts[rule.name], rule.quota) << rule.name << ": the script found too few files for it";
    }

    (void)zvtest::TestCertificates::get();
    // ThreadSanitizer starts a thread of its own with the process's first
    // other thread: it is there before the count, not counted as ours.
    std::thread([] {}).join();
    const size_t fdsBefore = countEntries("/proc/self/fd");
    const size_t threadsBefore = countEntries("/proc/self/task");
    setenv("ACQUIRE_THREAD_NUM", "20", 1);

    std::set<std::string> expectedTree;
    std::map<std::string, std::string> expectedContent;
    int planted = 0;
    int result = -1;
    std::map<std::string, FixResult> results;
    std::map<std::string, std::vector<int> > states;
    std::map<std::string, size_t> requests;
    std::string lastStateText;
    int lastStateValue = -1;
    {
        QuillonService service;
        // A stalled transfer gives up after two seconds below the low-speed
        // limit instead of a minute; every other transfer here is far above it.
        service.setConfigLines("ACQUIRE_LOW_SPEED_SECONDS = 2\n");
        zvtest::RawHttpsServer raw;
        zvtest::TempDir dir{"zvsoak"};
        zvtest::TempDir outside{"zvsoak-out"};
        zvtest::writeFile(outside.file("target.txt"), "outside");

        // The catalog, with the raw server's files at their own URLs.
        std::vector<CatalogPackage> catalog;
        for (const SoakFix& fix : script) {
            std::vector<CatalogFile> files;
            for (const SoakFile& file : fix.files) {
                const std::string url = ruleOf(file.fault).raw ? raw.url("/files/" + file.name) : std::string();
                files.push_back(CatalogFile(file.name, file.bytes, file.type, "payload", "", url));
            }
            catalog.push_back(CatalogPackage(fix.id, files));
        }
        service.setCatalog(catalog);

        for (const SoakFix& fix : script) {
            for (const SoakFile& file : fix.files) {
                const size_t size = file.bytes.size();
                const std::string path = "/files/" + file.name;
                zvtest::Route& route = ruleOf(file.fault).raw ? raw.route("GET", path).body(file.bytes)
                                                              : service.fileRoute(file.name);
                switch (file.fault) {
                case Fault::Stale:
                    zvtest::writeFile(dir.file(file.name), file.bytes.substr(0, size / 2) + "stale");
                    break;
                case Fault::Present:
                    zvtest::writeFile(dir.file(file.name), file.bytes);
                    break;
                case Fault::Drip:
                    route.drip(4000 + 2000 * (size % 4));
                    break;
                case Fault::Redirect:
                    service.server.route("GET", "/real/" + file.name).body(file.bytes);
                    route.body("").redirect(service.server.url("/real/" + file.name));
                    break;
                case Fault::ResetOnce:
                    route.resetAfter(size / 2).onlyFirst(1);
                    break;
                case Fault::StallOnce:
                    route.stallAfter(kStallAfter).onlyFirst(1);
                    break;
                case Fault::CutBody:
                    route.cutBodyAfter(size / 2);
                    break;
                case Fault::ResetAlways:
                    route.resetAfter(size / 2);
                    break;
                case Fault::StallAlways:
                    route.stallAfter(kStallAfter);
                    break;
                case Fault::NotFound:
                    route.error(404);
                    break;
                case Fault::ServerError:
                    route.error(500);
                    break;
                case Fault::TransientError:
                    route.failFirst(1, 503);
                    break;
                case Fault::WrongBytes:
                    route.corruptByte(size / 3);
                    break;
                case Fault::RedirectToHttp:
                    route.body("").redirect("http://127.0.0.1:" + std::to_string(service.server.port()) + "/real/" + file.name);
                    break;
                case Fault::None:
                    break;
                }
            }
        }
        // The owner of each conflicting name is served its own bytes.
        for (const SoakFix& fix : script) {
            for (const SoakFile& file : fix.files) {
                if (file.name.compare(0, 9, "conflict_") == 0 && !file.conflictLoser) {
                    service.fileRoute(file.name).body(file.bytes);
                }
            }
        }

        // Beside the packages: leftovers of earlier runs under every fix
        // ID's base name, a symlink leading out of the directory, entries
        // that only look alike, directories and the user's own files.
        auto plant = [&](const std::string& name, const std::string& content) {
            zvtest::writeFile(dir.file(name), content);
            ++planted;
        };
        std::set<std::string> plantedNames;
        for (size_t i = 0; i < script.size(); ++i) {
            const std::string& base = script[i].base;
            plant(base + ".old", "old " + base);
            plantedNames.insert(base + ".old");
            plant(base + "x.keep", "the user's " + base);
            plantedNames.insert(base + "x.keep");
            if (i % 7 == 0) {
                ASSERT_EQ(0, ::symlink(outside.file("target.txt").c_str(), dir.file(base + ".lnk").c_str()));
                plantedNames.insert(base + ".lnk");
                ++planted;
            }
            if (i % 10 == 0) {
                ASSERT_EQ(0, ::mkdir(dir.file(base + ".d").c_str(), 0700));
                plant(base + ".d/inside.txt", "inside");
                plantedNames.insert(base + ".d/");
                plantedNames.insert(base + ".d/inside.txt");
            }
        }
        plant("notes.txt", "the user's notes");
        plantedNames.insert("notes.txt");

        // What must stand afterwards, from the script.
        for (const SoakFix& fix : script) {
            const bool failed = expectedOutcome(fix) != "ok:Success";
            for (const SoakFile& file : fix.files) {
                if (!failed && !file.sharedCopy) {
                    expectedTree.insert(file.name);
                    expectedContent[file.name] = file.bytes;
                }
            }
        }
        // A failed fix ID takes exactly its own names with it: whatever
        // stands beside them under other names stays.
        for (const std::string& name : plantedNames) {
            expectedTree.insert(name);
        }

        RecordingCallback callback;
        {
            Korvex::AcquireManager manager(Korvex::SERVER_QUILLON);
            manager.SetCallbackIfc(&callback);
            manager.SetMachineTypes({"7X06"});
            manager.SetOperatingSystems({{Korvex::OS_RHEL7, Korvex::ARCH_X64}});
            QuillonService::prepare(manager, dir.path());
            result = manager.StartDownload("");
        }
        ASSERT_TRUE(service.server.waitUntilIdle());
        ASSERT_TRUE(raw.waitUntilIdle());

        results = fixResults(callback);
        states = fileStates(callback);
        for (const SoakFix& fix : script) {
            for (const SoakFile& file : fix.files) {
                const std::string path = "/files/" + file.name;
                requests[file.name] = ruleOf(file.fault).raw ? raw.requests("GET", path).size()
                                                             : service.server.requests("GET", path).size();
                if (file.fault == Fault::Redirect) {
                    requests[file.name] += service.server.requests("GET", "/real/" + file.name).size();
                }
            }
        }
        const std::vector<Message> errors = callback.withState(Korvex::STATE_ERROR);
        if (!errors.empty()) {
            lastStateText = errors.back().text;
            lastStateValue = errors.back().value;
        }

        // The directory, entry by entry, and the files' bytes.
        std::set<std::string> tree;
        listTree(dir.path(), "", tree);
        for (const std::string& name : expectedTree) {
            EXPECT_EQ(tree.count(name), 1u) << name << " is missing";
        }
        for (const std::string& name : tree) {
            EXPECT_EQ(expectedTree.count(name), 1u) << name << " should not be there";
        }
        for (const auto& file : expectedContent) {
            if (tree.count(file.first) != 0) {
                EXPECT_EQ(sha1Hex(zvtest::readFile(dir.file(file.first))), sha1Hex(file.second)) << file.first;
                EXPECT_FALSE(isSymlink(dir.file(file.first))) << file.first;
            }
        }
        for (const std::string& name : plantedNames) {
            if (name.back() != '/' && expectedTree.count(name) != 0 && !isSymlink(dir.file(name))) {
                EXPECT_NE(zvtest::readFile(dir.file(name)), "") << name << " was emptied";
            }
        }
        EXPECT_EQ(zvtest::readFile(outside.file("target.txt")), "outside");
        EXPECT_EQ(zvtest::readFile(dir.file("notes.txt")), "the user's notes");
    }
    unsetenv("ACQUIRE_THREAD_NUM");
    const size_t fdsAfter = countEntries("/proc/self/fd");
    const size_t threadsAfter = countEntries("/proc/self/task");

    EXPECT_EQ(result, Korvex::RUN_DOWNLOAD_FAILED);
    EXPECT_EQ(lastStateText, "Download failed!");
    EXPECT_EQ(lastStateValue, Korvex::RUN_DOWNLOAD_FAILED);

    EXPECT_EQ(results.size(), script.size()) << "final messages for fix IDs that were never asked for";
    size_t failedFixIds = 0;
    for (const SoakFix& fix : script) {
        const std::string expected = expectedOutcome(fix);
        failedFixIds += expected != "ok:Success" ? 1 : 0;
        const FixResult& got = results[fix.id];
        EXPECT_EQ(got.outcome, expected) << fix.id;
        EXPECT_EQ(got.messages, 1) << fix.id << ": one final message";
        EXPECT_EQ(got.counts.compare(0, 4, "300:"), 0) << fix.id << " " << got.counts;
        for (const SoakFile& file : fix.files) {
            const FaultRule& rule = ruleOf(file.fault);
            int state = rule.failure != nullptr || file.conflictLoser ? Korvex::STATE_FILE_FAILURE
                                                                       : Korvex::STATE_FILE_SUCCESS;
            if (file.fault == Fault::Present || file.sharedCopy) {
                state = Korvex::STATE_FILE_PRESENT;
            }
            EXPECT_EQ(states[fix.id + ":" + file.name], std::vector<int>{state}) << fix.id << " " << file.name;
            if (!file.sharedCopy && !file.conflictLoser) {
                // Shared names: one fetch for the name, by its owner.
                EXPECT_EQ(requests[file.name], rule.requests + (file.fault == Fault::Redirect ? 1 : 0))
                    << file.name << " (" << rule.name << ")";
            }
        }
    }

    EXPECT_EQ(fdsAfter, fdsBefore) << "file descriptors left open";
    EXPECT_EQ(threadsAfter, threadsBefore) << "threads left running";

    size_t faults = 0;
    for (const auto& count : faultCounts) {
        faults += static_cast<size_t>(count.second);
    }
    std::cout << "[ soak ] " << fileCount << " files, " << script.size() << " fix IDs (" << failedFixIds
              << " failing), " << faults << " file faults, " << planted << " planted entries; descriptors "
              << fdsBefore << " -> " << fdsAfter << ", threads " << threadsBefore << " -> " << threadsAfter
              << std::endl;
}

}  // namespace
