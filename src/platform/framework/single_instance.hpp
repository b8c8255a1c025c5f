#pragma once

#include <QLocalServer>
#include <QObject>
#include <functional>
#include <memory>
#include <string>

#include "base/result.hpp"
#include "framework/instance_lock.hpp"

namespace parlandrix::framework {

// The running instance: it holds the instance lock beside the settings for its whole life and
// listens on a local socket in a private folder of the user's own, so that a later start hands over
// to it instead of running beside it on the same files.
class SingleInstance : public QObject {
  public:
    // Listens in place of whatever is at the socket path; only the lock's holder may.
    static Result<std::unique_ptr<SingleInstance>> serve(instance::Held held);
    // Stops listening and removes the socket, then lets go of the lock.
    ~SingleInstance() override;

    // While the program is on its way out: a later start is told so, and waits for the lock instead
    // of handing over to an instance that is ending. The lock is kept until the end.
    void begin_closing() { closing_ = true; }

    // Called on the main thread each time a later start hands over.
    void on_second_start(std::function<void()> handler) { handler_ = std::move(handler); }

  private:
    explicit SingleInstance(instance::Held held) : held_(std::move(held)) {}
    void answer(class QLocalSocket* socket);

    instance::Held held_;
    QLocalServer server_;
    std::function<void()> handler_;
    bool closing_ = false;
};

}  // namespace parlandrix::framework
