#pragma once

// The window group's view of the windows, in physical pixels: the real windows implement it, and
// so does the tests' double, so the operations' argument handling runs without a display.

#include <nlohmann/json.hpp>
#include <string>
#include <vector>

namespace parlandrix::framework {

struct PixelPoint {
    int x = 0;
    int y = 0;
};
struct PixelSize {
    int width = 0;
    int height = 0;
};
// A part of a window, from its inner top-left corner.
struct PixelRect {
    int x = 0;
    int y = 0;
    int width = 0;
    int height = 0;
};

class WindowControl {
  public:
    virtual ~WindowControl() = default;
    virtual std::string label() const = 0;
    virtual std::string title() const = 0;
    virtual void show() = 0;
    virtual void hide() = 0;
    virtual void move_to(PixelPoint position) = 0;
    virtual void resize_to(PixelSize size) = 0;
    virtual void set_ignore_cursor_events(bool on) = 0;
    virtual void set_always_on_top(bool on) = 0;
    // The parts of the window that its page draws on (empty: none); while the window is
    // click-through the desktop may leave the rest of it out where it cannot show see-through
    // pixels.
    virtual void set_shape(std::vector<PixelRect> drawn) = 0;
    virtual bool is_visible() const = 0;
    virtual bool is_minimized() const = 0;
    virtual bool is_maximized() const = 0;
    virtual bool is_focused() const = 0;
    virtual bool is_always_on_top() const = 0;
    virtual double scale_factor() const = 0;
    virtual PixelPoint inner_position() const = 0;
    virtual PixelPoint outer_position() const = 0;
    virtual PixelSize inner_size() const = 0;
    virtual PixelSize outer_size() const = 0;
    // The monitor the window is on, as the monitor operations give it, or null.
    virtual nlohmann::json current_monitor() const = 0;
};

class WindowDirectory {
  public:
    virtual ~WindowDirectory() = default;
    // The open windows in the order they were created.
    virtual std::vector<WindowControl*> windows() = 0;
    virtual nlohmann::json available_monitors() = 0;
    virtual nlohmann::json primary_monitor() = 0;
};

}  // namespace parlandrix::framework
