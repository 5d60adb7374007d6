// What serve answers from one reading of a repository: fix-ID queries from
// the packages indexed by fix ID, targets, /health, and a snapshot swapped
// while a request still holds the old one.
#include "fileWatch.hpp"
#include "mirrorService.hpp"

#include "toolTestSupport.hpp"

#include <gtest/gtest.h>

#include <boost/property_tree/ptree.hpp>

#include <sys/stat.h>
#include <unistd.h>

#include <functional>
#include <map>
#include <string>
#include <vector>

namespace {

using boost::property_tree::ptree;
using zvtooltest::arrayOf;
using zvtooltest::parseJson;

const std::string kSha1A(40, 'a');
const std::string kSha1B(40, 'b');

struct Package {
    std::string fixId;
    std::vector<std::string> files;  // names; each file's SHA-1 is that of its index entry
};

std::string quillonAnswer(const std::vector<Package>& packages, const std::map<std::string, std::string>& sha1s)
{
    std::string data;
    for (const Package& p : packages) {
        std::string files;
        for (const std::string& name : p.files) {
            auto known = sha1s.find(name);
            files += std::string(files.empty() ? "" : ",") + R"({"Type":"Fix","URL":"https://up.invalid/)" + name +
                     R"(","FileHash":")" + (known == sha1s.end() ? kSha1B : known->second) + R"(","Size":"1"})";
        }
        data += std::string(data.empty() ? "" : ",") + R"({"Type":"Firmware","FixID":")" + p.fixId +
                R"(","Files":[)" + files + "]}";
    }
    return R"({"ResultCode":0,"Message":"Success","Data":[)" + data + "]}";
}

zvservice::MirrorQuery query(const std::string& kind, const std::string& machineType, const std::string& answer)
{
    zvservice::MirrorQuery q;
    q.service = "quillon";
    q.kind = kind;
    q.machineType = machineType;
    q.operatingSystem = machineType.empty() ? "" : "RHEL 8 x64";
    q.flags = "{}";
    q.request = "{}";
    q.answer = answer;
    return q;
}

// Two recorded Quillon queries sharing fix IDs in other cases, a package
// whose only file the repository lacks, and a target whose answer failed.
zvservice::MirrorIndex fixtureIndex()
{
    const std::map<std::string, std::string> held = {{"a.bin", kSha1A}, {"a2.bin", kSha1A}, {"b2.bin", kSha1A}};
    zvservice::MirrorIndex index;
    index.updated = "2027-01-02T03:04:05Z";
    index.queries.push_back(query("target", "7X06",
                                  quillonAnswer({{"Fix_A", {"a.bin"}}, {"fix_b", {"missing.bin"}}, {"only_elsewhere", {"missing.bin"}}}, held)));
    index.queries.push_back(query("fixIds", "", quillonAnswer({{"FIX_A", {"a2.bin"}}, {"fix_b", {"b2.bin"}}}, held)));
    index.queries.push_back(query("target", "7Z70", R"({"ResultCode":7,"Message":"upstream refused","Data":[]})"));
    for (const auto& [name, sha1] : held) index.files.push_back({name, 1, sha1, "Fix", {}});
    return index;
}

class MirrorServiceTest : public ::testing::Test {
protected:
    MirrorServiceTest() { ::mkdir(dir_.file("files").c_str(), 0755); }

    std::shared_ptr<const zvservice::MirrorSnapshot> snapshotOf(const zvservice::MirrorIndex& index)
    {
        return std::make_shared<const zvservice::MirrorSnapshot>(
            zvservice::servedIndex(index, [](const std::string&) { return true; }), dir_.file("files"), 1000);
    }

    zvtooltest::ScratchDir dir_;
};

std::string fixIdQuery(const std::vector<std::string>& ids)
{
    std::string list;
    for (const std::string& id : ids) list += std::string(list.empty() ? "" : ",") + "\"" + id + "\"";
    return R"({"FixIds":[)" + list + "]}";
}

// FixID -> the URLs of its files, and the fix IDs not found.
std::string answered(const std::string& document)
{
    const ptree answer = parseJson(document);
    std::string text = "code " + answer.get<std::string>("ResultCode");
    for (const ptree& p : arrayOf(answer, "Data")) {
        text += " " + p.get<std::string>("FixID") + "=";
        for (const ptree& f : arrayOf(p, "Files")) text += f.get<std::string>("URL");
    }
    if (answer.get_child_optional("FixIdsNotFound"))
        for (const auto& id : answer.get_child("FixIdsNotFound")) text += " missing:" + id.second.data();
    return text;
}

TEST_F(MirrorServiceTest, FixIdsFromTheFirstRecordedPackageWithAFileHere)
{
    zvservice::MirrorService mirror(snapshotOf(fixtureIndex()));
    struct Case {
        std::vector<std::string> ids;
        std::string expected;
    };
    const std::vector<Case> cases = {
        {{"fix_a"}, "code 0 Fix_A=B/files/a.bin"},
        // The target's fix_b has no file here; the fix-ID query's has.
        {{"FIX_B"}, "code 0 fix_b=B/files/b2.bin"},
        {{"fix_a", "FIX_A", "Fix_A"}, "code 0 Fix_A=B/files/a.bin"},
        {{"nobody_has_it", "fix_b"}, "code 0 fix_b=B/files/b2.bin missing:nobody_has_it"},
        {{"only_elsewhere"}, "code 0 missing:only_elsewhere"},
    };
    for (const Case& c : cases) {
        const zvservice::SearchReply reply = mirror.search(fixIdQuery(c.ids), "B");
        EXPECT_EQ(reply.status, 200);
        EXPECT_EQ(answered(reply.document), c.expected) << fixIdQuery(c.ids);
    }
}

TEST_F(MirrorServiceTest, TargetsAndTheirErrors)
{
    zvservice::MirrorService mirror(snapshotOf(fixtureIndex()));
    const auto target = [](const std::string& machineType) {
        return R"({"MachineType":")" + machineType + R"(","OperatingSystem":"rhel 8 X64"})";
    };
    const auto search = [&](const std::vector<std::string>& targets) {
        std::string list;
        for (const std::string& t : targets) list += std::string(list.empty() ? "" : ",") + t;
        return mirror.search(R"({"TargetInfos":[)" + list + "]}", "B");
    };
    EXPECT_EQ(answered(search({target("7x06")}).document), "code 0 Fix_A=B/files/a.bin");
    EXPECT_EQ(answered(search({target("7X06"), target("7X06")}).document), "code 0 Fix_A=B/files/a.bin");
    // An error anywhere answers the error alone.
    EXPECT_EQ(answered(search({target("7X06"), target("7Z70")}).document), "code 7");
    const std::string unknown = search({target("7X06"), target("9999")}).document;
    EXPECT_EQ(answered(unknown), "code 1");
    EXPECT_NE(unknown.find("the mirror holds the targets 7X06 (RHEL 8 x64), 7Z70 (RHEL 8 x64) and 2 fix IDs"),
              std::string::npos)
        << unknown;
    EXPECT_EQ(mirror.search("{not json", "B").status, 400);
}

TEST_F(MirrorServiceTest, ASwappedSnapshotServesNewRequestsOnly)
{
    zvservice::MirrorService mirror(snapshotOf(fixtureIndex()));
    const std::shared_ptr<const zvservice::MirrorSnapshot> inFlight = mirror.current();

    zvservice::MirrorIndex emptied;
    emptied.updated = "2027-01-05T00:00:00Z";
    mirror.replace(snapshotOf(emptied));

    EXPECT_EQ(answered(mirror.search(fixIdQuery({"fix_a"}), "B").document), "code 0 missing:fix_a");
    EXPECT_EQ(inFlight->index.byFixId.count("fix_a"), 1u) << "the old snapshot is whole while it is held";
    const ptree health = parseJson(mirror.health());
    EXPECT_EQ(health.get<std::string>("status"), "ok");
    EXPECT_EQ(health.get<std::string>("index.updated"), "2027-01-05T00:00:00Z");
    EXPECT_EQ(health.get<std::string>("index.loaded"), "1970-01-01T00:16:40Z");
    EXPECT_EQ(health.get<int>("index.queries"), 0);
    EXPECT_EQ(health.get<int>("index.files"), 0);
}

// A file whose name needs escaping in a URL path is never offered, since
// the library takes a name from its URL as it stands; mirror refuses to
// store one by the same rule.
TEST(ServedIndexTest, ANameThatNeedsEscapingIsNotHeld)
{
    const struct {
        const char* name;
        bool held;
    } cases[] = {{"a b.bin", false}, {"a%20b.bin", false}, {"a#b.bin", false}, {"a?b.bin", false},
                 {"a-b_c.d~e+f@g.bin", true}};
    zvservice::MirrorIndex index;
    for (const auto& c : cases) index.files.push_back({c.name, 1, kSha1A, "Fix", {}});
    const zvservice::ServedIndex served = zvservice::servedIndex(index, [](const std::string&) { return true; });
    for (const auto& c : cases) EXPECT_EQ(served.holds(c.name, kSha1A), c.held) << c.name;
}

// A file goes out only while it is the one an index lists: listed by the
// index in use or the one it replaced, a regular file, of the listed size.
TEST_F(MirrorServiceTest, FilesOfTheIndexInUseAndTheOneBefore)
{
    zvservice::MirrorIndex before;
    before.files = {{"old.bin", 3, kSha1A, "Fix", {}}, {"both.bin", 3, kSha1A, "Fix", {}}};
    zvservice::MirrorIndex now;
    now.files = {{"new.bin", 3, kSha1A, "Fix", {}}, {"both.bin", 4, kSha1B, "Fix", {}}};
    for (const char* name : {"old.bin", "new.bin", "stray.bin"}) zvtooltest::writeFile(dir_.file("files/") + name, "abc");
    zvtooltest::writeFile(dir_.file("files/both.bin"), "abcd");

    zvservice::MirrorService mirror(snapshotOf(before));
    struct Case {
        const char* name;
        int before;  // status with `before` in use
        int after;   // once `now` replaced it
    };
    const std::vector<Case> cases = {
        {"old.bin", 200, 200},    // a host answered a moment ago still gets it
        {"new.bin", 404, 200},    // not sent before an index lists it
        {"both.bin", 503, 200},   // renamed over with another size: the index in use decides
        {"stray.bin", 404, 404},  // in files/, listed by neither
        {"gone.bin", 404, 404},
    };
    for (const Case& c : cases) EXPECT_EQ(mirror.file(c.name).status, c.before) << c.name;
    mirror.replace(snapshotOf(now));
    for (const Case& c : cases) {
        const zvservice::FileReply reply = mirror.file(c.name);
        EXPECT_EQ(reply.status, c.after) << c.name;
        EXPECT_EQ(reply.body != nullptr, reply.status == 200) << c.name;
    }
    // Pruned: gone from files/, so gone from the answers too.
    ::unlink(dir_.file("files/old.bin").c_str());
    EXPECT_EQ(mirror.file("old.bin").status, 404);
    // Two replaces on, the first index lists nothing that is sent.
    zvtooltest::writeFile(dir_.file("files/old.bin"), "abc");
    mirror.replace(snapshotOf(now));
    EXPECT_EQ(mirror.file("old.bin").status, 404);
}

// A watched file is changed when it is renamed over, rewritten in place,
// removed or put back; each change is told once.
TEST(FileWatchTest, EachChangeIsToldOnce)
{
    zvtooltest::ScratchDir dir;
    const std::string path = dir.file("index.json");
    zvtooltest::writeFile(path, "one");
    zvservice::FileWatch watch(path);
    EXPECT_FALSE(watch.changed()) << "as it was first seen";
    struct Step {
        const char* what;
        std::function<void()> change;
        bool changed;
    };
    const std::vector<Step> steps = {
        {"nothing", [] {}, false},
        {"renamed over, same bytes",
         [&] {
             zvtooltest::writeFile(path + ".new", "one");
             ::rename((path + ".new").c_str(), path.c_str());
         },
         true},
        {"rewritten in place, longer", [&] { zvtooltest::writeFile(path, "one two"); }, true},
        {"removed", [&] { ::unlink(path.c_str()); }, true},
        {"still gone", [] {}, false},
        {"back", [&] { zvtooltest::writeFile(path, "three"); }, true},
    };
    for (const Step& step : steps) {
        step.change();
        EXPECT_EQ(watch.changed(), step.changed) << step.what;
        EXPECT_FALSE(watch.changed()) << step.what << ", looked at again";
    }
    zvtooltest::writeFile(path, "three four");
    watch.markSeen();
    EXPECT_FALSE(watch.changed()) << "a change read for another reason";
}

}  // namespace
