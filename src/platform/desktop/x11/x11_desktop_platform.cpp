/*
 * Gives the desktop layer its X11 behaviour through the toolkit's own xcb connection. Window
 * states (off the taskbar and pager, above others) are set in one of two ways, picked by the map
 * step: before the first map they are merged into the window's _NET_WM_STATE property, and after
 * it they are asked of the window manager with client messages sent to the root window.
 * Click-through frames and drawn regions go to helper objects that live as long as the platform,
 * and each change is flushed at once. Whether the server is XWayland is asked at most once and
 * then cached.
 */
#include "desktop/x11/x11_desktop_platform.hpp"

#include <xcb/xcb.h>

#include <QGuiApplication>
#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <optional>
#include <vector>

#include "desktop/termination_signals.hpp"
#include "desktop/x11/click_through_frames.hpp"
#include "desktop/x11/drawn_regions.hpp"
#include "desktop/x11/engine_display.hpp"
#include "desktop/x11/hotkey_x11.hpp"
#include "desktop/x11/screen_capture_x11.hpp"

namespace parlandrix::desktop {
namespace {

// Null when there is no application object or the toolkit is not on X11; every caller then does
// nothing.
xcb_connection_t* connection() {
    auto* native = qApp ? qApp->nativeInterface<QNativeInterface::QX11Application>() : nullptr;
    return native ? native->connection() : nullptr;
}

// One round trip to the server per call. A failed reply gives XCB_ATOM_NONE, and the reply is
// freed with free because xcb allocates it that way.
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
    void keep_window_states(std::uintptr_t native_window, WindowStates states,
                            MapStep step) override {
        xcb_connection_t* c = connection();
        if (!c || native_window == 0) return;
        const auto window = static_cast<xcb_window_t>(native_window);
        // Runs before the early return below, so click-through is applied even when no
        // window-manager state is wanted.
        click_through_frames_.keep(c, window, states.click_through);
        std::vector<xcb_atom_t> wanted;
        if (states.off_taskbar) {
            wanted.push_back(atom(c, "_NET_WM_STATE_SKIP_TASKBAR"));
            wanted.push_back(atom(c, "_NET_WM_STATE_SKIP_PAGER"));
        }
        if (states.above) wanted.push_back(atom(c, "_NET_WM_STATE_ABOVE"));
        // With no state atoms wanted, neither the property nor the manager is touched.
        if (wanted.empty()) return;
        const xcb_atom_t state = atom(c, "_NET_WM_STATE");
        if (step == MapStep::before_map) {
            add_to_state_property(c, window, state, wanted);
        } else {
            ask_manager_to_add(c, window, state, wanted);
        }
        xcb_flush(c);
    }

    void keep_drawn_region(std::uintptr_t native_window,
                           const std::optional<std::vector<PixelRect>>& region) override {
        xcb_connection_t* c = connection();
        if (!c || native_window == 0) return;
        drawn_regions_.keep(c, static_cast<xcb_window_t>(native_window), region);
        xcb_flush(c);
    }

    ScreenCapture screen_capture() const override {
        // The mutable cache lets this const method ask the server only on its first call.
        if (!xwayland_) xwayland_ = x_server_is_xwayland();
        return *xwayland_ ? ScreenCapture::needs_x11_session : ScreenCapture::available;
    }
    bool capture_monitor(const MonitorArea& monitor) override {
        return capture_monitor_first(monitor);
    }

  private:
    ClickThroughFrames click_through_frames_;
    DrawnRegions drawn_regions_;
    mutable std::optional<bool> xwayland_;

    // Before the first map the window manager reads the states from the window itself; the
    // toolkit merges its own states with these when it maps the window.
    static void add_to_state_property(xcb_connection_t* c, xcb_window_t window, xcb_atom_t state,
                                      const std::vector<xcb_atom_t>& wanted) {
        // Reads at most 1024 32-bit items. A property of another type or format counts as empty,
        // so it is replaced by the wanted atoms alone.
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
        // Skips atoms already present, so repeated calls do not grow the list. For example,
        // existing [ABOVE] and wanted [SKIP_TASKBAR, SKIP_PAGER, ABOVE] give [ABOVE, SKIP_TASKBAR,
        // SKIP_PAGER].
        for (xcb_atom_t one : wanted) {
            if (std::find(states.begin(), states.end(), one) == states.end()) states.push_back(one);
        }
        // REPLACE writes the merged list whole, keeping the states that were read.
        xcb_change_property(c, XCB_PROP_MODE_REPLACE, window, state, XCB_ATOM_ATOM, 32,
                            static_cast<std::uint32_t>(states.size()), states.data());
    }

    // Once a map is asked for, the manager owns the property; a request sent after the map
    // reaches it after it has managed the window. Without a manager nobody reads the request,
    // and the property written before the map stands.
    static void ask_manager_to_add(xcb_connection_t* c, xcb_window_t window, xcb_atom_t state,
                                   const std::vector<xcb_atom_t>& wanted) {
        // The geometry is fetched only to learn which root window the messages must go to.
        xcb_get_geometry_reply_t* geometry =
            xcb_get_geometry_reply(c, xcb_get_geometry(c, window), nullptr);
        if (!geometry) return;
        const xcb_window_t root = geometry->root;
        free(geometry);
        constexpr std::uint32_t ADD = 1;
        constexpr std::uint32_t FROM_APPLICATION = 1;
        // An EWMH state message carries at most two atoms, in data32[1] and data32[2], so the list
        // is sent in pairs. Three atoms give two messages, and the second has NONE as its second
        // atom.
        for (std::size_t i = 0; i < wanted.size(); i += 2) {
            xcb_client_message_event_t message{};
            message.response_type = XCB_CLIENT_MESSAGE;
            message.format = 32;
            message.window = window;
            message.type = state;
            // Under EWMH, 1 in data32[0] means add, and 1 in data32[3] marks the request as coming
            // from a normal application.
            message.data.data32[0] = ADD;
            message.data.data32[1] = wanted[i];
            message.data.data32[2] =
                i + 1 < wanted.size() ? wanted[i + 1] : xcb_atom_t{XCB_ATOM_NONE};
            message.data.data32[3] = FROM_APPLICATION;
            // Sent to the root with the substructure masks and propagate off, which is how a
            // window manager expects to receive state requests.
            xcb_send_event(
                c, 0, root,
                XCB_EVENT_MASK_SUBSTRUCTURE_NOTIFY | XCB_EVENT_MASK_SUBSTRUCTURE_REDIRECT,
                reinterpret_cast<const char*>(&message));
        }
    }
};

}  // namespace

// True exactly when the toolkit has an xcb connection.
bool x11_is_available() { return connection() != nullptr; }

std::unique_ptr<DesktopPlatform> make_x11_desktop_platform() {
    share_engine_display();
    return std::make_unique<X11DesktopPlatform>();
}

}  // namespace parlandrix::desktop
