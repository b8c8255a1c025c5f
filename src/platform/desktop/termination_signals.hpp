#pragma once

#include <functional>

namespace parlandrix::desktop {

// SIGTERM, SIGINT and SIGHUP call `end` on the main thread, through the event loop.
void on_posix_termination_signals(std::function<void()> end);

}  // namespace parlandrix::desktop
