#include "app/tray_and_hotkey.hpp"

#include <cctype>
#include <iostream>

#include "config/app_configuration.hpp"
#include "framework/instance/claim.hpp"

namespace parlandrix::app {
namespace {

// What the tray tells the user when the hotkey could not be registered, by the cause.
std::string hotkey_notice(framework::ShortcutRefusal cause) {
    const std::string hotkey(HOTKEY_TEXT);
    const char key = static_cast<char>(std::toupper(static_cast<unsigned char>(HOTKEY.key)));
    std::string why = "The system refused " + hotkey;
    switch (cause) {
        case framework::ShortcutRefusal::taken:
            why = hotkey + " is already in use by another program";
            break;
        case framework::ShortcutRefusal::unavailable:
            why = "Global hotkeys such as " + hotkey + " are not available on this desktop";
            break;
        case framework::ShortcutRefusal::no_such_key:
            why = hotkey + " needs the " + key + " key, which this keyboard layout does not have";
            break;
        case framework::ShortcutRefusal::refused:
            break;
    }
    return why +
           ", so Parlandrix started without its hotkey. Use the tray icon or the control window "
           "instead.";
}

}  // namespace

void handle_hotkey(framework::App& app, const framework::Shortcut&,
                   framework::ShortcutState state) {
    if (state != framework::ShortcutState::Pressed) return;
    (void)app.emit_event("hotkey:toggle-overlay", nlohmann::json(std::string(HOTKEY_TEXT)));
}

void show_main_window(framework::App& app) {
    std::shared_ptr<framework::Window> window = app.find_window(config::MAIN_WINDOW_LABEL);
    if (!window) return;
    (void)window->unminimize();
    (void)window->show();
    (void)window->set_focus();
}

void handle_tray_click(framework::App& app, const framework::TrayIconEvent& event) {
    if (event.kind == framework::TrayIconEvent::Kind::Click &&
        event.button == framework::MouseButton::Left && event.state == framework::ButtonState::Up) {
        show_main_window(app);
    }
}

// A start made meanwhile waits for the closing instance to end, for longer than it may take.
static_assert(CLOSING_GRACE + std::chrono::seconds(5) <= framework::instance::CLOSING_WAIT);

void control_window_closed(framework::App& app) {
    if (app.tray_host_available()) return;
    // Nothing is left to reach the program by: it ends, once the page's stop has had its chance
    // to delete the stream.
    (void)app.emit_event("app:quit-requested", nullptr);
    app.exit_when_pages_settle(0, CLOSING_GRACE);
}

void handle_tray_menu(framework::App& app, std::string_view item_id) {
    if (item_id == "open") {
        show_main_window(app);
    } else if (item_id == "stop") {
        (void)app.emit_event("tray:stop-capture", nullptr);
    } else if (item_id == "quit") {
        (void)app.emit_event("app:quit-requested", nullptr);
        // The menu is served by the event loop, so its exit is always there to take: the one way
        // out, which closes the stores and the socket and then leaves without the libraries'
        // exit-time clean-up.
        (void)app.exit(0);
    }
}

Status setup_app(framework::App& app) {
    framework::GlobalShortcutService* shortcuts = app.global_shortcut();
    // Another program may hold the keys, the desktop or the keyboard may lack them: start
    // without them.
    const std::optional<framework::ShortcutRefused> refused =
        shortcuts ? shortcuts->register_shortcut(HOTKEY)
                  : framework::ShortcutRefused{framework::ShortcutRefusal::unavailable,
                                               "no global-shortcut service"};

    framework::TrayIconSpec tray;
    const config::WindowIcon& icon = config::DEFAULT_WINDOW_ICON;
    tray.icon_rgba.assign(icon.rgba.begin(), icon.rgba.end());
    tray.icon_width = static_cast<int>(icon.width);
    tray.icon_height = static_cast<int>(icon.height);
    tray.tooltip = "Parlandrix";
    tray.menu = {{"open", "Open Parlandrix"}, {"stop", "Stop Capture"}, {"quit", "Quit"}};
    tray.menu_on_left_click = false;
    tray.on_icon_event = handle_tray_click;
    tray.on_menu_event = handle_tray_menu;
    if (Status built = app.build_tray_icon(std::move(tray)); !built) return built;
    // Closing the control window hides it, the capture going on; with no tray host, it ends.
    app.hide_when_closed(config::MAIN_WINDOW_LABEL, control_window_closed);
    // Without a host the icon shows nowhere: the control window is then the only way in.
    if (!app.tray_host_available()) {
        std::cerr << "Parlandrix: no notification-area host is running, so there is no tray icon; "
                     "closing the "
                     "control window ends the program.\n";
    }

    if (refused) {
        std::cerr << "Parlandrix: started without the " << HOTKEY_TEXT
                  << " hotkey: " << refused->text << "\n";
        app.notify("Parlandrix", hotkey_notice(refused->cause));
    }
    return success();
}

}  // namespace parlandrix::app
