#include "rangeFile.hpp"

#include <cstdlib>

namespace zvtest {

struct RangeFile::State {
    std::string bytes;
    Options options;
    mutable std::mutex mutex;
    std::vector<Answer> answers;
};

RangeFile::RangeFile(std::string bytes, Options options) : state_(std::make_shared<State>())
{
    state_->bytes = std::move(bytes);
    state_->options = std::move(options);
}

namespace {

// "bytes=N-" only (what a resuming client sends); -1 for anything else.
std::int64_t rangeStart(const std::string& range)
{
    if (range.compare(0, 6, "bytes=") != 0 || range.empty() || range.back() != '-') {
        return -1;
    }
    char* end = nullptr;
    const long long start = std::strtoll(range.c_str() + 6, &end, 10);
    return end != nullptr && *end == '-' ? start : -1;
}

}  // namespace

Handler RangeFile::handler()
{
    std::shared_ptr<State> state = state_;
    return [state](const RecordedRequest& request) {
        std::lock_guard<std::mutex> lock(state->mutex);
        const Options& o = state->options;
        const std::size_t index = state->answers.size();
        const std::string etag = o.etag ? o.etag(index) : std::string();
        Answer answer;
        answer.range = request.header("Range");
        answer.ifRange = request.header("If-Range");
        Reply reply;
        if (!etag.empty()) {
            reply.headers.push_back({"ETag", etag});
        }
        if (!o.lastModified.empty()) {
            reply.headers.push_back({"Last-Modified", o.lastModified});
        }
        reply.headers.push_back({"Accept-Ranges", o.honourRange ? "bytes" : "none"});
        const std::int64_t start = rangeStart(answer.range);
        const std::int64_t size = static_cast<std::int64_t>(state->bytes.size());
        const bool validatorHolds =
            answer.ifRange.empty() || answer.ifRange == etag || (!o.lastModified.empty() && answer.ifRange == o.lastModified);
        if (o.honourRange && start >= 0 && start < size && validatorHolds) {
            reply.status = 206;
            reply.body = state->bytes.substr(static_cast<std::size_t>(start));
            const std::int64_t shownStart = o.lieStart >= 0 ? o.lieStart : start;
            const std::int64_t shownTotal = o.lieTotal >= 0 ? o.lieTotal : size;
            reply.headers.push_back({"Content-Range", "bytes " + std::to_string(shownStart) + "-" +
                                                          std::to_string(size - 1) + "/" +
                                                          std::to_string(shownTotal)});
        } else {
            reply.status = 200;
            reply.body = state->bytes;
        }
        answer.status = reply.status;
        answer.bytes = reply.body.size();
        state->answers.push_back(answer);
        return reply;
    };
}

std::vector<RangeFile::Answer> RangeFile::answers() const
{
    std::lock_guard<std::mutex> lock(state_->mutex);
    return state_->answers;
}

std::size_t RangeFile::requests() const
{
    std::lock_guard<std::mutex> lock(state_->mutex);
    return state_->answers.size();
}

}  // namespace zvtest
