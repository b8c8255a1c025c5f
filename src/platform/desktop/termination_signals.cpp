/*
 * Sends SIGTERM, SIGINT and SIGHUP first to an immediate exit and later to a callback on the Qt
 * event loop, through a nonblocking socket pair that the handler writes to. The first function
 * installs the handlers and the pair. The second calls it, adds a read notifier and only then sets
 * the flag that switches the handler from exiting to writing.
 */
#include "desktop/termination_signals.hpp"

#include <sys/socket.h>
#include <unistd.h>

#include <QCoreApplication>
#include <QSocketNotifier>
#include <atomic>
#include <csignal>

namespace parlandrix::desktop {
namespace {

int signal_pipe[2] = {-1, -1};
std::atomic<bool> handed_to_event_loop{false};
static_assert(std::atomic<bool>::is_always_lock_free, "read in a signal handler");

void on_termination_signal(int) {
    if (!handed_to_event_loop.load()) ::_exit(0);
    const char byte = 1;
    // Non-blocking: a flood of signals never stops the thread it lands on.
    (void)!::write(signal_pipe[1], &byte, 1);
}

}  // namespace

void end_at_once_on_termination_signals() {
    if (signal_pipe[0] >= 0) return;
    if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0, signal_pipe) != 0) {
        return;
    }
    struct sigaction action {};
    action.sa_handler = on_termination_signal;
    sigemptyset(&action.sa_mask);
    action.sa_flags = SA_RESTART;
    for (int signal : {SIGTERM, SIGINT, SIGHUP}) sigaction(signal, &action, nullptr);
}

void on_posix_termination_signals(std::function<void()> end) {
    end_at_once_on_termination_signals();
    // A failed socketpair leaves no handoff, and a second call keeps the first callback.
    if (signal_pipe[0] < 0 || handed_to_event_loop.load()) return;
    auto* notifier = new QSocketNotifier(signal_pipe[0], QSocketNotifier::Read, qApp);
    QObject::connect(notifier, &QSocketNotifier::activated, qApp, [end = std::move(end)] {
        char bytes[64];
        // Every queued byte is drained, so several signals end in one call of end.
        while (::read(signal_pipe[0], bytes, sizeof bytes) > 0) {
        }
        end();
    });
    handed_to_event_loop.store(true);
}

}  // namespace parlandrix::desktop
