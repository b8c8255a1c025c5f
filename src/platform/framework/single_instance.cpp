#include "framework/single_instance.hpp"

#include <unistd.h>

#include <QDir>
#include <QLocalSocket>
#include <QLockFile>
#include <QStandardPaths>
#include <iostream>

namespace parlandrix::framework {

namespace {

constexpr QByteArrayView SHOW_REQUEST = "show\n";
constexpr QByteArrayView SHOWN_ANSWER = "shown\n";
constexpr int HANDOVER_WAIT_MS = 5000;

}  // namespace

QString SingleInstance::socket_path(const std::string& identifier) {
    // The runtime folder is the user's own; the user id in the name keeps a shared fallback apart.
    const QString folder = QStandardPaths::writableLocation(QStandardPaths::RuntimeLocation);
    return QDir(folder).filePath(QString::fromStdString(identifier) +
                                 QStringLiteral(".%1.instance").arg(::getuid()));
}

SingleInstance::Claim SingleInstance::claim(const std::string& identifier) {
    const QString path = socket_path(identifier);
    // Two starts at once: the second waits until the first listens, then hands over to it.
    QLockFile lock(path + QStringLiteral(".lock"));
    lock.tryLock(HANDOVER_WAIT_MS);

    QLocalSocket running;
    running.connectToServer(path);
    if (running.waitForConnected(HANDOVER_WAIT_MS)) {
        running.write(SHOW_REQUEST.data(), SHOW_REQUEST.size());
        running.flush();
        QByteArray answer;
        while (!answer.endsWith('\n') && running.waitForReadyRead(HANDOVER_WAIT_MS))
            answer += running.readAll();
        if (answer == SHOWN_ANSWER) return HandedOver{};
        return Unanswered{"the running instance did not answer on " + path.toStdString()};
    }

    QLocalServer::removeServer(path);
    std::unique_ptr<SingleInstance> instance(new SingleInstance());
    instance->server_.setSocketOptions(QLocalServer::UserAccessOption);
    if (!instance->server_.listen(path)) {
        // Better to run without the hand-over than not at all.
        std::cerr << "Parlandrix: a later start cannot hand over to this one: cannot listen on "
                  << path.toStdString() << ": " << instance->server_.errorString().toStdString()
                  << "\n";
        return std::unique_ptr<SingleInstance>();
    }
    SingleInstance* raw = instance.get();
    QObject::connect(&raw->server_, &QLocalServer::newConnection, raw, [raw] {
        while (QLocalSocket* socket = raw->server_.nextPendingConnection()) {
            QObject::connect(socket, &QLocalSocket::disconnected, socket, &QObject::deleteLater);
            QObject::connect(socket, &QLocalSocket::readyRead, raw,
                             [raw, socket] { raw->answer(socket); });
        }
    });
    return instance;
}

void SingleInstance::answer(QLocalSocket* socket) {
    if (!socket->canReadLine()) {
        // A peer that sends no request line is not kept waiting for.
        if (socket->bytesAvailable() > 64) socket->abort();
        return;
    }
    const QByteArray request = socket->readLine();
    if (request != SHOW_REQUEST) {
        socket->abort();
        return;
    }
    if (handler_) handler_();
    socket->write(SHOWN_ANSWER.data(), SHOWN_ANSWER.size());
    socket->flush();
    socket->disconnectFromServer();
}

}  // namespace parlandrix::framework
