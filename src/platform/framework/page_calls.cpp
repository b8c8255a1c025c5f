#include "framework/page_calls.hpp"

namespace parlandrix::framework {

PageCalls::PageCalls() : tally_(std::make_shared<Tally>()) { tally_->touch(); }

service::Responder PageCalls::begin(service::Responder respond) {
    tally_->in_flight.fetch_add(1);
    tally_->touch();
    auto answered = std::make_shared<std::atomic_bool>(false);
    return [tally = tally_, answered, respond = std::move(respond)](service::CommandResult result) {
        const bool first = !answered->exchange(true);
        respond(std::move(result));
        if (!first) return;
        tally->touch();
        tally->in_flight.fetch_sub(1);
    };
}

bool PageCalls::settled(std::chrono::milliseconds quiet, Clock::time_point now) const {
    if (tally_->in_flight.load() > 0) return false;
    const Clock::time_point last{Clock::duration(tally_->last_change.load())};
    return now - last >= quiet;
}

}  // namespace parlandrix::framework
