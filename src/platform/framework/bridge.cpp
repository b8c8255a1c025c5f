/*
 * The object a page calls over the web channel. invoke refuses argument text that holds an
 * unpaired surrogate and hands everything else to the window host. make_responder builds the
 * one-shot callback that answers a call. Each page load gets a fresh document number; an answer
 * remembers the number current when the call came in and is emitted only if that document is still
 * loaded.
 */
#include "framework/bridge.hpp"

#include <QPointer>
#include <atomic>
#include <memory>
#include <utility>

#include "framework/main_thread_delivery.hpp"
#include "framework/web_window.hpp"
#include "framework/window_host.hpp"

namespace parlandrix::framework {

namespace {

// Unique across the windows, so that the pages' calls can be counted by document. Main thread.
std::uint64_t next_document() {
    // A plain static counter with no lock, kept on the main thread; the first document is 1.
    static std::uint64_t last = 0;
    return ++last;
}

}  // namespace

Bridge::Bridge(WindowHost& host, WebWindow& window)
    : QObject(&window), host_(host), window_(window), document_(next_document()) {}

// Installs a new number and returns the old one, so answers still pending for the old document are
// dropped.
std::uint64_t Bridge::begin_document() { return std::exchange(document_, next_document()); }

std::string unpaired_surrogate_text(const std::string& command) {
    return "invalid args for command " + command +
           ": a text holds an unpaired UTF-16 surrogate, which cannot be kept exactly";
}

void Bridge::invoke(double callId, const QString& command, const QString& argsJson) {
    // Checked while the text is still UTF-16, because toUtf8 would silently replace a lone
    // surrogate with another character.
    if (!QStringView(argsJson).isValidUtf16()) {
        make_responder(*this,
                       callId)(fail(unpaired_surrogate_text(command.toUtf8().toStdString())));
        return;
    }
    host_.handle_invoke(window_, callId, command.toUtf8().toStdString(),
                        argsJson.toUtf8().toStdString());
}

service::Responder make_responder(Bridge& bridge, double call_id) {
    // The pointer becomes null if the bridge is destroyed with its window before the answer
    // arrives.
    QPointer<Bridge> target(&bridge);
    const std::uint64_t document = bridge.document();
    // The flag is shared by every copy of the responder, and the atomic exchange lets only the
    // first call through, whichever thread makes it.
    auto answered = std::make_shared<std::atomic_bool>(false);
    return [target, document, call_id, answered](service::CommandResult result) {
        if (answered->exchange(true)) return;
        const bool ok = result.ok();
        // One string carries either the value or the error text; the ok flag tells the page which
        // it is.
        QString payload = QString::fromStdString(ok ? result.value() : result.error());
        deliver_on_main_thread([target, document, call_id, ok, payload] {
            // A later document numbers its calls from 1 again: this answer would settle another
            // call.
            if (target && target->document() == document)
                emit target->replied(call_id, ok, payload);
        });
    };
}

}  // namespace parlandrix::framework
