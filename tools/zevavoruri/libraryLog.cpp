#include "libraryLog.hpp"

#define BOOST_BIND_GLOBAL_PLACEHOLDERS
#include <boost/property_tree/json_parser.hpp>
#include <boost/property_tree/ptree.hpp>

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <mutex>
#include <sstream>
#include <thread>

namespace zvcli {
namespace {

constexpr unsigned kFactsLevel = 3;  // the endpoint and the answer are logged at 3
const std::string kDrainMark = "\x01zevavoruri-drain ";

// One log line with the lines that continue it (the answer spans several).
struct Message {
    unsigned level = 0;
    std::string unit;
    std::string text;
    bool open = false;
};

// "2026-01-02T03:04:05.678Z [3] tid=12 unit:42 text"
bool parseHeader(const std::string& line, Message& out)
{
    if (line.size() < 34 || line[4] != '-' || line[10] != 'T' || line[23] != 'Z' ||
        line.compare(24, 2, " [") != 0 || !std::isdigit(static_cast<unsigned char>(line[26])) ||
        line.compare(27, 6, "] tid=") != 0) {
        return false;
    }
    std::size_t unitStart = line.find(' ', 33);
    if (unitStart == std::string::npos) return false;
    std::size_t textStart = line.find(' ', unitStart + 1);
    out.level = static_cast<unsigned>(line[26] - '0');
    out.unit = line.substr(unitStart + 1, textStart == std::string::npos ? std::string::npos : textStart - unitStart - 1);
    out.text = textStart == std::string::npos ? std::string() : line.substr(textStart + 1);
    out.open = true;
    return true;
}

bool startsWith(const std::string& text, const std::string& prefix)
{
    return text.compare(0, prefix.size(), prefix) == 0;
}

void readAnswerFiles(const std::string& answer, LibraryLogFacts& facts)
{
    boost::property_tree::ptree tree;
    try {
        std::istringstream in(answer);
        boost::property_tree::read_json(in, tree);
        auto data = tree.get_child_optional("Data");
        if (!data) return;
        for (const auto& package : *data) {
            auto files = package.second.get_child_optional("Files");
            if (!files) continue;
            const std::string fixId = package.second.get<std::string>("FixID", "");
            for (const auto& file : *files) {
                std::string url = file.second.get<std::string>("URL", "");
                std::string size = file.second.get<std::string>("Size", "");
                if (url.empty()) continue;
                const std::string name = fileNameOfUrl(url);
                char* end = nullptr;
                const std::int64_t bytes = std::strtoll(size.c_str(), &end, 10);
                facts.fileBytes[name] = bytes;
                const bool number = !size.empty() && *end == '\0' && bytes >= 0;
                facts.declaredFiles[{fixId, name}] =
                    DeclaredFile{number ? bytes : -1, file.second.get<std::string>("FileHash", "")};
            }
        }
    } catch (const std::exception&) {
        // Not an answer the library could read either; it says so itself.
    }
}

}  // namespace

struct LibraryLog::State {
    int readFd = -1;
    int writeFd = -1;
    unsigned shownLevel = 1;
    bool readAnswers = false;
    FILE* destination = stderr;

    std::mutex mutex;
    std::condition_variable seen;
    unsigned long marksSeen = 0;
    unsigned long marksWritten = 0;
    LibraryLogFacts facts;
    Message current;

    void forward(const std::string& line, unsigned level)
    {
        if (level > shownLevel) return;
        std::fwrite(line.data(), 1, line.size(), destination);
        std::fputc('\n', destination);
        std::fflush(destination);
    }

    void finish(Message& m)
    {
        if (!m.open) return;
        m.open = false;
        std::lock_guard<std::mutex> lock(mutex);
        auto& queries = facts.queries;
        if (startsWith(m.text, "Server URL used is: ")) {
            queries.push_back(QueryRecord{m.text.substr(20), std::string(), std::string()});
        } else if (startsWith(m.text, "quillon query result error: ")) {
            if (queries.empty()) queries.emplace_back();
            queries.back().serviceMessage = m.text.substr(28);
        } else if (m.level == 1 && m.unit.find("QuillonRestPost") != std::string::npos) {
            // Every level-1 line of the post is a reason it failed.
            if (queries.empty()) queries.emplace_back();
            std::string& failure = queries.back().failure;
            failure += (failure.empty() ? "" : "; ") + m.text;
        } else if (readAnswers && startsWith(m.text, "Response: ")) {
            readAnswerFiles(m.text.substr(10), facts);
        }
    }

    void onLine(const std::string& line)
    {
        if (startsWith(line, kDrainMark)) {
            finish(current);
            std::lock_guard<std::mutex> lock(mutex);
            ++marksSeen;
            seen.notify_all();
            return;
        }
        Message next;
        if (parseHeader(line, next)) {
            finish(current);
            current = std::move(next);
            forward(line, current.level);
            return;
        }
        // A line without a header continues the one before it.
        forward(line, current.open ? current.level : 1);
        if (current.open) current.text += "\n" + line;
    }

    void run()
    {
        std::string pending;
        char buffer[65536];
        while (true) {
            ssize_t n = ::read(readFd, buffer, sizeof buffer);
            if (n < 0 && errno == EINTR) continue;
            if (n <= 0) return;
            pending.append(buffer, static_cast<std::size_t>(n));
            std::size_t start = 0;
            for (std::size_t end; (end = pending.find('\n', start)) != std::string::npos; start = end + 1)
                onLine(pending.substr(start, end - start));
            pending.erase(0, start);
        }
    }
};

unsigned userLogLevel()
{
    const char* text = std::getenv("ZEVAVORURI_LOG_LEVEL");
    if (text == nullptr || *text == '\0') return 1;
    char* end = nullptr;
    long value = std::strtol(text, &end, 10);
    if (*end != '\0' || value < 0) return 1;
    return static_cast<unsigned>(std::min(value, 4L));
}

std::string fileNameOfUrl(const std::string& url)
{
    std::string path = url.substr(0, url.find("?__token__"));
    auto slash = path.rfind('/');
    return slash == std::string::npos ? path : path.substr(slash + 1);
}

std::unique_ptr<LibraryLog> LibraryLog::start(unsigned shownLevel, bool readAnswers)
{
    int fds[2];
    if (::pipe2(fds, O_CLOEXEC) != 0) return nullptr;
    // The library opens its log by name; the pipe has one under /proc.
    const std::string path = "/proc/self/fd/" + std::to_string(fds[1]);
    if (::access(path.c_str(), W_OK) != 0) {
        ::close(fds[0]);
        ::close(fds[1]);
        return nullptr;
    }
    auto state = std::make_shared<State>();
    state->readFd = fds[0];
    state->writeFd = fds[1];
    state->shownLevel = shownLevel;
    state->readAnswers = readAnswers;
    const char* userFile = std::getenv("ZEVAVORURI_LOG_FILE");
    if (userFile != nullptr && *userFile != '\0') {
        if (FILE* file = std::fopen(userFile, "ae")) state->destination = file;
    }
    ::setenv("ZEVAVORURI_LOG_FILE", path.c_str(), 1);
    ::setenv("ZEVAVORURI_LOG_LEVEL", std::to_string(std::max(shownLevel, kFactsLevel)).c_str(), 1);
    // The reader lives as long as the process: the library keeps its end of
    // the pipe open until it is unloaded.
    std::thread([state] { state->run(); }).detach();
    return std::unique_ptr<LibraryLog>(new LibraryLog(state));
}

LibraryLog::LibraryLog(std::shared_ptr<State> state) : state_(std::move(state)) {}

LibraryLog::~LibraryLog() = default;

LibraryLogFacts LibraryLog::drain()
{
    std::unique_lock<std::mutex> lock(state_->mutex);
    unsigned long mark = ++state_->marksWritten;
    std::string line = kDrainMark + std::to_string(mark) + "\n";
    lock.unlock();
    std::size_t done = 0;
    while (done < line.size()) {
        ssize_t n = ::write(state_->writeFd, line.data() + done, line.size() - done);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) break;
        done += static_cast<std::size_t>(n);
    }
    lock.lock();
    state_->seen.wait_for(lock, std::chrono::seconds(30), [&] { return state_->marksSeen >= mark; });
    return state_->facts;
}

}  // namespace zvcli
