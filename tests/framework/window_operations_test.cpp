// The window group's argument handling against a window double, and the bounded parse of a
// call: no display and no Qt, so the sanitizer build runs them too.
#include "framework/operations/window_operations.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <memory>
#include <optional>

#include "framework/bounded_json.hpp"
#include "framework/operation_registry.hpp"

namespace parlandrix::framework {
namespace {

using nlohmann::json;

// Records what the operations asked of it.
class WindowDouble : public WindowControl {
  public:
    // The getters return fixed values so the query operations can be checked against known
    // numbers. The setters only record what they were asked to do, in the public fields below.
    explicit WindowDouble(std::string label) : label_(std::move(label)) {}
    std::string label() const override { return label_; }
    std::string title() const override { return "title of " + label_; }
    void show() override { visible = true; }
    void hide() override { visible = false; }
    void move_to(PixelPoint position) override { moved = position; }
    void resize_to(PixelSize size) override { resized = size; }
    void set_ignore_cursor_events(bool on) override { ignore_cursor = on; }
    void set_always_on_top(bool on) override { on_top = on; }
    void set_shape(std::vector<PixelRect> drawn) override { shape = std::move(drawn); }
    bool is_visible() const override { return visible; }
    bool is_minimized() const override { return false; }
    bool is_maximized() const override { return false; }
    bool is_focused() const override { return false; }
    bool is_always_on_top() const override { return on_top; }
    double scale_factor() const override { return 1.5; }
    // The inner and outer geometry differ, so a test can tell which of the two an operation
    // reported; outer_position's {9, 0} is one example.
    PixelPoint inner_position() const override { return {10, 20}; }
    PixelPoint outer_position() const override { return {9, 0}; }
    PixelSize inner_size() const override { return {640, 360}; }
    PixelSize outer_size() const override { return {642, 390}; }
    json current_monitor() const override { return nullptr; }

    // These fields are public so tests can read and reset them directly. Each optional stays empty
    // until its setter runs, which tells a refused call apart from one that applied a value.
    bool visible = false;
    bool on_top = false;
    std::optional<bool> ignore_cursor;
    std::optional<PixelPoint> moved;
    std::optional<PixelSize> resized;
    std::optional<std::vector<PixelRect>> shape;

  private:
    std::string label_;
};

// The work area is set equal to the monitor's full bounds, and the scale factor to 1, so nothing
// makes the usable area smaller than the monitor itself.
json monitor(const char* name, int x, int y, int width, int height) {
    const json position = {{"x", x}, {"y", y}};
    const json size = {{"width", width}, {"height", height}};
    return {{"name", name},
            {"scaleFactor", 1},
            {"position", position},
            {"size", size},
            {"workArea", {{"position", position}, {"size", size}}}};
}

// A directory double that holds two windows and a monitor list that tests may replace.
// primary_monitor takes the first entry and gives null once the list is empty.
class Windows : public WindowDirectory {
  public:
    // Returns pointers to members of this object, so they stay valid for as long as the fixture
    // does.
    std::vector<WindowControl*> windows() override { return {&main, &overlay}; }
    json available_monitors() override { return monitors; }
    json primary_monitor() override { return monitors.empty() ? json(nullptr) : monitors[0]; }

    // A landscape monitor, and above it a portrait one.
    json monitors =
        json::array({monitor("wide", 0, 0, 1920, 1080), monitor("tall", 0, -1920, 1080, 1920)});

    WindowDouble main{"main"};
    WindowDouble overlay{"overlay"};
};

struct WindowOperations : ::testing::Test {
    // Each test starts with a fresh registry holding the window operations, bound to this
    // fixture's two windows.
    WindowOperations() { register_window_operations(registry, windows); }

    // Looks the operation up under the plugin:window| prefix and runs it as if the given caller
    // sent it, the overlay by default. An unregistered name fails the test and returns an error
    // instead of dereferencing null.
    Result<json> call(const std::string& operation, const json& args,
                      std::string_view caller = "overlay") {
        const Operation* run = registry.find("plugin:window|" + operation);
        EXPECT_NE(run, nullptr) << operation;
        if (!run) return fail("not registered");
        return (*run)(OperationCall{caller, args});
    }

    OperationRegistry registry;
    Windows windows;
};

TEST_F(WindowOperations, ActOnTheNamedWindowOrElseOnTheCallersOwn) {
    // With a label, the named window is the target even when another window makes the call;
    // without a label, the caller's own window is the target.
    ASSERT_TRUE(call("show", {{"label", "overlay"}}, "main").ok());
    EXPECT_TRUE(windows.overlay.visible);
    EXPECT_FALSE(windows.main.visible);
    ASSERT_TRUE(call("show", json::object(), "main").ok());
    EXPECT_TRUE(windows.main.visible);

    EXPECT_EQ(call("hide", {{"label", "nobody"}}).error(), "window not found");
    // Labels match exactly, case included. A label of the wrong type gets a refusal of its own
    // rather than "not found". After all three refusals the overlay is still visible.
    EXPECT_EQ(call("hide", {{"label", "Overlay"}}).error(), "window not found");
    EXPECT_EQ(call("hide", {{"label", 7}}).error(), "invalid args `label`: expected a string");
    EXPECT_TRUE(windows.overlay.visible);

    // The queries return JSON built from the double: the labels in directory order, the calling
    // window's own title, sizes as width/height objects and positions as x/y objects.
    EXPECT_EQ(call("get_all_windows", json::object()).value(), json({"main", "overlay"}));
    EXPECT_EQ(call("title", json::object(), "main").value(), json("title of main"));
    EXPECT_EQ(call("inner_size", json::object()).value(), json({{"width", 640}, {"height", 360}}));
    EXPECT_EQ(call("outer_position", json::object()).value(), json({{"x", 9}, {"y", 0}}));
    // No close operation is registered, so looking it up gives null.
    EXPECT_EQ(registry.find("plugin:window|close"), nullptr);
}

TEST_F(WindowOperations, SizesAreWholePixelsThatFitOnOneMonitor) {
    const double inf = std::numeric_limits<double>::infinity();
    struct Case {
        json value;
        std::optional<PixelSize> applied;
    };
    // Fractions are rounded to the nearest whole pixel before the range check: 640.4 becomes 640,
    // 359.5 becomes 360 and 0.6 becomes 1, while 0.4 becomes 0 and is refused. Each side must be
    // between 1 and 16384, so 16384.6 fails. Both sides together must also fit on a single
    // monitor.
    const Case cases[] = {
        {{{"width", 640}, {"height", 360}}, PixelSize{640, 360}},
        {{{"width", 640.4}, {"height", 359.5}}, PixelSize{640, 360}},
        {{{"width", 1920}, {"height", 1080}}, PixelSize{1920, 1080}},
        {{{"width", 1080}, {"height", 1920}}, PixelSize{1080, 1920}},
        {{{"width", 1}, {"height", 1920}}, PixelSize{1, 1920}},
        {{{"width", 0.6}, {"height", 1}}, PixelSize{1, 1}},
        // Each side fits some monitor, but the whole fits none.
        {{{"width", 1920}, {"height", 1920}}, std::nullopt},
        {{{"width", 1921}, {"height", 1080}}, std::nullopt},
        {{{"width", 1080}, {"height", 1921}}, std::nullopt},
        // Past 2^31 bytes at 4 a pixel, which the web engine does not survive.
        {{{"width", 23171}, {"height", 23171}}, std::nullopt},
        {{{"width", 32767}, {"height", 32767}}, std::nullopt},
        {{{"width", 0.4}, {"height", 100}}, std::nullopt},
        {{{"width", 0}, {"height", 100}}, std::nullopt},
        {{{"width", 100}, {"height", 0}}, std::nullopt},
        {{{"width", -5}, {"height", 100}}, std::nullopt},
        {{{"width", 1e300}, {"height", 100}}, std::nullopt},
        {{{"width", 100}, {"height", 16384.6}}, std::nullopt},
        {{{"width", inf}, {"height", 100}}, std::nullopt},
        {{{"width", "640"}, {"height", 100}}, std::nullopt},
        {{{"width", 640}}, std::nullopt},
        {json::array({640, 360}), std::nullopt},
    };
    for (const Case& c : cases) {
        // resized is cleared before each case, so a refused value cannot look applied because of
        // an earlier accepted case.
        windows.overlay.resized.reset();
        Result<json> done = call("set_size", {{"label", "overlay"}, {"value", c.value}});
        EXPECT_EQ(done.ok(), c.applied.has_value()) << c.value;
        if (c.applied) {
            ASSERT_TRUE(windows.overlay.resized) << c.value;
            EXPECT_EQ(windows.overlay.resized->width, c.applied->width) << c.value;
            EXPECT_EQ(windows.overlay.resized->height, c.applied->height) << c.value;
        } else {
            EXPECT_FALSE(windows.overlay.resized) << c.value;
            // Every refusal starts with the same prefix naming the value argument; rfind at
            // position 0 checks for that prefix.
            EXPECT_EQ(done.error().rfind("invalid args `value`: ", 0), 0u) << done.error();
        }
    }
    // The exact texts: a side out of range names the allowed range, and a size that fits no
    // monitor lists every monitor's size in directory order.
    EXPECT_EQ(call("set_size", {{"value", {{"width", 1e300}, {"height", 1}}}}).error(),
              "invalid args `value`: width must be a finite number of pixels from 1 to 16384");
    EXPECT_EQ(call("set_size", {{"value", {{"width", 1920}, {"height", 1920}}}}).error(),
              "invalid args `value`: a size of 1920x1920 pixels fits on no monitor (1920x1080, "
              "1080x1920)");
}

TEST_F(WindowOperations, NoSizeIsTakenWhenNoMonitorIsConnected) {
    // With the monitor list emptied, no size can fit, so even an ordinary 640x360 is refused, and
    // the text says that no monitor is connected.
    windows.monitors = json::array();
    EXPECT_EQ(call("set_size", {{"value", {{"width", 640}, {"height", 360}}}}).error(),
              "invalid args `value`: a size of 640x360 pixels fits on no monitor (none is "
              "connected)");
    EXPECT_FALSE(windows.overlay.resized);
}

TEST_F(WindowOperations, PositionsAreWholePixelsInsideTheDisplaysRange) {
    struct Case {
        json value;
        std::optional<PixelPoint> applied;
    };
    // Coordinates are rounded to whole pixels (0.5 becomes 1) and must lie between -32768 and
    // 32767 on each axis; a null or missing coordinate is refused. Unlike sizes, positions are not
    // checked against the monitors: (0, -32768) lies on no monitor and is still applied.
    const Case cases[] = {
        {{{"x", 100}, {"y", 50}}, PixelPoint{100, 50}},
        {{{"x", -1920}, {"y", 0.5}}, PixelPoint{-1920, 1}},
        {{{"x", -32768}, {"y", 32767}}, PixelPoint{-32768, 32767}},
        {{{"x", 0}, {"y", -1920}}, PixelPoint{0, -1920}},
        {{{"x", 0}, {"y", -32768}}, PixelPoint{0, -32768}},
        {{{"x", 0}, {"y", -32769}}, std::nullopt},
        {{{"x", 3e9}, {"y", 0}}, std::nullopt},
        {{{"x", -32769}, {"y", 0}}, std::nullopt},
        {{{"x", 0}, {"y", -1e300}}, std::nullopt},
        {{{"x", 0}, {"y", nullptr}}, std::nullopt},
        {{{"y", 0}}, std::nullopt},
    };
    for (const Case& c : cases) {
        // Cleared before each case for the same reason as resized above; with no label given,
        // every call targets the calling overlay.
        windows.overlay.moved.reset();
        Result<json> done = call("set_position", {{"value", c.value}});
        EXPECT_EQ(done.ok(), c.applied.has_value()) << c.value;
        if (c.applied) {
            ASSERT_TRUE(windows.overlay.moved) << c.value;
            EXPECT_EQ(windows.overlay.moved->x, c.applied->x) << c.value;
            EXPECT_EQ(windows.overlay.moved->y, c.applied->y) << c.value;
        } else {
            EXPECT_FALSE(windows.overlay.moved) << c.value;
        }
    }
}

TEST_F(WindowOperations, HintsTakeABooleanValue) {
    ASSERT_TRUE(call("set_ignore_cursor_events", {{"value", true}}).ok());
    EXPECT_EQ(windows.overlay.ignore_cursor, true);
    ASSERT_TRUE(call("set_always_on_top", {{"value", true}}).ok());
    EXPECT_TRUE(windows.overlay.on_top);
    EXPECT_EQ(call("is_always_on_top", json::object()).value(), json(true));
    // Only a JSON boolean is taken: 1, "true" and null are all refused. Since none of these
    // refusals changes anything, the earlier true stays in place, and a missing value is refused
    // as well.
    for (const json& value : {json(1), json("true"), json(nullptr)}) {
        EXPECT_EQ(call("set_always_on_top", {{"value", value}}).error(),
                  "invalid args `value`: expected a boolean");
    }
    EXPECT_FALSE(call("set_ignore_cursor_events", json::object()).ok());
    EXPECT_TRUE(windows.overlay.on_top);
}

TEST_F(WindowOperations, AShapeIsAListOfRectanglesInsideXsFields) {
    // Takes json parameters so tests can pass null or fractional coordinates.
    const auto rect = [](json x, json y, json width, json height) {
        return json{{"x", x}, {"y", y}, {"width", width}, {"height", height}};
    };
    // Fractional coordinates are rounded (20.4 becomes 20), and a zero width is accepted, so a
    // rectangle may be empty.
    ASSERT_TRUE(
        call("set_shape", {{"value", json::array({rect(10, 20.4, 300, 40), rect(-5, 0, 0, 7)})}})
            .ok());
    ASSERT_TRUE(windows.overlay.shape);
    ASSERT_EQ(windows.overlay.shape->size(), 2u);
    const PixelRect first = windows.overlay.shape->front();
    EXPECT_EQ(std::vector<int>({first.x, first.y, first.width, first.height}),
              std::vector<int>({10, 20, 300, 40}));
    EXPECT_EQ(windows.overlay.shape->back().x, -5);
    // An empty list is accepted and sets an empty shape, not no shape at all.
    ASSERT_TRUE(call("set_shape", {{"value", json::array()}}).ok());
    EXPECT_TRUE(windows.overlay.shape->empty());
    // Sides up to 65535 are accepted; below, a side of 65536 and an x of 40000 are refused.
    ASSERT_TRUE(call("set_shape", {{"value", json::array({rect(0, 0, 65535, 65535)})}}).ok());

    const std::string expected =
        "invalid args `value`: expected a list of rectangles {x, y, "
        "width, height}";
    // Values that are not a list of complete rectangle objects all get one shared refusal text. A
    // rectangle without a height counts as malformed, not as having height zero.
    const json refused[] = {
        json(nullptr),
        json::object(),
        json::array({json(1)}),
        json::array({json{{"x", 0}, {"y", 0}, {"width", 1}}}),
    };
    // Cleared so the final check can show that none of the refused calls below set a shape.
    windows.overlay.shape.reset();
    for (const json& value : refused) {
        EXPECT_EQ(call("set_shape", {{"value", value}}).error(), expected) << value;
    }
    // These values have the right form but hold a negative side, an oversized side or coordinate,
    // or a null; all are refused, and their texts are not checked.
    for (const json& value :
         {json::array({rect(0, 0, -1, 5)}), json::array({rect(0, 0, 65536, 5)}),
          json::array({rect(40000, 0, 5, 5)}), json::array({rect(0, nullptr, 5, 5)})}) {
        EXPECT_FALSE(call("set_shape", {{"value", value}}).ok()) << value;
    }
    // An unknown label is refused even when the shape itself, an empty list, would be accepted.
    EXPECT_EQ(call("set_shape", {{"value", json::array()}, {"label", "nowhere"}}).error(),
              "window not found");
    EXPECT_FALSE(windows.overlay.shape) << "a refused shape leaves the window as it was";
    // One rectangle more than MAX_SHAPE_RECTANGLES is refused, and the text gives the limit as
    // 65536.
    const json many(std::vector<json>(MAX_SHAPE_RECTANGLES + 1, rect(0, 0, 1, 1)));
    EXPECT_EQ(call("set_shape", {{"value", many}}).error(),
              "invalid args `value`: more than 65536 rectangles");
}

// Exactly MAX_JSON_DEPTH levels parse and one more is refused. So are 100000 levels of arrays or
// of objects, which come back as TOO_DEEP.
TEST(BoundedJson, NestingBeyondTheLimitIsRefusedWithoutParsing) {
    const auto nested = [](std::size_t depth, char open, char close) {
        return std::string(depth, open) + std::string(depth, close);
    };
    EXPECT_TRUE(parse_bounded_json(nested(MAX_JSON_DEPTH, '[', ']')).ok());
    EXPECT_EQ(parse_bounded_json(nested(MAX_JSON_DEPTH + 1, '[', ']')).error(), TOO_DEEP);
    EXPECT_EQ(parse_bounded_json(nested(100'000, '[', ']')).error(), TOO_DEEP);
    std::string objects;
    for (int i = 0; i < 100'000; ++i) objects += "{\"a\":";
    objects += "1" + std::string(100'000, '}');
    EXPECT_EQ(parse_bounded_json(objects).error(), TOO_DEEP);
    // Brackets inside strings are text, not nesting, and an escaped quotation mark does not end
    // the string: read as its end, the brackets after it would nest past the limit.
    const std::string text = "{\"payload\":\"\\\"" + nested(MAX_JSON_DEPTH + 1, '[', ']') + "\"}";
    ASSERT_TRUE(parse_bounded_json(text).ok());
    EXPECT_EQ(parse_bounded_json(text)->at("payload").get<std::string>(),
              "\"" + nested(MAX_JSON_DEPTH + 1, '[', ']'));
    // Text that is shallow but malformed is still refused.
    EXPECT_FALSE(parse_bounded_json("{not json").ok());
}

// refusal() tells the causes apart: too_deep, unpaired_surrogate, or invalid for anything else. A
// high surrogate with no low escape after it, or a low surrogate on its own, counts as unpaired.
TEST(BoundedJson, SaysWhyItRefusedAText) {
    const struct {
        std::string text;
        JsonRefusal why;
    } refused[] = {
        {std::string(MAX_JSON_DEPTH + 1, '[') + std::string(MAX_JSON_DEPTH + 1, ']'),
         JsonRefusal::too_deep},
        {R"({"a":"\ud800"})", JsonRefusal::unpaired_surrogate},
        {R"({"a":"\udc00x"})", JsonRefusal::unpaired_surrogate},
        {R"({"a":"\ud800\u0041"})", JsonRefusal::unpaired_surrogate},
        {R"({"a":"x\\ud800"}, )", JsonRefusal::invalid},
        // The first fault decides: here the text is broken before the lone surrogate.
        {R"({"a": x, "b": "\ud800"})", JsonRefusal::invalid},
        {"{not json", JsonRefusal::invalid},
        {"", JsonRefusal::invalid},
    };
    // In the row with the trailing comma, the escaped backslash means the surrogate is never read
    // as an escape, so the only fault left is the extra text after the object, which is reported
    // as invalid.
    for (const auto& [text, why] : refused) {
        const BoundedJson read = parse_bounded_json(text);
        ASSERT_FALSE(read.ok()) << text;
        EXPECT_EQ(read.refusal(), why) << text;
    }
    // A pair is one character, and an escaped backslash before "ud800" starts no escape.
    EXPECT_EQ(parse_bounded_json(R"({"a":"\ud83d\ude00"})")->at("a"), "\xF0\x9F\x98\x80");
    EXPECT_EQ(parse_bounded_json(R"({"a":"\\ud800"})")->at("a"), "\\ud800");
}

}  // namespace
}  // namespace parlandrix::framework
