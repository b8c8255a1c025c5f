/*
 * Makes a window manager's frame around each click-through window ignore input by giving the frame
 * an empty X shape input region, and gives the frame its full region back when the window stops
 * being click-through. keep records the first connection and the shape event code, then tracks the
 * window in windows_. shape_frame and restore_frame find the frame by walking the window tree and
 * maintain frames_. The native event filter reshapes frames on reparent, map and foreign shape
 * changes, and forgets destroyed windows and frames.
 */
#include "desktop/x11/click_through_frames.hpp"

#include <xcb/shape.h>

#include <QByteArray>
#include <QCoreApplication>
#include <cstdlib>

namespace parlandrix::desktop {
namespace {

// The window manager's frame: the ancestor that is a child of the root; none when the window
// itself is one (no manager, or not managed yet).
xcb_window_t frame_of(xcb_connection_t* c, xcb_window_t window) {
    xcb_window_t current = window;
    // At most 16 query_tree round trips are made; a deeper chain yields no frame. Example: window
    // W under frame F under root R: W's parent F is not the root, so current becomes F; F's parent
    // is R, so F is returned.
    for (int depth = 0; depth < 16; ++depth) {
        xcb_query_tree_reply_t* tree = xcb_query_tree_reply(c, xcb_query_tree(c, current), nullptr);
        if (!tree) return XCB_WINDOW_NONE;
        const xcb_window_t parent = tree->parent;
        const xcb_window_t root = tree->root;
        free(tree);
        if (parent == XCB_WINDOW_NONE || parent == root) {
            return current == window ? xcb_window_t{XCB_WINDOW_NONE} : current;
        }
        current = parent;
    }
    return XCB_WINDOW_NONE;
}

// Checked, so that a frame the manager has just destroyed costs no error report from the toolkit.
void discard_error(xcb_connection_t* c, xcb_void_cookie_t cookie) {
    free(xcb_request_check(c, cookie));
}

}  // namespace

ClickThroughFrames::ClickThroughFrames() {
    if (QCoreApplication* app = QCoreApplication::instance()) app->installNativeEventFilter(this);
}

ClickThroughFrames::~ClickThroughFrames() {
    if (QCoreApplication* app = QCoreApplication::instance()) app->removeNativeEventFilter(this);
}

void ClickThroughFrames::keep(xcb_connection_t* c, xcb_window_t window, bool click_through) {
    if (!connection_) {
        connection_ = c;
        // The extension data is read once, on the first call; shape_notify_ stays 0 without the
        // extension, and every later call then returns at the next check, as do calls on any other
        // connection.
        const xcb_query_extension_reply_t* shape = xcb_get_extension_data(c, &xcb_shape_id);
        if (shape && shape->present) shape_notify_ = shape->first_event + XCB_SHAPE_NOTIFY;
    }
    if (!shape_notify_ || c != connection_) return;
    if (click_through) {
        windows_.insert(window);
        shape_frame(window);
    } else if (windows_.erase(window) > 0) {
        restore_frame(window);
    }
}

void ClickThroughFrames::shape_frame(xcb_window_t window) {
    const xcb_window_t frame = frame_of(connection_, window);
    if (frame == XCB_WINDOW_NONE) return;
    // Drops an older frame entry of this window, left when the manager reframed it, so frames_
    // holds at most one frame per window.
    for (auto it = frames_.begin(); it != frames_.end();) {
        it = it->second == window && it->first != frame ? frames_.erase(it) : std::next(it);
    }
    frames_[frame] = window;
    // Told when the manager reshapes the frame, to make it click-through again.
    discard_error(connection_, xcb_shape_select_input_checked(connection_, frame, 1));
    // Zero rectangles make an empty input region, so clicks pass through the frame.
    discard_error(connection_, xcb_shape_rectangles_checked(
                                   connection_, XCB_SHAPE_SO_SET, XCB_SHAPE_SK_INPUT,
                                   XCB_CLIP_ORDERING_UNSORTED, frame, 0, 0, 0, nullptr));
}

void ClickThroughFrames::restore_frame(xcb_window_t window) {
    // The entries go before the frame lookup, so they are dropped even when the window now has no
    // frame.
    for (auto it = frames_.begin(); it != frames_.end();) {
        it = it->second == window ? frames_.erase(it) : std::next(it);
    }
    const xcb_window_t frame = frame_of(connection_, window);
    if (frame == XCB_WINDOW_NONE) return;
    discard_error(connection_, xcb_shape_select_input_checked(connection_, frame, 0));
    // No mask: the frame takes input over its whole shape again, as the manager made it.
    discard_error(connection_,
                  xcb_shape_mask_checked(connection_, XCB_SHAPE_SO_SET, XCB_SHAPE_SK_INPUT, frame,
                                         0, 0, XCB_PIXMAP_NONE));
}

bool ClickThroughFrames::nativeEventFilter(const QByteArray& type, void* message, qintptr*) {
    // Always returns false: events are only watched, never consumed.
    if (!shape_notify_ || windows_.empty() || type != "xcb_generic_event_t") return false;
    const auto* event = static_cast<const xcb_generic_event_t*>(message);
    // The top bit marks events sent by another client; masking it treats those alike.
    const std::uint8_t kind = event->response_type & 0x7f;
    if (kind == XCB_REPARENT_NOTIFY) {
        const auto* reparent = reinterpret_cast<const xcb_reparent_notify_event_t*>(event);
        if (windows_.count(reparent->window)) shape_frame(reparent->window);
    } else if (kind == XCB_MAP_NOTIFY) {
        const auto* map = reinterpret_cast<const xcb_map_notify_event_t*>(event);
        if (windows_.count(map->window)) shape_frame(map->window);
    } else if (kind == XCB_DESTROY_NOTIFY) {
        const auto* destroy = reinterpret_cast<const xcb_destroy_notify_event_t*>(event);
        windows_.erase(destroy->window);
        // A destroyed window may be a frame itself (a key) or a tracked window (a value), so both
        // kinds of entry are erased.
        frames_.erase(destroy->window);
        for (auto it = frames_.begin(); it != frames_.end();) {
            it = it->second == destroy->window ? frames_.erase(it) : std::next(it);
        }
    } else if (kind == shape_notify_) {
        const auto* shape = reinterpret_cast<const xcb_shape_notify_event_t*>(event);
        const auto frame = frames_.find(shape->affected_window);
        // Our own empty region comes back with empty extents; anything else is the manager's.
        if (shape->shape_kind == XCB_SHAPE_SK_INPUT && frame != frames_.end() &&
            shape->extents_width > 0 && shape->extents_height > 0 &&
            windows_.count(frame->second)) {
            shape_frame(frame->second);
        }
    }
    return false;
}

}  // namespace parlandrix::desktop
