/*
 * Keeps the times of recent restarts in a sliding window of SPAN and latches a refusal once LIMIT
 * restarts fall within it.
 */
#include "framework/page_restarts.hpp"

namespace parlandrix::framework {

bool PageRestarts::allow(Clock::time_point now) {
    if (given_up_) return false;
    while (!recent_.empty() && now - recent_.front() >= SPAN) recent_.pop_front();
    // With restarts at 0, 10 and 20 s, one at 50 s gives up, while one at 61 s would first drop
    // the 0 s entry and pass.
    if (recent_.size() >= static_cast<std::size_t>(LIMIT)) {
        given_up_ = true;
        return false;
    }
    recent_.push_back(now);
    return true;
}

}  // namespace parlandrix::framework
