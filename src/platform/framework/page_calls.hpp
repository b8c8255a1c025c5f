#pragma once

#include <atomic>
#include <chrono>
#include <memory>

#include "base/command.hpp"

namespace parlandrix::framework {

// The pages' calls not answered yet, and when the last one began or was answered: what tells
// that a page has finished the work an event started, when nothing else says so.
class PageCalls {
  public:
    using Clock = std::chrono::steady_clock;

    PageCalls();

    // Counts the call as begun now; the responder given back counts it as answered when it
    // answers, from whichever thread, and only the first answer counts.
    service::Responder begin(service::Responder respond);

    // No call is under way and none began or was answered for `quiet`.
    bool settled(std::chrono::milliseconds quiet, Clock::time_point now = Clock::now()) const;

  private:
    struct Tally {
        std::atomic<int> in_flight{0};
        std::atomic<Clock::rep> last_change{0};
        void touch() { last_change.store(Clock::now().time_since_epoch().count()); }
    };
    // Shared with the responders, which may answer after the calls' owner is gone.
    std::shared_ptr<Tally> tally_;
};

}  // namespace parlandrix::framework
