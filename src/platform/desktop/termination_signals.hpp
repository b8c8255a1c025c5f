#pragma once

#include <functional>

namespace parlandrix::desktop {

// From now on SIGTERM, SIGINT and SIGHUP end the process at once with status 0, until
// `on_posix_termination_signals` takes them over. For the start, before anything needs saving or
// removing. Idempotent.
void end_at_once_on_termination_signals();

// SIGTERM, SIGINT and SIGHUP call `end` on the main thread, through the event loop; one that comes
// before the event loop runs is handled once it does.
void on_posix_termination_signals(std::function<void()> end);

}  // namespace parlandrix::desktop
