#include "shell.hpp"

#include <QDesktopServices>
#include <QFile>
#include <QGuiApplication>
#include <QMenu>
#include <QScreen>
#include <QStandardPaths>
#include <QThread>
#include <QTimer>
#include <QWebEngineProfile>
#include <QWebEngineScript>
#include <QWebEngineScriptCollection>
#include <QWebEngineSettings>
#include <QWindow>

#include <atomic>
#include <iostream>

#include "arguments.hpp"
#include "asset_scheme.hpp"
#include "hotkey_x11.hpp"
#include "monitors.hpp"

namespace parlandrix::framework {

using nlohmann::json;

namespace {

constexpr std::string_view PLUGIN_PREFIX = "plugin:";

std::string to_std(const QString& text) { return text.toUtf8().toStdString(); }
QString to_qt(std::string_view text) { return QString::fromUtf8(text.data(), static_cast<qsizetype>(text.size())); }

// A lone surrogate has no UTF-8 form: any conversion would hand the command another text.
std::string unpaired_surrogate_text(const std::string& command) {
    return "invalid args for command " + command +
           ": a text holds an unpaired UTF-16 surrogate, which cannot be kept exactly";
}

bool has_escaped_unpaired_surrogate(const std::string& args_json) {
    try {
        const json parsed = json::parse(args_json);
    } catch (const json::parse_error& error) {
        return std::string_view(error.what()).find("surrogate") != std::string_view::npos;
    }
    return false;
}

std::string dump(const json& value) { return value.dump(-1, ' ', false, json::error_handler_t::replace); }

bool valid_event_name(std::string_view name) {
    if (name.empty()) return false;
    for (char c : name) {
        const bool ok = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' ||
                        c == '/' || c == ':' || c == '_';
        if (!ok) return false;
    }
    return true;
}

QUrl page_url(const std::string& location) {
    std::string path = location;
    if (path.empty() || path[0] != '/') path = "/" + path;
    return QUrl(QString::fromLatin1(ASSET_ORIGIN) + to_qt(path));
}

// Answers a page's call once, on the main thread, whichever thread finishes the call.
service::Responder make_responder(Bridge& bridge, double call_id) {
    QPointer<Bridge> target(&bridge);
    auto answered = std::make_shared<std::atomic_bool>(false);
    return [target, call_id, answered](service::CommandResult result) {
        if (answered->exchange(true)) return;
        const bool ok = result.ok();
        QString payload = to_qt(ok ? result.value() : result.error());
        auto deliver = [target, call_id, ok, payload] {
            if (target) emit target->replied(call_id, ok, payload);
        };
        if (QThread::currentThread() == qApp->thread()) {
            deliver();
        } else {
            QMetaObject::invokeMethod(qApp, deliver, Qt::QueuedConnection);
        }
    };
}

QString read_qt_resource(const QString& path) {
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly)) return {};
    return QString::fromUtf8(file.readAll());
}

// A window the web view asked for; it only catches the address and hands it on.
class LinkCatcher : public QWebEnginePage {
public:
    LinkCatcher(Shell& shell, WebWindow& source, QWebEngineProfile* profile)
        : QWebEnginePage(profile, &source), shell_(shell), source_(&source) {}

protected:
    bool acceptNavigationRequest(const QUrl& url, NavigationType, bool) override {
        if (source_) shell_.open_link(*source_, url);
        deleteLater();
        return false;
    }

private:
    Shell& shell_;
    QPointer<WebWindow> source_;
};

}  // namespace

// ---- bridge and page -------------------------------------------------------

Bridge::Bridge(Shell& shell, WebWindow& window) : QObject(&window), shell_(shell), window_(window) {}

void Bridge::invoke(double callId, const QString& command, const QString& argsJson) {
    if (!QStringView(argsJson).isValidUtf16()) {
        make_responder(*this, callId)(fail(unpaired_surrogate_text(to_std(command))));
        return;
    }
    shell_.handle_invoke(window_, callId, to_std(command), to_std(argsJson));
}

WebPage::WebPage(Shell& shell, WebWindow& window, QWebEngineProfile* profile)
    : QWebEnginePage(profile, &window), shell_(shell), window_(window) {}

QWebEnginePage* WebPage::createWindow(WebWindowType) { return new LinkCatcher(shell_, window_, profile()); }

bool WebPage::acceptNavigationRequest(const QUrl& url, NavigationType type, bool is_main_frame) {
    if (!is_main_frame || (url.scheme() == ASSET_SCHEME && url.host() == ASSET_HOST)) return true;
    // The window keeps its page: a dropped file or a followed link would end the session in it.
    if (type == NavigationTypeLinkClicked) shell_.open_link(window_, url);
    return false;
}

void WebPage::javaScriptConsoleMessage(JavaScriptConsoleMessageLevel, const QString&, int, const QString&) {
    // The page's console stays out of the program's standard error.
}

// ---- windows ----------------------------------------------------------------

WebWindow::WebWindow(Shell& shell, const config::WindowDefinition& spec, QWebEngineProfile* profile)
    : QWebEngineView(), shell_(shell), spec_(spec) {
    setAttribute(Qt::WA_DeleteOnClose);
    Qt::WindowFlags flags = spec.skip_taskbar ? Qt::Tool : Qt::Window;
    if (!spec.decorations) flags |= Qt::FramelessWindowHint;
    if (spec.always_on_top) flags |= Qt::WindowStaysOnTopHint;
    if (!spec.focusable) flags |= Qt::WindowDoesNotAcceptFocus;
    setWindowFlags(flags);
    setWindowTitle(to_qt(spec.title));
    const FrameworkContext& context = shell.context();
    if (!context.window_icon_rgba.empty()) {
        QImage icon(context.window_icon_rgba.data(), context.window_icon_width, context.window_icon_height,
                    QImage::Format_RGBA8888);
        setWindowIcon(QIcon(QPixmap::fromImage(icon.copy())));
    }

    page_ = new WebPage(shell, *this, profile);
    if (spec.transparent) {
        setAttribute(Qt::WA_TranslucentBackground);
        page_->setBackgroundColor(Qt::transparent);
    }
    QWebEngineSettings* settings = page_->settings();
    const bool may_capture = std::find(context.screen_capture_windows.begin(), context.screen_capture_windows.end(),
                                       spec.label) != context.screen_capture_windows.end();
    settings->setAttribute(QWebEngineSettings::ScreenCaptureEnabled, may_capture);
    settings->setAttribute(QWebEngineSettings::FocusOnNavigationEnabled, spec.focusable);
    QObject::connect(page_, &QWebEnginePage::featurePermissionRequested, page_,
                     [this, may_capture](const QUrl& origin, QWebEnginePage::Feature feature) {
                         const bool own = origin.scheme() == ASSET_SCHEME && origin.host() == ASSET_HOST;
                         const bool screen = feature == QWebEnginePage::DesktopVideoCapture ||
                                             feature == QWebEnginePage::DesktopAudioVideoCapture;
                         page_->setFeaturePermission(origin, feature,
                                                     own && screen && may_capture
                                                         ? QWebEnginePage::PermissionGrantedByUser
                                                         : QWebEnginePage::PermissionDeniedByUser);
                     });

    QWebEngineScript channel_script;
    channel_script.setName(QStringLiteral("qwebchannel"));
    channel_script.setSourceCode(read_qt_resource(QStringLiteral(":/qtwebchannel/qwebchannel.js")));
    channel_script.setInjectionPoint(QWebEngineScript::DocumentCreation);
    channel_script.setWorldId(QWebEngineScript::MainWorld);
    channel_script.setRunsOnSubFrames(false);
    page_->scripts().insert(channel_script);

    QWebEngineScript label_script;
    label_script.setName(QStringLiteral("parlandrix-label"));
    label_script.setSourceCode(to_qt("window.__PARLANDRIX__ = { label: " + dump(json(spec.label)) + " };"));
    label_script.setInjectionPoint(QWebEngineScript::DocumentCreation);
    label_script.setWorldId(QWebEngineScript::MainWorld);
    label_script.setRunsOnSubFrames(false);
    page_->scripts().insert(label_script);

    channel_ = new QWebChannel(page_);
    bridge_ = new Bridge(shell, *this);
    channel_->registerObject(QStringLiteral("bridge"), bridge_);
    page_->setWebChannel(channel_);
    // Listeners belong to the document that registered them.
    QObject::connect(page_, &QWebEnginePage::loadStarted, this, [this] { listeners_.clear(); });
    setPage(page_);

    resize(static_cast<int>(spec.width), static_cast<int>(spec.height));
    if (spec.min_width || spec.min_height) {
        setMinimumSize(static_cast<int>(spec.min_width.value_or(0)), static_cast<int>(spec.min_height.value_or(0)));
    }
    if (spec.max_width || spec.max_height) {
        setMaximumSize(static_cast<int>(spec.max_width.value_or(QWIDGETSIZE_MAX)),
                       static_cast<int>(spec.max_height.value_or(QWIDGETSIZE_MAX)));
    }
    if (!spec.resizable) setFixedSize(size());
    page_->load(page_url(spec.url));
}

WebWindow::~WebWindow() { shell_.window_destroyed(this); }

bool WebWindow::local_page() const {
    const QUrl url = page_->url();
    return url.scheme() == ASSET_SCHEME && url.host() == ASSET_HOST;
}

void WebWindow::remove_listener(const std::string& event, double handler) {
    auto [first, last] = listeners_.equal_range(event);
    for (auto it = first; it != last; ++it) {
        if (it->second == handler) {
            listeners_.erase(it);
            return;
        }
    }
}

void WebWindow::deliver(const std::string& event, const std::string& payload_json) {
    auto [first, last] = listeners_.equal_range(event);
    std::vector<double> handlers;
    for (auto it = first; it != last; ++it) handlers.push_back(it->second);
    const QString name = to_qt(event);
    const QString payload = to_qt(payload_json);
    for (double handler : handlers) emit bridge_->eventArrived(handler, name, payload);
}

void WebWindow::set_window_hint(Qt::WindowType hint, bool on) {
    if (windowFlags().testFlag(hint) == on) return;
    const bool shown = isVisible();
    setWindowFlag(hint, on);
    if (shown) show();
}

// ---- the application ---------------------------------------------------------

namespace {

class WindowHandle : public Window {
public:
    explicit WindowHandle(WebWindow* window) : window_(window) {}
    std::string label() const override { return window_ ? window_->label() : std::string(); }
    Status unminimize() override {
        if (!window_) return fail("window not found");
        if (window_->isMinimized()) window_->setWindowState(window_->windowState() & ~Qt::WindowMinimized);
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

}  // namespace

Shell::Shell(FrameworkContext context, SetupHook setup, CommandHandler handler, bool opener, bool store,
             ShortcutHandler shortcut_handler)
    : context_(std::move(context)),
      setup_(std::move(setup)),
      command_handler_(std::move(handler)),
      opener_(opener) {
    if (store) {
        stores_ = std::make_unique<StoreRegistry>(
            to_std(QStandardPaths::writableLocation(QStandardPaths::AppDataLocation)));
    }
    if (shortcut_handler) {
        shortcuts_ = std::make_unique<X11ShortcutService>(
            [this, shortcut_handler](const Shortcut& shortcut, ShortcutState state) {
                shortcut_handler(*this, shortcut, state);
            });
    }
    profile_ = QWebEngineProfile::defaultProfile();
    profile_->installUrlSchemeHandler(ASSET_SCHEME, new AssetSchemeHandler(context_.assets, profile_));
}

Shell::~Shell() { close_all(); }

void Shell::close_all() {
    tray_.reset();
    tray_menu_.reset();
    for (QPointer<WebWindow>& window : std::vector<QPointer<WebWindow>>(windows_)) delete window.data();
    windows_.clear();
    stores_.reset();
}

void Shell::start() {
    for (const config::WindowDefinition& spec : context_.windows) {
        if (!spec.create) continue;
        auto* window = new WebWindow(*this, spec, profile_);
        windows_.emplace_back(window);
        if (spec.visible) {
            window->show();
            if (spec.focus && spec.focusable) window->activateWindow();
        }
    }
    if (setup_) {
        Status ready = setup_(*this);
        if (!ready) {
            std::cerr << "error while running " << context_.product_name << " application: " << ready.error() << "\n";
            close_all();
            std::exit(101);
        }
    }
}

void Shell::window_destroyed(WebWindow* window) {
    std::erase_if(windows_, [window](const QPointer<WebWindow>& held) { return !held || held.data() == window; });
}

WebWindow* Shell::window_by_label(const std::string& label) {
    for (const QPointer<WebWindow>& window : windows_) {
        if (window && window->label() == label) return window.data();
    }
    return nullptr;
}

std::vector<WebWindow*> Shell::windows() const {
    std::vector<WebWindow*> all;
    for (const QPointer<WebWindow>& window : windows_) {
        if (window) all.push_back(window.data());
    }
    return all;
}

Status Shell::send_event(const std::string& event, const json& payload, const std::string* target) {
    if (!valid_event_name(event)) {
        return fail("Event name must include only alphanumeric characters, `-`, `/`, `:` and `_`.");
    }
    const std::string text = dump(payload);
    for (WebWindow* window : windows()) {
        if (!target || window->label() == *target) window->deliver(event, text);
    }
    return success();
}

Status Shell::emit_event(std::string_view event, const json& payload) {
    return send_event(std::string(event), payload, nullptr);
}

std::shared_ptr<Window> Shell::find_window(std::string_view label) {
    WebWindow* window = window_by_label(std::string(label));
    if (!window) return nullptr;
    return std::make_shared<WindowHandle>(window);
}

Status Shell::exit(int status) {
    if (!QCoreApplication::instance()) return fail("the event loop is not running");
    QCoreApplication::exit(status);
    return success();
}

GlobalShortcutService* Shell::global_shortcut() { return shortcuts_.get(); }

Status Shell::build_tray_icon(TrayIconSpec spec) {
    if (spec.icon_rgba.size() != static_cast<size_t>(spec.icon_width) * spec.icon_height * 4 || spec.icon_width <= 0) {
        return fail("the tray icon needs RGBA pixel data of its width and height");
    }
    QImage image(spec.icon_rgba.data(), spec.icon_width, spec.icon_height, QImage::Format_RGBA8888);
    auto tray = std::make_unique<QSystemTrayIcon>(QIcon(QPixmap::fromImage(image.copy())));
    tray->setToolTip(to_qt(spec.tooltip));

    auto menu = std::make_unique<QMenu>();
    auto on_menu = spec.on_menu_event;
    for (const MenuItem& item : spec.menu) {
        QAction* action = menu->addAction(to_qt(item.text));
        action->setEnabled(item.enabled);
        const std::string id = item.id;
        QObject::connect(action, &QAction::triggered, action, [this, on_menu, id] {
            if (on_menu) on_menu(*this, id);
        });
    }
    tray->setContextMenu(menu.get());

    auto on_icon = spec.on_icon_event;
    const bool menu_on_left = spec.menu_on_left_click;
    QMenu* raw_menu = menu.get();
    QObject::connect(tray.get(), &QSystemTrayIcon::activated, tray.get(),
                     [this, on_icon, menu_on_left, raw_menu](QSystemTrayIcon::ActivationReason reason) {
                         TrayIconEvent event;
                         switch (reason) {
                             case QSystemTrayIcon::Trigger:
                                 event = {TrayIconEvent::Kind::Click, MouseButton::Left, ButtonState::Up};
                                 if (menu_on_left) raw_menu->popup(QCursor::pos());
                                 break;
                             case QSystemTrayIcon::Context:
                                 event = {TrayIconEvent::Kind::Click, MouseButton::Right, ButtonState::Up};
                                 break;
                             case QSystemTrayIcon::MiddleClick:
                                 event = {TrayIconEvent::Kind::Click, MouseButton::Middle, ButtonState::Up};
                                 break;
                             case QSystemTrayIcon::DoubleClick:
                                 event = {TrayIconEvent::Kind::DoubleClick, MouseButton::Left, ButtonState::Up};
                                 break;
                             default:
                                 return;
                         }
                         if (on_icon) on_icon(*this, event);
                     });
    tray->show();
    tray_menu_ = std::move(menu);
    tray_ = std::move(tray);
    return success();
}

void Shell::notify(std::string_view title, std::string_view message) {
    if (tray_) tray_->showMessage(to_qt(title), to_qt(message), QSystemTrayIcon::Information, 15000);
}

// ---- calls from pages ----------------------------------------------------------

void Shell::handle_invoke(WebWindow& caller, double call_id, const std::string& command, const std::string& args_json) {
    service::Responder respond = make_responder(caller.bridge(), call_id);
    json args = json::parse(args_json, nullptr, false);
    if (args.is_discarded() || !args.is_object()) {
        if (args.is_discarded() && has_escaped_unpaired_surrogate(args_json)) {
            respond(fail(unpaired_surrogate_text(command)));
            return;
        }
        respond(fail("invalid args for command " + command + ": the arguments must be a JSON object"));
        return;
    }
    const QByteArray url = caller.page()->url().toString().toUtf8();
    const std::string label = caller.label();
    AccessRequest request{command, label, label, caller.local_page(), std::string_view(url.constData(), url.size())};
    if (context_.access_test) {
        if (Status allowed = context_.access_test(request); !allowed) {
            respond(allowed.failure());
            return;
        }
    }
    if (std::string_view(command).substr(0, PLUGIN_PREFIX.size()) == PLUGIN_PREFIX) {
        Result<json> result = call_plugin(caller, command, args);
        if (result) {
            respond(dump(*result));
        } else {
            respond(result.failure());
        }
        return;
    }
    Invocation invocation{command, service::InvokeArgs{std::move(args)}, respond, label};
    if (!command_handler_ || !command_handler_(invocation)) respond(fail("Command " + command + " not found"));
}

Result<json> Shell::call_plugin(WebWindow& caller, const std::string& command, const json& args) {
    const std::string key = command.substr(PLUGIN_PREFIX.size());
    const size_t bar = key.find('|');
    const Failure not_found = fail("Command " + command + " not found");
    if (bar == std::string::npos) return not_found;
    const std::string group = key.substr(0, bar);
    const std::string operation = key.substr(bar + 1);

    if (group == "window") return call_window_operation(caller, operation, args);
    if (group == "event") return call_event_operation(caller, operation, args);
    if (group == "store" && stores_) return stores_->call(operation, args);
    if (group == "resources" && operation == "close" && stores_) {
        Result<std::uint64_t> rid = take_u64(args, "rid");
        if (!rid) return rid.failure();
        if (!stores_->close(*rid)) return fail("resource id " + std::to_string(*rid) + " is invalid");
        return json(nullptr);
    }
    if (group == "opener" && operation == "open_url" && opener_) {
        Result<std::string> url = take_string(args, "url");
        if (!url) return url.failure();
        return open_url(*url);
    }
    if (group == "app") {
        if (operation == "name") return json(context_.product_name);
        if (operation == "identifier") return json(context_.identifier);
        if (operation == "version") return json(to_std(QCoreApplication::applicationVersion()));
    }
    return not_found;
}

Result<json> Shell::open_url(const std::string& url) {
    if (!context_.opener_scope || !context_.opener_scope(url)) return fail("Not allowed to open url " + url);
    const QUrl parsed(to_qt(url), QUrl::StrictMode);
    if (!parsed.isValid()) return fail("Not allowed to open url " + url);
    if (!QDesktopServices::openUrl(parsed)) return fail("Failed to open url " + url);
    return json(nullptr);
}

void Shell::open_link(WebWindow& caller, const QUrl& url) {
    if (!opener_) return;
    const std::string scheme = to_std(url.scheme());
    if (scheme != "http" && scheme != "https" && scheme != "mailto" && scheme != "tel") return;
    const std::string command = "plugin:opener|open_url";
    const QByteArray page = caller.page()->url().toString().toUtf8();
    const std::string label = caller.label();
    AccessRequest request{command, label, label, caller.local_page(), std::string_view(page.constData(), page.size())};
    if (context_.access_test && !context_.access_test(request)) return;
    open_url(to_std(url.toString(QUrl::FullyEncoded)));
}

Result<json> Shell::call_event_operation(WebWindow& caller, const std::string& operation, const json& args) {
    Result<std::string> event = take_string(args, "event");
    if (!event) return event.failure();
    if (!valid_event_name(*event)) {
        return fail("Event name must include only alphanumeric characters, `-`, `/`, `:` and `_`.");
    }
    if (operation == "listen") {
        Result<double> handler = take_number(args, "handler");
        if (!handler) return handler.failure();
        caller.add_listener(*event, *handler);
        return json(*handler);
    }
    if (operation == "unlisten") {
        Result<double> handler = take_number(args, "eventId");
        if (!handler) return handler.failure();
        caller.remove_listener(*event, *handler);
        return json(nullptr);
    }
    const json* payload = find_member(args, "payload");
    const json body = payload ? *payload : json(nullptr);
    if (operation == "emit") {
        if (Status sent = send_event(*event, body, nullptr); !sent) return sent.failure();
        return json(nullptr);
    }
    if (operation == "emit_to") {
        const json* target = find_member(args, "target");
        std::string label;
        if (target && target->is_string()) {
            label = target->get<std::string>();
        } else if (target && target->is_object() && target->contains("label") && (*target)["label"].is_string()) {
            label = (*target)["label"].get<std::string>();
        } else {
            return invalid_argument("target", "expected a window label");
        }
        if (Status sent = send_event(*event, body, &label); !sent) return sent.failure();
        return json(nullptr);
    }
    return fail("Command plugin:event|" + operation + " not found");
}

Result<json> Shell::call_window_operation(WebWindow& caller, const std::string& operation, const json& args) {
    if (operation == "get_all_windows") {
        json labels = json::array();
        for (WebWindow* window : windows()) labels.push_back(window->label());
        return labels;
    }
    if (operation == "available_monitors") {
        json list = json::array();
        for (QScreen* screen : QGuiApplication::screens()) list.push_back(monitor_json(screen));
        return list;
    }
    if (operation == "primary_monitor") {
        QScreen* screen = QGuiApplication::primaryScreen();
        return screen ? monitor_json(screen) : json(nullptr);
    }

    // The rest act on a window named by its label; the caller's own when none is given.
    std::string label = caller.label();
    if (const json* named = find_member(args, "label")) {
        if (!named->is_string()) return invalid_argument("label", "expected a string");
        label = named->get<std::string>();
    }
    WebWindow* window = window_by_label(label);
    if (!window) return fail("window not found");

    auto value_of = [&](const char* key) -> const json* {
        const json* value = find_member(args, "value");
        if (!value || !value->is_object()) return nullptr;
        auto found = value->find(key);
        return found != value->end() && found->is_number() ? &*found : nullptr;
    };

    if (operation == "show") {
        window->show();
        return json(nullptr);
    }
    if (operation == "hide") {
        window->hide();
        return json(nullptr);
    }
    if (operation == "set_position") {
        const json* x = value_of("x");
        const json* y = value_of("y");
        if (!x || !y) return invalid_argument("value", "expected a position {x, y}");
        window->move(logical_point(QPoint(x->get<int>(), y->get<int>())));
        return json(nullptr);
    }
    if (operation == "set_size") {
        const json* width = value_of("width");
        const json* height = value_of("height");
        if (!width || !height || width->get<double>() <= 0 || height->get<double>() <= 0) {
            return invalid_argument("value", "expected a size {width, height}");
        }
        const QSize size = logical_size(window, QSize(width->get<int>(), height->get<int>()));
        if (window->spec().resizable) {
            window->resize(size);
        } else {
            window->setFixedSize(size);
        }
        return json(nullptr);
    }
    if (operation == "set_ignore_cursor_events" || operation == "set_always_on_top") {
        Result<bool> on = take_bool(args, "value");
        if (!on) return on.failure();
        window->set_window_hint(
            operation == "set_always_on_top" ? Qt::WindowStaysOnTopHint : Qt::WindowTransparentForInput, *on);
        return json(nullptr);
    }
    if (operation == "is_visible") return json(window->isVisible());
    if (operation == "is_minimized") return json(window->isMinimized());
    if (operation == "is_maximized") return json(window->isMaximized());
    if (operation == "is_focused") return json(window->isActiveWindow());
    if (operation == "is_always_on_top") return json(window->windowFlags().testFlag(Qt::WindowStaysOnTopHint));
    if (operation == "title") return json(to_std(window->windowTitle()));
    if (operation == "scale_factor") return json(window->devicePixelRatioF());
    if (operation == "current_monitor") {
        QScreen* screen = window->screen();
        return screen ? monitor_json(screen) : json(nullptr);
    }
    if (operation == "inner_size" || operation == "outer_size") {
        const QRect rect = operation == "inner_size" ? window->geometry() : window->frameGeometry();
        const QSize size = physical_size(window, rect.size());
        return json{{"width", size.width()}, {"height", size.height()}};
    }
    if (operation == "inner_position" || operation == "outer_position") {
        const QRect rect = operation == "inner_position" ? window->geometry() : window->frameGeometry();
        const QPoint point = physical_point(window->screen(), rect.topLeft());
        return json{{"x", point.x()}, {"y", point.y()}};
    }
    return fail("Command plugin:window|" + operation + " not found");
}

}  // namespace parlandrix::framework
