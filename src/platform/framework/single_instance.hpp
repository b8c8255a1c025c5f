#pragma once

#include <QFileSystemWatcher>
#include <QLocalServer>
#include <QObject>
#include <QTimer>
#include <functional>
#include <memory>
#include <string>

#include "base/result.hpp"
#include "framework/instance/claim.hpp"
#include "framework/instance/handover_socket.hpp"

namespace parlandrix::framework {

// The running instance: it holds the instance lock beside the settings for its whole life and
// listens on a local socket in a private folder of the user's own, so that a later start hands over
// to it instead of running beside it on the same files. A lock file removed or replaced while it
// runs is taken again, and a start that finds it listening hands over whatever the lock file says.
class SingleInstance : public QObject {
  public:
    // Listens in place of whatever is at the socket path; only the lock's holder may.
    static Result<std::unique_ptr<SingleInstance>> serve(instance::Held held);
    // Stops listening and removes the socket it made (not one made at its name since), then lets
    // go of the lock.
    ~SingleInstance() override;

    // While the program is on its way out: a later start is told so, and waits for the lock instead
    // of handing over to an instance that is ending. The lock is kept until the end.
    void begin_closing() { closing_ = true; }

    // Called on the main thread each time a later start hands over.
    void on_second_start(std::function<void()> handler) { handler_ = std::move(handler); }

  private:
    explicit SingleInstance(instance::Held held) : held_(std::move(held)) {}
    void answer(class QLocalSocket* socket);
    // Takes the lock again when its file was removed or replaced.
    void keep_lock();

    instance::Held held_;
    instance::PlacedSocket placed_;
    QLocalServer server_;
    QFileSystemWatcher lock_folder_;
    QTimer lock_check_;
    std::function<void()> handler_;
    bool closing_ = false;
};

}  // namespace parlandrix::framework
