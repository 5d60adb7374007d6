// serve's CA kept in a directory: made once, used as it is after, its server
// certificate renewed from the kept key, and every directory it cannot trust
// refused with nothing in it changed.
#include "serviceCertificates.hpp"

#include "certificateAuthority.hpp"
#include "toolTestSupport.hpp"

#include <gtest/gtest.h>

#include <sys/stat.h>

#include <ctime>
#include <functional>
#include <map>
#include <set>
#include <string>
#include <thread>
#include <vector>

namespace {

using zvtooltest::readFile;
using zvtooltest::ScratchDir;
using zvtooltest::writeFile;

// The four names that make up a whole set. The first test looks for each by name and then counts
// the entries, which together show that the set is complete and has nothing beside it.
const char* const kNames[] = {"ca.pem", "ca-key.pem", "server.pem", "server-key.pem"};

// Snapshot of a directory as name to text, so that one comparison catches an added, removed or
// rewritten file. Each entry is read as a file, so this suits directories that hold only files;
// the refusal test builds its own map because one of its cases contains a subdirectory.
std::map<std::string, std::string> contents(const std::string& dir)
{
    std::map<std::string, std::string> out;
    for (const std::string& name : zvtooltest::directoryEntries(dir)) out[name] = readFile(dir + "/" + name);
    return out;
}

unsigned modeOf(const std::string& path)
{
    struct stat st{};
    ::lstat(path.c_str(), &st);
    // The mask drops the file type bits and keeps the permission, setuid, setgid and sticky bits,
    // so a result of 0600 also means that no special bit is set.
    return st.st_mode & 07777;
}

// Uses lstat, so a symbolic link counts as not regular even when its target is a regular file. A
// path that cannot be examined gives false.
bool isRegular(const std::string& path)
{
    struct stat st{};
    return ::lstat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode);
}

zvservice::KeptCertificates keep(const std::string& dir, const std::vector<std::string>& names = {})
{
    return zvservice::keepServiceCertificates(dir, "test serve CA", names, std::time(nullptr));
}

// A directory as another CA would leave it, for the cases to break.
struct Kept {
    // PEM texts, not paths. The order matters: the refusal cases fill this by position, as in
    // {good.ca, other.caKey, good.cert, good.key}, and since all four are strings a swapped pair
    // would still compile.
    std::string ca, caKey, cert, key;
};

// Each call makes a fresh CA under the same CA name, so parts from two calls mismatch by key, not
// by name. A serverDays of -1 asks for a certificate that has already ended.
Kept madeElsewhere(long serverDays = 365)
{
    zvtools::CertificateAuthority ca("elsewhere CA", 3650);
    zvtools::IssuedCertificate server = ca.issue("localhost", zvtools::kLoopbackNames, serverDays);
    return {ca.certificatePem(), ca.keyPem(), server.certificatePem, server.keyPem};
}

// Writes the set into dir, creating it first; leaveOut lists the files to omit, not those to
// write.
void lay(const std::string& dir, const Kept& k, const std::set<std::string>& leaveOut = {})
{
    ::mkdir(dir.c_str(), 0700);
    const std::map<std::string, std::string> texts = {
        {"ca.pem", k.ca}, {"ca-key.pem", k.caKey}, {"server.pem", k.cert}, {"server-key.pem", k.key}};
    for (const auto& [name, text] : texts)
        if (leaveOut.count(name) == 0) writeFile(dir + "/" + name, text, 0600);
}

TEST(ServiceCertificatesTest, MadeOnceThenKept)
{
    ScratchDir scratch;
    const std::string dir = scratch.file("certs");
    const zvservice::KeptCertificates first = keep(dir);
    // Stops the test here on a wrong count, because the next line reads notes[0].
    ASSERT_EQ(first.notes.size(), 1u);
    EXPECT_NE(first.notes[0].find("made a new CA"), std::string::npos);
    for (const char* name : kNames) EXPECT_TRUE(zvtooltest::directoryEntries(dir).count(name)) << name;
    EXPECT_EQ(modeOf(dir), 0700u);
    EXPECT_EQ(modeOf(dir + "/ca-key.pem"), 0600u);
    EXPECT_EQ(modeOf(dir + "/server-key.pem"), 0600u);
    EXPECT_EQ(zvtooltest::directoryEntries(dir).size(), 4u) << "nothing left beside the set";

    // Taken after the first start, so that the second is measured against what the first one
    // wrote.
    const auto before = contents(dir);
    const zvservice::KeptCertificates second = keep(dir);
    EXPECT_TRUE(second.notes.empty());
    EXPECT_EQ(contents(dir), before) << "a start with a whole, valid set changes nothing";
    EXPECT_EQ(second.paths.caFile, dir + "/ca.pem");
}

// Instances started together over one empty directory make one CA between them.
TEST(ServiceCertificatesTest, InstancesStartedTogetherShareOneCa)
{
    ScratchDir scratch;
    const std::string dir = scratch.file("certs");
    // Both vectors get their full size before any thread starts. Each thread writes only its own
    // index and the results are read after the joins, so no lock is needed.
    std::vector<zvservice::KeptCertificates> kept(4);
    std::vector<std::string> refused(kept.size());
    std::vector<std::thread> starts;
    for (std::size_t i = 0; i < kept.size(); ++i)
        starts.emplace_back([&, i] {
            // An exception leaving a thread function would end the whole process, so the message
            // is stored and compared in the main thread. An entry left empty means that start
            // succeeded.
            try {
                kept[i] = keep(dir);
            } catch (const std::runtime_error& e) {
                refused[i] = e.what();
            }
        });
    for (std::thread& t : starts) t.join();
    EXPECT_EQ(refused, std::vector<std::string>(kept.size()));
    int made = 0;
    for (const auto& k : kept)
        for (const std::string& note : k.notes) made += note.find("made a new CA") != std::string::npos;
    EXPECT_EQ(made, 1);
    EXPECT_EQ(zvtooltest::directoryEntries(dir).size(), 4u);
}

TEST(ServiceCertificatesTest, TheServerCertificateIsRenewedFromTheKeptCa)
{
    struct Case {
        const char* what;
        long serverDays;
        std::vector<std::string> names;
        const char* note;
    };
    // Each case gives one reason to renew: the first has 5 days left and asks for no extra name,
    // the second has 365 days left but lacks the address.
    const std::vector<Case> cases = {
        {"ending within the renewal window", 5, {}, "the old one ended on"},
        {"lacking the listening address", 365, {"IP:192.0.2.7"}, "did not name IP:192.0.2.7"},
    };
    for (const Case& c : cases) {
        ScratchDir scratch;
        const std::string dir = scratch.file("certs");
        const Kept old = madeElsewhere(c.serverDays);
        lay(dir, old);
        const zvservice::KeptCertificates kept = keep(dir, c.names);
        ASSERT_EQ(kept.notes.size(), 1u) << c.what;
        EXPECT_NE(kept.notes[0].find(c.note), std::string::npos) << c.what << ": " << kept.notes[0];
        EXPECT_EQ(readFile(dir + "/ca.pem"), old.ca) << c.what;
        EXPECT_EQ(readFile(dir + "/ca-key.pem"), old.caKey) << c.what;
        EXPECT_NE(readFile(dir + "/server.pem"), old.cert) << c.what;
        // Checked against the CA text from before the start, which shows that the new certificate
        // still chains to the CA that was laid down.
        const zvtools::ServerCertificateFacts facts = zvtools::checkServerCertificate(
            old.ca, readFile(dir + "/server.pem"), readFile(dir + "/server-key.pem"), c.names, std::time(nullptr));
        EXPECT_EQ(facts.problem, "") << c.what;
        EXPECT_TRUE(facts.missingNames.empty()) << c.what;
        // A new certificate must have over 300 days left, which the old one with 5 days could not
        // pass.
        EXPECT_GT(facts.notAfter - std::time(nullptr), 300L * 24 * 3600) << c.what;
        EXPECT_EQ(modeOf(dir + "/server-key.pem"), 0600u) << c.what;
    }
}

TEST(ServiceCertificatesTest, WithoutTheCaKeyTheSetIsUsedAsItIs)
{
    ScratchDir scratch;
    const std::string dir = scratch.file("certs");
    // Both reasons for renewal hold at once, 5 days left and a missing address, yet without the CA
    // key nothing may be written. Each reason gives its own note, the renewal one first.
    lay(dir, madeElsewhere(5), {"ca-key.pem"});
    const auto before = contents(dir);
    const zvservice::KeptCertificates kept = keep(dir, {"IP:192.0.2.7"});
    EXPECT_EQ(contents(dir), before);
    ASSERT_EQ(kept.notes.size(), 2u);
    EXPECT_NE(kept.notes[0].find("cannot be renewed"), std::string::npos) << kept.notes[0];
    EXPECT_NE(kept.notes[1].find("does not name IP:192.0.2.7"), std::string::npos) << kept.notes[1];
}

TEST(ServiceCertificatesTest, RefusesWhatItCannotTrustAndChangesNothing)
{
    // Sets from two separate CAs, mixed below to get parts that are valid alone but do not belong
    // together.
    const Kept good = madeElsewhere();
    const Kept other = madeElsewhere();
    const Kept expiredServer = madeElsewhere(-1);
    struct Case {
        const char* what;
        std::function<void(const std::string& dir)> lay;
        const char* reason;
    };
    // The third argument of lay names what is missing: the first case omits three files, so only
    // ca-key.pem remains. The reason is a fragment the error must contain, so a refusal on other
    // grounds fails the case.
    const std::vector<Case> cases = {
        {"a CA key alone", [&](const std::string& d) { lay(d, good, {"ca.pem", "server.pem", "server-key.pem"}); },
         "no ca.pem"},
        {"a server pair without its CA", [&](const std::string& d) { lay(d, good, {"ca.pem", "ca-key.pem"}); },
         "no ca.pem"},
        {"a server certificate without its key", [&](const std::string& d) { lay(d, good, {"server-key.pem"}); },
         "server.pem without server-key.pem"},
        {"ca.pem alone", [&](const std::string& d) { lay(d, good, {"ca-key.pem", "server.pem", "server-key.pem"}); },
         "neither its key"},
        {"a CA key of another CA", [&](const std::string& d) { lay(d, {good.ca, other.caKey, good.cert, good.key}); },
         "does not belong to the CA certificate"},
        {"a server pair of another CA", [&](const std::string& d) { lay(d, {good.ca, good.caKey, other.cert, other.key}); },
         "not issued by the CA"},
        {"a server key of another certificate",
         [&](const std::string& d) { lay(d, {good.ca, good.caKey, good.cert, other.key}); },
         "does not belong to the server certificate"},
        {"a ca.pem that is no certificate", [&](const std::string& d) { lay(d, {"garbage\n", good.caKey, good.cert, good.key}); },
         "not a PEM certificate"},
        {"an expired certificate without the CA key",
         [&](const std::string& d) { lay(d, expiredServer, {"ca-key.pem"}); }, "expired"},
        {"a ca.pem that is a directory",
         [&](const std::string& d) {
             // lay runs first because it creates dir, and it omits ca.pem so that the name is free
             // for the subdirectory.
             lay(d, good, {"ca.pem"});
             ::mkdir((d + "/ca.pem").c_str(), 0700);
         },
         "not a regular file"},
    };
    for (const Case& c : cases) {
        ScratchDir scratch;
        const std::string dir = scratch.file("certs");
        c.lay(dir);
        const auto entries = zvtooltest::directoryEntries(dir);
        std::map<std::string, std::string> texts;
        // Skips the ca.pem that is a directory, which has no text to read; the comparison of
        // entries still covers its name.
        for (const std::string& name : entries)
            if (isRegular(dir + "/" + name)) texts[name] = readFile(dir + "/" + name);
        try {
            keep(dir);
            // Reached only if keep did not throw. It records a failure without leaving the loop,
            // so the comparisons below and the remaining cases still run.
            ADD_FAILURE() << c.what << ": accepted";
        } catch (const std::runtime_error& e) {
            EXPECT_NE(std::string(e.what()).find(c.reason), std::string::npos) << c.what << ": " << e.what();
            // Every refusal must also tell the operator which directory to move aside, whatever
            // the reason.
            EXPECT_NE(std::string(e.what()).find("move " + dir + " aside"), std::string::npos) << c.what;
        }
        EXPECT_EQ(zvtooltest::directoryEntries(dir), entries) << c.what;
        for (const auto& [name, text] : texts) EXPECT_EQ(readFile(dir + "/" + name), text) << c.what << " " << name;
    }
}

}  // namespace
