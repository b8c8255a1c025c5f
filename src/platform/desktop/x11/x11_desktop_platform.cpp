#include "desktop/x11/x11_desktop_platform.hpp"

#include <xcb/xcb.h>

#include <QGuiApplication>
#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "desktop/termination_signals.hpp"
#include "desktop/x11/hotkey_x11.hpp"

namespace parlandrix::desktop {
namespace {

xcb_connection_t* connection() {
    auto* native = qApp ? qApp->nativeInterface<QNativeInterface::QX11Application>() : nullptr;
    return native ? native->connection() : nullptr;
}

xcb_atom_t atom(xcb_connection_t* c, const char* name) {
    xcb_intern_atom_reply_t* reply = xcb_intern_atom_reply(
        c, xcb_intern_atom(c, 0, static_cast<std::uint16_t>(strlen(name)), name), nullptr);
    if (!reply) return XCB_ATOM_NONE;
    const xcb_atom_t found = reply->atom;
    free(reply);
    return found;
}

class X11DesktopPlatform : public DesktopPlatform {
  public:
    std::string_view name() const override { return "x11"; }
    std::unique_ptr<GlobalShortcutService> make_shortcut_service(ShortcutReport report) override {
        return std::make_unique<X11ShortcutService>(std::move(report));
    }
    void on_termination_signal(std::function<void()> end) override {
        on_posix_termination_signals(std::move(end));
    }
    // The utility type that the toolkit sets for a tool window keeps it on no taskbar by itself;
    // the toolkit merges these states with its own when it maps the window.
    void keep_off_taskbar(std::uintptr_t native_window) override {
        xcb_connection_t* c = connection();
        if (!c || native_window == 0) return;
        const auto window = static_cast<xcb_window_t>(native_window);
        const xcb_atom_t state = atom(c, "_NET_WM_STATE");
        std::vector<xcb_atom_t> states;
        xcb_get_property_reply_t* reply = xcb_get_property_reply(
            c, xcb_get_property(c, 0, window, state, XCB_ATOM_ATOM, 0, 1024), nullptr);
        if (reply) {
            if (reply->format == 32 && reply->type == XCB_ATOM_ATOM) {
                const auto* values = static_cast<const xcb_atom_t*>(xcb_get_property_value(reply));
                states.assign(values,
                              values + xcb_get_property_value_length(reply) / sizeof(xcb_atom_t));
            }
            free(reply);
        }
        for (const char* name : {"_NET_WM_STATE_SKIP_TASKBAR", "_NET_WM_STATE_SKIP_PAGER"}) {
            const xcb_atom_t wanted = atom(c, name);
            if (std::find(states.begin(), states.end(), wanted) == states.end())
                states.push_back(wanted);
        }
        xcb_change_property(c, XCB_PROP_MODE_REPLACE, window, state, XCB_ATOM_ATOM, 32,
                            static_cast<std::uint32_t>(states.size()), states.data());
        xcb_flush(c);
    }
};

}  // namespace

bool x11_is_available() { return connection() != nullptr; }

std::unique_ptr<DesktopPlatform> make_x11_desktop_platform() {
    return std::make_unique<X11DesktopPlatform>();
}

}  // namespace parlandrix::desktop
