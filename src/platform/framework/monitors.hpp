#pragma once

#include <QPoint>
#include <QRect>
#include <QSize>
#include <cstddef>
#include <nlohmann/json.hpp>
#include <string_view>

class QScreen;
class QWidget;

namespace parlandrix::framework {

// Monitors and window places in physical pixels: each screen keeps its origin and scales
// what lies inside it by its device pixel ratio.
nlohmann::json monitor_json(QScreen* screen);
QRect physical_geometry(QScreen* screen);
// A monitor id as the settings hold it, read by the rule the page reads it by (the two sides'
// tests share one table of cases): null and the text "primary" name the primary monitor; a text
// of decimal digits, ASCII blanks around it ignored, or a whole number from 0, names the monitor
// at that index; the empty or blank text names index 0, and so does anything else.
struct MonitorChoice {
    bool primary = false;
    std::size_t index = 0;
};
MonitorChoice read_monitor_id(const nlohmann::json& id);
// The screen a choice names now: the primary one (else the first), or the one at that index;
// none when no such monitor is connected.
QScreen* screen_of_choice(MonitorChoice choice);
// The screen with that output name ("DUMMY1", "HDMI-1"), or none.
QScreen* screen_named(std::string_view name);
QPoint physical_point(QScreen* screen, QPoint logical);
QPoint logical_point(QPoint physical);
QSize physical_size(const QWidget* window, QSize logical);
QSize logical_size(const QWidget* window, QSize physical);

}  // namespace parlandrix::framework
