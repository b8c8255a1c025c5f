#include "desktop/x11/drawn_regions.hpp"

#include <xcb/shape.h>
#include <xcb/xfixes.h>

#include <QByteArray>
#include <QCoreApplication>
#include <algorithm>
#include <cstdlib>
#include <string>

namespace parlandrix::desktop {
namespace {

// Checked, so that a window the toolkit has just destroyed costs no error report from it.
void discard_error(xcb_connection_t* c, xcb_void_cookie_t cookie) {
    free(xcb_request_check(c, cookie));
}

// The number of the screen whose root is `root`; 0 when none is.
int screen_number(xcb_connection_t* c, xcb_window_t root) {
    int number = 0;
    for (xcb_screen_iterator_t it = xcb_setup_roots_iterator(xcb_get_setup(c)); it.rem;
         xcb_screen_next(&it), ++number) {
        if (it.data->root == root) return number;
    }
    return 0;
}

xcb_atom_t intern(xcb_connection_t* c, const std::string& name) {
    xcb_intern_atom_reply_t* reply = xcb_intern_atom_reply(
        c, xcb_intern_atom(c, 0, static_cast<std::uint16_t>(name.size()), name.data()), nullptr);
    if (!reply) return XCB_ATOM_NONE;
    const xcb_atom_t atom = reply->atom;
    free(reply);
    return atom;
}

bool has_owner(xcb_connection_t* c, xcb_atom_t selection) {
    xcb_get_selection_owner_reply_t* reply =
        xcb_get_selection_owner_reply(c, xcb_get_selection_owner(c, selection), nullptr);
    const bool owned = reply && reply->owner != XCB_WINDOW_NONE;
    free(reply);
    return owned;
}

// Inside X's 16-bit fields; anything past them is off any window anyway.
xcb_rectangle_t to_x(const PixelRect& r) {
    const auto coordinate = [](int v) {
        return static_cast<std::int16_t>(std::clamp(v, -32768, 32767));
    };
    const auto extent = [](int v) { return static_cast<std::uint16_t>(std::clamp(v, 0, 65535)); };
    return {coordinate(r.x), coordinate(r.y), extent(r.width), extent(r.height)};
}

}  // namespace

DrawnRegions::DrawnRegions() {
    if (QCoreApplication* app = QCoreApplication::instance()) app->installNativeEventFilter(this);
}

DrawnRegions::~DrawnRegions() {
    if (QCoreApplication* app = QCoreApplication::instance()) app->removeNativeEventFilter(this);
}

bool DrawnRegions::start(xcb_connection_t* c, xcb_window_t window) {
    if (connection_) return c == connection_;
    connection_ = c;
    const xcb_query_extension_reply_t* shape = xcb_get_extension_data(c, &xcb_shape_id);
    shape_present_ = shape && shape->present;
    xcb_get_geometry_reply_t* geometry =
        xcb_get_geometry_reply(c, xcb_get_geometry(c, window), nullptr);
    if (!geometry) return true;
    const xcb_window_t root = geometry->root;
    free(geometry);
    manager_selection_ = intern(c, "_NET_WM_CM_S" + std::to_string(screen_number(c, root)));
    const xcb_query_extension_reply_t* xfixes = xcb_get_extension_data(c, &xcb_xfixes_id);
    if (xfixes && xfixes->present && manager_selection_ != XCB_ATOM_NONE) {
        // A client announces the version it speaks before its first XFixes request.
        free(xcb_xfixes_query_version_reply(c, xcb_xfixes_query_version(c, 5, 0), nullptr));
        discard_error(c, xcb_xfixes_select_selection_input_checked(
                             c, root, manager_selection_,
                             XCB_XFIXES_SELECTION_EVENT_MASK_SET_SELECTION_OWNER |
                                 XCB_XFIXES_SELECTION_EVENT_MASK_SELECTION_WINDOW_DESTROY |
                                 XCB_XFIXES_SELECTION_EVENT_MASK_SELECTION_CLIENT_CLOSE));
        selection_notify_ = xfixes->first_event + XCB_XFIXES_SELECTION_NOTIFY;
    }
    // Read after the selection is watched, so that no change falls between the two.
    compositing_ = manager_selection_ != XCB_ATOM_NONE && has_owner(c, manager_selection_);
    return true;
}

void DrawnRegions::keep(xcb_connection_t* c, xcb_window_t window,
                        const std::optional<std::vector<PixelRect>>& region) {
    if (!start(c, window) || !shape_present_) return;
    // Without XFixes nothing reports a compositing manager's coming or going; ask each time.
    if (!selection_notify_ && manager_selection_ != XCB_ATOM_NONE) {
        compositing_ = has_owner(c, manager_selection_);
    }
    if (!region) {
        // The whole window again, as the toolkit made it, when it had been shaped here.
        if (windows_.erase(window) > 0) apply(window, {});
        return;
    }
    std::vector<xcb_rectangle_t> rectangles;
    rectangles.reserve(region->size());
    for (const PixelRect& r : *region) {
        if (r.width > 0 && r.height > 0) rectangles.push_back(to_x(r));
    }
    windows_[window] = rectangles;
    apply(window, rectangles);
}

void DrawnRegions::apply(xcb_window_t window, const std::vector<xcb_rectangle_t>& rectangles) {
    if (compositing_ || !windows_.count(window)) {
        // No mask: the bounding region is the window's own rectangle.
        discard_error(connection_,
                      xcb_shape_mask_checked(connection_, XCB_SHAPE_SO_SET, XCB_SHAPE_SK_BOUNDING,
                                             window, 0, 0, XCB_PIXMAP_NONE));
        return;
    }
    // An empty list leaves nothing of the window shown.
    discard_error(connection_,
                  xcb_shape_rectangles_checked(connection_, XCB_SHAPE_SO_SET, XCB_SHAPE_SK_BOUNDING,
                                               XCB_CLIP_ORDERING_UNSORTED, window, 0, 0,
                                               static_cast<std::uint32_t>(rectangles.size()),
                                               rectangles.data()));
}

bool DrawnRegions::nativeEventFilter(const QByteArray& type, void* message, qintptr*) {
    if (!connection_ || type != "xcb_generic_event_t") return false;
    const auto* event = static_cast<const xcb_generic_event_t*>(message);
    const std::uint8_t kind = event->response_type & 0x7f;
    if (kind == XCB_DESTROY_NOTIFY) {
        windows_.erase(reinterpret_cast<const xcb_destroy_notify_event_t*>(event)->window);
    } else if (selection_notify_ && kind == selection_notify_) {
        const auto* notify = reinterpret_cast<const xcb_xfixes_selection_notify_event_t*>(event);
        if (notify->selection != manager_selection_) return false;
        const bool now = notify->subtype == XCB_XFIXES_SELECTION_EVENT_SET_SELECTION_OWNER &&
                         notify->owner != XCB_WINDOW_NONE;
        if (now == compositing_) return false;
        compositing_ = now;
        for (const auto& [window, rectangles] : windows_) apply(window, rectangles);
        xcb_flush(connection_);
    }
    return false;
}

}  // namespace parlandrix::desktop
