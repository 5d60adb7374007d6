// Shared pieces of the file-transfer tests: the log lines a test caused, the
// progress reports of a session, and sessions logged in as the test user.
#pragma once

#include "Log.hpp"
#include "curl_session.hpp"
#include "remoteServers.hpp"

#include <mutex>
#include <string>
#include <vector>

namespace zvfiletest {

// Collects every log line (all levels) while it lives.
class LogCapture {
public:
    LogCapture()
    {
        Korvex::Log::SetMinLogLevel(4);
        Korvex::Log::SetSink([this](const std::string& line) {
            std::lock_guard<std::mutex> lock(mutex_);
            lines_.push_back(line);
        });
    }
    ~LogCapture()
    {
        Korvex::Log::SetSink(Korvex::Log::Sink());
        Korvex::Log::SetMinLogLevel(1);
    }
    std::vector<std::string> lines() const
    {
        std::lock_guard<std::mutex> lock(mutex_);
        return lines_;
    }
    std::string all() const
    {
        std::string text;
        for (const auto& line : lines()) text += line + "\n";
        return text;
    }
    bool contains(const std::string& text) const { return all().find(text) != std::string::npos; }
    std::size_t count(const std::string& text) const
    {
        std::size_t n = 0;
        for (const auto& line : lines()) n += line.find(text) != std::string::npos ? 1 : 0;
        return n;
    }

private:
    mutable std::mutex mutex_;
    std::vector<std::string> lines_;
};

// The progress callback is a plain function: its reports go here.
struct ProgressReport {
    long long dltotal, dlnow, ultotal, ulnow;
    bool failed;
};
inline std::vector<ProgressReport>& progressReports()
{
    static std::vector<ProgressReport> reports;
    return reports;
}
inline void recordProgress(long long dltotal, long long dlnow, long long ultotal, long long ulnow, bool failed)
{
    progressReports().push_back(ProgressReport{dltotal, dlnow, ultotal, ulnow, failed});
}
inline std::size_t failedReports()
{
    std::size_t n = 0;
    for (const auto& r : progressReports()) n += r.failed ? 1 : 0;
    return n;
}

// A session logged in as the test user by password, checking the SSH
// server's key against its known-hosts file.
inline void loginAsTestUser(curl_session& session, const zvtest::SshServer* ssh = nullptr)
{
    session.SetUsrPsw(zvtest::testUser().name.c_str(), zvtest::testUser().password.c_str());
    if (ssh != nullptr) {
        session.SetKnownHostsFile(ssh->knownHostsFile().c_str());
    }
}

// A session whose PrePerform sets a low-speed limit (below 1000 bytes a
// second for the given seconds; none for 0) on every transfer, so that
// operations resetting the session keep it.
class LowSpeedSession : public curl_session {
public:
    explicit LowSpeedSession(long lowSpeedSeconds) : lowSpeedSeconds_(lowSpeedSeconds) {}
    int PrePerform() override
    {
        const int base = curl_session::PrePerform();
        if (base != 0) return base;
        if (lowSpeedSeconds_ > 0) {
            SetOption(CURLOPT_LOW_SPEED_TIME, lowSpeedSeconds_, "CURLOPT_LOW_SPEED_TIME");
            SetOption(CURLOPT_LOW_SPEED_LIMIT, 1000L, "CURLOPT_LOW_SPEED_LIMIT");
        }
        return 0;
    }

private:
    long lowSpeedSeconds_;
};

// Also logs in as the test user on every transfer.
class TestUserSession : public LowSpeedSession {
public:
    explicit TestUserSession(const zvtest::SshServer* ssh = nullptr, long lowSpeedSeconds = 0)
        : LowSpeedSession(lowSpeedSeconds)
    {
        if (ssh != nullptr) SetKnownHostsFile(ssh->knownHostsFile().c_str());
    }
    int PrePerform() override
    {
        const int base = LowSpeedSession::PrePerform();
        if (base != 0) return base;
        return SetUsrPsw(zvtest::testUser().name.c_str(), zvtest::testUser().password.c_str());
    }
};

}  // namespace zvfiletest
