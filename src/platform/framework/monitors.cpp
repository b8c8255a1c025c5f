/*
 * Converts between Qt's logical screen coordinates and physical pixels, and describes screens as
 * JSON. A physical point keeps its screen's logical origin and scales only the offset from that
 * origin by the screen's device pixel ratio, so physical_rect, physical_point and logical_point
 * share one mapping. Sizes scale by a window's own ratio instead. Monitor ids from the settings
 * become a MonitorChoice, which screen_of_choice resolves against the screens connected now.
 */
#include "framework/monitors.hpp"

#include <QGuiApplication>
#include <QScreen>
#include <QWidget>
#include <cmath>
#include <cstdint>

namespace parlandrix::framework {
namespace {

// Example: origin (1920,0), ratio 2 and a logical rect at (2020,100) sized 300x200 give top-left
// (2120,200) and size 600x400; the point rounds through QPoint's qreal product, the size through
// lround.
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

MonitorChoice read_monitor_id(const nlohmann::json& id) {
    if (id.is_null()) return {.primary = true};
    if (id.is_number_unsigned()) return {.index = id.get<std::size_t>()};
    // Negative integers give index 0; the size_t read happens only for non-negative ones.
    if (id.is_number_integer())
        return {.index = id.get<std::int64_t>() < 0 ? 0 : id.get<std::size_t>()};
    if (id.is_number_float()) {
        const double value = id.get<double>();
        // Only a finite, non-negative whole value below 2^53 becomes an index, so 2.0 gives 2
        // while 2.5, -1.0, NaN or infinity give 0.
        const bool whole = std::isfinite(value) && value >= 0 && value == std::floor(value) &&
                           value < 9007199254740992.0;
        return {.index = whole ? static_cast<std::size_t>(value) : 0};
    }
    // Booleans, objects, arrays and anything else that is neither number nor string name index 0.
    if (!id.is_string()) return {};
    const std::string& text = id.get_ref<const std::string&>();
    // Compared before trimming, so only the exact text counts; " primary" then fails the digit
    // test and names index 0.
    if (text == "primary") return {.primary = true};
    constexpr std::string_view blanks = " \t\n\r\f\v";
    const std::size_t begin = text.find_first_not_of(blanks);
    if (begin == std::string::npos) return {};
    // Trims ASCII blanks at both ends: " 12 " yields "12" and index 12, while "1 2" stops at the
    // inner blank and gives index 0.
    const std::string_view digits =
        std::string_view(text).substr(begin, text.find_last_not_of(blanks) + 1 - begin);
    std::size_t index = 0;
    for (const char c : digits) {
        if (c < '0' || c > '9') return {};
        const auto digit = static_cast<std::size_t>(c - '0');
        // Past any list of monitors: no such monitor, however many digits follow.
        index = index > (SIZE_MAX - digit) / 10 ? SIZE_MAX : index * 10 + digit;
    }
    return {.index = index};
}

QScreen* screen_of_choice(MonitorChoice choice) {
    const QList<QScreen*> screens = QGuiApplication::screens();
    if (choice.primary) {
        QScreen* primary = QGuiApplication::primaryScreen();
        return primary ? primary : (screens.isEmpty() ? nullptr : screens.first());
    }
    // An index saturated to SIZE_MAX by read_monitor_id lands here and yields null.
    return choice.index < static_cast<std::size_t>(screens.size())
               ? screens.at(static_cast<qsizetype>(choice.index))
               : nullptr;
}

QScreen* screen_named(std::string_view name) {
    if (name.empty()) return nullptr;
    const QString wanted = QString::fromUtf8(name.data(), static_cast<qsizetype>(name.size()));
    for (QScreen* screen : QGuiApplication::screens()) {
        if (screen->name() == wanted) return screen;
    }
    return nullptr;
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
    // A point outside every screen is divided by the primary ratio with no origin shift, or
    // returned unchanged when there is no primary screen.
    QScreen* primary = QGuiApplication::primaryScreen();
    return primary ? physical / primary->devicePixelRatio() : physical;
}

QSize physical_size(const QWidget* window, QSize logical) {
    const qreal ratio = window->devicePixelRatioF();
    return {static_cast<int>(std::lround(logical.width() * ratio)),
            static_cast<int>(std::lround(logical.height() * ratio))};
}

// A round trip can drift by rounding: at ratio 1.5 a physical width of 301 gives logical 201,
// which maps back to 302.
QSize logical_size(const QWidget* window, QSize physical) {
    const qreal ratio = window->devicePixelRatioF();
    return {static_cast<int>(std::lround(physical.width() / ratio)),
            static_cast<int>(std::lround(physical.height() / ratio))};
}

}  // namespace parlandrix::framework
