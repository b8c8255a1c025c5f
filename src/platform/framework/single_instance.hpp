#pragma once

#include <QLocalServer>
#include <QObject>
#include <functional>
#include <memory>
#include <string>
#include <variant>

namespace parlandrix::framework {

// One running instance per user: it listens on a local socket in the user's runtime folder, and a
// later start hands over to it instead of running beside it on the same files.
class SingleInstance : public QObject {
  public:
    struct HandedOver {};
    struct Unanswered {
        std::string detail;
    };
    using Claim = std::variant<std::unique_ptr<SingleInstance>, HandedOver, Unanswered>;

    // Becomes the running instance, or hands over to the one that runs. A socket left by an
    // instance that ended without removing it is replaced. Null when no socket can be had.
    static Claim claim(const std::string& identifier);
    static QString socket_path(const std::string& identifier);

    // Called on the main thread each time a later start hands over.
    void on_second_start(std::function<void()> handler) { handler_ = std::move(handler); }

  private:
    SingleInstance() = default;
    void answer(class QLocalSocket* socket);

    QLocalServer server_;
    std::function<void()> handler_;
};

}  // namespace parlandrix::framework
