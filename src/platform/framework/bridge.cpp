#include "framework/bridge.hpp"

#include <QPointer>
#include <atomic>
#include <memory>

#include "framework/main_thread_delivery.hpp"
#include "framework/web_window.hpp"
#include "framework/window_host.hpp"

namespace parlandrix::framework {

Bridge::Bridge(WindowHost& host, WebWindow& window)
    : QObject(&window), host_(host), window_(window) {}

std::string unpaired_surrogate_text(const std::string& command) {
    return "invalid args for command " + command +
           ": a text holds an unpaired UTF-16 surrogate, which cannot be kept exactly";
}

void Bridge::invoke(double callId, const QString& command, const QString& argsJson) {
    if (!QStringView(argsJson).isValidUtf16()) {
        make_responder(*this,
                       callId)(fail(unpaired_surrogate_text(command.toUtf8().toStdString())));
        return;
    }
    host_.handle_invoke(window_, callId, command.toUtf8().toStdString(),
                        argsJson.toUtf8().toStdString());
}

service::Responder make_responder(Bridge& bridge, double call_id) {
    QPointer<Bridge> target(&bridge);
    auto answered = std::make_shared<std::atomic_bool>(false);
    return [target, call_id, answered](service::CommandResult result) {
        if (answered->exchange(true)) return;
        const bool ok = result.ok();
        QString payload = QString::fromStdString(ok ? result.value() : result.error());
        deliver_on_main_thread([target, call_id, ok, payload] {
            if (target) emit target->replied(call_id, ok, payload);
        });
    };
}

}  // namespace parlandrix::framework
