#include "framework/web_window.hpp"

#include <QApplication>
#include <QCloseEvent>
#include <QFile>
#include <QNativeGestureEvent>
#include <QPointer>
#include <QScreen>
#include <QTimer>
#include <QWebEngineProfile>
#include <QWebEngineScript>
#include <QWebEngineScriptCollection>
#include <QWebEngineSettings>
#include <QWheelEvent>
#include <QWindow>
#include <algorithm>
#include <iostream>

#include "framework/asset_scheme.hpp"
#include "framework/monitors.hpp"
#include "framework/window_host.hpp"
#include "framework/window_settings.hpp"

namespace parlandrix::framework {

using nlohmann::json;

namespace {

QString to_qt(std::string_view text) {
    return QString::fromUtf8(text.data(), static_cast<qsizetype>(text.size()));
}

QUrl page_url(const std::string& location) {
    std::string path = location;
    if (path.empty() || path[0] != '/') path = "/" + path;
    return QUrl(QString::fromLatin1(ASSET_ORIGIN) + to_qt(path));
}

QString read_qt_resource(const QString& path) {
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly)) return {};
    return QString::fromUtf8(file.readAll());
}

QWebEngineScript page_script(const char* name, const QString& source) {
    QWebEngineScript script;
    script.setName(QString::fromLatin1(name));
    script.setSourceCode(source);
    script.setInjectionPoint(QWebEngineScript::DocumentCreation);
    script.setWorldId(QWebEngineScript::MainWorld);
    script.setRunsOnSubFrames(false);
    return script;
}

// A window the web view asked for; it only catches the address and hands it on.
class LinkCatcher : public QWebEnginePage {
  public:
    LinkCatcher(WindowHost& host, WebWindow& source, QWebEngineProfile* profile)
        : QWebEnginePage(profile, &source), host_(host), source_(&source) {}

  protected:
    bool acceptNavigationRequest(const QUrl& url, NavigationType, bool) override {
        if (source_) host_.open_link(*source_, url);
        deleteLater();
        return false;
    }

  private:
    WindowHost& host_;
    QPointer<WebWindow> source_;
};

constexpr const char* WINDOW_FACTS = "parlandrix-window";

std::string termination_text(QWebEnginePage::RenderProcessTerminationStatus status, int code) {
    switch (status) {
        case QWebEnginePage::NormalTerminationStatus:
            return "its process ended";
        case QWebEnginePage::AbnormalTerminationStatus:
            return "its process ended with status " + std::to_string(code);
        case QWebEnginePage::CrashedTerminationStatus:
            return "its process crashed";
        case QWebEnginePage::KilledTerminationStatus:
            return "its process was killed";
    }
    return "its process ended";
}

bool is_zoom_gesture(QEvent* event) {
    if (event->type() == QEvent::Wheel) {
        return static_cast<QWheelEvent*>(event)->modifiers().testFlag(Qt::ControlModifier);
    }
    return event->type() == QEvent::NativeGesture &&
           static_cast<QNativeGestureEvent*>(event)->gestureType() == Qt::ZoomNativeGesture;
}

bool is_drop(QEvent* event) {
    const QEvent::Type type = event->type();
    return type == QEvent::DragEnter || type == QEvent::DragMove || type == QEvent::Drop;
}

}  // namespace

WebPage::WebPage(WindowHost& host, WebWindow& window, QWebEngineProfile* profile)
    : QWebEnginePage(profile, &window), host_(host), window_(window) {}

QWebEnginePage* WebPage::createWindow(WebWindowType) {
    return new LinkCatcher(host_, window_, profile());
}

bool WebPage::acceptNavigationRequest(const QUrl& url, NavigationType type, bool is_main_frame) {
    if (!is_main_frame || (url.scheme() == ASSET_SCHEME && url.host() == ASSET_HOST)) return true;
    // The window keeps its page: a dropped file or a followed link would end the session in it.
    if (type == NavigationTypeLinkClicked) host_.open_link(window_, url);
    return false;
}

void WebPage::javaScriptConsoleMessage(JavaScriptConsoleMessageLevel, const QString&, int,
                                       const QString&) {
    // The page's console stays out of the program's standard error.
}

WebWindow::WebWindow(WindowHost& host, const config::WindowDefinition& spec,
                     QWebEngineProfile* profile)
    : QWebEngineView(), host_(host), spec_(spec) {
    setAttribute(Qt::WA_DeleteOnClose);
    setWindowFlags(window_flags(spec));
    setWindowTitle(to_qt(spec.title));
    const FrameworkContext& context = host.context();
    if (!context.window_icon_rgba.empty()) {
        QImage icon(context.window_icon_rgba.data(), context.window_icon_width,
                    context.window_icon_height, QImage::Format_RGBA8888);
        setWindowIcon(QIcon(QPixmap::fromImage(icon.copy())));
    }

    page_ = new WebPage(host, *this, profile);
    if (spec.transparent) {
        setAttribute(Qt::WA_TranslucentBackground);
        page_->setBackgroundColor(Qt::transparent);
    } else if (spec.background_color) {
        const QColor colour = QColor::fromString(to_qt(*spec.background_color));
        if (colour.isValid()) page_->setBackgroundColor(colour);
    }
    QWebEngineSettings* settings = page_->settings();
    const bool may_capture =
        std::find(context.screen_capture_windows.begin(), context.screen_capture_windows.end(),
                  spec.label) != context.screen_capture_windows.end();
    settings->setAttribute(QWebEngineSettings::ScreenCaptureEnabled, may_capture);
    settings->setAttribute(QWebEngineSettings::FocusOnNavigationEnabled, spec.focusable);
    QObject::connect(
        page_, &QWebEnginePage::featurePermissionRequested, page_,
        [this, may_capture](const QUrl& origin, QWebEnginePage::Feature feature) {
            const bool own = origin.scheme() == ASSET_SCHEME && origin.host() == ASSET_HOST;
            const bool screen = feature == QWebEnginePage::DesktopVideoCapture ||
                                feature == QWebEnginePage::DesktopAudioVideoCapture;
            // No picker here: a capture shows the monitor the settings chose.
            const bool grant = own && screen && may_capture && host_.aim_screen_capture();
            page_->setFeaturePermission(origin, feature,
                                        grant ? QWebEnginePage::PermissionGrantedByUser
                                              : QWebEnginePage::PermissionDeniedByUser);
        });

    page_->scripts().insert(page_script(
        "qwebchannel", read_qt_resource(QStringLiteral(":/qtwebchannel/qwebchannel.js"))));
    install_window_facts(false);

    channel_ = new QWebChannel(page_);
    bridge_ = new Bridge(host, *this);
    channel_->registerObject(QStringLiteral("bridge"), bridge_);
    page_->setWebChannel(channel_);
    // Listeners and calls belong to the document that made them.
    QObject::connect(page_, &QWebEnginePage::loadStarted, this, [this] { begin_document(); });
    QObject::connect(page_, &QWebEnginePage::renderProcessTerminated, this,
                     [this](QWebEnginePage::RenderProcessTerminationStatus status, int code) {
                         render_process_ended(status, code);
                     });
    setPage(page_);

    // The view's input arrives at child widgets the engine makes, so the guard watches them all.
    if (!spec.zoom_hotkeys_enabled || !spec.drag_drop_enabled) qApp->installEventFilter(this);

    resize(static_cast<int>(spec.width), static_cast<int>(spec.height));
    if (spec.min_width || spec.min_height) {
        setMinimumSize(static_cast<int>(spec.min_width.value_or(0)),
                       static_cast<int>(spec.min_height.value_or(0)));
    }
    if (spec.max_width || spec.max_height) {
        setMaximumSize(static_cast<int>(spec.max_width.value_or(QWIDGETSIZE_MAX)),
                       static_cast<int>(spec.max_height.value_or(QWIDGETSIZE_MAX)));
    }
    if (!spec.resizable) setFixedSize(size());
    QScreen* screen = QGuiApplication::primaryScreen();
    if (std::optional<QPoint> place =
            initial_position(spec, size(), screen ? screen->availableGeometry() : QRect())) {
        move(*place);
    }
}

void WebWindow::load_page() { page_->load(page_url(spec_.url)); }

WebWindow::~WebWindow() {
    // A render process that ends with the page is no death to answer.
    QObject::disconnect(page_, nullptr, this, nullptr);
    if (qApp) qApp->removeEventFilter(this);
    host_.window_destroyed(this);
}

void WebWindow::show_as_defined() {
    setWindowState(initial_states(spec_));
    QWebEngineView::show();
}

void WebWindow::hide_keeping_page_awake() {
    hide();
    page_->setVisible(true);
}

bool WebWindow::local_page() const {
    const QUrl url = page_->url();
    return url.scheme() == ASSET_SCHEME && url.host() == ASSET_HOST;
}

void WebWindow::install_window_facts(bool restarted) {
    QWebEngineScriptCollection& scripts = page_->scripts();
    for (const QWebEngineScript& old : scripts.find(QString::fromLatin1(WINDOW_FACTS)))
        scripts.remove(old);
    const bool needs_x11 =
        host_.desktop().screen_capture() == desktop::ScreenCapture::needs_x11_session;
    scripts.insert(page_script(
        WINDOW_FACTS,
        to_qt("window.__PARLANDRIX__ = { label: " + json(spec_.label).dump() +
              ", screenCapture: " + (needs_x11 ? "\"needs-x11-session\"" : "\"available\"") +
              (restarted ? ", restarted: true" : "") + " };")));
}

void WebWindow::begin_document() {
    listeners_.clear();
    host_.document_ended(bridge_->begin_document());
}

void WebWindow::render_process_ended(QWebEnginePage::RenderProcessTerminationStatus status,
                                     int code) {
    // Nothing more is delivered to the dead page, and nothing waits for its calls.
    begin_document();
    // A window that starts hidden is hidden again: its new page starts empty, as at the start.
    if (!spec_.visible) hide();
    const std::string& product = host_.context().product_name;
    const std::string why = termination_text(status, code);
    if (!restarts_.allow(PageRestarts::Clock::now())) {
        std::cerr << product << ": the page of window \"" << spec_.label << "\" stopped (" << why
                  << ") more than " << PageRestarts::LIMIT << " times within "
                  << PageRestarts::SPAN.count() << " s; it is not loaded again\n";
        return;
    }
    std::cerr << product << ": the page of window \"" << spec_.label << "\" stopped (" << why
              << "); loading it again\n";
    install_window_facts(true);
    // Out of the engine's own report of the death.
    QTimer::singleShot(0, this, [this] { load_page(); });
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
    Qt::WindowFlags flags = windowFlags();
    flags.setFlag(hint, on);
    QWindow* native = windowHandle();
    if (!native) {
        setWindowFlags(flags);
        return;
    }
    // Changed in place: the widget's own way unmaps a shown window and maps it again, and a
    // window manager that handles the unmap after the new map drops the window's states.
    overrideWindowFlags(flags);
    native->setFlags(flags);
    if (drawn_region_ && hint == Qt::WindowTransparentForInput) keep_drawn_region();
    // Until the map is confirmed the toolkit writes the states onto the window itself, over what
    // the window manager may have just written; asking again has the manager write them last.
    request_states_if_shown();
}

void WebWindow::set_shape(std::vector<PixelRect> drawn) {
    std::vector<desktop::PixelRect> region;
    region.reserve(drawn.size());
    for (const PixelRect& r : drawn) region.push_back({r.x, r.y, r.width, r.height});
    drawn_region_ = std::move(region);
    // A window not made yet gets its region before its first map (showEvent).
    if (windowHandle()) keep_drawn_region();
}

void WebWindow::keep_drawn_region() {
    // Cut to its drawn parts, a window would take no pointer input elsewhere either; a window that
    // takes input keeps its whole area.
    const bool cut = drawn_region_ && windowFlags().testFlag(Qt::WindowTransparentForInput);
    host_.desktop().keep_drawn_region(native_id(), cut ? drawn_region_ : std::nullopt);
}

std::string WebWindow::title() const { return windowTitle().toStdString(); }

void WebWindow::move_to(PixelPoint position) {
    move(logical_point(QPoint(position.x, position.y)));
}

void WebWindow::resize_to(PixelSize size) {
    const QSize logical =
        logical_size(this, QSize(size.width, size.height)).expandedTo(QSize(1, 1));
    if (spec_.resizable) {
        resize(logical);
    } else {
        setFixedSize(logical);
    }
}

PixelPoint WebWindow::inner_position() const {
    const QPoint point = physical_point(screen(), geometry().topLeft());
    return {point.x(), point.y()};
}

PixelPoint WebWindow::outer_position() const {
    const QPoint point = physical_point(screen(), frameGeometry().topLeft());
    return {point.x(), point.y()};
}

PixelSize WebWindow::inner_size() const {
    const QSize size = physical_size(this, geometry().size());
    return {size.width(), size.height()};
}

PixelSize WebWindow::outer_size() const {
    const QSize size = physical_size(this, frameGeometry().size());
    return {size.width(), size.height()};
}

json WebWindow::current_monitor() const {
    return screen() ? monitor_json(screen()) : json(nullptr);
}

desktop::WindowStates WebWindow::wanted_states() const {
    return {spec_.skip_taskbar, windowFlags().testFlag(Qt::WindowStaysOnTopHint),
            windowFlags().testFlag(Qt::WindowTransparentForInput)};
}

std::uintptr_t WebWindow::native_id() {
    // The toolkit may replace the native window under the widget as it maps it (after the on-top
    // hint changed), and only the window handle knows the new one.
    QWindow* native = windowHandle();
    return static_cast<std::uintptr_t>(native ? native->winId() : winId());
}

void WebWindow::showEvent(QShowEvent* event) {
    // Sent before the window is mapped, so the window manager reads the states when it maps it.
    host_.desktop().keep_window_states(native_id(), wanted_states(), desktop::MapStep::before_map);
    if (drawn_region_) keep_drawn_region();
    QWebEngineView::showEvent(event);
}

void WebWindow::closeEvent(QCloseEvent* event) {
    if (host_.window_close_requested(*this)) {
        event->ignore();
        return;
    }
    QWebEngineView::closeEvent(event);
}

void WebWindow::setVisible(bool visible) {
    const bool mapping = visible && !isVisible();
    QWebEngineView::setVisible(visible);
    if (mapping) request_states_if_shown();
}

void WebWindow::request_states_if_shown() {
    if (!isVisible()) return;
    host_.desktop().keep_window_states(native_id(), wanted_states(), desktop::MapStep::map_asked);
}

bool WebWindow::eventFilter(QObject* watched, QEvent* event) {
    const bool zoom = !spec_.zoom_hotkeys_enabled && is_zoom_gesture(event);
    const bool drop = !spec_.drag_drop_enabled && is_drop(event);
    if (!zoom && !drop) return false;
    auto* widget = qobject_cast<QWidget*>(watched);
    return widget && (widget == this || isAncestorOf(widget));
}

}  // namespace parlandrix::framework
