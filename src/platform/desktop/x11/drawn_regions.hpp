#pragma once

#include <xcb/xcb.h>

#include <QAbstractNativeEventFilter>
#include <cstdint>
#include <map>
#include <vector>

#include "desktop/desktop_platform.hpp"

namespace parlandrix::desktop {

// Shapes see-through windows to the parts they draw while no compositing manager runs. Without
// one the X server cannot blend a window's alpha and paints its transparent pixels black, so the
// window's bounding region is limited to its drawn rectangles and the rest of it is no part of the
// window at all. A compositing manager blends the window whole (box shadows included), so while
// one owns the screen's _NET_WM_CM_S<n> selection the windows are left unshaped; XFixes reports
// each change of that owner, and every window is shaped or unshaped again then.
class DrawnRegions : public QAbstractNativeEventFilter {
  public:
    DrawnRegions();
    ~DrawnRegions() override;
    DrawnRegions(const DrawnRegions&) = delete;
    DrawnRegions& operator=(const DrawnRegions&) = delete;

    void keep(xcb_connection_t* c, xcb_window_t window,
              const std::optional<std::vector<PixelRect>>& region);
    bool nativeEventFilter(const QByteArray& type, void* message, qintptr* result) override;

  private:
    bool start(xcb_connection_t* c, xcb_window_t window);
    void apply(xcb_window_t window, const std::vector<xcb_rectangle_t>& rectangles);

    xcb_connection_t* connection_ = nullptr;
    bool shape_present_ = false;
    std::uint8_t selection_notify_ = 0;  // 0 while XFixes is unknown or missing
    xcb_atom_t manager_selection_ = XCB_ATOM_NONE;
    bool compositing_ = false;
    std::map<xcb_window_t, std::vector<xcb_rectangle_t>> windows_;
};

}  // namespace parlandrix::desktop
