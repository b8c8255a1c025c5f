#pragma once

// What differs by desktop: the global shortcut, the termination signals, the window-manager
// hints, the shape of a see-through window and the screen that a capture shows. One backend per
// desktop and a null one, picked in one place (make_desktop_platform).

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace parlandrix::desktop {

enum Modifier : unsigned { Control = 1, Alt = 2, Shift = 4, Super = 8 };
struct Shortcut {
    unsigned modifiers = 0;
    char key = 0;  // a letter or digit, the physical key that produces it
};
enum class ShortcutState { Pressed, Released };

// Why the system refused a shortcut: what the user is told differs by cause.
enum class ShortcutRefusal {
    taken,        // another program holds it
    unavailable,  // this desktop offers no global shortcuts
    no_such_key,  // the keyboard layout has no key for it
    refused,      // any other refusal of the system
};
struct ShortcutRefused {
    ShortcutRefusal cause = ShortcutRefusal::refused;
    std::string text;  // the cause in the system's terms, for standard error
};

class GlobalShortcutService {
  public:
    virtual ~GlobalShortcutService() = default;
    // Registers with the system, without key repeat; nothing when it is in force, otherwise why
    // the system refused it.
    virtual std::optional<ShortcutRefused> register_shortcut(const Shortcut& shortcut) = 0;
};

struct WindowStates {
    bool off_taskbar = false;
    bool above = false;
    bool click_through = false;  // the window takes no pointer input
};

enum class MapStep { before_map, map_asked };

// A monitor's area in the desktop's physical pixels.
struct MonitorArea {
    int x = 0;
    int y = 0;
    int width = 0;
    int height = 0;
    std::string name;  // as the toolkit names it; may be empty
};

// A rectangle of a window, in its own physical pixels from its top-left corner.
struct PixelRect {
    int x = 0;
    int y = 0;
    int width = 0;
    int height = 0;
};

enum class ScreenCapture {
    available,
    // A Wayland session: the web engine captures only through a rootless X server there, whose
    // frames are black.
    needs_x11_session,
};

class DesktopPlatform {
  public:
    using ShortcutReport = std::function<void(const Shortcut&, ShortcutState)>;

    virtual ~DesktopPlatform() = default;
    virtual std::string_view name() const = 0;
    // Reports each press and release of a registered shortcut on the main thread.
    virtual std::unique_ptr<GlobalShortcutService> make_shortcut_service(ShortcutReport report) = 0;
    // Calls `end` on the main thread when the session ends or the user interrupts the program.
    virtual void on_termination_signal(std::function<void()> end) = 0;
    // Keeps a native window off the taskbar and the pager, and above others when `above`.
    // Called each time before the window is mapped, when the states go on the window for the
    // window manager to read, and again once the map has been asked for or a hint of the shown
    // window changed, when they go to the manager as requests: a manager that handles an earlier
    // unmap late drops the states that the window carried when it is mapped again. A window that
    // wants neither state is left alone. A click-through window's frame, which a window manager
    // may put around it, is kept click-through too, and made whole again when it stops being so.
    virtual void keep_window_states(std::uintptr_t native_window, WindowStates states,
                                    MapStep step) = 0;
    // The parts of a see-through window that its page draws on; none when that is not known, and
    // the whole window counts. Where the desktop cannot show a window's transparent pixels (an X
    // server without a compositing manager paints them black), the window is limited to these
    // parts and the rest of it shows what lies below. Called when the region changes and each
    // time before the window is mapped (the toolkit may have made it a new native window).
    virtual void keep_drawn_region(std::uintptr_t native_window,
                                   const std::optional<std::vector<PixelRect>>& region) = 0;
    // Whether the web engine's screen capture can show this desktop.
    virtual ScreenCapture screen_capture() const = 0;
    // The monitor that the screen captures granted from now on show; false when this desktop cannot
    // show that one, and the capture is refused.
    virtual bool capture_monitor(const MonitorArea& monitor) = 0;
};

// The null backend: no global shortcuts, no window-manager hints, no window shapes, the web
// engine's own choice of the captured screen.
std::unique_ptr<DesktopPlatform> make_null_desktop_platform();

// The backend for the running display (the application object must exist): X11 where the
// toolkit runs on it, otherwise the null backend. In a build with PARLANDRIX_TEST_HOOKS,
// PARLANDRIX_DESKTOP=null forces the null backend, for tests; other builds ignore it.
std::unique_ptr<DesktopPlatform> make_desktop_platform();

}  // namespace parlandrix::desktop
