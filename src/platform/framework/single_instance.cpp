#include "framework/single_instance.hpp"

#include <unistd.h>

#include <QLocalSocket>

namespace parlandrix::framework {

Result<std::unique_ptr<SingleInstance>> SingleInstance::serve(instance::Held held) {
    Result<int> listening = instance::listen_in_place(held.paths.socket);
    if (!listening) return listening.failure();
    std::unique_ptr<SingleInstance> running(new SingleInstance(std::move(held)));
    if (!running->server_.listen(*listening)) {
        ::close(*listening);
        return fail("cannot listen on " + running->held_.paths.socket + ": " +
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

SingleInstance::~SingleInstance() { stop_answering(); }

void SingleInstance::stop_answering() {
    server_.close();
    // Still the lock's holder here, so the socket at the path is this instance's own.
    ::unlink(held_.paths.socket.c_str());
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
    if (handler_) handler_();
    socket->write(instance::SHOWN_ANSWER.data(),
                  static_cast<qint64>(instance::SHOWN_ANSWER.size()));
    socket->flush();
    socket->disconnectFromServer();
}

}  // namespace parlandrix::framework
