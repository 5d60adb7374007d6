// The orv family's instance of the shared worker tables: slot counts,
// ordering by fix-ID size, KiB conversion, the package hash, withdrawal and
// the finished count.
#include <gtest/gtest.h>

#include <stdlib.h>

#include <string>
#include <vector>

#include "orvThreadSlotData.hpp"
#include "slotWorkers.hpp"
#include "orvl/Config.hpp"
#include "orvl/UpdateOrderContext.hpp"
#include "quillonService.hpp"
#include "tempDir.hpp"

namespace {

using Korvex::FixedIdData;
using Korvex::ThreadSlotData;

// An order context with the catalog's packages, read from a local file.
class LocalCatalog {
public:
    // The order of the steps matters: the catalog and the file that points to it are written
    // first, then the root data directory is set, and only then is the order made, which needs
    // both files. The root directory is set through a static call, so each new LocalCatalog points
    // the whole process at its own directory.
    explicit LocalCatalog(const std::string& catalog)
    {
        zvtest::writeFile(dir.file("catalog.json"), catalog);
        zvtest::writeFile(dir.file(orvl::Config::CONNECT), "_HARTH.SP_LOCATION_URL = " + dir.file("catalog.json"));
        orvl::Config::setRootDataDirectory(dir.path());
        orvl::protocol__Identity subject;
        subject.productPath = "harth/plexon";
        context.setSubject(&subject);
        context.setUpdateIds({"all"});
        context.orderUpdates();
    }
    // These are raw pointers, so a test keeps its LocalCatalog alive for as long as it uses them.
    std::vector<orvl::UpdatePackage*> packages() const { return context.getUpdatePackages(); }

    // Declared before the context, so it is destroyed after it: the directory outlives the object
    // that read from it.
    zvtest::TempDir dir{"zvorveng"};
    orvl::UpdateOrderContext context;
};

// Every name is followed by a space, the last one too, so expected strings end in a space.
std::string order(const std::vector<orvl::UpdatePackage*>& packages)
{
    std::string out;
    for (const orvl::UpdatePackage* p : packages) {
        out += p->getDownloadFilename() + " ";
    }
    return out;
}

TEST(OrvEngine, SortsByFixIdSizeKeepingFilesTogether)
{
    // Sizes add up per fix ID: A is 10 + 5 = 15, B 40, C 15, D and E 7. The catalog lists C before
    // B and E before D, so leaving the input order alone cannot pass.
    LocalCatalog catalog(R"({"updates":[
      {"id":"A","files":[{"name":"a1","size":10},{"name":"a2","size":5}]},
      {"id":"C","files":[{"name":"c","size":15}]},
      {"id":"B","files":[{"name":"b","size":40}]},
      {"id":"E","files":[{"name":"e","size":7}]},
      {"id":"D","files":[{"name":"d","size":7}]}]})");
    std::vector<orvl::UpdatePackage*> packages = catalog.packages();
    Korvex::sortPkgByFixedIdSize(packages);
    // A and C tie at 15: increasing fix-ID order; so do D and E.
    EXPECT_EQ(order(packages), "b a1 a2 c d e ");
}

TEST(OrvEngine, KiBConversionAndChecksumText)
{
    // Zero and negative sizes give 0, and 1 to 1023 bytes count as a full KiB. Above that the
    // division truncates: 2047 gives 1 and 2048 gives 2.
    const std::vector<std::pair<long long, long long> > table = {
        {0, 0}, {-5, 0}, {1, 1}, {1023, 1}, {1024, 1}, {2047, 1}, {2048, 2}};
    for (const auto& row : table) {
        EXPECT_EQ(Korvex::convertBytetoKByte(row.first), row.second) << row.first;
    }
    const std::string hash = zvquillon::sha1Hex("abc");
    // The catalog carries the hash in upper case while the expected text is lower case, so handing
    // the catalog's string straight back would fail. The second file declares no hash and must
    // give an empty string, as must a null package.
    std::string upper = hash;
    for (char& c : upper) {
        c = static_cast<char>(toupper(c));
    }
    LocalCatalog catalog(R"({"updates":[{"id":"A","files":[{"name":"a","size":3,"sha1":")" + upper +
                         R"("},{"name":"b","size":1}]}]})");
    std::vector<orvl::UpdatePackage*> packages = catalog.packages();
    EXPECT_EQ(Korvex::getChecksum(packages[0]), hash) << "two lower-case hex digits per byte";
    EXPECT_EQ(Korvex::getChecksum(packages[1]), "");
    EXPECT_EQ(Korvex::getChecksum(nullptr), "");
}

TEST(OrvEngine, SlotCountFromEnvironment)
{
    // A number from 1 to 20 is taken as it stands. Anything else falls back to 10 and is not
    // clamped, so 21 gives 10 and not 20. Leading blanks are skipped and parsing stops at the
    // first non-digit, so "5x" gives 5, while "abc" has no number at all.
    const std::vector<std::pair<const char*, int> > table = {
        {nullptr, 10}, {"1", 1}, {"20", 20}, {"21", 10}, {"0", 10}, {"-4", 10}, {"abc", 10}, {" 7", 7}, {"5x", 5}};
    for (const auto& row : table) {
        // A null row stands for an unset variable, which setenv cannot express.
        if (row.first == nullptr) {
            unsetenv("ACQUIRE_THREAD_NUM");
        } else {
            setenv("ACQUIRE_THREAD_NUM", row.first, 1);
        }
        // Called without a count, so the number of slots comes from the environment, which is read
        // again for each row.
        ThreadSlotData::initThreadSlotDatas();
        EXPECT_EQ(ThreadSlotData::getAvailableThreadSlotDataCount(), row.second) << (row.first ? row.first : "unset");
    }
    // The environment belongs to the process, so a value left here would reach later tests.
    unsetenv("ACQUIRE_THREAD_NUM");
}

TEST(OrvEngine, WithdrawalRequeuesInOneStepAndKeepsTheLastSlot)
{
    LocalCatalog catalog(R"({"updates":[{"id":"A","files":[{"name":"a","size":1},{"name":"b","size":1}]}]})");
    std::vector<orvl::UpdatePackage*> packages = catalog.packages();
    const auto key = Korvex::engine::dispatchKey<orvl::UpdatePackage>;
    // One key per possible slot, not just for the two made available below.
    std::string keys[ThreadSlotData::SLOT_COUNT];
    unsigned long generation = 0;
    ThreadSlotData::initThreadSlotDatas(2);
    std::vector<orvl::UpdatePackage*> queue = {packages[0], packages[1]};
    ThreadSlotData::initPackagesCache(queue);
    // Both packages belong to fix ID A, yet both get a slot: sharing a fix ID does not hold the
    // second one back.
    int first = ThreadSlotData::assignFirstWithFreeKey(keys, key, generation);
    int second = ThreadSlotData::assignFirstWithFreeKey(keys, key, generation);
    EXPECT_EQ(first, 0);
    EXPECT_EQ(second, 1);
    EXPECT_EQ(ThreadSlotData::assignFirstWithFreeKey(keys, key, generation), ThreadSlotData::kNothingQueued);

    // One call takes the slot out of use and puts its package back in the queue, where it stands
    // at index 0.
    EXPECT_EQ(ThreadSlotData::withdrawSlotAndRequeue(first, packages[0]), 1);
    EXPECT_EQ(ThreadSlotData::getPackageFromChache(0), packages[0]);
    EXPECT_FALSE(ThreadSlotData::isRunOver()) << "a queued package keeps the run going";
    // The last available slot is never withdrawn.
    EXPECT_EQ(ThreadSlotData::withdrawSlotAndRequeue(second, packages[1]), 0);
    // Still one: the refused withdrawal did not queue its package either.
    EXPECT_EQ(ThreadSlotData::getPackageCacheSize(), 1u);
    ThreadSlotData::releaseSlot(first);
    ThreadSlotData::releaseSlot(second);
    // Both slots have been released, but slot 0 stays withdrawn, so the requeued package goes to
    // slot 1. The run is over only once that slot is released too and the queue is empty.
    EXPECT_EQ(ThreadSlotData::assignFirstWithFreeKey(keys, key, generation), second);
    ThreadSlotData::releaseSlot(second);
    EXPECT_TRUE(ThreadSlotData::isRunOver());
}

TEST(OrvEngine, FinishedCountFollowsTheEntries)
{
    // The table is shared by the whole process, so entries left by other tests are cleared before
    // anything is counted.
    ThreadSlotData::FixedIdMap& table = ThreadSlotData::getFixedIdDatas();
    table.clear();
    table.emplace("A", FixedIdData()).first->second.addFixedIdFileData("a1", 1, false);
    table["A"].addFixedIdFileData("a2", 1, false);
    table.emplace("B", FixedIdData()).first->second.addFixedIdFileData("b", 1, false);
    table.emplace("C", FixedIdData());  // no files: finished
    // Sets the count from the entries as they stand: only C is finished, so it starts at 1. From
    // here on the entries move it themselves, without a recount.
    ThreadSlotData::countFinishedFixedIds();
    EXPECT_EQ(ThreadSlotData::countFixedIdFinished(), 1);
    // The return value tells whether this call finished the fix ID. After a1 the file a2 is still
    // open, so it is false; a2 then finishes A even though it failed, and A counts as finished but
    // not as successful.
    EXPECT_FALSE(table["A"].finishFileAndCheckFixedId("a1", true));
    EXPECT_EQ(ThreadSlotData::countFixedIdFinished(), 1);
    EXPECT_TRUE(table["A"].finishFileAndCheckFixedId("a2", false));
    EXPECT_FALSE(table["A"].getIsFixedIdDownloadSuccess());
    EXPECT_EQ(ThreadSlotData::countFixedIdFinished(), 2);
    // Finishes B although its file was never reported. Only the first call returns true, and the
    // second leaves the count at 3.
    EXPECT_TRUE(table["B"].markFixedIdFinished());
    EXPECT_FALSE(table["B"].markFixedIdFinished());
    EXPECT_EQ(ThreadSlotData::countFixedIdFinished(), 3);
    // Only a1's one byte is counted, because a2 failed.
    EXPECT_EQ(table["A"].getFixedIdDownloadedSize(), 1);
}

// An entry that is not in the table finishing its files leaves the count
// alone; and an orv fix ID does not wait for a second package of one name.
TEST(OrvEngine, FinishedCountIgnoresEntriesOutsideTheTable)
{
    // This entry lives on the stack and not in the table. Finishing its only file still returns
    // true, but the shared count stays at 0.
    FixedIdData outside;
    outside.addFixedIdFileData("x", 1, false);
    ThreadSlotData::FixedIdMap& table = ThreadSlotData::getFixedIdDatas();
    table.clear();
    table.emplace("A", FixedIdData()).first->second.addFixedIdFileData("a", 1, false);
    ThreadSlotData::countFinishedFixedIds();
    EXPECT_EQ(ThreadSlotData::countFixedIdFinished(), 0);
    EXPECT_TRUE(outside.finishFileAndCheckFixedId("x", true));
    EXPECT_EQ(ThreadSlotData::countFixedIdFinished(), 0);

    table["A"].addFixedIdFileData("a", 1, false);
    EXPECT_TRUE(table["A"].finishFileAndCheckFixedId("a", true)) << "one package of the name finishes the file";
    EXPECT_EQ(ThreadSlotData::countFixedIdFinished(), 1);
    // Leaves the shared table empty for whichever test comes next.
    table.clear();
}

// A second family on the same templates shares no state with the orv one.
struct OtherPackage {
    // These two getters are enough because a class template's member functions are instantiated
    // only when used. A test that calls more of the templates may need more methods here.
    std::string id;
    long size;
    std::string getUpdateId() const { return id; }
    long getSize() const { return size; }
};
// An empty type that only sets the family apart. Different template arguments make a different
// instantiation with its own static members, which is what keeps the two sets of tables separate.
struct OtherTag {};
typedef Korvex::engine::BasicThreadSlotData<Korvex::engine::EngineFamily<OtherPackage, int, OtherTag> > OtherSlots;

TEST(OrvEngine, FamiliesShareCodeNotState)
{
    // The orv count is read only after the other family has been set to 7, so shared storage would
    // show up as 7 instead of 3.
    ThreadSlotData::initThreadSlotDatas(3);
    OtherSlots::initThreadSlotDatas(7);
    EXPECT_EQ(ThreadSlotData::getAvailableThreadSlotDataCount(), 3);
    EXPECT_EQ(OtherSlots::getAvailableThreadSlotDataCount(), 7);

    OtherPackage a{"A", 1}, b{"B", 9};
    std::vector<OtherPackage*> queue = {&a, &b};
    OtherSlots::initPackagesCache(queue);
    std::vector<orvl::UpdatePackage*> none;
    // Loading an empty queue here would wipe the other family's two packages if the queues were
    // shared.
    ThreadSlotData::initPackagesCache(none);
    EXPECT_EQ(OtherSlots::getPackageCacheSize(), 2u);
    EXPECT_EQ(ThreadSlotData::getPackageCacheSize(), 0u);
    // Indexing creates an entry without files, which counts as finished, hence the other family's
    // count of 1 below. The orv table is cleared afterwards, and that must not remove this entry.
    OtherSlots::getFixedIdDatas()["A"];
    ThreadSlotData::getFixedIdDatas().clear();
    OtherSlots::countFinishedFixedIds();
    ThreadSlotData::countFinishedFixedIds();
    EXPECT_EQ(OtherSlots::getFixedIdDatas().size(), 1u);
    EXPECT_EQ(OtherSlots::countFixedIdFinished(), 1);
    EXPECT_EQ(ThreadSlotData::countFixedIdFinished(), 0);

    // Larger sizes come first, so B with 9 moves ahead of A with 1.
    Korvex::engine::sortByFixedIdSize(queue);
    EXPECT_EQ(queue[0], &b);
}

}  // namespace
