/*
 * Registers the `window` operations that pages call on their windows, each turning a JSON argument
 * object into a checked call on a WindowControl. Every per-window operation goes through
 * on_window, which picks the target from the `label` argument or, when that is absent, from the
 * caller's own label, and only then hands the arguments to the action. Setters check their `value`
 * through position_argument, size_argument, shape_argument or take_bool before touching the
 * window, so a refused argument leaves the window unchanged. Queries wrap a getter's result in
 * JSON, and the three directory-wide operations read the WindowDirectory directly.
 */
#include "framework/operations/window_operations.hpp"

#include <algorithm>
#include <cmath>
#include <string>
#include <vector>

#include "framework/arguments.hpp"

namespace parlandrix::framework {

using nlohmann::json;

namespace {

// A linear search over the directory by exact label, where the first match wins. A `label` that is
// present but not a string is refused instead of falling back to the caller.
Result<WindowControl*> target_window(WindowDirectory& windows, const OperationCall& call) {
    // Defaults to the calling window's own label, so an operation without `label` acts on its
    // caller.
    std::string label(call.caller);
    if (const json* named = find_member(call.args, "label")) {
        if (!named->is_string()) return invalid_argument("label", "expected a string");
        label = named->get<std::string>();
    }
    for (WindowControl* window : windows.windows()) {
        if (window->label() == label) return window;
    }
    return fail("window not found");
}

// A whole number of pixels from a JSON number: finite and, once rounded, inside [low, high].
Result<int> pixels(const json& value, const char* name, double low, double high) {
    // The bounds are cast to int for the message, so for coordinates it reads "from -32768 to
    // 32767".
    const auto refuse = [&] {
        return invalid_argument("value", std::string(name) +
                                             " must be a finite number of pixels from " +
                                             std::to_string(static_cast<int>(low)) + " to " +
                                             std::to_string(static_cast<int>(high)));
    };
    if (!value.is_number()) return refuse();
    // Rounding comes before the range test, and std::round takes halves away from zero: 0.5
    // becomes 1 and passes a low bound of 1, 0.4 becomes 0 and is refused, and 32767.4 becomes
    // 32767 and is accepted.
    const double rounded = std::round(value.get<double>());
    // Infinities and NaN stay non-finite after rounding and are refused here; past this test the
    // value lies in [low, high], which is within int's range for the cast.
    if (!std::isfinite(rounded) || rounded < low || rounded > high) return refuse();
    return static_cast<int>(rounded);
}

// The pointer points into `args`, so it is valid only while `args` lives; a missing or non-object
// `value` is refused with the caller's shape text.
Result<const json*> value_object(const json& args, const char* shape) {
    const json* value = find_member(args, "value");
    if (!value || !value->is_object())
        return invalid_argument("value", std::string("expected ") + shape);
    return value;
}

// A missing member is reported with the whole expected shape, while a member that is present but
// bad gets the per-field range message from pixels.
Result<int> member_pixels(const json& value, const char* name, double low, double high,
                          const char* shape) {
    const json* member = find_member(value, name);
    if (!member) return invalid_argument("value", std::string("expected ") + shape);
    return pixels(*member, name, low, high);
}

// Both coordinates use the signed 16-bit range; x is checked first, so when both are bad only x's
// error is reported.
Result<PixelPoint> position_argument(const json& args) {
    constexpr const char* shape = "a position {x, y}";
    Result<const json*> value = value_object(args, shape);
    if (!value) return value.failure();
    Result<int> x =
        member_pixels(**value, "x", MIN_WINDOW_COORDINATE, MAX_WINDOW_COORDINATE, shape);
    if (!x) return x.failure();
    Result<int> y =
        member_pixels(**value, "y", MIN_WINDOW_COORDINATE, MAX_WINDOW_COORDINATE, shape);
    if (!y) return y.failure();
    return PixelPoint{*x, *y};
}

// Used in error texts: {1920, 1080} becomes "1920x1080".
std::string size_text(PixelSize size) {
    return std::to_string(size.width) + "x" + std::to_string(size.height);
}

// The monitors' sizes in physical pixels, as the monitor operations list them.
std::vector<PixelSize> monitor_sizes(WindowDirectory& windows) {
    std::vector<PixelSize> sizes;
    const json monitors = windows.available_monitors();
    // A non-array answer yields no sizes, and size_argument then refuses every size.
    if (!monitors.is_array()) return sizes;
    for (const json& monitor : monitors) {
        const json* size = find_member(monitor, "size");
        const json* width = size ? find_member(*size, "width") : nullptr;
        const json* height = size ? find_member(*size, "height") : nullptr;
        // An entry without an integer width and height under `size` is skipped, shrinking the list
        // instead of failing.
        if (width && height && width->is_number_integer() && height->is_number_integer())
            sizes.push_back({width->get<int>(), height->get<int>()});
    }
    return sizes;
}

// Below half a pixel a size would round to nothing; the window keeps at least one pixel. A size
// that no monitor can show whole is refused: the engine's buffers grow with the window's area.
Result<PixelSize> size_argument(const json& args, WindowDirectory& windows) {
    constexpr const char* shape = "a size {width, height}";
    Result<const json*> value = value_object(args, shape);
    if (!value) return value.failure();
    Result<int> width = member_pixels(**value, "width", 1, MAX_WINDOW_EXTENT, shape);
    if (!width) return width.failure();
    Result<int> height = member_pixels(**value, "height", 1, MAX_WINDOW_EXTENT, shape);
    if (!height) return height.failure();
    const PixelSize asked{*width, *height};
    // A size fits only when one single monitor holds both sides. For example, 1900x1100 against
    // monitors 1920x1080 and 1280x1200 is refused: its width fits only the first and its height
    // only the second.
    const std::vector<PixelSize> monitors = monitor_sizes(windows);
    const bool fits = std::any_of(monitors.begin(), monitors.end(), [asked](PixelSize monitor) {
        return asked.width <= monitor.width && asked.height <= monitor.height;
    });
    if (!fits) {
        // The refusal lists every monitor's size separated by commas, such as "2560x1440,
        // 1920x1080", or says none is connected when none was read.
        std::string listed;
        for (PixelSize monitor : monitors)
            listed += (listed.empty() ? "" : ", ") + size_text(monitor);
        if (listed.empty()) listed = "none is connected";
        return invalid_argument("value", "a size of " + size_text(asked) +
                                             " pixels fits on no monitor (" + listed + ")");
    }
    return asked;
}

// The drawn parts of a window: a list of rectangles {x, y, width, height} in its physical pixels,
// each value inside the X11 protocol's 16-bit fields; an empty rectangle draws nothing.
Result<std::vector<PixelRect>> shape_argument(const json& args) {
    constexpr const char* shape = "a list of rectangles {x, y, width, height}";
    const json* value = find_member(args, "value");
    if (!value || !value->is_array())
        return invalid_argument("value", std::string("expected ") + shape);
    // The count is checked before any rectangle is read, so an oversized array is refused without
    // parsing its members.
    if (value->size() > MAX_SHAPE_RECTANGLES) {
        return invalid_argument(
            "value", "more than " + std::to_string(MAX_SHAPE_RECTANGLES) + " rectangles");
    }
    std::vector<PixelRect> rects;
    rects.reserve(value->size());
    // Any malformed rectangle refuses the whole list, so set_shape never receives part of a shape.
    for (const json& rect : *value) {
        if (!rect.is_object()) return invalid_argument("value", std::string("expected ") + shape);
        Result<int> x =
            member_pixels(rect, "x", MIN_WINDOW_COORDINATE, MAX_WINDOW_COORDINATE, shape);
        if (!x) return x.failure();
        Result<int> y =
            member_pixels(rect, "y", MIN_WINDOW_COORDINATE, MAX_WINDOW_COORDINATE, shape);
        if (!y) return y.failure();
        // Width and height may be 0, giving an empty rectangle, while x and y keep the signed
        // coordinate range.
        Result<int> width = member_pixels(rect, "width", 0, MAX_SHAPE_EXTENT, shape);
        if (!width) return width.failure();
        Result<int> height = member_pixels(rect, "height", 0, MAX_SHAPE_EXTENT, shape);
        if (!height) return height.failure();
        rects.push_back({*x, *y, *width, *height});
    }
    return rects;
}

json point_json(PixelPoint point) { return {{"x", point.x}, {"y", point.y}}; }
json size_json(PixelSize size) { return {{"width", size.width}, {"height", size.height}}; }

// Registers an operation on one window: `act` runs once the target window is found.
template <class Act>
void on_window(OperationRegistry& registry, WindowDirectory& windows, const char* name, Act act) {
    // `windows` is captured by reference, so the directory must outlive the registered operation;
    // `act` is copied into the closure.
    registry.add("window", name, [&windows, act](const OperationCall& call) -> Result<json> {
        Result<WindowControl*> window = target_window(windows, call);
        if (!window) return window.failure();
        // Only `args` is passed on; the caller's label served only to pick the window.
        return act(**window, call.args);
    });
}

template <class Query>
void query(OperationRegistry& registry, WindowDirectory& windows, const char* name, Query read) {
    // The getter's result goes through json's constructor, so a bool, string, number or json
    // result all work.
    on_window(registry, windows, name, [read](WindowControl& window, const json&) -> Result<json> {
        return json(read(window));
    });
}

}  // namespace

void register_window_operations(OperationRegistry& registry, WindowDirectory& windows) {
    // Lists labels in directory order, hidden windows included.
    registry.add("window", "get_all_windows", [&windows](const OperationCall&) -> Result<json> {
        json labels = json::array();
        for (WindowControl* window : windows.windows()) labels.push_back(window->label());
        return labels;
    });
    registry.add("window", "available_monitors", [&windows](const OperationCall&) -> Result<json> {
        return windows.available_monitors();
    });
    registry.add("window", "primary_monitor", [&windows](const OperationCall&) -> Result<json> {
        return windows.primary_monitor();
    });

    on_window(registry, windows, "show", [](WindowControl& window, const json&) -> Result<json> {
        window.show();
        return json(nullptr);
    });
    on_window(registry, windows, "hide", [](WindowControl& window, const json&) -> Result<json> {
        window.hide();
        return json(nullptr);
    });
    on_window(registry, windows, "set_position",
              [](WindowControl& window, const json& args) -> Result<json> {
                  Result<PixelPoint> position = position_argument(args);
                  if (!position) return position.failure();
                  window.move_to(*position);
                  return json(nullptr);
              });
    on_window(registry, windows, "set_size",
              [&windows](WindowControl& window, const json& args) -> Result<json> {
                  Result<PixelSize> size = size_argument(args, windows);
                  if (!size) return size.failure();
                  window.resize_to(*size);
                  return json(nullptr);
              });
    on_window(registry, windows, "set_shape",
              [](WindowControl& window, const json& args) -> Result<json> {
                  Result<std::vector<PixelRect>> drawn = shape_argument(args);
                  if (!drawn) return drawn.failure();
                  // The rectangles are moved into the window, since the vector is not used again.
                  window.set_shape(std::move(*drawn));
                  return json(nullptr);
              });
    // Both boolean setters share one registration: each pair holds the operation name and the
    // WindowControl member that is called through a member pointer.
    for (auto [name, set] :
         {std::pair{"set_ignore_cursor_events", &WindowControl::set_ignore_cursor_events},
          std::pair{"set_always_on_top", &WindowControl::set_always_on_top}}) {
        on_window(registry, windows, name,
                  [set = set](WindowControl& window, const json& args) -> Result<json> {
                      // A failure from take_bool is returned as it is, and the setter is not
                      // called.
                      Result<bool> on = take_bool(args, "value");
                      if (!on) return on.failure();
                      (window.*set)(*on);
                      return json(nullptr);
                  });
    }

    query(registry, windows, "is_visible", [](WindowControl& w) { return w.is_visible(); });
    query(registry, windows, "is_minimized", [](WindowControl& w) { return w.is_minimized(); });
    query(registry, windows, "is_maximized", [](WindowControl& w) { return w.is_maximized(); });
    query(registry, windows, "is_focused", [](WindowControl& w) { return w.is_focused(); });
    query(registry, windows, "is_always_on_top",
          [](WindowControl& w) { return w.is_always_on_top(); });
    query(registry, windows, "title", [](WindowControl& w) { return w.title(); });
    query(registry, windows, "scale_factor", [](WindowControl& w) { return w.scale_factor(); });
    query(registry, windows, "current_monitor",
          [](WindowControl& w) { return w.current_monitor(); });
    // Sizes and positions come back as {width, height} and {x, y}, the same shapes the setters
    // accept.
    query(registry, windows, "inner_size",
          [](WindowControl& w) { return size_json(w.inner_size()); });
    query(registry, windows, "outer_size",
          [](WindowControl& w) { return size_json(w.outer_size()); });
    query(registry, windows, "inner_position",
          [](WindowControl& w) { return point_json(w.inner_position()); });
    query(registry, windows, "outer_position",
          [](WindowControl& w) { return point_json(w.outer_position()); });
}

}  // namespace parlandrix::framework
