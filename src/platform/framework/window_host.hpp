#pragma once

// What a window and its bridge ask of the object that owns them: the shell implements it, so the
// windows never see the shell itself.

#include <cstdint>
#include <string>

#include "framework/framework.hpp"

class QUrl;

namespace parlandrix::framework {

class WebWindow;

class WindowHost {
  public:
    virtual ~WindowHost() = default;

    // A call from the window's page; answered once through the window's bridge.
    virtual void handle_invoke(WebWindow& caller, double call_id, const std::string& command,
                               const std::string& args_json) = 0;
    // A link that asked for a new window, handed to the system when the opener admits it.
    virtual void open_link(WebWindow& caller, const QUrl& url) = 0;
    // True when the window's close was taken over: it is hidden and its handler called.
    virtual bool window_close_requested(WebWindow& window) = 0;
    virtual void window_destroyed(WebWindow* window) = 0;
    // A page's document ended (a new load, or its render process died): its calls no longer count.
    virtual void document_ended(std::uint64_t document) = 0;

    virtual const FrameworkContext& context() const = 0;
    virtual desktop::DesktopPlatform& desktop() = 0;
    // Aims a screen capture being granted at the monitor the application names; false when that
    // monitor is not connected or the desktop cannot aim at it, and the capture is refused.
    virtual bool aim_screen_capture() = 0;
};

}  // namespace parlandrix::framework
