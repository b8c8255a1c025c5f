#include "app/key_command_queue.hpp"

#include <chrono>
#include <condition_variable>
#include <deque>
#include <mutex>
#include <string>
#include <thread>
#include <utility>

#include "service/service_request.hpp"

namespace parlandrix::app {

namespace {

// Long enough for a store call that is already on its way, far too short for a person.
constexpr auto RUNNING_COMMAND_GRACE = std::chrono::milliseconds(500);

struct Job {
    KeyCommandQueue::Command command;
    service::Responder respond;
};

service::CommandResult stopped() { return fail(std::string(service::RUNTIME_STOPPED_TEXT)); }

}  // namespace

// Shared with the thread, which may outlive the queue when a command never returns.
struct KeyCommandQueue::State {
    std::mutex mutex;
    std::condition_variable changed;
    std::deque<Job> jobs;
    bool closed = false;    // takes no more jobs
    bool stopping = false;  // answers no more, and the thread ends
    bool busy = false;
    std::thread thread;

    void work() {
        std::unique_lock lock(mutex);
        for (;;) {
            changed.wait(lock, [this] { return stopping || !jobs.empty(); });
            if (stopping) return;
            Job job = std::move(jobs.front());
            jobs.pop_front();
            busy = true;
            lock.unlock();
            service::CommandResult result = job.command();
            lock.lock();
            busy = false;
            // Answering under the lock: once shutdown() has returned, no answer can still be on its
            // way.
            if (!stopping) job.respond(std::move(result));
            changed.notify_all();
        }
    }
};

KeyCommandQueue::KeyCommandQueue() : state_(std::make_shared<State>()) {}

KeyCommandQueue::~KeyCommandQueue() { shutdown(); }

void KeyCommandQueue::post(Command command, service::Responder respond) {
    {
        std::lock_guard lock(state_->mutex);
        if (!state_->closed) {
            if (!state_->thread.joinable()) {
                state_->thread = std::thread([state = state_] { state->work(); });
            }
            state_->jobs.push_back(Job{std::move(command), std::move(respond)});
            state_->changed.notify_all();
            return;
        }
    }
    respond(stopped());
}

void KeyCommandQueue::shutdown() {
    std::deque<Job> never_started;
    std::thread thread;
    bool ended = true;
    {
        std::unique_lock lock(state_->mutex);
        if (state_->closed) return;
        state_->closed = true;
        never_started.swap(state_->jobs);
        ended =
            state_->changed.wait_for(lock, RUNNING_COMMAND_GRACE, [this] { return !state_->busy; });
        state_->stopping = true;
        thread = std::move(state_->thread);
        state_->changed.notify_all();
    }
    for (Job& job : never_started) job.respond(stopped());
    if (!thread.joinable()) return;
    if (ended) {
        thread.join();
    } else {
        // It holds the shared state, so it can still end safely, long after we are gone.
        thread.detach();
    }
}

}  // namespace parlandrix::app
