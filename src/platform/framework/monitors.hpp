#pragma once

#include <QPoint>
#include <QSize>
#include <nlohmann/json.hpp>

class QScreen;
class QWidget;

namespace parlandrix::framework {

// Monitors and window places in physical pixels: each screen keeps its origin and scales
// what lies inside it by its device pixel ratio.
nlohmann::json monitor_json(QScreen* screen);
QPoint physical_point(QScreen* screen, QPoint logical);
QPoint logical_point(QPoint physical);
QSize physical_size(const QWidget* window, QSize logical);
QSize logical_size(const QWidget* window, QSize physical);

}  // namespace parlandrix::framework
