#include "progressSession.hpp"

#include <iostream>

namespace zvcli {

ProgressSession::ProgressSession(std::unique_ptr<ProgressView> view, std::string downloadDirectory)
    : view_(std::move(view)), model_(std::move(downloadDirectory))
{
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
        std::lock_guard<std::mutex> lock(mutex_);
        stopping_ = true;
    }
    wake_.notify_all();
    if (timer_.joinable()) timer_.join();
    std::lock_guard<std::mutex> lock(mutex_);
    if (!finished_) view_->finish(model_);
    finished_ = true;
}

const RunModel& ProgressSession::abandon()
{
    mutex_.lock();  // never unlocked: the process ends on this path
    if (!finished_) view_->finish(model_);
    finished_ = true;
    return model_;
}

void ProgressSession::timerLoop()
{
    std::unique_lock<std::mutex> lock(mutex_);
    while (!stopping_) {
        wake_.wait_for(lock, redrawInterval, [this] { return stopping_; });
        if (!stopping_) view_->tick(model_, ProgressView::Clock::now());
    }
}

// An exception must not unwind into the library's worker threads.
void ProgressSession::update(const std::function<ModelEvent()>& change)
{
    try {
        std::lock_guard<std::mutex> lock(mutex_);
        ModelEvent event = change();
        view_->onEvent(model_, event, ProgressView::Clock::now());
    } catch (const std::exception& e) {
        std::cerr << "zevavoruri: progress display failed: " << e.what() << '\n';
    }
}

void ProgressSession::onStateMessage(Korvex::StateType state, std::string text, int value)
{
    update([&] { return model_.onStateMessage(state, text, value); });
}

void ProgressSession::onContentNode(Korvex::ContentNode node, bool flag)
{
    update([&] { return model_.onContentNode(node, flag); });
}

void ProgressSession::onQuery(const Korvex::QueryFacts& facts)
{
    update([&] { return model_.onQuery(facts); });
}

void ProgressSession::onRunFiles(const std::vector<Korvex::FileFacts>& files)
{
    update([&] { return model_.onRunFiles(files); });
}

void ProgressSession::onFileOutcome(const Korvex::FileOutcome& outcome)
{
    update([&] { return model_.onFileOutcome(outcome); });
}

}  // namespace zvcli
