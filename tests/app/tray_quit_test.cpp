// The tray's Quit, against an application that records what is asked of it.
#include <gtest/gtest.h>

#include <cstdlib>
#include <optional>
#include <string>
#include <vector>

#include "app/tray_and_hotkey.hpp"

namespace parlandrix {
namespace {

class RecordingApp final : public framework::App {
  public:
    // Chooses whether exit() reports success or the event-loop failure, so the test covers both
    // answers.
    explicit RecordingApp(bool exit_taken) : exit_taken_(exit_taken) {}
    // Each call to emit_event or exit appends one entry here, in call order, as "emit <event>" or
    // "exit <status>".
    std::vector<std::string> asked;

    Status emit_event(std::string_view event, const nlohmann::json&) override {
        asked.push_back("emit " + std::string(event));
        return success();
    }
    // The remaining overrides do nothing: there are no windows, no shortcut service and no stored
    // values.
    std::shared_ptr<framework::Window> find_window(std::string_view) override { return nullptr; }
    // Records the request before answering, so a refused exit still shows up in the sequence
    // checked below.
    Status exit(int status) override {
        asked.push_back("exit " + std::to_string(status));
        return exit_taken_ ? success() : fail("the event loop is not running");
    }
    framework::GlobalShortcutService* global_shortcut() override { return nullptr; }
    Status build_tray_icon(framework::TrayIconSpec) override { return success(); }
    void notify(std::string_view, std::string_view) override {}
    bool tray_host_available() const override { return true; }
    void hide_when_closed(std::string_view, std::function<void(framework::App&)>) override {}
    void exit_when_pages_settle(int, std::chrono::milliseconds) override {}
    std::optional<nlohmann::json> stored_value(std::string_view, std::string_view) const override {
        return std::nullopt;
    }

  private:
    bool exit_taken_;
};

TEST(TrayQuit, AsksTheEventLoopToExitAndNeverEndsTheProcessItself) {
    // The expected sequence is the same for both answers, so a refused exit must not make the Quit
    // handler retry or end the process another way.
    for (const bool taken : {true, false}) {
        RecordingApp app(taken);
        // A process ended here, by any exit of its own, would not reach the end of this block.
        EXPECT_EXIT(
            {
                app::handle_tray_menu(app, "quit");
                std::_Exit(app.asked ==
                                   std::vector<std::string>{"emit app:quit-requested", "exit 0"}
                               ? 42
                               : 43);
            },
            ::testing::ExitedWithCode(42), "")
            << "exit taken: " << taken;
    }
}

}  // namespace
}  // namespace parlandrix
