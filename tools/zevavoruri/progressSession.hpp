// The tool's callback and facts receiver: feeds the run model and the
// progress view. The library calls both from worker threads (never two at
// once) while its workers wait for it, so each call only queues what it was
// told and returns; a thread of the session applies the queue to the model
// and the view in order, and the redraw timer runs on a thread of its own,
// both under one lock. A run's content node and file list, the largest
// things told, are handed over by the library and queued as they are: the
// run's workers start while the model takes them in.
#pragma once

#include "progressView.hpp"
#include "runModel.hpp"

#include <zevavoruri/zevavoruri.hpp>

#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

namespace zvcli {

class ProgressSession : public Korvex::AcquireCallbackIfc, public Korvex::AcquireFactsIfc {
public:
    // The files are fetched into downloadDirectory.
    ProgressSession(std::unique_ptr<ProgressView> view, std::string downloadDirectory);
    ~ProgressSession() override;
    ProgressSession(const ProgressSession&) = delete;
    ProgressSession& operator=(const ProgressSession&) = delete;

    // Starts the redraw timer if the view wants one.
    void start();
    // Stops the timer and lets the view finish; the model is final then.
    void stop();

    void onStateMessage(Korvex::StateType state, std::string text, int value) override;
    void onContentNode(Korvex::ContentNode node, bool flag) override;
    void onQuery(const Korvex::QueryFacts& facts) override;
    void onRunFiles(std::vector<Korvex::FileFacts> files) override;
    void onFileOutcome(const Korvex::FileOutcome& outcome) override;

    // Only after stop(), or from the thread that holds no callback running.
    const RunModel& model() const { return model_; }
    RunModel& model() { return model_; }

private:
    typedef std::function<ModelEvent(RunModel&)> Change;
    // One thing told: a state message (its text in the queue's text
    // buffer), a file's outcome (in the queue's outcomes), or anything else
    // as a change to apply.
    struct Told {
        Change other;  // empty for a state message and an outcome
        bool outcome = false;  // offset is the index of the outcome
        Korvex::StateType state = Korvex::STATE_FILE_DONE;
        int value = 0;
        std::size_t offset = 0;
        std::size_t length = 0;
    };
    // What was told and not applied yet; the buffers go back and forth
    // between the library's threads and the apply thread and keep their
    // room, so that telling allocates nothing in the library's threads.
    struct Batch {
        std::vector<Told> told;
        std::string texts;
        // The first outcomeCount are told; the others are kept, with their
        // texts' room, to be assigned the next ones.
        std::vector<Korvex::FileOutcome> outcomes;
        std::size_t outcomeCount = 0;

        void clear();
    };
    void timerLoop();
    void applyLoop();
    void queue(Change change);
    void applyBatch(Batch& batch);
    ModelEvent apply(const Told& told, const Batch& batch);

    std::unique_ptr<ProgressView> view_;
    RunModel model_;
    std::mutex mutex_;
    std::condition_variable wake_;
    bool stopping_ = false;
    bool finished_ = false;
    std::thread timer_;

    // What the library told and the session has not applied yet.
    std::mutex queueMutex_;
    std::condition_variable queued_;
    Batch pending_;
    bool draining_ = false;  // stop: apply what is left, then end
    std::thread applier_;
};

}  // namespace zvcli
