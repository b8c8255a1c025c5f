#include <unistd.h>

#include <QApplication>
#include <QLoggingCategory>
#include <QStandardPaths>
#include <QTimer>
#include <cstdio>
#include <iostream>
#include <optional>
#include <variant>

#include "desktop/desktop_platform.hpp"
#include "desktop/termination_signals.hpp"
#include "framework/asset_scheme.hpp"
#include "framework/framework.hpp"
#include "framework/graphics_backend.hpp"
#include "framework/instance/claim.hpp"
#include "framework/main_thread_delivery.hpp"
#include "framework/shell.hpp"
#include "framework/single_instance.hpp"

namespace parlandrix::framework {

struct Builder::Parts {
    Plugins plugins;
    std::function<void(App&)> on_second_start;
    bool single_instance = false;
    SetupHook setup;
    CommandHandler command_handler;
};

namespace {

QtMessageHandler previous_handler = nullptr;
std::string fatal_prefix;

// A fatal error of the toolkit ends the process like every other start-up failure.
void message_handler(QtMsgType type, const QMessageLogContext& context, const QString& message) {
    if (type == QtFatalMsg) {
        const std::string text = fatal_prefix + message.toUtf8().toStdString() + "\n";
        (void)!::write(STDERR_FILENO, text.data(), text.size());
        ::_exit(101);
    }
    if (previous_handler) previous_handler(type, context, message);
}

// Leaves without the libraries' exit-time clean-up: a thread left behind (the service commands' I/O
// thread, a command waiting on an unlock prompt) may still be inside one of them, and OpenSSL's
// clean-up frees the locks that such a thread takes.
[[noreturn]] void leave(int status) {
    std::fflush(nullptr);
    ::_exit(status);
}

}  // namespace

// Until the event loop takes them over, a session's end or Ctrl+C finds nothing to save yet.
Builder::Builder() : parts_(std::make_unique<Parts>()) {
    desktop::end_at_once_on_termination_signals();
}
Builder::~Builder() = default;

Builder& Builder::plugin_opener() {
    parts_->plugins.opener = true;
    return *this;
}

Builder& Builder::plugin_store() {
    parts_->plugins.store = true;
    return *this;
}

Builder& Builder::plugin_global_shortcut(ShortcutHandler handler) {
    parts_->plugins.shortcut_handler =
        handler ? std::move(handler) : [](App&, const Shortcut&, ShortcutState) {};
    return *this;
}

Builder& Builder::single_instance(std::function<void(App&)> on_second_start) {
    parts_->single_instance = true;
    parts_->on_second_start = std::move(on_second_start);
    return *this;
}

Builder& Builder::setup(SetupHook hook) {
    parts_->setup = std::move(hook);
    return *this;
}

Builder& Builder::invoke_handler(CommandHandler handler) {
    parts_->command_handler = std::move(handler);
    return *this;
}

namespace {

// The one place the toolkit's application object is made; it must exist before any window.
QApplication* create_application(const FrameworkContext& context) {
    // The engine's start-up report is for its developers, not for this program's standard error.
    QLoggingCategory::setFilterRules(QStringLiteral("qt.webenginecontext.info=false"));
    register_asset_scheme();
    // The global shortcut and the overlay's placement need X11; under Wayland use its X server.
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM") && !qEnvironmentVariableIsEmpty("DISPLAY")) {
        qputenv("QT_QPA_PLATFORM", "xcb");
    }
    QCoreApplication::setAttribute(Qt::AA_ShareOpenGLContexts);
    QCoreApplication::setOrganizationName(QString());
    QCoreApplication::setApplicationName(QString::fromStdString(context.identifier));
    QCoreApplication::setApplicationVersion(QStringLiteral(PARLANDRIX_VERSION));
    static int argc = 1;
    static char program[] = "parlandrix";
    static char* argv[] = {program, nullptr};
    choose_graphics_backend();
    auto* application = new QApplication(argc, argv);
    // Closing the control window leaves the tray and the overlay running.
    application->setQuitOnLastWindowClosed(false);
    return application;
}

}  // namespace

Result<std::unique_ptr<App>> Builder::build(FrameworkContext context) {
    if (QCoreApplication::instance()) return fail("the application has already been built");

    fatal_prefix = "error while running " + context.product_name + " application: ";
    previous_handler = qInstallMessageHandler(message_handler);
    create_application(context);
    auto not_running = [](std::string why) -> Result<std::unique_ptr<App>> {
        delete qApp;
        return fail(std::move(why));
    };

    // A termination signal still ends the process at once here, also while a start waits for the
    // running instance to answer.
    std::optional<instance::Held> held;
    if (parts_->single_instance) {
        // Beside the settings file that two instances must not share, whatever else differs
        // between their environments; the store keeps its files in the same folder.
        const std::string data_folder =
            QStandardPaths::writableLocation(QStandardPaths::AppDataLocation).toStdString();
        Result<instance::Claim> claim =
            instance::claim_for(instance::folder_places_from_environment(), context.identifier,
                                data_folder, instance::handover_deadline());
        if (!claim)
            return not_running("cannot tell whether another instance runs: " + claim.error());
        if (std::holds_alternative<instance::HandedOver>(*claim)) {
            delete qApp;
            leave(0);
        }
        if (auto* silent = std::get_if<instance::Unanswered>(&*claim)) {
            if (silent->closing) {
                return not_running("another instance is closing but had not ended within " +
                                   std::to_string(instance::CLOSING_WAIT.count()) +
                                   " s: " + silent->detail);
            }
            return not_running("another instance is running but did not answer within 5 s: " +
                               silent->detail);
        }
        held = std::move(std::get<instance::Held>(*claim));
        if (!held->note.empty()) std::cerr << context.product_name << ": " << held->note << "\n";
    }

    // From here a session ending (SIGTERM, SIGHUP) or Ctrl+C ends the event loop, so that the
    // socket is removed and pending store writes still reach their files.
    std::unique_ptr<desktop::DesktopPlatform> desktop = desktop::make_desktop_platform();
    desktop->on_termination_signal([] { QCoreApplication::exit(0); });

    std::unique_ptr<SingleInstance> instance;
    if (held) {
        Result<std::unique_ptr<SingleInstance>> served = SingleInstance::serve(std::move(*held));
        if (!served) {
            desktop.reset();
            return not_running(served.error());
        }
        instance = std::move(*served);
    }

    return std::unique_ptr<App>(new Shell(std::move(context), std::move(parts_->setup),
                                          std::move(parts_->command_handler),
                                          std::move(parts_->plugins), std::move(desktop),
                                          std::move(instance), std::move(parts_->on_second_start)));
}

void run_event_loop(std::unique_ptr<App> app) {
    auto* shell = static_cast<Shell*>(app.get());
    QTimer::singleShot(0, qApp, [shell] { shell->start(); });
    const int status = QApplication::exec();
    // An answer that comes in from here on is dropped.
    close_main_thread_delivery();
    shell->close_all();
    app.reset();
    delete qApp;
    leave(status);
}

}  // namespace parlandrix::framework
