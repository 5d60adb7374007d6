// Hostile text where the orv client library reads outside input: the
// catalog and the connectivity file. Each gives the library's exception or
// a defined result, never a crash, and nothing is written outside the
// download directory.
#include <gtest/gtest.h>

#include <dirent.h>

#include <set>
#include <string>
#include <vector>

#include "orvl/Config.hpp"
#include "orvl/ORVException.hpp"
#include "orvl/UpdateOrderContext.hpp"
#include "tempDir.hpp"

namespace {

std::set<std::string> entries(const std::string& path)
{
    std::set<std::string> names;
    DIR* dir = ::opendir(path.c_str());
    if (dir == nullptr) {
        return names;
    }
    while (dirent* entry = ::readdir(dir)) {
        const std::string name = entry->d_name;
        if (name != "." && name != "..") {
            names.insert(name);
        }
    }
    ::closedir(dir);
    return names;
}

std::string withNul(const std::string& before, const std::string& after)
{
    return before + std::string(1, '\0') + after;
}

const char* const kMalformed = "Error preparing web service call: malformed catalog: ";

class OrvlHostileInput : public ::testing::Test {
protected:
    void SetUp() override { orvl::Config::setRootDataDirectory(root.path()); }

    // Orders every update of the catalog text; the packages' update IDs and
    // file names, or "throws:" and the exception's text.
    std::vector<std::string> orderAll(const std::string& catalog)
    {
        zvtest::writeFile(root.file("catalog.json"), catalog);
        zvtest::writeFile(root.file(orvl::Config::CONNECT),
                          "_HARTH.SP_LOCATION_URL = " + root.file("catalog.json") + "\n");
        orvl::UpdateOrderContext context;
        context.setUpdateIds({"all"});
        std::vector<std::string> out;
        try {
            context.orderUpdates();
        } catch (const orvl::ORVException& error) {
            out.push_back(std::string("throws:") + error.what());
            return out;
        }
        for (orvl::UpdatePackage* package : context.getUpdatePackages()) {
            out.push_back(package->getUpdateId() + "/" + package->getDownloadFilename());
        }
        return out;
    }

    zvtest::TempDir root{"orvlhostile"};
};

TEST_F(OrvlHostileInput, CatalogTextIsRefusedOrReadAsWritten)
{
    const std::string deep(1000000, '[');
    const struct {
        const char* what;
        std::string catalog;
        std::vector<std::string> expected;  // "malformed": the catalog is refused
    } cases[] = {
        {"empty", "", {"malformed"}},
        {"blanks only", " \n\t ", {"malformed"}},
        {"not JSON", "<html>502</html>", {"malformed"}},
        {"a million open brackets", deep, {"malformed"}},
        {"a million nested arrays, closed", deep + std::string(1000000, ']'), {"malformed"}},
        {"nested deeper than a catalog ever is, inside a valid document",
         "{\"updates\":[],\"x\":" + std::string(300, '[') + std::string(300, ']') + "}",
         {"malformed"}},
        {"a NUL byte after the document", withNul("{\"updates\":[]}", ""), {"malformed"}},
        {"a NUL byte inside a string", withNul("{\"updates\":[{\"id\":\"a", "b\"}]}"), {"malformed"}},
        {"a raw control character inside a string", "{\"updates\":[{\"id\":\"a\x01" "b\"}]}", {"malformed"}},
        {"an escaped NUL in a file name: no file name",
         "{\"updates\":[{\"id\":\"u\",\"files\":[{\"name\":\"a\\u0000.bin\"}]}]}",
         {"u/" + withNul("a", ".bin")}},
        {"invalid UTF-8", "{\"updates\":[{\"id\":\"\xff\xfe\",\"files\":[{\"name\":\"\xc3\x28\"}]}]}", {"malformed"}},
        // A number out of range counts as absent: size unknown, a fault for
        // every attempt.
        {"a size beyond 64 bits", "{\"updates\":[{\"id\":\"u\",\"files\":[{\"name\":\"a\",\"size\":99999999999999999999}]}]}",
         {"u/a"}},
        {"a size in exponent form", "{\"updates\":[{\"id\":\"u\",\"files\":[{\"name\":\"a\",\"size\":1e400}]}]}",
         {"u/a"}},
        {"a fault count beyond int", "{\"updates\":[{\"id\":\"u\",\"files\":[{\"name\":\"a\",\"fault\":{\"times\":4294967296}}]}]}",
         {"u/a"}},
        {"a hash of odd length", "{\"updates\":[{\"id\":\"u\",\"files\":[{\"name\":\"a\",\"sha1\":\"abc\"}]}]}",
         {"malformed"}},
        {"members of the wrong kind", "{\"updates\":\"none\"}", {}},
        {"files of the wrong kind", "{\"updates\":[{\"id\":\"u\",\"files\":\"none\",\"products\":7}]}", {}},
        {"an update without an ID", "{\"updates\":[{\"files\":[{\"name\":\"a\"}]}]}", {"malformed"}},
        {"a huge description", "{\"updates\":[{\"id\":\"u\",\"description\":\"" + std::string(8 << 20, 'd') +
                                   "\",\"files\":[{\"name\":\"a.bin\"}]}]}",
         {"u/a.bin"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        std::vector<std::string> got = orderAll(c.catalog);
        if (c.expected == std::vector<std::string>{"malformed"}) {
            ASSERT_EQ(got.size(), 1u);
            EXPECT_EQ(got[0].compare(0, 7 + std::string(kMalformed).size(), std::string("throws:") + kMalformed), 0)
                << got[0].substr(0, 200);
        } else {
            EXPECT_EQ(got, c.expected);
        }
    }
}

// The names a catalog gives its files are never paths: each such download
// fails with the library's exception and writes nothing anywhere.
TEST_F(OrvlHostileInput, FileNamesThatAreNoFileNamesAreNotDownloaded)
{
    zvtest::TempDir downloads{"orvlhostile-dl"};
    zvtest::TempDir beside{"orvlhostile-beside"};
    zvtest::writeFile(root.file("payload.bin"), "payload");
    zvtest::writeFile(downloads.file("keep.txt"), "the user's file");
    const std::string names[] = {
        "",
        ".",
        "..",
        "../escaped.bin",
        "sub/inner.bin",
        "/etc/absolute.bin",
        withNul("keep.txt", ".bin"),
        withNul("", "x"),
    };
    std::string catalog = "{\"updates\":[{\"id\":\"u\",\"files\":[";
    for (size_t i = 0; i < sizeof names / sizeof names[0]; ++i) {
        std::string escaped;
        for (char c : names[i]) {
            escaped += c == '\0' ? std::string("\\u0000") : std::string(1, c);
        }
        catalog += std::string(i ? "," : "") + "{\"name\":\"" + escaped + "\",\"source\":\"" + root.file("payload.bin") +
                   "\",\"size\":7}";
    }
    catalog += "]}]}";
    zvtest::writeFile(root.file("catalog.json"), catalog);
    zvtest::writeFile(root.file(orvl::Config::CONNECT), "_HARTH.SP_LOCATION_URL = " + root.file("catalog.json") + "\n");
    orvl::UpdateOrderContext context;
    context.setUpdateIds({"all"});
    context.orderUpdates();
    std::vector<orvl::UpdatePackage*> packages = context.getUpdatePackages();
    ASSERT_EQ(packages.size(), sizeof names / sizeof names[0]);
    for (orvl::UpdatePackage* package : packages) {
        SCOPED_TRACE(package->getDownloadFilename());
        package->setDownloadPathname(downloads.path() + "/sub");
        EXPECT_THROW(package->download(&context), orvl::ORVException);
    }
    // Refused before the directory is made.
    EXPECT_EQ(entries(downloads.path()), (std::set<std::string>{"keep.txt"}));
    EXPECT_EQ(zvtest::readFile(downloads.file("keep.txt")), "the user's file");
    EXPECT_TRUE(entries(beside.path()).empty());
}

// Properties files as a user or a tool might leave them.
TEST_F(OrvlHostileInput, ConnectivityFileLinesAreReadOneByOne)
{
    const std::string longValue(4 << 20, 'v');
    const struct {
        const char* what;
        std::string text;
        const char* key;
        std::string value;  // what getProperty gives, "<none>" when absent
    } cases[] = {
        {"empty file", "", "A", "<none>"},
        {"no separator", "A\n", "A", "<none>"},
        {"only a separator", "=\n", "=", "<none>"},
        {"carriage returns", "A = 1\r\nB = 2\r\n", "B", "2"},
        {"a NUL in a value", withNul("A = x", "y\n"), "A", withNul("x", "y")},
        {"a NUL in a key", withNul("A", "B = 1\n"), "A", "<none>"},
        {"control characters", "A = \x1b[2J\x07\n", "A", "\x1b[2J\x07"},
        {"invalid UTF-8", "A = \xff\xc3\x28\n", "A", "\xff\xc3\x28"},
        {"a value of 4 MiB", "A = " + longValue + "\n", "A", longValue},
        {"no final line break", "A = last", "A", "last"},
        {"the first of two lines counts", "A = 1\nA = 2\n", "A", "1"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        zvtest::writeFile(root.file("hostile.properties"), c.text);
        orvl::Config config;
        ASSERT_NO_THROW(config.load("hostile.properties", false));
        EXPECT_EQ(config.getProperty(c.key, "<none>"), c.value);
    }
}

// A value stored with a line break would become a line of its own the next
// time the file is read: it is refused, and the file stays as it was.
TEST_F(OrvlHostileInput, StoredValuesNeverBreakTheirLine)
{
    for (const std::string& value : {std::string("x\n_HARTH.SP_CA_FILE = /tmp/other-ca.pem"), std::string("x\ry")}) {
        zvtest::writeFile(root.file(orvl::Config::CONNECT), "_HARTH.SP_LOCATION_URL = here\n");
        orvl::Config config;
        config.load(orvl::Config::CONNECT, false);
        EXPECT_THROW(
            {
                config.setProperty(orvl::Config::CUSTOMER_SUPPLIED_HTTP_PROXY_LOCATION_ + "1", value);
                config.store(true);
            },
            orvl::ORVException);
        EXPECT_EQ(zvtest::readFile(root.file(orvl::Config::CONNECT)), "_HARTH.SP_LOCATION_URL = here\n");
    }
}

}  // namespace
