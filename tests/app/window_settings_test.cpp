// How a window definition becomes window flags, a first position and states.
#include "framework/window_settings.hpp"

#include <gtest/gtest.h>

namespace parlandrix::framework {
namespace {

// Each option of the overlay-style definition maps to one flag, and Qt::Tool takes the place of
// Qt::Window when the taskbar entry is skipped; a default definition yields only Qt::Window.
TEST(WindowSettings, FlagsFollowTheDefinition) {
    config::WindowDefinition overlay;
    overlay.skip_taskbar = true;
    overlay.decorations = false;
    overlay.always_on_top = true;
    overlay.focusable = false;
    EXPECT_EQ(window_flags(overlay), Qt::Tool | Qt::FramelessWindowHint | Qt::WindowStaysOnTopHint |
                                         Qt::WindowDoesNotAcceptFocus);
    config::WindowDefinition plain;
    EXPECT_EQ(window_flags(plain), Qt::Window);
    config::WindowDefinition below;
    below.always_on_bottom = true;
    EXPECT_EQ(window_flags(below), Qt::Window | Qt::WindowStaysOnBottomHint);
    // Turning off maximize and close switches to CustomizeWindowHint with each button listed
    // explicitly; minimize stays because it is still enabled.
    config::WindowDefinition fixed;
    fixed.maximizable = false;
    fixed.closable = false;
    const Qt::WindowFlags flags = window_flags(fixed);
    EXPECT_TRUE(flags.testFlag(Qt::CustomizeWindowHint));
    EXPECT_TRUE(flags.testFlag(Qt::WindowMinimizeButtonHint));
    EXPECT_FALSE(flags.testFlag(Qt::WindowMaximizeButtonHint));
    EXPECT_FALSE(flags.testFlag(Qt::WindowCloseButtonHint));
}

TEST(WindowSettings, PlacementAndStatesAtCreation) {
    const QRect work_area(0, 24, 1920, 1056);
    config::WindowDefinition spec;
    EXPECT_EQ(initial_position(spec, QSize(980, 680), work_area), std::nullopt);
    spec.center = true;
    // Centering in the work area gives x = 0 + (1920 - 980) / 2 = 470 and y = 24 + (1056 - 680) /
    // 2 = 212.
    EXPECT_EQ(initial_position(spec, QSize(980, 680), work_area), QPoint(470, 212));
    // Explicit coordinates win over center, become whole pixels (10.4 gives 10) and are not
    // clamped to the work area (-20 stays).
    spec.x = 10.4;
    spec.y = -20;
    EXPECT_EQ(initial_position(spec, QSize(980, 680), work_area), QPoint(10, -20));
    EXPECT_EQ(initial_states(spec), Qt::WindowNoState);
    spec.maximized = true;
    EXPECT_EQ(initial_states(spec), Qt::WindowMaximized);
    spec.fullscreen = true;
    EXPECT_TRUE(initial_states(spec).testFlag(Qt::WindowFullScreen));
}

}  // namespace
}  // namespace parlandrix::framework
