#include "app/run.hpp"

#include <cstdlib>
#include <iostream>
#include <memory>
#include <optional>
#include <string>
#include <utility>

#include "app/dispatch_command.hpp"
#include "app/page_files.hpp"
#include "app/tray_and_hotkey.hpp"
#include "config/access_control.hpp"
#include "config/app_configuration.hpp"
#include "credentials/default_credential_store.hpp"
#include "framework/context_thread.hpp"
#include "framework/framework.hpp"
#include "service/command_records.hpp"

namespace parlandrix::app {
namespace {

constexpr std::size_t CONTEXT_THREAD_STACK = 8 * 1024 * 1024;
constexpr std::string_view SET_CAPTURE_MONITOR = "set_capture_monitor";

// The output name of the monitor that the control window's next screen capture is to show, as its
// start fixed it; read and written on the main thread only.
using AimedMonitor = std::optional<std::string>;

// set_capture_monitor {name}: the control window names the monitor of the capture it starts, just
// before it asks for the screen, so that the grant aims at the monitor the page resolved, even when
// the list of monitors changes in between.
bool set_capture_monitor(AimedMonitor& aimed, framework::Invocation& invocation) {
    if (invocation.window_label != config::MAIN_WINDOW_LABEL) {
        invocation.responder(fail("Command " + invocation.command + " not found"));
        return true;
    }
    Result<std::string> name =
        service::take_string_argument(invocation.args, invocation.command, "name");
    if (!name) {
        invocation.responder(name.failure());
        return true;
    }
    aimed = std::move(*name);
    invocation.responder(std::string("null"));
    return true;
}

[[noreturn]] void fatal(const std::string& text) {
    std::cerr << text << "\n";
    std::exit(101);
}

// What the framework takes from the application context; the context lives as long as it.
framework::FrameworkContext framework_context(std::shared_ptr<const config::AppContext> context,
                                              std::shared_ptr<AimedMonitor> aimed) {
    framework::FrameworkContext out;
    out.identifier = context->config.identifier;
    out.product_name = context->config.product_name;
    out.windows = context->config.windows;
    out.window_icon_rgba = context->default_window_icon.rgba;
    out.window_icon_width = static_cast<int>(context->default_window_icon.width);
    out.window_icon_height = static_cast<int>(context->default_window_icon.height);
    out.assets = *context->assets;
    out.screen_capture_windows = {std::string(config::MAIN_WINDOW_LABEL)};
    // The monitor the page fixed for the capture it starts, by name; otherwise the Monitor
    // setting as the page last stored it, for a capture asked for without a start.
    out.capture_monitor = [aimed](framework::App& app) -> framework::CaptureTarget {
        framework::CaptureTarget target;
        // Taken by the one grant it was set for.
        target.name = std::exchange(*aimed, std::nullopt);
        if (target.name) return target;
        const std::optional<nlohmann::json> settings =
            app.stored_value("settings.json", "settings");
        if (settings && settings->is_object()) {
            auto id = settings->find("overlayMonitorId");
            if (id != settings->end()) target.monitor_id = *id;
        }
        return target;
    };
    out.access_test = [context](const framework::AccessRequest& request) -> Status {
        const config::PageOrigin origin = config::page_origin_of(request.page_url);
        Result<config::AccessGrant> granted =
            config::check_access(context->authority.table, request.command, request.window_label,
                                 request.webview_label, origin);
        if (!granted) return granted.failure();
        return success();
    };
    out.opener_scope = [context](std::string_view url) {
        const auto& scopes = context->authority.table.global_scopes;
        auto scope = scopes.find("opener");
        return scope != scopes.end() && config::check_opener_url(scope->second, url).ok();
    };
    return out;
}

}  // namespace

void run() {
    framework::Builder builder;
    builder.plugin_opener();
    builder.plugin_store();
    builder.plugin_global_shortcut(handle_hotkey);
    // Two instances would load and save the same settings file; a second start shows the first.
    builder.single_instance(show_main_window);
    builder.setup(setup_app);
    // The handler alone owns the services, so they end with the application, before the event
    // loop's objects that their answers go to.
    auto services = std::make_shared<CommandServices>(platform::make_default_credential_store());
    auto aimed = std::make_shared<AimedMonitor>();
    builder.invoke_handler(
        [services = std::move(services), aimed](framework::Invocation& invocation) {
            if (invocation.command == SET_CAPTURE_MONITOR) {
                return set_capture_monitor(*aimed, invocation);
            }
            return dispatch_command(*services, invocation);
        });

    const config::AssetProvider assets = page_asset_provider();
    framework::ThreadOutcome<Result<config::AppContext>> outcome =
        framework::spawn_context_thread<Result<config::AppContext>>(
            "context_thread_job", CONTEXT_THREAD_STACK,
            [assets] { return config::context_thread_job(assets); });
    if (auto* refused = std::get_if<framework::ThreadStartFailed>(&outcome)) {
        fatal("unable to create thread with 8MiB stack: " + refused->system_error);
    }
    if (std::holds_alternative<framework::JobFailed>(outcome)) {
        fatal("the generated context failed during its creation");
    }
    Result<config::AppContext>& built = std::get<Result<config::AppContext>>(outcome);
    if (!built) {
        std::cerr << "thread 'context_thread_job' failed: " << built.error() << "\n";
        fatal("the generated context failed during its creation");
    }
    auto context = std::make_shared<const config::AppContext>(std::move(built).value());

    Result<std::unique_ptr<framework::App>> app = builder.build(framework_context(context, aimed));
    if (!app) fatal("error while running Parlandrix application: " + app.error());
    framework::run_event_loop(std::move(app).value());
}

}  // namespace parlandrix::app
