// Integrity of the Quillon path where it has no orv counterpart: secrets in
// the service's URLs and terminal-safe output, then the rules behind them
// (and behind the removal of a failed package's leftovers) one table each.
// The rules both back ends share are held in acquisition_integrity_test.cpp.
#include <gtest/gtest.h>

#include <stdlib.h>

#include <string>
#include <vector>

#include "VarnelUpdatePackage.hpp"
#include "acquireManager.hpp"
#include "queryLogCapture.hpp"
#include "quillonService.hpp"
#include "tempDir.hpp"
#include "varnelThreadSlotData.hpp"

namespace {

using namespace zvquillon;
using Korvex::AcquireManager;

// One acquisition of machine type 7X06 into a directory of its own.
struct Acquisition {
    // Sets the worker count before a run can start and clears two process-wide failure flags.
    // Without the reset, a failed write in an earlier test would make later runs in this process
    // fail too. One worker is the default; the destructor removes the variable again.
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
    ~Acquisition() { unsetenv("ACQUIRE_THREAD_NUM"); }

    std::string path(const std::string& name) const { return dir.file(name); }

    QuillonService service;
    zvtest::TempDir dir{"zvint"};
    RecordingCallback callback;
    AcquireManager manager{Korvex::SERVER_QUILLON};
};

// ---------------------------------------------------------------------------
// Secrets in URLs.

TEST(QuillonIntegrity, UserInformationOfUrlsIsMaskedInEveryLogLine)
{
    Acquisition run;
    const std::string bytes = bytesOf(3000, 'u');
    const std::string port = std::to_string(run.service.server.port());
    // Scheme and host are kept apart so that user information can be put between them.
    const std::string base = "https://";
    const std::string host = "127.0.0.1:" + port;
    // The routes are set on the server itself because the catalog entries below carry complete
    // URLs of their own.
    run.service.server.route("GET", "/files/u_fw_1.bin").body(bytes);
    run.service.server.route("GET", "/files/u_fw_2.bin").body(bytes);
    // The redirect target carries user information different from the first URL's, so masking just
    // the requested URL would still leak this one.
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
    // The address of the query can hold a password as well, so it gets its own pair of words to
    // search for.
    run.service.setEndpoint(base + "svcUser:svcSecret@" + host + QuillonService::kQueryPath);
    LogCapture log;

    EXPECT_EQ(run.manager.StartDownload(""), Korvex::RUN_SUCCESS) << log.all();

    // Each place uses its own words, so a failure tells which URL leaked. One URL has a user name
    // without a password, which has to be masked as well.
    for (const char* secret :
         {"fileUser", "fileSecret", "redirUser", "redirSecret", "userOnlySecret", "svcUser", "svcSecret"}) {
        EXPECT_FALSE(log.has(secret)) << secret << "\n" << log.all();
    }
    // The next checks show that the lines were written and masked. Without them, the search above
    // would also pass if the URLs were not logged at all.
    EXPECT_TRUE(log.has("URL of package is: https://******@" + host + "/files/u_fw_1.bin")) << log.all();
    EXPECT_TRUE(log.has("Server URL used is: https://******@" + host + QuillonService::kQueryPath));
    EXPECT_TRUE(log.has("redirect(s): https://******@" + host + "/files/u_fw_2.bin")) << log.all();
    EXPECT_TRUE(log.has("\"URL\": \"https://******@" + host + "/files/u_fw_1.bin\"")) << "the logged answer";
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
        // The URL stands both in the message and in a nested field the query does not ask for, so
        // the message and the answer as a whole are covered. Result code 3 ends the run right
        // after the query.
        run.service.setRawAnswer(std::string("{\"ResultCode\":3,\"Message\":\"see ") + c.url +
                                 "\",\"Data\":[],\"Note\":{\"URL\":\"" + c.url + "\"}}");
        LogCapture log;
        EXPECT_EQ(run.manager.StartDownload(""), Korvex::RUN_QUERY_FAILED);
        // The user names end in "User" and the passwords in "Secret", so two searches cover the
        // three cases.
        for (const std::string& line : log.lines) {
            EXPECT_EQ(line.find("Secret"), std::string::npos) << line;
            EXPECT_EQ(line.find("User:"), std::string::npos) << line;
        }
        // At least one masked text was logged, so the loop did not pass merely because the lines
        // were absent.
        EXPECT_TRUE(log.has("******")) << log.all();
    }
}

// ---------------------------------------------------------------------------
// Terminal-safe output.

TEST(QuillonIntegrity, NotFoundListEscapesControlCharacters)
{
    struct Case {
        std::string id;
        std::string shown;
    };
    // Control bytes come out as \x and two hex digits, while valid UTF-8 such as "ü" stays
    // readable. A backslash is doubled, so an ID that spells out an escape cannot be mistaken for
    // an escaped byte. The literal with \x9b is split because the digits of "31m" would otherwise
    // be read as part of the hex escape.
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
    // One package is found, so the run succeeds and the IDs are merely listed as missing.
    run.service.setCatalog({{"FIX-1", {{"a_fw_1.bin", "a"}}}});
    run.service.setFixIdsNotFound(ids);
    testing::internal::CaptureStdout();
    const int result = run.manager.StartDownload("");
    const std::string out = testing::internal::GetCapturedStdout();

    EXPECT_EQ(result, Korvex::RUN_SUCCESS_SOME_FIXIDS_MISSING);
    // The IDs must appear in the order the service named them, one to a line after a tab.
    std::string expected = "No packages are found of the following update IDs: \n";
    for (const Case& c : cases) {
        expected += "\t" + c.shown + "\n";
    }
    EXPECT_EQ(out, expected);
    // A check that does not rely on the table: the only control characters left are the tabs and
    // line ends of the list itself, since those inside an ID come out as \x09 and \x0a.
    for (char ch : out) {
        // char may be signed; without the cast, the bytes of "ü" could be negative and would fail
        // the comparison with 0x20.
        const unsigned char u = static_cast<unsigned char>(ch);
        EXPECT_TRUE(u >= 0x20 || ch == '\t' || ch == '\n') << static_cast<int>(u);
        EXPECT_NE(u, 0x7f);
    }
}

}  // namespace

// ---------------------------------------------------------------------------
// The rules behind the leftovers, the masks and the terminal-safe text.

#include "curlText.hpp"
#include "quillonTransfer.hpp"
#include "terminalText.hpp"

namespace {

TEST(QuillonIntegrityRules, UserInformationMask)
{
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

// Escaping works on whole UTF-8 characters, not on single bytes. The byte 9b is escaped when
// alone, but kept inside e2 9b 84, a complete character. c2 85 is a control character and c2 a0 is
// the first code after that range. An overlong form (c0 9b), a surrogate (ed a0 80) and a cut-off
// sequence (e2 82) are invalid, so their bytes are escaped one by one.
TEST(QuillonIntegrityRules, TerminalSafeText)
{
    // The entry with a NUL gives its length, 5; without it the string would end after "nul".
    const struct {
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
    for (const auto& c : cases) {
        EXPECT_EQ(Korvex::terminalSafe(c.text), c.shown);
    }
}

}  // namespace
