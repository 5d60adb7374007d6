#pragma once

#include <functional>
#include <sstream>
#include <string>

namespace Korvex {

// One log line: built in Stream(), emitted whole by the destructor.
// Levels: 1 failure, 2 refused option, 3 course of work, 4 detail.
class Log {
public:
    Log(unsigned level, const char* file, int line);
    ~Log();
    Log(const Log&) = delete;
    Log& operator=(const Log&) = delete;

    std::ostream& Stream() { return m_stream; }

    // Lines above this level are neither built nor emitted. Read once from
    // ZEVAVORURI_LOG_LEVEL (0 to 4; default 1).
    static unsigned GetMinLogLevel();
    static void SetMinLogLevel(unsigned level);

    // Receives each finished line (without the trailing newline) instead of
    // the file or standard error; an empty function restores the default.
    using Sink = std::function<void(const std::string&)>;
    static void SetSink(Sink sink);

private:
    unsigned m_level;
    std::string m_unit;
    int m_line;
    std::ostringstream m_stream;
};

}  // namespace Korvex

// Builds the line only when its level is enabled, so no argument is evaluated
// otherwise. The dangling-else form keeps the macro safe inside if/else.
#define KLOG(level)                                              \
    if (::Korvex::Log::GetMinLogLevel() < (unsigned)(level)) {   \
    } else                                                       \
        ::Korvex::Log((level), __FILE__, __LINE__).Stream()
