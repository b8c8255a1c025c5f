#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <map>
#include <memory>

#include "base/command.hpp"

namespace parlandrix::framework {

// The pages' calls not answered yet, and when the last one began or was answered: what tells
// that a page has finished the work an event started, when nothing else says so. Calls are
// counted by the document that made them, so a page that died stops counting at once.
class PageCalls {
  public:
    using Clock = std::chrono::steady_clock;
    // One loaded page of a window; a reload or a restart makes another.
    using Document = std::uint64_t;

    PageCalls();

    // Counts the call as begun now; the responder given back counts it as answered when it
    // answers, from whichever thread, and only the first answer counts. Used on the main thread.
    service::Responder begin(Document document, service::Responder respond);

    // The document is gone: its calls no longer count, nor do their answers when they come.
    void forget(Document document);

    // No call is under way and none began or was answered for `quiet`.
    bool settled(std::chrono::milliseconds quiet, Clock::time_point now = Clock::now()) const;

  private:
    struct Tally {
        std::atomic<int> in_flight{0};
        std::atomic<bool> gone{false};
    };
    // Shared with the responders, which may answer after the calls' owner is gone.
    std::shared_ptr<std::atomic<Clock::rep>> last_change_;
    std::map<Document, std::shared_ptr<Tally>> documents_;
};

}  // namespace parlandrix::framework
