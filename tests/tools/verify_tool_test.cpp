// `zevavoruri verify`: the files of a report checked against the directory
// without the service, and a hostile or broken report refused.
#include "directoryCheck.hpp"
#include "flagParser.hpp"
#include "jsonOutput.hpp"
#include "reportFiles.hpp"
#include "verifyCommand.hpp"
#include "toolTestSupport.hpp"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <regex>
#include <sstream>
#include <string>
#include <vector>

namespace {

using zvtooltest::ScratchDir;
using zvtooltest::ToolRun;
using zvtooltest::describe;
using zvtooltest::readFile;
using zvtooltest::runTool;
using zvtooltest::writeFile;

bool contains(const std::string& text, const std::string& part)
{
    return text.find(part) != std::string::npos;
}

// A report of one run whose files are given as JSON objects.
std::string reportWith(const std::string& directory, const std::string& files)
{
    // The texts are pasted in without JSON escaping, so a directory or name with a quote or
    // backslash would break the report. The cases below rely on this to put malformed values in.
    return "{\"schemaVersion\": 2, \"downloadDirectory\": \"" + directory +
           "\", \"runs\": [{\"contentNode\": {\"packages\": [{\"fixId\": \"A\", \"files\": [" + files + "]}]}}]}";
}

// The extra members go in right after the result, so `more` has to begin with a comma, as in ",
// \"sizeBytes\": 5".
std::string fileEntry(const std::string& name, const std::string& result, const std::string& more = "")
{
    return "{\"name\": \"" + name + "\", \"result\": \"" + result + "\"" + more + "}";
}

const std::string kHelloSha1 = "aaf4c61ddcc5e8a2dabede0f3b482cd9aea9434d";  // "hello"

// Six entries go in and three come out: a.bin, b.bin and c.bin are kept in report order, the
// failed d.bin and the merely planned e.bin are dropped, and the second b.bin merges with the
// first.
TEST(ReportFilesTest, TakesTheFilesInTheDirectoryWithTheirSizesAndSha1)
{
    const std::string text = reportWith(
        "/srv/u", fileEntry("a.bin", "fetched", ", \"fetchedBytes\": 5, \"sizeBytes\": 9, \"actualSha1\": \"" +
                                                    kHelloSha1 + "\"") +
                      "," + fileEntry("b.bin", "already present", ", \"sizeBytes\": 7, \"expectedSha1\": \"" +
                                                                     std::string(40, 'B') + "\"") +
                      "," + fileEntry("c.bin", "fetched earlier in this run") + "," +
                      fileEntry("d.bin", "failed", ", \"fetchedBytes\": 3") + "," +
                      fileEntry("e.bin", "would fetch") + "," +
                      // The same claim twice (fix IDs share the file): once.
                      fileEntry("b.bin", "already present", ", \"sizeBytes\": 7, \"expectedSha1\": \"" +
                                                                std::string(40, 'b') + "\""));
    const zvcli::ReportedFiles r = zvcli::parseReportedFiles(text);
    EXPECT_EQ(r.downloadDirectory, "/srv/u");
    ASSERT_EQ(r.files.size(), 3u);
    EXPECT_EQ(r.files[0].name, "a.bin");
    // a.bin carries both fetchedBytes 5 and sizeBytes 9, and the fetched count wins.
    EXPECT_EQ(r.files[0].bytes, 5) << "the bytes written, not the declared ones";
    EXPECT_EQ(r.files[0].sha1, kHelloSha1);
    // Without fetchedBytes and actualSha1 the declared sizeBytes and expectedSha1 are used
    // instead.
    EXPECT_EQ(r.files[1].bytes, 7);
    // The first b.bin entry gives its SHA-1 in capitals and the second in small letters. Lowering
    // the case is what makes the two claims equal.
    EXPECT_EQ(r.files[1].sha1, std::string(40, 'b'));
    EXPECT_EQ(r.files[2].name, "c.bin");
    // An entry with neither size nor SHA-1 is still kept; its size is unset rather than 0, which
    // would claim an empty file.
    EXPECT_FALSE(r.files[2].bytes);
    EXPECT_EQ(r.files[2].sha1, "");
}

TEST(ReportFilesTest, RefusesWhatIsNoReportOfThisTool)
{
    // The brackets are balanced, so only the depth can be the reason for refusal. A parser that
    // recursed without a limit could run out of stack on 100000 levels.
    const std::string deep = std::string(100000, '[') + std::string(100000, ']');
    const struct {
        const char* name;
        std::string text;
        // A fragment the error message must hold, so that a case cannot pass by being refused for
        // some other reason.
        const char* says;
    } cases[] = {
        {"not JSON", "{\"schemaVersion\": 2,", "not JSON"},
        {"nested too deep", deep, "deep"},
        {"not an object", "[]", "expected an object"},
        {"version 1", "{\"runs\": []}", "schemaVersion"},
        {"another version", "{\"schemaVersion\": 3, \"runs\": []}", "schemaVersion"},
        {"a relative directory", "{\"schemaVersion\": 2, \"downloadDirectory\": \"dl\", \"runs\": []}", "absolute"},
        {"runs not an array", "{\"schemaVersion\": 2, \"downloadDirectory\": \"/d\", \"runs\": {}}", "array"},
        {"a name that is no text", reportWith("/d", "{\"name\": 7, \"result\": \"fetched\"}"), "name"},
        {"a size that is no count", reportWith("/d", fileEntry("a", "fetched", ", \"fetchedBytes\": -1")),
         "fetchedBytes"},
        {"a SHA-1 that is none", reportWith("/d", fileEntry("a", "fetched", ", \"actualSha1\": \"xyz\"")),
         "actualSha1"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        try {
            // Reaching the next line means the text was accepted. An exception of another type is
            // not caught below and fails the test as well.
            zvcli::parseReportedFiles(c.text);
            ADD_FAILURE() << "taken";
        } catch (const zvcli::ReportError& e) {
            // 65 is the data error status of sysexits.h, carried by the exception itself.
            EXPECT_EQ(e.exitCode, 65);
            EXPECT_TRUE(contains(e.what(), c.says)) << e.what();
        }
    }
}

// Every line of the help fits a terminal of 80 columns.
TEST(VerifyOptionsTest, HelpFitsAndTheReportIsRequired)
{
    std::istringstream help(zvcli::verifyHelpText());
    for (std::string line; std::getline(help, line);) EXPECT_LE(line.size(), 80u) << line;
    // Exactly one report is taken: none and two are both usage errors.
    EXPECT_THROW(zvcli::parseVerifyOptions({}), zvcli::UsageError);
    EXPECT_THROW(zvcli::parseVerifyOptions({"a.json", "b.json"}), zvcli::UsageError);
    // Short flags may be bundled: in -qd the q stands alone and the d takes the next argument, /x.
    const zvcli::VerifyOptions o = zvcli::parseVerifyOptions({"-qd", "/x", "r.json"});
    EXPECT_TRUE(o.quiet);
    EXPECT_EQ(o.downloadDirectory, "/x");
    EXPECT_EQ(o.report, "r.json");
}

// The command against a directory: one line per difference, never a read
// outside the directory.
class VerifyToolTest : public ::testing::Test {
protected:
    // Runs the real command with the flags first and the report as the last argument.
    ToolRun verify(const std::string& report, std::vector<std::string> more = {})
    {
        std::vector<std::string> args = {"verify"};
        args.insert(args.end(), more.begin(), more.end());
        args.push_back(report);
        return runTool(args);
    }
    // Each call writes the same report.json, so a second report in one test replaces the first.
    std::string writeReport(const std::string& files)
    {
        const std::string path = scratch.file("report.json");
        writeFile(path, reportWith(dir, files));
        return path;
    }

    ScratchDir scratch;
    // Initialised from scratch, so it must stay declared after it. The directory is only named
    // here; each test creates it itself.
    std::string dir = scratch.file("downloads");
};

// Each entry claims the same 5 bytes and the SHA-1 of "hello", so what differs is only what lies
// under the name. The cases cover content, file types that must not be read, and names that leave
// the directory.
TEST_F(VerifyToolTest, SaysEachFileThatDiffersAndReadsNothingOutside)
{
    ASSERT_EQ(::mkdir(dir.c_str(), 0700), 0);
    writeFile(dir + "/good.bin", "hello");
    writeFile(dir + "/short.bin", "hell");
    // As long as "hello", so the size check passes and only the SHA-1 can tell the difference;
    // short.bin stops at the size.
    writeFile(dir + "/changed.bin", "jello");
    writeFile(scratch.file("outside.bin"), "hello");
    ASSERT_EQ(::symlink(scratch.file("outside.bin").c_str(), (dir + "/link.bin").c_str()), 0);
    // Opening a FIFO to read waits for a writer, and there is none: a verify that opened it that
    // way would hang the test.
    ASSERT_EQ(::mkfifo((dir + "/fifo.bin").c_str(), 0600), 0);
    ASSERT_EQ(::mkdir((dir + "/dir.bin").c_str(), 0700), 0);
    const std::string hello = ", \"fetchedBytes\": 5, \"actualSha1\": \"" + kHelloSha1 + "\"";
    const struct {
        const char* name;
        // Only the start of the expected line, which leaves out details such as the computed
        // SHA-1.
        const char* line;  // nullptr: it matches
    } files[] = {
        {"good.bin", nullptr},
        {"short.bin", "wrong size short.bin: 4 bytes, expected 5"},
        {"changed.bin", "wrong SHA-1 changed.bin: "},
        {"gone.bin", "missing gone.bin"},
        {"link.bin", "unreadable link.bin: a symbolic link, not the file"},
        {"fifo.bin", "unreadable fifo.bin: not a regular file"},
        {"dir.bin", "unreadable dir.bin: not a regular file"},
        {"../outside.bin", "refused ../outside.bin: names no file of the download directory"},
        {"sub/../good.bin", "refused sub/../good.bin: "},
        {"/etc/passwd", "refused /etc/passwd: "},
        {"..", "refused ..: "},
    };
    std::string entries;
    for (const auto& f : files) entries += (entries.empty() ? "" : ",") + fileEntry(f.name, "fetched", hello);
    // The file outside is "hello" too: had a link or a path been followed
    // to it, its entry would match and have no line.
    const std::string report = writeReport(entries);

    const ToolRun run = verify(report);
    EXPECT_EQ(run.exitCode, 1) << describe(run);
    std::vector<std::string> lines;
    std::istringstream out(run.out);
    for (std::string line; std::getline(out, line);) lines.push_back(line);
    // Eleven entries of which one matches give ten lines, plus the summary.
    ASSERT_EQ(lines.size(), 11u) << run.out;
    std::size_t at = 0;
    for (const auto& f : files) {
        // A matching file has no line, so `at` does not move for it. Lines have to come in report
        // order, and after the loop `at` is 10, the index of the summary.
        if (f.line == nullptr) continue;
        SCOPED_TRACE(f.name);
        EXPECT_EQ(lines.at(at).compare(0, std::string(f.line).size(), f.line), 0) << lines.at(at);
        ++at;
    }
    EXPECT_EQ(lines.at(at), "11 files checked in " + dir + ": 10 differ");

    const ToolRun quiet = verify(report, {"-q"});
    EXPECT_EQ(quiet.exitCode, 1);
    // Quiet drops the summary alone: the differences and the exit status stay.
    EXPECT_EQ(quiet.out, run.out.substr(0, run.out.rfind("11 files checked")));
}

// Status 0 or 1 says how the files compare; a report that cannot be used gives 64, 65 or 66, with
// nothing on standard output.
TEST_F(VerifyToolTest, ExitStatusesOfTheReport)
{
    ASSERT_EQ(::mkdir(dir.c_str(), 0700), 0);
    writeFile(dir + "/good.bin", "hello");
    // Without a SHA-1 in the entry the size, 5 bytes, is all there is to compare.
    const std::string good = writeReport(fileEntry("good.bin", "already present", ", \"sizeBytes\": 5"));
    const ToolRun fine = verify(good);
    EXPECT_EQ(fine.exitCode, 0) << describe(fine);
    EXPECT_EQ(fine.out, "1 file checked in " + dir + ": all match\n");
    EXPECT_EQ(verify(good, {"--quiet"}).out, "");

    // Another directory holds a copy.
    const std::string copy = scratch.file("copy");
    ASSERT_EQ(::mkdir(copy.c_str(), 0700), 0);
    // -d replaces the directory named in the report. The copy is empty, so the file counts as
    // missing there although the original still exists.
    EXPECT_EQ(verify(good, {"-d", copy}).out, "missing good.bin\n1 file checked in " + copy + ": 1 differ\n");

    const std::string broken = scratch.file("broken.json");
    writeFile(broken, "{\"schemaVersion\": 2");
    const std::string unreadable = scratch.file("unreadable.json");
    writeFile(unreadable, readFile(good), 0);
    const std::string big = scratch.file("big.json");
    {
        // Sparse: the bound is found from the size, nothing of it is read.
        const int fd = ::open(big.c_str(), O_WRONLY | O_CREAT | O_CLOEXEC, 0600);
        ASSERT_GE(fd, 0);
        // One byte over the limit is the smallest size that must be refused.
        ASSERT_EQ(::ftruncate(fd, static_cast<off_t>(zvcli::kMaxReportBytes) + 1), 0);
        ::close(fd);
    }
    const struct {
        const char* name;
        std::string report;
        int exitCode;
    } cases[] = {
        {"not JSON", broken, 65},
        {"larger than the bound", big, 65},
        {"not there", scratch.file("none.json"), 66},
        {"a directory", scratch.path(), 66},
        {"no report named", "", 64},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const ToolRun run = c.report.empty() ? runTool({"verify"}) : verify(c.report);
        EXPECT_EQ(run.exitCode, c.exitCode) << describe(run);
        EXPECT_EQ(run.out, "");
        EXPECT_TRUE(contains(run.err, "zevavoruri verify: ")) << run.err;
    }
    // Root can read a file of mode 0, so the permission case only means something for other users.
    if (::geteuid() != 0) EXPECT_EQ(verify(unreadable).exitCode, 66);
}

// A report the tool wrote, checked: all match; a changed file is found.
TEST(VerifyAcquiredTest, ARunsReportIsCheckedWithoutTheService)
{
    zvtooltest::ServiceUnderTest svc;
    const std::string json = svc.dir().file("run.json");
    ToolRun run = runTool(svc.acquire({"-m", "7X06", "-m", "7Z70", "-o", "RHEL 7 x64", "--json", json}),
                          svc.settings());
    ASSERT_EQ(run.exitCode, 0) << describe(run);
    // Stopped before the check, so a verify that asked the service would fail here.
    svc.service().stop();
    const ToolRun good = runTool({"verify", json});
    EXPECT_EQ(good.exitCode, 0) << describe(good);
    EXPECT_EQ(good.out, "16 files checked in " + svc.downloadDir() + ": all match\n");

    const std::string changed = svc.downloadDir() + "/vrnly_fw_uefi_tse1a-2.40_anyos_noarch.txt";
    std::string text = readFile(changed);
    // Puts a different character in place of the first: x becomes y, anything else becomes x. The
    // length stays the same, so the difference has to be found by the SHA-1 and not by the size.
    text[0] = text[0] == 'x' ? 'y' : 'x';
    writeFile(changed, text);
    const ToolRun bad = runTool({"verify", json});
    EXPECT_EQ(bad.exitCode, 1) << describe(bad);
    // Both hashes are matched by their form, 40 lowercase hex digits, because the file contents
    // are not fixed in this test.
    EXPECT_TRUE(std::regex_search(
        bad.out, std::regex("^wrong SHA-1 vrnly_fw_uefi_tse1a-2\\.40_anyos_noarch\\.txt: [0-9a-f]{40}, expected "
                            "[0-9a-f]{40}\n")))
        << bad.out;
}

}  // namespace
