#include "desktop/desktop_platform.hpp"
#include "desktop/termination_signals.hpp"

namespace parlandrix::desktop {
namespace {

class NoShortcuts : public GlobalShortcutService {
  public:
    std::optional<ShortcutRefused> register_shortcut(const Shortcut&) override {
        return ShortcutRefused{ShortcutRefusal::unavailable,
                               "this desktop offers no global shortcuts"};
    }
};

// Where nothing of the desktop is known: the program starts without a global shortcut.
class NullDesktopPlatform : public DesktopPlatform {
  public:
    std::string_view name() const override { return "null"; }
    std::unique_ptr<GlobalShortcutService> make_shortcut_service(ShortcutReport) override {
        return std::make_unique<NoShortcuts>();
    }
    void on_termination_signal(std::function<void()> end) override {
        on_posix_termination_signals(std::move(end));
    }
    void keep_window_states(std::uintptr_t, WindowStates, MapStep) override {}
    void keep_drawn_region(std::uintptr_t, const std::optional<std::vector<PixelRect>>&) override {}
    // Nothing known of the desktop forbids a capture, and nothing here can aim it.
    ScreenCapture screen_capture() const override { return ScreenCapture::available; }
    bool capture_monitor(const MonitorArea&) override { return true; }
};

}  // namespace

std::unique_ptr<DesktopPlatform> make_null_desktop_platform() {
    return std::make_unique<NullDesktopPlatform>();
}

}  // namespace parlandrix::desktop
