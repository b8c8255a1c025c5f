#include <unistd.h>

#include <QApplication>
#include <QLoggingCategory>
#include <QTimer>
#include <cstdio>
#include <iostream>

#include "desktop/desktop_platform.hpp"
#include "framework/asset_scheme.hpp"
#include "framework/framework.hpp"
#include "framework/graphics_backend.hpp"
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

}  // namespace

Builder::Builder() : parts_(std::make_unique<Parts>()) {}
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

    std::unique_ptr<SingleInstance> instance;
    if (parts_->single_instance) {
        SingleInstance::Claim claim = SingleInstance::claim(context.identifier);
        if (std::holds_alternative<SingleInstance::HandedOver>(claim)) {
            delete qApp;
            std::exit(0);
        }
        if (auto* silent = std::get_if<SingleInstance::Unanswered>(&claim)) {
            delete qApp;
            return fail("another instance is running but did not take over: " + silent->detail);
        }
        instance = std::move(std::get<std::unique_ptr<SingleInstance>>(claim));
    }

    return std::unique_ptr<App>(
        new Shell(std::move(context), std::move(parts_->setup), std::move(parts_->command_handler),
                  std::move(parts_->plugins), desktop::make_desktop_platform(), std::move(instance),
                  std::move(parts_->on_second_start)));
}

void run_event_loop(std::unique_ptr<App> app) {
    auto* shell = static_cast<Shell*>(app.get());
    // A session ending (SIGTERM, SIGHUP) or Ctrl+C ends the event loop cleanly, so that pending
    // store writes still reach their files.
    shell->desktop().on_termination_signal([] { QCoreApplication::exit(0); });
    QTimer::singleShot(0, qApp, [shell] { shell->start(); });
    const int status = QApplication::exec();
    shell->close_all();
    app.reset();
    close_main_thread_delivery();
    delete qApp;
    std::fflush(stdout);
    std::exit(status);
}

}  // namespace parlandrix::framework
