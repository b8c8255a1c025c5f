#include "desktop/x11/screen_capture_x11.hpp"

#include <QGuiApplication>
#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <optional>
#include <string>

// After Qt's headers, whose names Xlib's macros would replace.
#include <X11/Xlib.h>
#include <X11/extensions/Xrandr.h>
#include <dlfcn.h>
#include <xcb/xcb.h>

namespace parlandrix::desktop {
namespace {

using GetMonitors = XRRMonitorInfo* (*)(Display*, Window, Bool, int*);
using FreeMonitors = void (*)(XRRMonitorInfo*);

std::mutex wanted_mutex;
std::optional<MonitorArea> wanted_monitor;

// The library's own definitions, past ours in the global scope; the program does not link it.
void* randr_function(const char* name) {
    static void* const library = dlopen("libXrandr.so.2", RTLD_LAZY | RTLD_LOCAL);
    return library ? dlsym(library, name) : nullptr;
}

GetMonitors real_get_monitors() {
    static const auto real = reinterpret_cast<GetMonitors>(randr_function("XRRGetMonitors"));
    return real;
}

std::string atom_name(Display* display, Atom atom) {
    char* name = XGetAtomName(display, atom);
    if (!name) return {};
    std::string text = name;
    XFree(name);
    return text;
}

// The wanted monitor's place in the list: by its output name, which stays while it is moved,
// resized or another becomes the primary; by its area when the toolkit gave it no name; -1 when
// absent.
int find_monitor(Display* display, const XRRMonitorInfo* monitors, int count,
                 const MonitorArea& wanted) {
    for (int i = 0; i < count; ++i) {
        const XRRMonitorInfo& m = monitors[i];
        const bool found = wanted.name.empty()
                               ? m.x == wanted.x && m.y == wanted.y && m.width == wanted.width &&
                                     m.height == wanted.height
                               : atom_name(display, m.name) == wanted.name;
        if (found) return i;
    }
    return -1;
}

// The toolkit's own connection to the X server, if it runs on one.
Display* toolkit_display() {
    auto* native = qApp ? qApp->nativeInterface<QNativeInterface::QX11Application>() : nullptr;
    return native ? native->display() : nullptr;
}

// What `use` makes of the library's list of the root window's monitors; false without a list.
template <typename Use>
bool with_monitors(Display* display, Use use) {
    GetMonitors real = real_get_monitors();
    auto release = reinterpret_cast<FreeMonitors>(randr_function("XRRFreeMonitors"));
    if (!real || !release) return false;
    int count = 0;
    XRRMonitorInfo* monitors = real(display, DefaultRootWindow(display), True, &count);
    if (!monitors) return false;
    const bool result = use(monitors, count);
    release(monitors);
    return result;
}

}  // namespace

bool capture_monitor_first(const MonitorArea& monitor) {
    Display* display = toolkit_display();
    if (!display) return false;
    // A monitor the list does not hold would leave the engine on its own choice, away from the
    // overlay: such a capture is refused instead.
    const bool listed = with_monitors(display, [&](const XRRMonitorInfo* monitors, int count) {
        return find_monitor(display, monitors, count, monitor) >= 0;
    });
    std::lock_guard lock(wanted_mutex);
    wanted_monitor = listed ? std::optional<MonitorArea>(monitor) : std::nullopt;
    return listed;
}

bool x_server_is_xwayland() {
    auto* native = qApp ? qApp->nativeInterface<QNativeInterface::QX11Application>() : nullptr;
    Display* display = toolkit_display();
    if (!display || !native->connection()) return false;
    // Newer XWayland servers list an extension of their own.
    xcb_connection_t* c = native->connection();
    const char* extension = "XWAYLAND";
    xcb_query_extension_reply_t* listed = xcb_query_extension_reply(
        c, xcb_query_extension(c, static_cast<std::uint16_t>(strlen(extension)), extension),
        nullptr);
    const bool has_extension = listed && listed->present;
    free(listed);
    if (has_extension) return true;
    // Older ones (Debian 12's) only name their monitors so: "XWAYLAND0", ...
    return with_monitors(display, [&](const XRRMonitorInfo* monitors, int count) {
        for (int i = 0; i < count; ++i) {
            if (atom_name(display, monitors[i].name).rfind("XWAYLAND", 0) == 0) return true;
        }
        return false;
    });
}

}  // namespace parlandrix::desktop

// The web engine has no screen picker: it captures the first monitor that this function lists,
// looked up with dlsym(RTLD_DEFAULT) when it grants a capture and again in its X11 capturer. The
// program exports this definition (see CMakeLists.txt), which the global scope finds before the
// library's, and lists the monitor the settings chose first; everything else is the library's.
extern "C" __attribute__((visibility("default"))) XRRMonitorInfo* XRRGetMonitors(Display* display,
                                                                                 Window window,
                                                                                 Bool get_active,
                                                                                 int* count) {
    using namespace parlandrix::desktop;
    GetMonitors real = real_get_monitors();
    if (!real) {
        if (count) *count = 0;
        return nullptr;
    }
    XRRMonitorInfo* monitors = real(display, window, get_active, count);
    if (!monitors || !count || *count < 2) return monitors;
    std::optional<MonitorArea> wanted;
    {
        std::lock_guard lock(wanted_mutex);
        wanted = wanted_monitor;
    }
    if (!wanted) return monitors;
    // Entries are moved whole inside the one block the library allocated, so freeing it stays the
    // library's.
    const int at = find_monitor(display, monitors, *count, *wanted);
    if (at > 0) std::rotate(monitors, monitors + at, monitors + at + 1);
    return monitors;
}
