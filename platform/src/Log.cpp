/*
 * Gathers one message per Log object and emits it as a single line when the object is destroyed.
 * The destructor formats the line, then takes the output mutex and passes it to the sink if one is
 * set, else to the log file or stderr. The minimum level is kept apart in an atomic; the
 * destructor does not consult it and writes whatever the level.
 */
#include "Log.hpp"

#include <sys/syscall.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <mutex>

namespace Korvex {
namespace {

constexpr unsigned kDefaultLevel = 1;
constexpr unsigned kMaxLevel = 4;

unsigned levelFromEnvironment()
{
    const char* text = std::getenv("ZEVAVORURI_LOG_LEVEL");
    if (text == nullptr || *text == '\0') {
        return kDefaultLevel;
    }
    char* end = nullptr;
    long value = std::strtol(text, &end, 10);
    // "3x" and "-1" give the default 1, while "9" is cut to 4.
    if (*end != '\0' || value < 0) {
        return kDefaultLevel;
    }
    return value > static_cast<long>(kMaxLevel) ? kMaxLevel : static_cast<unsigned>(value);
}

std::atomic<unsigned>& minLevel()
{
    // The environment is read once, on first use; later changes go through SetMinLogLevel.
    static std::atomic<unsigned> level{levelFromEnvironment()};
    return level;
}

// Output state: one mutex keeps lines of concurrent threads whole.
struct Output {
    std::mutex mutex;
    Log::Sink sink;
    FILE* file = nullptr;
    bool opened = false;

    ~Output()
    {
        if (file != nullptr && file != stderr) {
            std::fclose(file);
        }
    }

    // Call with the mutex held: opened and file have no other guard.
    FILE* destination()
    {
        if (!opened) {
            // Set before the attempt, so a failed fopen settles on stderr for good.
            opened = true;
            const char* path = std::getenv("ZEVAVORURI_LOG_FILE");
            if (path != nullptr && *path != '\0') {
                file = std::fopen(path, "a");
            }
            if (file == nullptr) {
                file = stderr;
            }
        }
        return file;
    }
};

Output& output()
{
    static Output out;
    return out;
}

// "src/module/acquire/acquireImpVarnel.cpp" -> "src/module/acquire/acquireImpVarnel"
std::string unitName(const char* file)
{
    std::string unit = file != nullptr ? file : "";
    std::string::size_type dot = unit.rfind('.');
    std::string::size_type slash = unit.rfind('/');
    // A dot in a directory name is no extension: "src/v1.2/main" stays whole.
    if (dot != std::string::npos && (slash == std::string::npos || dot > slash)) {
        unit.erase(dot);
    }
    return unit;
}

std::string timestamp()
{
    using namespace std::chrono;
    system_clock::time_point now = system_clock::now();
    std::time_t seconds = system_clock::to_time_t(now);
    long millis = static_cast<long>(duration_cast<milliseconds>(now.time_since_epoch()).count() % 1000);
    std::tm parts{};
    // UTC, to match the 'Z', and without the shared buffer of gmtime.
    gmtime_r(&seconds, &parts);
    char text[64];
    std::snprintf(text, sizeof text, "%04d-%02d-%02dT%02d:%02d:%02d.%03ldZ", parts.tm_year + 1900,
                  parts.tm_mon + 1, parts.tm_mday, parts.tm_hour, parts.tm_min, parts.tm_sec, millis);
    return text;
}

}  // namespace

Log::Log(unsigned level, const char* file, int line) : m_level(level), m_unit(unitName(file)), m_line(line) {}

Log::~Log()
{
    std::ostringstream line;
    line << timestamp() << " [" << m_level << "] tid=" << static_cast<long>(::syscall(SYS_gettid)) << ' '
         << m_unit << ':' << m_line << ' ' << m_stream.str();
    std::string text = line.str();

    Output& out = output();
    std::lock_guard<std::mutex> lock(out.mutex);
    // The sink gets the line without a newline and runs under the mutex, so it must not log or
    // call SetSink itself.
    if (out.sink) {
        out.sink(text);
        return;
    }
    FILE* file = out.destination();
    text.push_back('\n');
    std::fwrite(text.data(), 1, text.size(), file);
    // Flushed per line, so a later crash does not lose it.
    std::fflush(file);
}

unsigned Log::GetMinLogLevel()
{
    return minLevel().load(std::memory_order_relaxed);
}

void Log::SetMinLogLevel(unsigned level)
{
    minLevel().store(level > kMaxLevel ? kMaxLevel : level, std::memory_order_relaxed);
}

void Log::SetSink(Sink sink)
{
    Output& out = output();
    std::lock_guard<std::mutex> lock(out.mutex);
    // An empty sink brings back the file or stderr.
    out.sink = std::move(sink);
}

}  // namespace Korvex
