#pragma once

#include <QPoint>
#include <QRect>
#include <QSize>
#include <nlohmann/json.hpp>
#include <string_view>

class QScreen;
class QWidget;

namespace parlandrix::framework {

// Monitors and window places in physical pixels: each screen keeps its origin and scales
// what lies inside it by its device pixel ratio.
nlohmann::json monitor_json(QScreen* screen);
QRect physical_geometry(QScreen* screen);
// The screen a monitor id names, as the page reads one: "primary"; a whole number, a monitor's
// index (none when no such monitor is connected); anything else, the first monitor.
QScreen* screen_of_monitor_id(std::string_view id);
QPoint physical_point(QScreen* screen, QPoint logical);
QPoint logical_point(QPoint physical);
QSize physical_size(const QWidget* window, QSize logical);
QSize logical_size(const QWidget* window, QSize physical);

}  // namespace parlandrix::framework
