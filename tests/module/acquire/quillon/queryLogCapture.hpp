// Collects the log lines written while an object lives, at the most detailed
// level, for the tests of the Quillon query and download.
#pragma once

#include <cstddef>
#include <string>
#include <vector>

#include "Log.hpp"

class LogCapture {
public:
    LogCapture() : previousLevel(Korvex::Log::GetMinLogLevel())
    {
        Korvex::Log::SetMinLogLevel(4);
        Korvex::Log::SetSink([this](const std::string& line) { lines.push_back(line); });
    }
    ~LogCapture()
    {
        Korvex::Log::SetSink(nullptr);
        Korvex::Log::SetMinLogLevel(previousLevel);
    }
    LogCapture(const LogCapture&) = delete;
    LogCapture& operator=(const LogCapture&) = delete;

    bool has(const std::string& text) const { return count(text) > 0; }

    // Lines that contain the text.
    std::size_t count(const std::string& text) const
    {
        std::size_t n = 0;
        for (const std::string& line : lines) {
            n += line.find(text) != std::string::npos ? 1 : 0;
        }
        return n;
    }

    // True when the texts appear in this order, each in a later line.
    bool inOrder(const std::vector<std::string>& texts) const
    {
        std::size_t next = 0;
        for (const std::string& line : lines) {
            if (next < texts.size() && line.find(texts[next]) != std::string::npos) {
                ++next;
            }
        }
        return next == texts.size();
    }

    std::string all() const
    {
        std::string text;
        for (const std::string& line : lines) {
            text += line + "\n";
        }
        return text;
    }

    std::vector<std::string> lines;

private:
    unsigned previousLevel;
};
