// Every example command of the README and of the manual pages runs as
// printed against the sample service: the lines of the README's fenced sh
// blocks and of the pages' .EX blocks that begin with "zevavoruri". An
// example ends with status 0 unless it documents another ("# exit 4"); one
// that needs more than this machine says so ("# needs: a proxy") and is not
// run, and the mark must be borne out by a host that is not this one.
#include "toolTestSupport.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <regex>
#include <string>
#include <vector>

namespace {

using zvtooltest::ToolRun;

struct Example {
    std::string where;  // "README.md:120"
    std::string command;
    int status = 0;     // the documented exit status
    std::string needs;  // set: not runnable on one machine, and why
};

// A block's lines in order: context (empty where) or examples.
struct Block {
    std::string where;
    std::vector<Example> lines;
};

std::vector<std::string> fileLines(const std::string& path)
{
    std::ifstream in(path);
    std::vector<std::string> lines;
    for (std::string line; std::getline(in, line);) lines.push_back(line);
    return lines;
}

// The text a reader of the rendered page sees in an .EX block.
std::string unroff(const std::string& line)
{
    static const std::vector<std::pair<std::string, std::string>> escapes = {
        {"\\-", "-"}, {"\\e", "\\"}, {"\\(ti", "~"}, {"\\(aq", "'"}, {"\\(dq", "\""}, {"\\%", ""}, {"\\&", ""}};
    std::string out;
    for (std::size_t i = 0; i < line.size();) {
        bool replaced = false;
        for (const auto& [escape, text] : escapes) {
            if (line.compare(i, escape.size(), escape) == 0) {
                out += text;
                i += escape.size();
                replaced = true;
                break;
            }
        }
        if (!replaced) out += line[i++];
    }
    return out;
}

// The trailing "# exit N" or "# needs: WHAT" of an example.
void readMark(Example& example)
{
    static const std::regex mark(R"(\s+#\s*(exit\s+([0-9]+)|needs:\s*(.*\S))\s*$)");
    std::smatch m;
    if (!std::regex_search(example.command, m, mark)) return;
    if (m[2].matched) example.status = std::stoi(m[2].str());
    if (m[3].matched) example.needs = m[3].str();
    example.command = example.command.substr(0, static_cast<std::size_t>(m.position(0)));
}

// Lines of one block, those ending in '\' joined with the next, as the
// shell reads them.
Block blockOf(const std::string& source, const std::vector<std::pair<int, std::string>>& lines)
{
    Block block{source + ":" + std::to_string(lines.empty() ? 0 : lines.front().first), {}};
    for (std::size_t i = 0; i < lines.size(); ++i) {
        Example line{source + ":" + std::to_string(lines[i].first), lines[i].second, 0, ""};
        while (!line.command.empty() && line.command.back() == '\\' && i + 1 < lines.size())
            line.command = line.command.substr(0, line.command.size() - 1) + " " + lines[++i].second;
        if (line.command.rfind("zevavoruri ", 0) == 0) {
            readMark(line);
        } else {
            line.where.clear();
        }
        block.lines.push_back(line);
    }
    return block;
}

std::vector<Block> readmeBlocks(const std::string& path)
{
    std::vector<Block> blocks;
    std::vector<std::pair<int, std::string>> lines;
    bool inside = false;
    int number = 0;
    for (const std::string& line : fileLines(path)) {
        ++number;
        if (!inside && line == "```sh") {
            inside = true;
            lines.clear();
        } else if (inside && line == "```") {
            inside = false;
            blocks.push_back(blockOf("README.md", lines));
        } else if (inside) {
            lines.emplace_back(number, line);
        }
    }
    EXPECT_FALSE(inside) << path << ": an sh block is not closed";
    return blocks;
}

std::vector<Block> manPageBlocks(const std::string& path, const std::string& name)
{
    std::vector<Block> blocks;
    std::vector<std::pair<int, std::string>> lines;
    bool inside = false;
    int number = 0;
    for (const std::string& line : fileLines(path)) {
        ++number;
        if (line == ".EX") {
            inside = true;
            lines.clear();
        } else if (line == ".EE") {
            inside = false;
            blocks.push_back(blockOf(name, lines));
        } else if (inside) {
            lines.emplace_back(number, unroff(line));
        }
    }
    EXPECT_FALSE(inside) << path << ": an .EX block is not closed";
    return blocks;
}

// Every page beside the program, so that a new command's page is covered
// as soon as it is there.
std::vector<std::string> manPageNames()
{
    std::vector<std::string> names;
    for (const auto& entry : std::filesystem::directory_iterator(ZEVAVORURI_MAN_DIR)) {
        const std::string name = entry.path().filename().string();
        if (name.rfind("zevavoruri", 0) == 0 && entry.path().extension() == ".1") names.push_back(name);
    }
    std::sort(names.begin(), names.end());
    return names;
}

std::vector<Block> everyBlock()
{
    std::vector<Block> blocks = readmeBlocks(ZEVAVORURI_README);
    for (const std::string& name : manPageNames()) {
        for (Block& block : manPageBlocks(std::string(ZEVAVORURI_MAN_DIR) + "/" + name, name))
            blocks.push_back(std::move(block));
    }
    return blocks;
}

// The hosts an example names: those of its URLs and of --listen.
std::vector<std::string> namedHosts(const std::string& command)
{
    static const std::regex url(R"([a-z]+://(?:[^/@\s"']*@)?(\[[^\]]*\]|[^/:\s"']+))");
    static const std::regex listen(R"(--listen[ =](\[[^\]]*\]|[^:\s]+))");
    std::vector<std::string> hosts;
    for (const std::regex* pattern : {&url, &listen}) {
        for (std::sregex_iterator it(command.begin(), command.end(), *pattern), end; it != end; ++it)
            hosts.push_back((*it)[1].str());
    }
    return hosts;
}

// A host of this machine, or a variable that the examples' set-up gives.
bool isLocal(const std::string& host)
{
    return host == "127.0.0.1" || host == "[::1]" || host == "localhost" || host.empty() || host[0] == '$';
}

bool namesAnotherMachine(const std::string& command)
{
    for (const std::string& host : namedHosts(command))
        if (!isLocal(host)) return true;
    return false;
}

// The block as a bash script: context lines as they are, every example
// followed by the check of its status, marked ones left out, background
// ones checked once the block is through.
std::string scriptOf(const Block& block, const std::string& dir)
{
    std::string script = "cd '" + dir + "' || exit 97\nzv_failed=0\nzv_background=()\n" +
                         "trap 'kill $(jobs -p) 2>/dev/null' EXIT\n";
    for (const Example& line : block.lines) {
        if (line.where.empty()) {
            script += line.command + "\n";
            continue;
        }
        if (!line.needs.empty()) {
            script += "# not run here, needs " + line.needs + "\n";
            continue;
        }
        const std::string report = "echo '" + line.where + ": exit '\"$zv_status\"', not " +
                                   std::to_string(line.status) + "' >&2; zv_failed=1";
        std::string command = line.command;
        while (!command.empty() && command.back() == ' ') command.pop_back();
        if (!command.empty() && command.back() == '&') {
            script += command + "\nzv_background+=(\"$!\")\nzv_where_$!='" + line.where + "'\n";
            continue;
        }
        script += command + "\nzv_status=$?\nif [ \"$zv_status\" -ne " + std::to_string(line.status) + " ]; then " +
                  report + "; fi\n";
    }
    // A server an example started must have been stopped by its block, and
    // have ended well.
    script += "for zv_pid in \"${zv_background[@]}\"; do\n"
              "  kill \"$zv_pid\" 2>/dev/null; wait \"$zv_pid\"; zv_status=$?\n"
              "  if [ \"$zv_status\" -ne 0 ]; then eval echo \"\\$zv_where_$zv_pid: exit $zv_status, not 0\" >&2; "
              "zv_failed=1; fi\n"
              "done\nexit $zv_failed\n";
    return script;
}

std::size_t exampleCount(const std::vector<Block>& blocks)
{
    std::size_t count = 0;
    for (const Block& block : blocks)
        for (const Example& line : block.lines) count += line.where.empty() ? 0 : 1;
    return count;
}

// The README and every page hold examples, and the extraction finds them:
// a broken fence or .EX would otherwise leave them untested.
TEST(DocumentedExamples, AreFoundInTheReadmeAndEveryPage)
{
    const std::vector<Block> readme = readmeBlocks(ZEVAVORURI_README);
    EXPECT_GT(exampleCount(readme), 0u);
    const std::vector<std::string> pages = manPageNames();
    EXPECT_GE(pages.size(), 2u);
    for (const std::string& name : pages) {
        EXPECT_GT(exampleCount(manPageBlocks(std::string(ZEVAVORURI_MAN_DIR) + "/" + name, name)), 0u) << name;
    }
}

// A mark is borne out by the example itself: it names a host that is not
// this machine. One that names another machine without a mark would fail
// here for want of it, and says so.
TEST(DocumentedExamples, MarkOnlyWhatNeedsAnotherMachine)
{
    for (const Block& block : everyBlock()) {
        for (const Example& line : block.lines) {
            if (line.where.empty()) continue;
            if (!line.needs.empty()) {
                EXPECT_TRUE(namesAnotherMachine(line.command))
                    << line.where << ": marked \"needs: " << line.needs << "\" but names no other machine:\n"
                    << line.command;
            } else {
                EXPECT_FALSE(namesAnotherMachine(line.command))
                    << line.where << ": names another machine; mark it \"# needs: ...\":\n"
                    << line.command;
            }
        }
    }
}

TEST(DocumentedExamples, MarksAreReadAndJustifiedByTheirHosts)
{
    const struct {
        std::string text;
        std::string command;
        int status;
        std::string needs;
        bool another;
    } cases[] = {
        {"zevavoruri acquire -m 7X06", "zevavoruri acquire -m 7X06", 0, "", false},
        {"zevavoruri acquire -f x -q  # exit 4", "zevavoruri acquire -f x -q", 4, "", false},
        {"zevavoruri remote ls sftp://files.example/ #needs: an SFTP server", "zevavoruri remote ls sftp://files.example/",
         0, "an SFTP server", true},
        {"zevavoruri acquire --service-url \"$SERVICE/x\"", "zevavoruri acquire --service-url \"$SERVICE/x\"", 0, "",
         false},
        {"zevavoruri acquire --proxy http://alice@proxy.example:3128", "zevavoruri acquire --proxy "
                                                                       "http://alice@proxy.example:3128",
         0, "", true},
        {"zevavoruri test-connection --service-url https://127.0.0.1:1/", "zevavoruri test-connection --service-url "
                                                                          "https://127.0.0.1:1/",
         0, "", false},
        {"zevavoruri serve --repo r --listen 192.0.2.7:443", "zevavoruri serve --repo r --listen 192.0.2.7:443", 0, "",
         true},
        {"zevavoruri serve --repo r --listen [::1]:0", "zevavoruri serve --repo r --listen [::1]:0", 0, "", false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        Example example{"here", c.text, 0, ""};
        readMark(example);
        EXPECT_EQ(example.command, c.command);
        EXPECT_EQ(example.status, c.status);
        EXPECT_EQ(example.needs, c.needs);
        EXPECT_EQ(namesAnotherMachine(example.command), c.another);
    }
    EXPECT_EQ(unroff("zevavoruri remote ls \\-l sftp://h/\\(ti/x \\e"), "zevavoruri remote ls -l sftp://h/~/x \\");
}

// Each block in a directory of its own, with what the examples assume: the
// sample service as $SERVICE, its CA as ca.pem, and the configuration file
// that names it.
TEST(DocumentedExamples, RunAsPrintedAgainstTheSampleService)
{
    zvtooltest::ServiceUnderTest service;
    const std::string base = service.service().baseUrl();
    const std::string config = service.dir().file("examples.conf");
    zvtooltest::writeFile(config, "ACQUIRE_SERVER_URL = " + service.service().endpointUrl() +
                                      "\n"
                                      "ACQUIRE_ORV_CATALOG = " +
                                      base + "/orv/catalog.json\nACQUIRE_CA_FILE = " + service.caFile() + "\n");
    zvtooltest::RunSettings settings = service.settings();
    const char* path = std::getenv("PATH");
    settings.environment["PATH"] = std::string(ZEVAVORURI_TOOL_DIR) + ":" + (path ? path : "/usr/bin:/bin");
    settings.environment["SERVICE"] = base;
    settings.environment["ZEVAVORURI_CONFIG"] = config;
    settings.environment["TEST_FSP"] = base + "/orv/catalog.json";
    for (const char* name : {"https_proxy", "HTTPS_PROXY", "all_proxy", "ALL_PROXY", "http_proxy",
                             "ZEVAVORURI_REMOTE_PASSWORD", "ZEVAVORURI_LOG_FILE", "ZEVAVORURI_LOG_LEVEL"})
        settings.unsetEnvironment.push_back(name);
    settings.timeout = std::chrono::seconds(180);
    for (const Block& block : everyBlock()) {
        if (exampleCount({block}) == 0) continue;
        SCOPED_TRACE(block.where);
        zvtooltest::ScratchDir dir;
        zvtooltest::writeFile(dir.file("ca.pem"), zvtooltest::readFile(service.caFile()));
        const ToolRun run =
            zvtooltest::runProgram(ZEVAVORURI_BASH, {"--norc", "--noprofile", "-c", scriptOf(block, dir.path())},
                                   settings);
        EXPECT_EQ(run.exitCode, 0) << zvtooltest::describe(run);
    }
}

}  // namespace
