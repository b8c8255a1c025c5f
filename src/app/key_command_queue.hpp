#pragma once

#include <functional>
#include <memory>

#include "base/command.hpp"

namespace parlandrix::app {

// A thread of its own for key commands: a credential-store call can wait on a person (an unlock
// prompt), so it never runs on the event loop's thread. Commands run one at a time, in the order
// they were posted, and each answers once with its result.
class KeyCommandQueue {
  public:
    using Command = std::function<service::CommandResult()>;

    KeyCommandQueue();
    // Same as shutdown().
    ~KeyCommandQueue();

    KeyCommandQueue(const KeyCommandQueue&) = delete;
    KeyCommandQueue& operator=(const KeyCommandQueue&) = delete;

    void post(Command command, service::Responder respond);

    // Answers the commands not yet started with the shutting-down text and gives the running one
    // a moment to end; one that still waits (on a prompt nobody answers) is left behind, and its
    // answer is dropped, so that no answer comes after this returns. Commands posted afterwards
    // answer at once with the shutting-down text. Idempotent.
    void shutdown();

  private:
    struct State;
    std::shared_ptr<State> state_;
};

}  // namespace parlandrix::app
