// The rules the file step applies between attempts, and the rate budget the
// transfers of a run share.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <thread>
#include <vector>

#include "transferAttempts.hpp"
#include "transferControl.hpp"

namespace {

using Korvex::TransferSettings;
using Korvex::engine::AttemptEnd;
using Korvex::engine::AttemptRule;

TEST(AttemptRule, TheDefaultsKeepEachFamilysOwnRule)
{
    const AttemptRule quillon(TransferSettings(), 3);
    const AttemptRule orv(TransferSettings(), 1);
    EXPECT_EQ(quillon.attempts(), 3);
    EXPECT_EQ(orv.attempts(), 1);
    for (AttemptEnd end : {AttemptEnd::TimedOut, AttemptEnd::ReceiveError}) {
        EXPECT_TRUE(quillon.retries(end));
        EXPECT_FALSE(quillon.resumes(end)) << "each attempt from an empty file";
    }
    for (AttemptEnd end : {AttemptEnd::Cut, AttemptEnd::ServerBusy, AttemptEnd::Refused, AttemptEnd::Other,
                           AttemptEnd::Cancelled}) {
        EXPECT_FALSE(quillon.retries(end));
    }
    EXPECT_EQ(quillon.pauseAfter(1, 5).count(), 0) << "no pause, not even for a Retry-After";
}

TEST(AttemptRule, TheSettingsRetryCutsAndBusyServersAfterAPause)
{
    TransferSettings settings;
    settings.attempts = 5;
    settings.backoffCapSeconds = 30;
    settings.retryAfterCapSeconds = 10;
    const AttemptRule rule(settings, 3);
    EXPECT_EQ(rule.attempts(), 5);
    struct Case {
        AttemptEnd end;
        bool retries;
        bool resumes;
    };
    const Case cases[] = {
        {AttemptEnd::TimedOut, true, true},     {AttemptEnd::ReceiveError, true, true},
        {AttemptEnd::Cut, true, true},          {AttemptEnd::ServerBusy, true, false},
        {AttemptEnd::Refused, true, false},     {AttemptEnd::Other, false, false},
        {AttemptEnd::Cancelled, false, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(static_cast<int>(c.end));
        EXPECT_EQ(rule.retries(c.end), c.retries);
        EXPECT_EQ(rule.resumes(c.end), c.resumes);
    }
    // 1, 2, 4 s, a quarter either way; then the cap holds.
    const long bases[] = {1000, 2000, 4000, 8000, 16000};
    for (int done = 1; done <= 5; ++done) {
        const long ms = rule.pauseAfter(done, -1).count();
        EXPECT_GE(ms, bases[done - 1] * 3 / 4) << "after attempt " << done;
        EXPECT_LE(ms, bases[done - 1] * 5 / 4) << "after attempt " << done;
    }
    EXPECT_LE(rule.pauseAfter(30, -1).count(), 30000);
    EXPECT_EQ(rule.pauseAfter(1, 3).count(), 3000) << "Retry-After replaces the backoff";
    EXPECT_EQ(rule.pauseAfter(1, 86400).count(), 10000) << "and is capped";

    settings.resume = false;
    EXPECT_FALSE(AttemptRule(settings, 3).resumes(AttemptEnd::Cut));
}

TEST(TransferSettings, OutOfRangeValuesAreBounded)
{
    TransferSettings settings;
    settings.attempts = 1000;
    settings.backoffCapSeconds = 0;
    settings.retryAfterCapSeconds = 1L << 40;
    settings.rateLimitBytesPerSecond = 10;
    settings.freeSpaceMarginBytes = -1;
    const TransferSettings bounded = Korvex::engine::boundedTransferSettings(settings);
    EXPECT_EQ(bounded.attempts, TransferSettings::kMaxAttempts);
    EXPECT_EQ(bounded.backoffCapSeconds, 1);
    EXPECT_EQ(bounded.retryAfterCapSeconds, TransferSettings::kMaxPauseSeconds);
    EXPECT_EQ(bounded.rateLimitBytesPerSecond, TransferSettings::kMinRateBytesPerSecond);
    EXPECT_EQ(bounded.freeSpaceMarginBytes, 0);
    settings.attempts = -3;
    settings.rateLimitBytesPerSecond = -1;
    EXPECT_EQ(Korvex::engine::boundedTransferSettings(settings).attempts, 0);
    EXPECT_EQ(Korvex::engine::boundedTransferSettings(settings).rateLimitBytesPerSecond, 0);
}

TEST(SizeWords, BytesInTheUnitsAPersonReads)
{
    EXPECT_EQ(Korvex::engine::sizeWords(1), "1 byte");
    EXPECT_EQ(Korvex::engine::sizeWords(1023), "1023 bytes");
    EXPECT_EQ(Korvex::engine::sizeWords(8 << 20), "8 MiB");
    EXPECT_EQ(Korvex::engine::sizeWords(3 << 19), "1.5 MiB");
    EXPECT_EQ(Korvex::engine::sizeWords(32LL << 30), "32 GiB");
}

// Four threads drawing as fast as they can get 1 s of budget in about 1 s
// together, not each.
TEST(TransferControl, TheRateBudgetIsSharedByEveryTransfer)
{
    TransferSettings settings;
    settings.rateLimitBytesPerSecond = 400 * 1024;
    Korvex::engine::TransferControl control(settings);
    const auto started = std::chrono::steady_clock::now();
    std::vector<std::thread> threads;
    for (int t = 0; t < 4; ++t) {
        threads.emplace_back([&control] {
            for (int i = 0; i < 10; ++i) {
                control.draw(10 * 1024);
            }
        });
    }
    for (std::thread& thread : threads) {
        thread.join();
    }
    const std::chrono::duration<double> took = std::chrono::steady_clock::now() - started;
    EXPECT_GE(took.count(), 0.8);
    EXPECT_LT(took.count(), 10.0);
}

TEST(TransferControl, ACancelEndsAWaitForTheBudgetOrAPause)
{
    std::atomic<bool> cancelled{false};
    TransferSettings settings;
    settings.rateLimitBytesPerSecond = 1024;
    Korvex::engine::TransferControl control(settings, &cancelled);
    std::thread canceller([&cancelled] {
        std::this_thread::sleep_for(std::chrono::milliseconds(200));
        cancelled = true;
    });
    const auto started = std::chrono::steady_clock::now();
    EXPECT_FALSE(control.draw(1024 * 1024)) << "a thousand seconds of budget";
    EXPECT_FALSE(control.pause(std::chrono::hours(1)));
    canceller.join();
    const std::chrono::duration<double> took = std::chrono::steady_clock::now() - started;
    EXPECT_LT(took.count(), 30.0);
    EXPECT_TRUE(control.cancelled());
}

}  // namespace
