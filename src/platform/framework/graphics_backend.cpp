#include "graphics_backend.hpp"

#include <fcntl.h>
#include <unistd.h>

#include <QQuickWindow>
#include <QSGRendererInterface>
#include <filesystem>

namespace parlandrix::framework {
namespace {

bool render_node_usable() {
    std::error_code error;
    for (const auto& entry : std::filesystem::directory_iterator("/dev/dri", error)) {
        if (entry.path().filename().string().rfind("renderD", 0) != 0) continue;
        const int fd = ::open(entry.path().c_str(), O_RDWR | O_CLOEXEC);
        if (fd >= 0) {
            ::close(fd);
            return true;
        }
    }
    return false;
}

}  // namespace

bool runs_without_gpu(std::string_view chromium_flags, bool render_node) {
    std::size_t at = 0;
    while (at < chromium_flags.size()) {
        const std::size_t end =
            std::min(chromium_flags.find_first_of(" \t\n", at), chromium_flags.size());
        if (chromium_flags.substr(at, end - at) == "--disable-gpu") return true;
        at = end + 1;
    }
    return !render_node;
}

void choose_graphics_backend() {
    // A scene graph the user chose on purpose stays.
    if (!qEnvironmentVariableIsEmpty("QT_QUICK_BACKEND") ||
        !qEnvironmentVariableIsEmpty("QSG_RHI_BACKEND"))
        return;
    // The program hands the engine no command line of its own, so its flags come only from the
    // environment.
    if (runs_without_gpu(qgetenv("QTWEBENGINE_CHROMIUM_FLAGS").toStdString(),
                         render_node_usable())) {
        QQuickWindow::setGraphicsApi(QSGRendererInterface::Software);
    }
}

}  // namespace parlandrix::framework
