// The desktop's notification area over D-Bus, as far as the program's tray icon needs it: a
// StatusNotifier watcher with a host, so that Qt shows the icon through it, and a notification
// server. It prints {"ready": true} once it owns both names, then one JSON line per tray item
// registered and per notification received.
#include <QCoreApplication>
#include <QDBusConnection>
#include <QDBusError>
#include <QJsonDocument>
#include <QJsonObject>
#include <QObject>
#include <QStringList>
#include <QVariantMap>
#include <cstdio>

namespace {

// Writes one compact JSON object per line and flushes at once, because a reader on a pipe would
// otherwise wait for the block buffer to fill.
void print(const QJsonObject& line) {
    std::printf("%s\n", QJsonDocument(line).toJson(QJsonDocument::Compact).constData());
    std::fflush(stdout);
}

}  // namespace

class Watcher : public QObject {
    Q_OBJECT
    Q_CLASSINFO("D-Bus Interface", "org.kde.StatusNotifierWatcher")
    Q_PROPERTY(bool IsStatusNotifierHostRegistered READ host_registered)
    Q_PROPERTY(int ProtocolVersion READ protocol_version)
    Q_PROPERTY(QStringList RegisteredStatusNotifierItems READ items)

  public:
    // Fixed answers: a host is always reported as registered, and the protocol version is 0.
    bool host_registered() const { return true; }
    int protocol_version() const { return 0; }
    QStringList items() const { return items_; }

  public slots:
    // Each call appends the service name, so a repeated registration is listed twice. It is then
    // printed and announced with the signal.
    void RegisterStatusNotifierItem(const QString& service) {
        items_ << service;
        print({{"item", service}});
        emit StatusNotifierItemRegistered(service);
    }
    // Host registrations are accepted and ignored; the property above already reports a host.
    void RegisterStatusNotifierHost(const QString&) {}

  signals:
    void StatusNotifierItemRegistered(const QString& service);
    void StatusNotifierItemUnregistered(const QString& service);
    void StatusNotifierHostRegistered();

  private:
    QStringList items_;
};

class Notifications : public QObject {
    Q_OBJECT
    Q_CLASSINFO("D-Bus Interface", "org.freedesktop.Notifications")

  public slots:
    // Only the application name, summary and body are printed; the unnamed arguments are ignored.
    // Ids count up from 1, so the first notification gets 1 and the second gets 2.
    uint Notify(const QString& app, uint, const QString&, const QString& summary,
                const QString& body, const QStringList&, const QVariantMap&, int) {
        print({{"app", app}, {"summary", summary}, {"body", body}});
        return ++last_id_;
    }
    QStringList GetCapabilities() { return {"body"}; }
    void CloseNotification(uint) {}
    // QtDBus sends non-const reference parameters back as extra reply arguments, so the reply
    // carries the returned name followed by vendor, version and spec version.
    QString GetServerInformation(QString& vendor, QString& version, QString& spec_version) {
        vendor = "parlandrix-tests";
        version = "1";
        spec_version = "1.2";
        return "notification_recorder";
    }

  signals:
    void NotificationClosed(uint id, uint reason);
    void ActionInvoked(uint id, const QString& action);

  private:
    uint last_id_ = 0;
};

int main(int argc, char** argv) {
    QCoreApplication app(argc, argv);
    QDBusConnection bus = QDBusConnection::sessionBus();
    Watcher watcher;
    Notifications notifications;
    // Slots, signals and properties are all exported, so both objects answer under the interface
    // named in their Q_CLASSINFO.
    const auto everything = QDBusConnection::ExportAllSlots | QDBusConnection::ExportAllSignals |
                            QDBusConnection::ExportAllProperties;
    // The objects are registered before the names are claimed, so a client that sees a name
    // already finds its object. If any step fails, the bus error is printed and the process exits
    // with 1 before "ready" is printed.
    if (!bus.registerObject("/StatusNotifierWatcher", &watcher, everything) ||
        !bus.registerObject("/org/freedesktop/Notifications", &notifications, everything) ||
        !bus.registerService("org.kde.StatusNotifierWatcher") ||
        !bus.registerService("org.freedesktop.Notifications")) {
        std::fprintf(stderr, "notification_recorder: %s\n", qPrintable(bus.lastError().message()));
        return 1;
    }
    print({{"ready", true}});
    return app.exec();
}

#include "notification_recorder.moc"
