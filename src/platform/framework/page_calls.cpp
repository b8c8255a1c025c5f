/*
 * Counts each document's unanswered page calls and stamps a shared clock whenever a call begins or
 * is first answered, so settled can tell when all pages have gone quiet.
 */
#include "framework/page_calls.hpp"

namespace parlandrix::framework {

namespace {

// Stores the steady clock's tick count rather than a time_point, so it fits in an atomic.
void touch(std::atomic<PageCalls::Clock::rep>& last_change) {
    last_change.store(PageCalls::Clock::now().time_since_epoch().count());
}

}  // namespace

PageCalls::PageCalls() : last_change_(std::make_shared<std::atomic<Clock::rep>>(0)) {
    touch(*last_change_);
}

service::Responder PageCalls::begin(Document document, service::Responder respond) {
    std::shared_ptr<Tally>& tally = documents_[document];
    if (!tally) tally = std::make_shared<Tally>();
    tally->in_flight.fetch_add(1);
    touch(*last_change_);
    // `answered` keeps repeat answers from counting: only the first one decrements in_flight.
    auto answered = std::make_shared<std::atomic_bool>(false);
    return [tally, last_change = last_change_, answered,
            respond = std::move(respond)](service::CommandResult result) {
        const bool first = !answered->exchange(true);
        respond(std::move(result));
        // The answer itself is always passed on. After forget, `gone` skips the stamp and the
        // decrement on a tally that is no longer in the map.
        if (!first || tally->gone.load()) return;
        touch(*last_change);
        tally->in_flight.fetch_sub(1);
    };
}

void PageCalls::forget(Document document) {
    auto found = documents_.find(document);
    if (found == documents_.end()) return;
    found->second->gone.store(true);
    documents_.erase(found);
}

bool PageCalls::settled(std::chrono::milliseconds quiet, Clock::time_point now) const {
    for (const auto& [document, tally] : documents_) {
        if (tally->in_flight.load() > 0) return false;
    }
    const Clock::time_point last{Clock::duration(last_change_->load())};
    // With quiet at 400 ms and the last change at t, this is true from t + 400 ms onward.
    return now - last >= quiet;
}

}  // namespace parlandrix::framework
