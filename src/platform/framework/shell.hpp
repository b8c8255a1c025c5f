#pragma once

// Inside the framework: the application object. It owns the windows, the tray and the plugins'
// state for the life of the event loop, and routes each call from a page: the access test, then
// the framework's operation registry or the application's command handler.

#include <QPointer>
#include <QTimer>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "desktop/desktop_platform.hpp"
#include "framework/framework.hpp"
#include "framework/operation_registry.hpp"
#include "framework/operations/event_operations.hpp"
#include "framework/page_calls.hpp"
#include "framework/single_instance.hpp"
#include "framework/store.hpp"
#include "framework/tray.hpp"
#include "framework/web_window.hpp"
#include "framework/window_host.hpp"

class QWebEngineProfile;

namespace parlandrix::framework {

struct Plugins {
    bool opener = false;
    bool store = false;
    ShortcutHandler shortcut_handler;  // set when the global-shortcut plugin is registered
};

class Shell : public App, public WindowDirectory, public EventRouter, private WindowHost {
  public:
    Shell(FrameworkContext context, SetupHook setup, CommandHandler handler, Plugins plugins,
          std::unique_ptr<desktop::DesktopPlatform> desktop,
          std::unique_ptr<SingleInstance> instance, std::function<void(App&)> on_second_start);
    ~Shell() override;

    // App
    Status emit_event(std::string_view event, const nlohmann::json& payload) override;
    std::shared_ptr<Window> find_window(std::string_view label) override;
    Status exit(int status) override;
    GlobalShortcutService* global_shortcut() override { return shortcuts_.get(); }
    Status build_tray_icon(TrayIconSpec spec) override;
    void notify(std::string_view title, std::string_view message) override;
    bool tray_host_available() const override;
    void hide_when_closed(std::string_view label, std::function<void(App&)> closed) override;
    void exit_when_pages_settle(int status, std::chrono::milliseconds limit) override;
    std::optional<nlohmann::json> stored_value(std::string_view file,
                                               std::string_view key) const override;

    // WindowDirectory
    std::vector<WindowControl*> windows() override;
    nlohmann::json available_monitors() override;
    nlohmann::json primary_monitor() override;

    // EventRouter
    void listen(std::string_view window, const std::string& event, double handler) override;
    void unlisten(std::string_view window, const std::string& event, double handler) override;
    Status send(const std::string& event, const nlohmann::json& payload,
                const std::string* target) override;

    // Called by the event loop once it runs: the windows, then the set-up hook.
    void start();
    void close_all();

  private:
    void watch_monitors();
    void watch_screen(QScreen* screen);
    void monitors_changed();

  private:
    // WindowHost: only the windows and their bridges reach these.
    void handle_invoke(WebWindow& caller, double call_id, const std::string& command,
                       const std::string& args_json) override;
    void open_link(WebWindow& caller, const QUrl& url) override;
    bool window_close_requested(WebWindow& window) override;
    void window_destroyed(WebWindow* window) override;
    void document_ended(std::uint64_t document) override { page_calls_.forget(document); }
    const FrameworkContext& context() const override { return context_; }
    desktop::DesktopPlatform& desktop() override { return *desktop_; }
    bool aim_screen_capture() override;

    WebWindow* window_by_label(std::string_view label) const;
    bool allowed(WebWindow& caller, std::string_view command, Status* refusal = nullptr) const;

    FrameworkContext context_;
    SetupHook setup_;
    CommandHandler command_handler_;
    bool opener_;
    std::unique_ptr<desktop::DesktopPlatform> desktop_;
    std::unique_ptr<SingleInstance> instance_;
    std::unique_ptr<StoreRegistry> stores_;
    std::unique_ptr<GlobalShortcutService> shortcuts_;
    OperationRegistry operations_;
    std::vector<QPointer<WebWindow>> windows_;
    std::map<std::string, std::function<void(App&)>, std::less<>> hide_when_closed_;
    PageCalls page_calls_;
    std::unique_ptr<QTimer> exit_timer_;
    // Tells the pages of monitors added, removed, moved, resized or a new primary, once per burst.
    std::unique_ptr<QObject> monitor_watch_;
    bool monitors_change_pending_ = false;
    std::unique_ptr<TrayIcon> tray_;
    QWebEngineProfile* profile_ = nullptr;
};

}  // namespace parlandrix::framework
