#pragma once

// Our desktop web-view framework on Qt: the builder with its plugins, windows that host the
// page, the page bridge, events, the tray and the global shortcut. The header is plain C++ so
// that the application half can be written and read without Qt in view.

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <nlohmann/json.hpp>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "base/command.hpp"
#include "base/result.hpp"
#include "config/page_assets.hpp"
#include "config/window_definition.hpp"
#include "desktop/desktop_platform.hpp"

namespace parlandrix::framework {

// One call from a page as the access test sees it.
struct AccessRequest {
    std::string_view command;       // e.g. "plugin:window|show" or "has_api_key"
    std::string_view window_label;  // the calling window, never the window acted on
    std::string_view webview_label;
    bool local_page = false;  // served from the application's own origin
    std::string_view page_url;
};

// Refuses with a text naming the command key, or lets the call through.
using AccessTest = std::function<Status(const AccessRequest&)>;
// Whether the opener's scope admits a URL.
using UrlScopeTest = std::function<bool(std::string_view url)>;

class App;

// Sent by the framework to every window (payload null) when a monitor is added or removed, one
// moves, is resized or rescaled, or another becomes the primary; the pages read the list anew.
inline constexpr std::string_view MONITORS_CHANGED_EVENT = "monitors:changed";

// The monitor a screen capture is to show: by its output name when the page named one for this
// capture, otherwise by a monitor id as the settings hold it ("primary" or an index, read by
// `read_monitor_id`).
struct CaptureTarget {
    std::optional<std::string> name;
    nlohmann::json monitor_id = "primary";
};

// Everything the framework needs from the application's configuration.
struct FrameworkContext {
    std::string identifier;  // names the application's data folder
    std::string product_name;
    std::vector<config::WindowDefinition> windows;  // created when the event loop starts
    std::span<const std::uint8_t> window_icon_rgba;
    int window_icon_width = 0;
    int window_icon_height = 0;
    config::AssetProvider assets;
    AccessTest access_test;
    UrlScopeTest opener_scope;
    // Windows whose page may capture the screen (getDisplayMedia).
    std::vector<std::string> screen_capture_windows;
    // The monitor a screen capture shows, asked as each one is granted.
    std::function<CaptureTarget(App&)> capture_monitor;
};

// One application command from a page, handed to the command handler.
struct Invocation {
    std::string command;
    service::InvokeArgs args;
    service::Responder responder;  // answers once; safe to call from any thread
    std::string window_label;
};

using SetupHook = std::function<Status(App&)>;
// True when handled (the invocation's responder now belongs to the handler).
using CommandHandler = std::function<bool(Invocation&)>;

using desktop::GlobalShortcutService;
using desktop::Shortcut;
using desktop::ShortcutRefusal;
using desktop::ShortcutRefused;
using desktop::ShortcutState;
using enum desktop::Modifier;
using ShortcutHandler = std::function<void(App&, const Shortcut&, ShortcutState)>;

enum class MouseButton { Left, Right, Middle };
enum class ButtonState { Down, Up };
struct TrayIconEvent {
    enum class Kind { Click, DoubleClick, Enter, Move, Leave } kind = Kind::Click;
    MouseButton button = MouseButton::Left;
    ButtonState state = ButtonState::Up;
};

struct MenuItem {
    std::string id;
    std::string text;
    bool enabled = true;
};

struct TrayIconSpec {
    std::vector<std::uint8_t> icon_rgba;
    int icon_width = 0;
    int icon_height = 0;
    std::string tooltip;
    std::vector<MenuItem> menu;
    bool menu_on_left_click = true;
    std::function<void(App&, const TrayIconEvent&)> on_icon_event;
    std::function<void(App&, std::string_view item_id)> on_menu_event;
};

// A window found by its label; requests on it are run by the event loop.
class Window {
  public:
    virtual ~Window() = default;
    virtual std::string label() const = 0;
    virtual Status unminimize() = 0;
    virtual Status show() = 0;
    virtual Status set_focus() = 0;
};

class App {
  public:
    virtual ~App() = default;
    // Sends an event to every window.
    virtual Status emit_event(std::string_view event, const nlohmann::json& payload) = 0;
    virtual std::shared_ptr<Window> find_window(std::string_view label) = 0;
    // Ends the event loop; the process exits with this status.
    virtual Status exit(int status) = 0;
    // Null when the global-shortcut plugin was not registered.
    virtual GlobalShortcutService* global_shortcut() = 0;
    // The framework keeps the icon until the process ends.
    virtual Status build_tray_icon(TrayIconSpec spec) = 0;
    // A notification from the tray icon; ignored when no tray icon exists.
    virtual void notify(std::string_view title, std::string_view message) = 0;
    // Whether a notification-area host is there to show a tray icon.
    virtual bool tray_host_available() const = 0;
    // Closing the window of this label (its title-bar button, the window manager) hides it
    // instead, window and page kept, and then calls `closed`.
    virtual void hide_when_closed(std::string_view label, std::function<void(App&)> closed) = 0;
    // Ends the event loop with this status once the pages have finished what they were doing:
    // no call of theirs is under way and none came for a moment; after `limit` at the latest.
    virtual void exit_when_pages_settle(int status, std::chrono::milliseconds limit) = 0;
    // The value under `key` of the store file a page has loaded; none before it is loaded.
    virtual std::optional<nlohmann::json> stored_value(std::string_view file,
                                                       std::string_view key) const = 0;
};

class Builder {
  public:
    Builder();
    ~Builder();
    Builder(const Builder&) = delete;
    Builder& operator=(const Builder&) = delete;

    // Links opened into a new window (target "_blank", or Ctrl or Shift held) go to the system's
    // handler when the opener's scope admits them.
    Builder& plugin_opener();
    Builder& plugin_store();
    Builder& plugin_global_shortcut(ShortcutHandler handler);
    // One instance per user: a second start hands over to the running one, which calls this,
    // and exits with status 0.
    Builder& single_instance(std::function<void(App&)> on_second_start);
    Builder& setup(SetupHook hook);
    Builder& invoke_handler(CommandHandler handler);

    // Builds the application; only one per process.
    Result<std::unique_ptr<App>> build(FrameworkContext context);

  private:
    struct Parts;
    std::unique_ptr<Parts> parts_;
};

// Runs the windowing event loop on the calling thread until the application exits, then ends the
// process with the exit request's status.
[[noreturn]] void run_event_loop(std::unique_ptr<App> app);

}  // namespace parlandrix::framework
