/*
 * Implements the Shell that owns the application's web windows and connects them to operations,
 * events, the tray, stores and monitor changes. The constructor registers the `plugin:` operations
 * and the asset scheme. start creates the defined windows, loads the shown pages first and runs
 * the setup hook. Page calls enter through handle_invoke, which counts them in page_calls_, checks
 * the arguments and the access test, then sends each to an operation or to the command handler;
 * exit_when_pages_settle later uses that count to wait for the pages.
 */
#include "framework/shell.hpp"

#include <QCoreApplication>
#include <QGuiApplication>
#include <QScreen>
#include <QStandardPaths>
#include <QSystemTrayIcon>
#include <QWebEngineProfile>
#include <algorithm>
#include <iostream>
#include <memory>
#include <utility>

#include "framework/asset_scheme.hpp"
#include "framework/bounded_json.hpp"
#include "framework/monitors.hpp"
#include "framework/operations/app_operations.hpp"
#include "framework/operations/opener_operations.hpp"
#include "framework/operations/resource_operations.hpp"
#include "framework/operations/store_operations.hpp"
#include "framework/operations/window_operations.hpp"

namespace parlandrix::framework {

using nlohmann::json;

namespace {

// Compact output without escaping non-ASCII; with error_handler_t::replace, invalid UTF-8 in
// strings becomes replacement characters instead of throwing.
std::string dump(const json& value) {
    return value.dump(-1, ' ', false, json::error_handler_t::replace);
}

// What the application's own code holds of a window: requests on it, run by the event loop.
class WindowHandle : public Window {
  public:
    // The QPointer turns null once the window is deleted, so each request on a handle that
    // outlived its window fails with "window not found" and label gives an empty string.
    explicit WindowHandle(WebWindow* window) : window_(window) {}
    std::string label() const override { return window_ ? window_->label() : std::string(); }
    Status unminimize() override {
        if (!window_) return fail("window not found");
        // Clears only the minimized bit and keeps the rest of the window state, such as maximized.
        if (window_->isMinimized())
            window_->setWindowState(window_->windowState() & ~Qt::WindowMinimized);
        return success();
    }
    Status show() override {
        if (!window_) return fail("window not found");
        window_->show();
        return success();
    }
    Status set_focus() override {
        if (!window_) return fail("window not found");
        window_->raise();
        window_->activateWindow();
        return success();
    }

  private:
    QPointer<WebWindow> window_;
};

// A hidden window's page loads once the first shown window's page has loaded: until then it would
// only compete with that page for the engine, and nobody sees it.
void load_hidden_after_first_shown(const std::vector<QPointer<WebWindow>>& windows) {
    // Only the first visible window is waited for; visible windows already had their pages loaded
    // in start.
    WebWindow* shown = nullptr;
    std::vector<QPointer<WebWindow>> hidden;
    for (const QPointer<WebWindow>& window : windows) {
        if (!window->spec().visible) {
            hidden.push_back(window);
        } else if (!shown) {
            shown = window.data();
        }
    }
    // `done` is shared by every copy of the lambda, so hidden pages load on the first loadFinished
    // only, not on later reloads of the shown page.
    auto load_hidden = [hidden, done = std::make_shared<bool>(false)] {
        if (std::exchange(*done, true)) return;
        for (const QPointer<WebWindow>& window : hidden) {
            // A hidden window deleted in the meantime is skipped.
            if (window) window->load_page();
        }
    };
    // With no visible window, hidden pages load at once.
    if (!shown) {
        load_hidden();
        return;
    }
    // `shown` is the connection's context, so the connection ends if that window is destroyed.
    QObject::connect(shown->page(), &QWebEnginePage::loadFinished, shown, load_hidden);
}

}  // namespace

Shell::Shell(FrameworkContext context, SetupHook setup, CommandHandler handler, Plugins plugins,
             std::unique_ptr<desktop::DesktopPlatform> desktop,
             std::unique_ptr<SingleInstance> instance, std::function<void(App&)> on_second_start)
    : context_(std::move(context)),
      setup_(std::move(setup)),
      command_handler_(std::move(handler)),
      opener_(plugins.opener),
      desktop_(std::move(desktop)),
      instance_(std::move(instance)) {
    if (instance_ && on_second_start) {
        instance_->on_second_start([this, on_second_start] { on_second_start(*this); });
    }
    if (plugins.shortcut_handler) {
        // desktop_ is dereferenced here, so a shortcut handler needs a desktop platform.
        shortcuts_ =
            desktop_->make_shortcut_service([this, handler = plugins.shortcut_handler](
                                                const Shortcut& shortcut, ShortcutState state) {
                handler(*this, shortcut, state);
            });
    }
    // The shell itself is the WindowDirectory and event target that these operations use.
    register_window_operations(operations_, *this);
    register_event_operations(operations_, *this);
    register_app_operations(operations_, {context_.product_name, context_.identifier,
                                          QCoreApplication::applicationVersion().toStdString()});
    // Store and resource operations exist only with the store plugin, over stores kept under the
    // app data location.
    if (plugins.store) {
        stores_ = std::make_unique<StoreRegistry>(
            QStandardPaths::writableLocation(QStandardPaths::AppDataLocation).toStdString());
        register_store_operations(operations_, *stores_);
        register_resource_operations(operations_, *stores_);
    }
    if (opener_) register_opener_operations(operations_, context_.opener_scope);

    // The asset scheme is installed on the default profile, the same one start gives to every
    // window.
    profile_ = QWebEngineProfile::defaultProfile();
    profile_->installUrlSchemeHandler(ASSET_SCHEME,
                                      new AssetSchemeHandler(context_.assets, profile_));
}

Shell::~Shell() { close_all(); }

void Shell::watch_monitors() {
    // Every connection below uses monitor_watch_ as its context, so resetting it in close_all
    // disconnects all of them.
    monitor_watch_ = std::make_unique<QObject>();
    QObject* watch = monitor_watch_.get();
    auto* app = qobject_cast<QGuiApplication*>(QCoreApplication::instance());
    // Without a QGuiApplication no screen signal is connected.
    if (!app) return;
    QObject::connect(app, &QGuiApplication::screenAdded, watch, [this](QScreen* screen) {
        watch_screen(screen);
        monitors_changed();
    });
    QObject::connect(app, &QGuiApplication::screenRemoved, watch,
                     [this](QScreen*) { monitors_changed(); });
    QObject::connect(app, &QGuiApplication::primaryScreenChanged, watch,
                     [this](QScreen*) { monitors_changed(); });
    // Screens present now are watched here; later ones are watched through screenAdded.
    for (QScreen* screen : QGuiApplication::screens()) watch_screen(screen);
}

void Shell::watch_screen(QScreen* screen) {
    QObject* watch = monitor_watch_.get();
    QObject::connect(screen, &QScreen::geometryChanged, watch, [this] { monitors_changed(); });
    // A new scale moves no logical edge, but changes the monitor's physical size.
    QObject::connect(screen, &QScreen::physicalDotsPerInchChanged, watch,
                     [this] { monitors_changed(); });
    QObject::connect(screen, &QScreen::logicalDotsPerInchChanged, watch,
                     [this] { monitors_changed(); });
}

void Shell::monitors_changed() {
    // One change of the X server's layout comes as several signals; the pages hear it once, after
    // Qt has applied all of it.
    if (monitors_change_pending_) return;
    // The zero-delay timer is tied to monitor_watch_, so a pending event is dropped once close_all
    // resets it.
    monitors_change_pending_ = true;
    QTimer::singleShot(0, monitor_watch_.get(), [this] {
        monitors_change_pending_ = false;
        (void)emit_event(MONITORS_CHANGED_EVENT, nullptr);
    });
}

void Shell::close_all() {
    // The tray, the exit timer and the monitor watch go first so that their callbacks cannot run
    // while windows are deleted. The loop walks a copy, so changes to windows_ during deletion do
    // not disturb it, and the stores go last.
    tray_.reset();
    exit_timer_.reset();
    monitor_watch_.reset();
    hide_when_closed_.clear();
    for (QPointer<WebWindow>& window : std::vector<QPointer<WebWindow>>(windows_))
        delete window.data();
    windows_.clear();
    stores_.reset();
}

void Shell::start() {
    watch_monitors();
    for (const config::WindowDefinition& spec : context_.windows) {
        // Definitions with `create` false make no window at all.
        if (!spec.create) continue;
        auto* window = new WebWindow(*this, spec, profile_);
        windows_.emplace_back(window);
        // Visible windows load and show at once; hidden ones wait for
        // load_hidden_after_first_shown.
        if (spec.visible) {
            window->load_page();
            window->show_as_defined();
            if (spec.focus && spec.focusable) window->activateWindow();
        }
    }
    load_hidden_after_first_shown(windows_);
    // Setup runs after all windows exist, so it can find them by label; a failure is printed and
    // ends the loop with status 101.
    if (setup_) {
        Status ready = setup_(*this);
        if (!ready) {
            std::cerr << "error while running " << context_.product_name
                      << " application: " << ready.error() << "\n";
            // The one way out, which also removes the instance's socket.
            QCoreApplication::exit(101);
        }
    }
}

void Shell::window_destroyed(WebWindow* window) {
    // Also drops entries whose window is already gone, so windows_ holds only live windows after
    // each call.
    std::erase_if(windows_, [window](const QPointer<WebWindow>& held) {
        return !held || held.data() == window;
    });
}

// Returns true when the close is taken over: the window is hidden with its page kept awake and the
// registered callback runs. Returns false to let the close go ahead.
bool Shell::window_close_requested(WebWindow& window) {
    auto found = hide_when_closed_.find(window.label());
    if (found == hide_when_closed_.end()) return false;
    window.hide_keeping_page_awake();
    // A copy: the handler may change the table.
    std::function<void(App&)> closed = found->second;
    if (closed) closed(*this);
    return true;
}

WebWindow* Shell::window_by_label(std::string_view label) const {
    for (const QPointer<WebWindow>& window : windows_) {
        if (window && window->label() == label) return window.data();
    }
    return nullptr;
}

// Null pointers are skipped, so only windows that still exist are listed.
std::vector<WindowControl*> Shell::windows() {
    std::vector<WindowControl*> all;
    for (const QPointer<WebWindow>& window : windows_) {
        if (window) all.push_back(window.data());
    }
    return all;
}

json Shell::available_monitors() {
    json list = json::array();
    for (QScreen* screen : QGuiApplication::screens()) list.push_back(monitor_json(screen));
    return list;
}

json Shell::primary_monitor() {
    QScreen* screen = QGuiApplication::primaryScreen();
    return screen ? monitor_json(screen) : json(nullptr);
}

void Shell::listen(std::string_view window, const std::string& event, double handler) {
    // Listeners for an unknown label are dropped without an error.
    if (WebWindow* found = window_by_label(window)) found->add_listener(event, handler);
}

void Shell::unlisten(std::string_view window, const std::string& event, double handler) {
    if (WebWindow* found = window_by_label(window)) found->remove_listener(event, handler);
}

Status Shell::send(const std::string& event, const json& payload, const std::string* target) {
    if (!valid_event_name(event)) return fail(INVALID_EVENT_NAME);
    // The payload is serialized once and the same text goes to every window, or only to windows
    // with exactly the target label. The loop walks a copy of windows_ so that delivery cannot
    // invalidate it.
    const std::string text = dump(payload);
    for (const QPointer<WebWindow>& window : std::vector<QPointer<WebWindow>>(windows_)) {
        if (window && (!target || window->label() == *target)) window->deliver(event, text);
    }
    return success();
}

Status Shell::emit_event(std::string_view event, const json& payload) {
    return send(std::string(event), payload, nullptr);
}

std::shared_ptr<Window> Shell::find_window(std::string_view label) {
    // Each call makes a new handle; an unknown label gives null.
    WebWindow* window = window_by_label(label);
    if (!window) return nullptr;
    return std::make_shared<WindowHandle>(window);
}

Status Shell::exit(int status) {
    // Refuses when no QCoreApplication exists; otherwise it only asks the loop to leave.
    if (!QCoreApplication::instance()) return fail("the event loop is not running");
    QCoreApplication::exit(status);
    return success();
}

Status Shell::build_tray_icon(TrayIconSpec spec) {
    // A successful build replaces the previous tray icon; on failure the old one stays.
    Result<std::unique_ptr<TrayIcon>> tray = TrayIcon::build(*this, std::move(spec));
    if (!tray) return tray.failure();
    tray_ = std::move(tray).value();
    return success();
}

void Shell::notify(std::string_view title, std::string_view message) {
    // Without a tray icon, notifications are dropped.
    if (tray_)
        tray_->notify(QString::fromUtf8(title.data(), static_cast<qsizetype>(title.size())),
                      QString::fromUtf8(message.data(), static_cast<qsizetype>(message.size())));
}

bool Shell::tray_host_available() const {
    return tray_ && QSystemTrayIcon::isSystemTrayAvailable();
}

void Shell::hide_when_closed(std::string_view label, std::function<void(App&)> closed) {
    hide_when_closed_.insert_or_assign(std::string(label), std::move(closed));
}

void Shell::exit_when_pages_settle(int status, std::chrono::milliseconds limit) {
    // A second call while waiting does nothing, so the first status and limit stand.
    if (exit_timer_) return;
    if (instance_) instance_->begin_closing();
    // Longer than a page takes from one awaited call to the next, or to answer an event.
    constexpr std::chrono::milliseconds quiet(400);
    const PageCalls::Clock::time_point asked = PageCalls::Clock::now();
    exit_timer_ = std::make_unique<QTimer>();
    exit_timer_->setInterval(50);
    QObject::connect(exit_timer_.get(), &QTimer::timeout, [this, status, limit, asked, quiet] {
        const PageCalls::Clock::time_point now = PageCalls::Clock::now();
        // Checked every 50 ms: exit comes once `limit` has passed, or once `quiet` has passed
        // since the request and no page call is in flight or changed for `quiet`. With limit 5 s
        // and the last call answered 1.2 s after asking, exit comes at the first tick at or after
        // 1.6 s.
        if (now - asked >= limit || (now - asked >= quiet && page_calls_.settled(quiet, now))) {
            exit_timer_->stop();
            QCoreApplication::exit(status);
        }
    });
    exit_timer_->start();
}

std::optional<json> Shell::stored_value(std::string_view file, std::string_view key) const {
    // Without the store plugin no value is available.
    if (!stores_) return std::nullopt;
    return stores_->value(std::string(file), std::string(key));
}

bool Shell::aim_screen_capture() {
    // Uses the configured hook's target, or a default CaptureTarget without one; a name picks the
    // screen by name, otherwise by monitor id. Returns false when no screen is found.
    const CaptureTarget target =
        context_.capture_monitor ? context_.capture_monitor(*this) : CaptureTarget{};
    QScreen* screen = target.name ? screen_named(*target.name)
                                  : screen_of_choice(read_monitor_id(target.monitor_id));
    if (!screen) return false;
    const QRect area = physical_geometry(screen);
    return desktop_->capture_monitor(
        {area.x(), area.y(), area.width(), area.height(), screen->name().toStdString()});
}

bool Shell::allowed(WebWindow& caller, std::string_view command, Status* refusal) const {
    // With no access test every command is allowed. `url` must outlive `request`, whose
    // string_view points into it, and a refusal is copied out only when the caller asks for one.
    if (!context_.access_test) return true;
    const QByteArray url = caller.page()->url().toString().toUtf8();
    const std::string label = caller.label();
    const AccessRequest request{command, label, label, caller.local_page(),
                                std::string_view(url.constData(), static_cast<size_t>(url.size()))};
    Status verdict = context_.access_test(request);
    if (!verdict && refusal) *refusal = verdict;
    return verdict.ok();
}

void Shell::handle_invoke(WebWindow& caller, double call_id, const std::string& command,
                          const std::string& args_json) {
    // The call is counted before any check, so each path below answers through `respond`, which
    // also ends the count.
    service::Responder respond =
        page_calls_.begin(caller.bridge().document(), make_responder(caller.bridge(), call_id));
    BoundedJson parsed = parse_bounded_json(args_json);
    // Unpaired surrogates get their own message; too-deep nesting, any other parse failure and a
    // non-object such as `[1]` become "invalid args".
    if (!parsed && parsed.refusal() == JsonRefusal::unpaired_surrogate) {
        respond(fail(unpaired_surrogate_text(command)));
        return;
    }
    if (!parsed || !parsed->is_object()) {
        const std::string why = !parsed && parsed.refusal() == JsonRefusal::too_deep
                                    ? std::string("the arguments hold ") + TOO_DEEP
                                    : "the arguments must be a JSON object";
        respond(fail("invalid args for command " + command + ": " + why));
        return;
    }
    json args = std::move(parsed).value();
    if (Status refusal = success(); !allowed(caller, command, &refusal)) {
        respond(refusal.failure());
        return;
    }
    // Commands with PLUGIN_PREFIX go to the registered operations, whose JSON result is
    // serialized; all others go to the application's handler, and a false return from it means not
    // found.
    if (std::string_view(command).starts_with(PLUGIN_PREFIX)) {
        const Operation* operation = operations_.find(command);
        if (!operation) {
            respond(fail("Command " + command + " not found"));
            return;
        }
        Result<json> result = (*operation)(OperationCall{caller.label(), args});
        respond(result ? service::CommandResult(dump(*result))
                       : service::CommandResult(result.failure()));
        return;
    }
    // The invocation carries `respond`, so the handler may answer later, and the call stays
    // counted until it does.
    Invocation invocation{command, service::InvokeArgs{std::move(args)}, respond, caller.label()};
    if (!command_handler_ || !command_handler_(invocation))
        respond(fail("Command " + command + " not found"));
}

void Shell::open_link(WebWindow& caller, const QUrl& url) {
    if (!opener_) return;
    const std::string scheme = url.scheme().toStdString();
    if (scheme != "http" && scheme != "https" && scheme != "mailto" && scheme != "tel") return;
    // Only http, https, mailto and tel links are opened, and only with the opener plugin present
    // and the access test allowing `plugin:opener|open_url` for the caller; the link is passed
    // fully encoded.
    if (!allowed(caller, "plugin:opener|open_url")) return;
    (void)open_url(context_.opener_scope, url.toString(QUrl::FullyEncoded).toStdString());
}

}  // namespace parlandrix::framework
