#pragma once

// One window from the configuration, hosting the page, and the page it hosts.

#include <QWebChannel>
#include <QWebEnginePage>
#include <QWebEngineView>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "config/window_definition.hpp"
#include "desktop/desktop_platform.hpp"
#include "framework/bridge.hpp"
#include "framework/page_restarts.hpp"
#include "framework/window_control.hpp"

namespace parlandrix::framework {

class WindowHost;
class WebWindow;

class WebPage : public QWebEnginePage {
    Q_OBJECT
  public:
    WebPage(WindowHost& host, WebWindow& window, QWebEngineProfile* profile);

  protected:
    QWebEnginePage* createWindow(WebWindowType type) override;
    bool acceptNavigationRequest(const QUrl& url, NavigationType type, bool is_main_frame) override;
    void javaScriptConsoleMessage(JavaScriptConsoleMessageLevel level, const QString& message,
                                  int line, const QString& source) override;

  private:
    WindowHost& host_;
    WebWindow& window_;
};

class WebWindow : public QWebEngineView, public WindowControl {
    Q_OBJECT
  public:
    WebWindow(WindowHost& host, const config::WindowDefinition& spec, QWebEngineProfile* profile);
    ~WebWindow() override;

    const config::WindowDefinition& spec() const { return spec_; }
    Bridge& bridge() { return *bridge_; }
    bool local_page() const;
    // Shows the window as its definition asks the first time: maximised, full screen or normal.
    void show_as_defined();
    // Hides the window while its page runs on at full pace: the engine slows the timers of a page
    // it counts as hidden to one wake-up a second, which would stretch the translate loop.
    void hide_keeping_page_awake();
    // Loads the page its definition names.
    void load_page();

    void add_listener(const std::string& event, double handler) {
        listeners_.emplace(event, handler);
    }
    void remove_listener(const std::string& event, double handler);
    void deliver(const std::string& event, const std::string& payload_json);

    // WindowControl
    std::string label() const override { return spec_.label; }
    std::string title() const override;
    void show() override { QWebEngineView::show(); }
    void hide() override { QWebEngineView::hide(); }
    void move_to(PixelPoint position) override;
    void resize_to(PixelSize size) override;
    void set_ignore_cursor_events(bool on) override {
        set_window_hint(Qt::WindowTransparentForInput, on);
    }
    void set_always_on_top(bool on) override { set_window_hint(Qt::WindowStaysOnTopHint, on); }
    void set_shape(std::vector<PixelRect> drawn) override;
    bool is_visible() const override { return isVisible(); }
    bool is_minimized() const override { return isMinimized(); }
    bool is_maximized() const override { return isMaximized(); }
    bool is_focused() const override { return isActiveWindow(); }
    bool is_always_on_top() const override {
        return windowFlags().testFlag(Qt::WindowStaysOnTopHint);
    }
    double scale_factor() const override { return devicePixelRatioF(); }
    PixelPoint inner_position() const override;
    PixelPoint outer_position() const override;
    PixelSize inner_size() const override;
    PixelSize outer_size() const override;
    nlohmann::json current_monitor() const override;

    void setVisible(bool visible) override;

  protected:
    void showEvent(QShowEvent* event) override;
    void closeEvent(QCloseEvent* event) override;
    bool eventFilter(QObject* watched, QEvent* event) override;

  private:
    // The page in the view now is a new document: nothing of the last one is served any more.
    void begin_document();
    // The render process ended: a new page, as at the start, unless this one keeps dying.
    void render_process_ended(QWebEnginePage::RenderProcessTerminationStatus status, int code);
    // `window.__PARLANDRIX__`; `restarted` tells a page that it replaces one that died.
    void install_window_facts(bool restarted);
    // Changes a window hint in place, keeping the window shown when it was.
    void set_window_hint(Qt::WindowType hint, bool on);
    desktop::WindowStates wanted_states() const;
    std::uintptr_t native_id();
    void request_states_if_shown();
    void keep_drawn_region();

    WindowHost& host_;
    config::WindowDefinition spec_;
    WebPage* page_;
    QWebChannel* channel_;
    Bridge* bridge_;
    std::multimap<std::string, double> listeners_;
    PageRestarts restarts_;
    // What the page last said it draws on; none until it says so.
    std::optional<std::vector<desktop::PixelRect>> drawn_region_;
};

}  // namespace parlandrix::framework
