#include "framework/monitors.hpp"

#include <QGuiApplication>
#include <QScreen>
#include <QWidget>
#include <cmath>

namespace parlandrix::framework {
namespace {

QRect physical_rect(QScreen* screen, const QRect& logical) {
    const qreal ratio = screen->devicePixelRatio();
    const QPoint origin = screen->geometry().topLeft();
    const QPoint top_left = origin + (logical.topLeft() - origin) * ratio;
    return {top_left, QSize(static_cast<int>(std::lround(logical.width() * ratio)),
                            static_cast<int>(std::lround(logical.height() * ratio)))};
}

nlohmann::json rect_json(const QRect& rect) {
    return {{"position", {{"x", rect.x()}, {"y", rect.y()}}},
            {"size", {{"width", rect.width()}, {"height", rect.height()}}}};
}

}  // namespace

QRect physical_geometry(QScreen* screen) { return physical_rect(screen, screen->geometry()); }

nlohmann::json monitor_json(QScreen* screen) {
    const QRect whole = physical_geometry(screen);
    const QString name = screen->name();
    nlohmann::json monitor = rect_json(whole);
    monitor["name"] = name.isEmpty() ? nlohmann::json(nullptr) : nlohmann::json(name.toStdString());
    monitor["scaleFactor"] = screen->devicePixelRatio();
    monitor["workArea"] = rect_json(physical_rect(screen, screen->availableGeometry()));
    return monitor;
}

QScreen* screen_of_monitor_id(std::string_view id) {
    const QList<QScreen*> screens = QGuiApplication::screens();
    QScreen* first = screens.isEmpty() ? nullptr : screens.first();
    if (id == "primary") {
        QScreen* primary = QGuiApplication::primaryScreen();
        return primary ? primary : first;
    }
    // As the page's Number(): blanks around are ignored and the empty text is 0.
    const QString text = QString::fromUtf8(id.data(), static_cast<qsizetype>(id.size())).trimmed();
    bool number = true;
    const double index = text.isEmpty() ? 0 : text.toDouble(&number);
    if (!number || !std::isfinite(index) || index < 0 || index != std::floor(index)) return first;
    return index < screens.size() ? screens.at(static_cast<qsizetype>(index)) : nullptr;
}

QPoint physical_point(QScreen* screen, QPoint logical) {
    if (!screen) return logical;
    const QPoint origin = screen->geometry().topLeft();
    return origin + (logical - origin) * screen->devicePixelRatio();
}

QPoint logical_point(QPoint physical) {
    for (QScreen* screen : QGuiApplication::screens()) {
        if (physical_geometry(screen).contains(physical)) {
            const QPoint origin = screen->geometry().topLeft();
            return origin + (physical - origin) / screen->devicePixelRatio();
        }
    }
    QScreen* primary = QGuiApplication::primaryScreen();
    return primary ? physical / primary->devicePixelRatio() : physical;
}

QSize physical_size(const QWidget* window, QSize logical) {
    const qreal ratio = window->devicePixelRatioF();
    return {static_cast<int>(std::lround(logical.width() * ratio)),
            static_cast<int>(std::lround(logical.height() * ratio))};
}

QSize logical_size(const QWidget* window, QSize physical) {
    const qreal ratio = window->devicePixelRatioF();
    return {static_cast<int>(std::lround(physical.width() / ratio)),
            static_cast<int>(std::lround(physical.height() / ratio))};
}

}  // namespace parlandrix::framework
