// A callback that records everything the library reports, in order, for
// the tests of both back ends.
#pragma once

#include <mutex>
#include <string>
#include <utility>
#include <vector>

#include "acquireManager.hpp"

namespace zvtest {

// Everything the library reports, in order.
struct Message {
    // State code as reported, or -1 for an entry made by onContentNode.
    int state;
    std::string text;
    int value;
};

// Callbacks and readers may run on different threads: one mutex guards both lists, and readers get
// copies that later reports do not change.
class RecordingCallback : public Korvex::AcquireCallbackIfc {
public:
    void onStateMessage(Korvex::StateType state, std::string text, int value) override
    {
        std::lock_guard<std::mutex> lock(mutex_);
        messages_.push_back(Message{state, text, value});
    }
    void onContentNode(Korvex::ContentNode node, bool flag) override
    {
        std::lock_guard<std::mutex> lock(mutex_);
        nodes_.push_back(std::make_pair(node, flag));
        // Added to both lists under one lock, so messages_ also shows where a node came among the
        // state messages.
        messages_.push_back(Message{-1, "content node", flag ? 1 : 0});
    }
    std::vector<Message> messages() const
    {
        std::lock_guard<std::mutex> lock(mutex_);
        return messages_;
    }
    std::vector<std::pair<Korvex::ContentNode, bool> > nodes() const
    {
        std::lock_guard<std::mutex> lock(mutex_);
        return nodes_;
    }
    std::vector<Message> withState(int state) const
    {
        std::vector<Message> out;
        // Works on the copy from messages(), which takes the lock itself; holding mutex_ here as
        // well would deadlock.
        for (const Message& m : messages()) {
            if (m.state == state) {
                out.push_back(m);
            }
        }
        return out;
    }
    bool has(int state, const std::string& text) const
    {
        // Needs an exact match of state and text; the value is ignored.
        for (const Message& m : messages()) {
            if (m.state == state && m.text == text) {
                return true;
            }
        }
        return false;
    }
    void clear()
    {
        // One lock covers both lists, so no report can land between the two clears.
        std::lock_guard<std::mutex> lock(mutex_);
        messages_.clear();
        nodes_.clear();
    }

private:
    mutable std::mutex mutex_;
    std::vector<Message> messages_;
    std::vector<std::pair<Korvex::ContentNode, bool> > nodes_;
};

}  // namespace zvtest
