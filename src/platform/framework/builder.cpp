#include <QApplication>
#include <QLoggingCategory>
#include <QSocketNotifier>
#include <QTimer>

#include <csignal>
#include <cstdio>
#include <iostream>
#include <sys/socket.h>
#include <unistd.h>

#include "asset_scheme.hpp"
#include "framework.hpp"
#include "graphics_backend.hpp"
#include "shell.hpp"

namespace parlandrix::framework {

struct Builder::Parts {
    bool opener = false;
    bool store = false;
    ShortcutHandler shortcut_handler;
    bool shortcuts = false;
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

int signal_pipe[2] = {-1, -1};

void on_termination_signal(int) {
    const char byte = 1;
    (void)!::write(signal_pipe[1], &byte, 1);
}

// A session ending (SIGTERM, SIGHUP) or Ctrl+C ends the event loop cleanly, so that pending store
// writes still reach their files.
void end_loop_on_termination_signals() {
    if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, signal_pipe) != 0) return;
    auto* notifier = new QSocketNotifier(signal_pipe[0], QSocketNotifier::Read, qApp);
    QObject::connect(notifier, &QSocketNotifier::activated, qApp, [] {
        char byte = 0;
        (void)!::read(signal_pipe[0], &byte, 1);
        QCoreApplication::exit(0);
    });
    struct sigaction action {};
    action.sa_handler = on_termination_signal;
    sigemptyset(&action.sa_mask);
    action.sa_flags = SA_RESTART;
    for (int signal : {SIGTERM, SIGINT, SIGHUP}) sigaction(signal, &action, nullptr);
}

}  // namespace

Builder::Builder() : parts_(std::make_unique<Parts>()) {}
Builder::~Builder() = default;

Builder& Builder::plugin_opener() {
    parts_->opener = true;
    return *this;
}

Builder& Builder::plugin_store() {
    parts_->store = true;
    return *this;
}

Builder& Builder::plugin_global_shortcut(ShortcutHandler handler) {
    parts_->shortcuts = true;
    parts_->shortcut_handler = handler ? std::move(handler) : [](App&, const Shortcut&, ShortcutState) {};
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

Result<std::unique_ptr<App>> Builder::build(FrameworkContext context) {
    if (QCoreApplication::instance()) return fail("the application has already been built");
    fatal_prefix = "error while running " + context.product_name + " application: ";
    previous_handler = qInstallMessageHandler(message_handler);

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

    return std::unique_ptr<App>(new Shell(std::move(context), std::move(parts_->setup),
                                          std::move(parts_->command_handler), parts_->opener, parts_->store,
                                          parts_->shortcuts ? std::move(parts_->shortcut_handler) : nullptr));
}

void run_event_loop(std::unique_ptr<App> app) {
    auto* shell = static_cast<Shell*>(app.get());
    end_loop_on_termination_signals();
    QTimer::singleShot(0, qApp, [shell] { shell->start(); });
    const int status = QApplication::exec();
    shell->close_all();
    app.reset();
    delete qApp;
    std::fflush(stdout);
    std::exit(status);
}

}  // namespace parlandrix::framework
