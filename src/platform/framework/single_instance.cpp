#include "framework/single_instance.hpp"

#include <unistd.h>

#include <QLocalSocket>

namespace parlandrix::framework {

Result<std::unique_ptr<SingleInstance>> SingleInstance::serve(instance::Held held) {
    Result<int> listening = instance::listen_in_place(held.folder, held.socket_name);
    if (!listening) return listening.failure();
    std::unique_ptr<SingleInstance> running(new SingleInstance(std::move(held)));
    if (!running->server_.listen(*listening)) {
        ::close(*listening);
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
    return running;
}

SingleInstance::~SingleInstance() {
    server_.close();
    // Still the lock's holder here, so the socket of that name is this instance's own.
    instance::remove_socket(held_.folder, held_.socket_name);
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
    const std::string_view answer = closing_ ? instance::CLOSING_ANSWER : instance::SHOWN_ANSWER;
    if (!closing_ && handler_) handler_();
    socket->write(answer.data(), static_cast<qint64>(answer.size()));
    socket->flush();
    socket->disconnectFromServer();
}

}  // namespace parlandrix::framework
