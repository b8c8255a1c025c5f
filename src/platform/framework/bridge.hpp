#pragma once

#include <QObject>
#include <QString>
#include <cstdint>
#include <string>

#include "base/command.hpp"

namespace parlandrix::framework {

class WindowHost;
class WebWindow;

// The object that a page reaches as `bridge` over the web channel.
class Bridge : public QObject {
    Q_OBJECT
  public:
    Bridge(WindowHost& host, WebWindow& window);

    Q_INVOKABLE void invoke(double callId, const QString& command, const QString& argsJson);

    // The page loaded in the window now; an answer goes only to the document that made the call.
    std::uint64_t document() const { return document_; }
    // A new document takes over (a load, or the old one died); gives the one that ended.
    std::uint64_t begin_document();

  signals:
    void replied(double callId, bool ok, const QString& payload);
    void eventArrived(double handlerId, const QString& event, const QString& payloadJson);

  private:
    WindowHost& host_;
    WebWindow& window_;
    std::uint64_t document_;
};

// A lone surrogate has no UTF-8 form: any conversion would hand the command another text.
std::string unpaired_surrogate_text(const std::string& command);

// Answers a page's call once, on the main thread, whichever thread finishes the call.
service::Responder make_responder(Bridge& bridge, double call_id);

}  // namespace parlandrix::framework
