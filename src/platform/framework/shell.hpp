#pragma once

// Inside the framework: the windows, their pages and bridges, and the application object.

#include <QApplication>
#include <QPointer>
#include <QSystemTrayIcon>
#include <QWebChannel>
#include <QWebEnginePage>
#include <QWebEngineView>

#include <map>
#include <memory>
#include <string>
#include <vector>

#include "framework.hpp"
#include "store.hpp"

namespace parlandrix::framework {

class Shell;
class WebWindow;

// The object that a page reaches as `bridge` over the web channel.
class Bridge : public QObject {
    Q_OBJECT
public:
    Bridge(Shell& shell, WebWindow& window);

    Q_INVOKABLE void invoke(double callId, const QString& command, const QString& argsJson);

signals:
    void replied(double callId, bool ok, const QString& payload);
    void eventArrived(double handlerId, const QString& event, const QString& payloadJson);

private:
    Shell& shell_;
    WebWindow& window_;
};

class WebPage : public QWebEnginePage {
    Q_OBJECT
public:
    WebPage(Shell& shell, WebWindow& window, QWebEngineProfile* profile);

protected:
    QWebEnginePage* createWindow(WebWindowType type) override;
    bool acceptNavigationRequest(const QUrl& url, NavigationType type, bool is_main_frame) override;
    void javaScriptConsoleMessage(JavaScriptConsoleMessageLevel level, const QString& message, int line,
                                  const QString& source) override;

private:
    Shell& shell_;
    WebWindow& window_;
};

// One window from the configuration, hosting the page.
class WebWindow : public QWebEngineView {
    Q_OBJECT
public:
    WebWindow(Shell& shell, const config::WindowDefinition& spec, QWebEngineProfile* profile);
    ~WebWindow() override;

    const config::WindowDefinition& spec() const { return spec_; }
    std::string label() const { return spec_.label; }
    Bridge& bridge() { return *bridge_; }
    bool local_page() const;

    void add_listener(const std::string& event, double handler) { listeners_.emplace(event, handler); }
    void remove_listener(const std::string& event, double handler);
    void deliver(const std::string& event, const std::string& payload_json);

    // Changes a window hint in place, keeping the window shown when it was.
    void set_window_hint(Qt::WindowType hint, bool on);

private:
    Shell& shell_;
    config::WindowDefinition spec_;
    WebPage* page_;
    QWebChannel* channel_;
    Bridge* bridge_;
    std::multimap<std::string, double> listeners_;
};

class Shell : public App {
public:
    Shell(FrameworkContext context, SetupHook setup, CommandHandler handler, bool opener, bool store,
          ShortcutHandler shortcut_handler);
    ~Shell() override;

    // App
    Status emit_event(std::string_view event, const nlohmann::json& payload) override;
    std::shared_ptr<Window> find_window(std::string_view label) override;
    Status exit(int status) override;
    GlobalShortcutService* global_shortcut() override;
    Status build_tray_icon(TrayIconSpec spec) override;
    void notify(std::string_view title, std::string_view message) override;

    // Called by the event loop once it runs: the windows, then the set-up hook.
    void start();
    void close_all();

    void handle_invoke(WebWindow& caller, double call_id, const std::string& command, const std::string& args_json);
    // A link that asked for a new window, handed to the system when the opener admits it.
    void open_link(WebWindow& caller, const QUrl& url);
    void window_destroyed(WebWindow* window);

    const FrameworkContext& context() const { return context_; }
    WebWindow* window_by_label(const std::string& label);
    std::vector<WebWindow*> windows() const;

private:
    Result<nlohmann::json> call_plugin(WebWindow& caller, const std::string& command, const nlohmann::json& args);
    Result<nlohmann::json> call_window_operation(WebWindow& caller, const std::string& operation,
                                                 const nlohmann::json& args);
    Result<nlohmann::json> call_event_operation(WebWindow& caller, const std::string& operation,
                                                const nlohmann::json& args);
    Result<nlohmann::json> open_url(const std::string& url);
    Status send_event(const std::string& event, const nlohmann::json& payload, const std::string* target);

    FrameworkContext context_;
    SetupHook setup_;
    CommandHandler command_handler_;
    bool opener_;
    std::unique_ptr<StoreRegistry> stores_;
    std::unique_ptr<GlobalShortcutService> shortcuts_;
    std::vector<QPointer<WebWindow>> windows_;
    std::unique_ptr<QSystemTrayIcon> tray_;
    std::unique_ptr<QMenu> tray_menu_;
    QWebEngineProfile* profile_ = nullptr;
};

}  // namespace parlandrix::framework
