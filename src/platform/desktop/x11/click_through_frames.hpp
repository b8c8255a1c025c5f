#pragma once

#include <xcb/xcb.h>

#include <QAbstractNativeEventFilter>
#include <cstdint>
#include <map>
#include <set>

namespace parlandrix::desktop {

// Keeps the frame that a window manager puts around a click-through window click-through too: a
// manager that leaves its frame the full input region (openbox 3.6) would take every click over
// the window. The frame comes after the map and may be made again or reshaped later, so the
// program's own X events (reparent, map, the frame's shape) say when to shape it again.
class ClickThroughFrames : public QAbstractNativeEventFilter {
  public:
    ClickThroughFrames();
    ~ClickThroughFrames() override;
    ClickThroughFrames(const ClickThroughFrames&) = delete;
    ClickThroughFrames& operator=(const ClickThroughFrames&) = delete;

    void keep(xcb_connection_t* c, xcb_window_t window, bool click_through);
    bool nativeEventFilter(const QByteArray& type, void* message, qintptr* result) override;

  private:
    void shape_frame(xcb_window_t window);
    void restore_frame(xcb_window_t window);

    xcb_connection_t* connection_ = nullptr;
    std::uint8_t shape_notify_ = 0;  // 0 while the shape extension is unknown or missing
    std::set<xcb_window_t> windows_;
    std::map<xcb_window_t, xcb_window_t> frames_;  // shaped frame -> its window
};

}  // namespace parlandrix::desktop
