#include "progressSession.hpp"

#include <chrono>
#include <iostream>

namespace zvcli {
namespace {

// How often the queue of what the library told is applied while it runs.
constexpr std::chrono::milliseconds kApplyPeriod(5);

}  // namespace

ProgressSession::ProgressSession(std::unique_ptr<ProgressView> view, std::string downloadDirectory)
    : view_(std::move(view)), model_(std::move(downloadDirectory))
{
    applier_ = std::thread([this] { applyLoop(); });
}

ProgressSession::~ProgressSession()
{
    stop();
}

void ProgressSession::start()
{
    if (view_->wantsTimer() && !timer_.joinable()) timer_ = std::thread([this] { timerLoop(); });
}

void ProgressSession::stop()
{
    {
        std::lock_guard<std::mutex> lock(queueMutex_);
        draining_ = true;
    }
    queued_.notify_all();
    if (applier_.joinable()) applier_.join();
    {
        std::lock_guard<std::mutex> lock(mutex_);
        stopping_ = true;
    }
    wake_.notify_all();
    if (timer_.joinable()) timer_.join();
    std::lock_guard<std::mutex> lock(mutex_);
    if (!finished_) view_->finish(model_);
    finished_ = true;
}

void ProgressSession::timerLoop()
{
    std::unique_lock<std::mutex> lock(mutex_);
    while (!stopping_) {
        wake_.wait_for(lock, redrawInterval, [this] { return stopping_; });
        if (!stopping_) view_->tick(model_, ProgressView::Clock::now());
    }
}

void ProgressSession::applyLoop()
{
    Batch batch;
    for (;;) {
        {
            std::unique_lock<std::mutex> lock(queueMutex_);
            // The library is not woken for each message: the queue is
            // looked at every few milliseconds, and at once when the run
            // ends.
            queued_.wait_for(lock, kApplyPeriod, [this] { return draining_; });
            if (pending_.told.empty()) {
                if (draining_) return;
                continue;
            }
            std::swap(batch, pending_);
        }
        applyBatch(batch);
        batch.clear();
    }
}

void ProgressSession::Batch::clear()
{
    told.clear();
    texts.clear();
    outcomeCount = 0;
}

ModelEvent ProgressSession::apply(const Told& told, const Batch& batch)
{
    if (told.other) return told.other(model_);
    if (told.outcome) return model_.onFileOutcome(batch.outcomes[told.offset]);
    return model_.onStateMessage(told.state, batch.texts.substr(told.offset, told.length), told.value);
}

// An exception must not end the apply thread, nor the tool.
void ProgressSession::applyBatch(Batch& batch)
{
    std::lock_guard<std::mutex> lock(mutex_);
    for (const Told& told : batch.told) {
        try {
            ModelEvent event = apply(told, batch);
            view_->onEvent(model_, event, ProgressView::Clock::now());
        } catch (const std::exception& e) {
            std::cerr << "zevavoruri: progress display failed: " << e.what() << '\n';
        }
    }
}

void ProgressSession::queue(Change change)
{
    std::lock_guard<std::mutex> lock(queueMutex_);
    pending_.told.emplace_back();
    pending_.told.back().other = std::move(change);
}

void ProgressSession::onStateMessage(Korvex::StateType state, std::string text, int value)
{
    std::lock_guard<std::mutex> lock(queueMutex_);
    Told told;
    told.state = state;
    told.value = value;
    told.offset = pending_.texts.size();
    told.length = text.size();
    pending_.texts.append(text);
    pending_.told.push_back(std::move(told));
}

void ProgressSession::onContentNode(Korvex::ContentNode node, bool flag)
{
    queue([node = std::move(node), flag](RunModel& m) mutable { return m.onContentNode(std::move(node), flag); });
}

void ProgressSession::onQuery(const Korvex::QueryFacts& facts)
{
    queue([facts](RunModel& m) { return m.onQuery(facts); });
}

void ProgressSession::onRunFiles(std::vector<Korvex::FileFacts> files)
{
    queue([files = std::move(files)](RunModel& m) { return m.onRunFiles(files); });
}

void ProgressSession::onFileOutcome(const Korvex::FileOutcome& outcome)
{
    std::lock_guard<std::mutex> lock(queueMutex_);
    Batch& batch = pending_;
    // Assigned over an earlier one, whose strings keep their room: no
    // allocation in the library's thread once the queue has grown.
    if (batch.outcomeCount < batch.outcomes.size()) batch.outcomes[batch.outcomeCount] = outcome;
    else batch.outcomes.push_back(outcome);
    Told told;
    told.outcome = true;
    told.offset = batch.outcomeCount++;
    batch.told.push_back(std::move(told));
}

}  // namespace zvcli
