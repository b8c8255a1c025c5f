#include "framework/single_instance.hpp"

#include <unistd.h>

#include <QLocalSocket>

namespace parlandrix::framework {

namespace {

constexpr auto LOCK_CHECK_PERIOD = std::chrono::seconds(2);

}  // namespace

Result<std::unique_ptr<SingleInstance>> SingleInstance::serve(instance::Held held) {
    Result<instance::Listening> listening =
        instance::listen_in_place(held.folder, held.socket_name);
    if (!listening) return listening.failure();
    std::unique_ptr<SingleInstance> running(new SingleInstance(std::move(held)));
    running->placed_ = listening->placed;
    if (!running->server_.listen(listening->fd)) {
        ::close(listening->fd);
        instance::remove_own_socket(running->held_.folder, running->held_.socket_name,
                                    running->placed_);
        return fail("cannot listen on " + running->held_.socket_path() + ": " +
                    running->server_.errorString().toStdString());
    }
    SingleInstance* raw = running.get();
    QObject::connect(&raw->server_, &QLocalServer::newConnection, raw, [raw] {
        while (QLocalSocket* socket = raw->server_.nextPendingConnection()) {
            QObject::connect(socket, &QLocalSocket::disconnected, socket, &QObject::deleteLater);
            QObject::connect(socket, &QLocalSocket::readyRead, raw,
                             [raw, socket] { raw->answer(socket); });
        }
    });
    // A clean-up of the data folder may take the lock's file away while this instance runs.
    QObject::connect(&raw->lock_folder_, &QFileSystemWatcher::directoryChanged, raw,
                     [raw] { raw->keep_lock(); });
    if (!raw->lock_folder_.addPath(QString::fromStdString(raw->held_.lock.folder_path()))) {
        // No watching here (no inotify left, say): look now and then instead.
        QObject::connect(&raw->lock_check_, &QTimer::timeout, raw, [raw] { raw->keep_lock(); });
        raw->lock_check_.start(LOCK_CHECK_PERIOD);
    }
    return running;
}

SingleInstance::~SingleInstance() {
    server_.close();
    instance::remove_own_socket(held_.folder, held_.socket_name, placed_);
}

void SingleInstance::keep_lock() {
    // While another process holds the new file's lock, a start still finds this instance at its
    // socket and hands over; the next change in the folder tries again.
    (void)held_.lock.keep();
}

void SingleInstance::answer(QLocalSocket* socket) {
    if (!socket->canReadLine()) {
        // A peer that sends no request line is not kept waiting for.
        if (socket->bytesAvailable() > 64) socket->abort();
        return;
    }
    const QByteArray request = socket->readLine();
    if (request.toStdString() != instance::SHOW_REQUEST) {
        socket->abort();
        return;
    }
    if (!closing_) keep_lock();
    const std::string_view answer = closing_ ? instance::CLOSING_ANSWER : instance::SHOWN_ANSWER;
    if (!closing_ && handler_) handler_();
    socket->write(answer.data(), static_cast<qint64>(answer.size()));
    socket->flush();
    socket->disconnectFromServer();
}

}  // namespace parlandrix::framework
