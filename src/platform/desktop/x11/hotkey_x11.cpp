/*
 * Registers system-wide shortcuts on X11 by grabbing a key on the root window through the
 * toolkit's own Xlib display and xcb connection, and turns the grabbed key events into Pressed and
 * Released reports. register_shortcut maps the letter to a keycode and the modifiers to X masks,
 * grabs four lock-state variants, then stores a Grab and installs the native event filter once.
 * nativeEventFilter matches each press or release against the stored grabs, with a held flag
 * keeping one report per press.
 */
#include "desktop/x11/hotkey_x11.hpp"

// clang-format off
// Qt's headers first: Xlib defines macros (Status, Bool) that they refuse to follow.
#include <QCoreApplication>
#include <QGuiApplication>
#include <X11/XKBlib.h>
#include <X11/Xlib.h>
#include <X11/keysym.h>
#include <xcb/xcb.h>
#undef Status
// clang-format on

#include <cctype>

namespace parlandrix::desktop {
namespace {

struct X11 {
    Display* display = nullptr;
    xcb_connection_t* connection = nullptr;
};

X11 x11() {
    auto* native = qApp ? qApp->nativeInterface<QNativeInterface::QX11Application>() : nullptr;
    if (!native) return {};
    return {native->display(), native->connection()};
}

// Finds which of the eight modifier bits carries the Num Lock key; Mod2Mask when the map fails,
// Num Lock has no keycode, or no modifier holds it. If several do, the last bit found wins.
unsigned num_lock_mask(Display* display) {
    unsigned mask = 0;
    XModifierKeymap* map = XGetModifierMapping(display);
    if (!map) return Mod2Mask;
    const KeyCode num_lock = XKeysymToKeycode(display, XK_Num_Lock);
    for (int modifier = 0; modifier < 8; ++modifier) {
        for (int k = 0; k < map->max_keypermod; ++k) {
            if (num_lock != 0 && map->modifiermap[modifier * map->max_keypermod + k] == num_lock) {
                mask = 1u << modifier;
            }
        }
    }
    XFreeModifiermap(map);
    return mask ? mask : Mod2Mask;
}

std::string describe(const Shortcut& shortcut) {
    std::string text;
    if (shortcut.modifiers & Control) text += "Ctrl+";
    if (shortcut.modifiers & Alt) text += "Alt+";
    if (shortcut.modifiers & Shift) text += "Shift+";
    if (shortcut.modifiers & Super) text += "Super+";
    text += static_cast<char>(std::toupper(static_cast<unsigned char>(shortcut.key)));
    return text;
}

}  // namespace

X11ShortcutService::X11ShortcutService(Report report) : report_(std::move(report)) {}

X11ShortcutService::~X11ShortcutService() {
    if (installed_ && qApp) qApp->removeNativeEventFilter(this);
}

std::optional<ShortcutRefused> X11ShortcutService::register_shortcut(const Shortcut& shortcut) {
    const X11 x = x11();
    if (!x.display || !x.connection) {
        return ShortcutRefused{ShortcutRefusal::unavailable,
                               "global shortcuts need an X11 display"};
    }
    // The key as a lower-case one-character string, so XStringToKeysym resolves it as a keysym
    // name: 'K' becomes "k".
    char key_name[2] = {static_cast<char>(std::tolower(static_cast<unsigned char>(shortcut.key))),
                        0};
    const KeySym keysym = XStringToKeysym(key_name);
    // Keycode 0 stands for no key; it covers both an unknown keysym and one that no key of this
    // keyboard produces.
    const KeyCode keycode = keysym == NoSymbol ? 0 : XKeysymToKeycode(x.display, keysym);
    if (keycode == 0) {
        return ShortcutRefused{ShortcutRefusal::no_such_key,
                               "the key of " + describe(shortcut) + " is not on this keyboard"};
    }

    unsigned modifiers = 0;
    if (shortcut.modifiers & Control) modifiers |= ControlMask;
    if (shortcut.modifiers & Alt) modifiers |= Mod1Mask;
    if (shortcut.modifiers & Shift) modifiers |= ShiftMask;
    if (shortcut.modifiers & Super) modifiers |= Mod4Mask;
    ignored_modifiers_ = LockMask | num_lock_mask(x.display);
    // A grab matches only the exact modifier state, so one grab is made per combination of Caps
    // Lock and Num Lock: none, Caps, Num, both.
    const unsigned variants[] = {0u, LockMask, ignored_modifiers_ & ~LockMask, ignored_modifiers_};

    const xcb_window_t root = DefaultRootWindow(x.display);
    for (size_t i = 0; i < std::size(variants); ++i) {
        xcb_void_cookie_t cookie = xcb_grab_key_checked(
            x.connection, 1, root, static_cast<std::uint16_t>(modifiers | variants[i]), keycode,
            XCB_GRAB_MODE_ASYNC, XCB_GRAB_MODE_ASYNC);
        // A failed grab undoes the ones made before it, so a refused shortcut leaves no partial
        // grab. Example: the third variant fails, so variants 0 and 1 are ungrabbed.
        if (xcb_generic_error_t* error = xcb_request_check(x.connection, cookie)) {
            const int code = error->error_code;
            free(error);
            for (size_t done = 0; done < i; ++done) {
                xcb_ungrab_key(x.connection, keycode, root,
                               static_cast<std::uint16_t>(modifiers | variants[done]));
            }
            xcb_flush(x.connection);
            if (code == XCB_ACCESS) {
                return ShortcutRefused{
                    ShortcutRefusal::taken,
                    describe(shortcut) + " is already in use by another program"};
            }
            return ShortcutRefused{ShortcutRefusal::refused, "the system refused the shortcut " +
                                                                 describe(shortcut) + " (X error " +
                                                                 std::to_string(code) + ")"};
        }
    }
    // The server then reports a held key as repeated presses only, without releases between them.
    Bool supported = False;
    XkbSetDetectableAutoRepeat(x.display, True, &supported);

    grabs_.push_back({shortcut, keycode, modifiers, false});
    // The filter is installed with the first successful grab only; the destructor removes it when
    // installed_ is set.
    if (!installed_) {
        qApp->installNativeEventFilter(this);
        installed_ = true;
    }
    return std::nullopt;
}

bool X11ShortcutService::nativeEventFilter(const QByteArray& event_type, void* message, qintptr*) {
    if (event_type != "xcb_generic_event_t") return false;
    auto* event = static_cast<xcb_generic_event_t*>(message);
    const std::uint8_t type = event->response_type & ~0x80;
    if (type != XCB_KEY_PRESS && type != XCB_KEY_RELEASE) return false;
    auto* key = reinterpret_cast<xcb_key_press_event_t*>(event);
    // Lock bits and modifiers the shortcut cannot name are removed before comparing, so Num Lock
    // or Caps Lock never stops a match.
    const unsigned state =
        key->state & ~ignored_modifiers_ & (ShiftMask | ControlMask | Mod1Mask | Mod4Mask);
    for (Grab& grab : grabs_) {
        if (key->detail != grab.keycode) continue;
        // A press needs the exact modifiers and is consumed even when the grab is already held. A
        // release is taken with any modifiers, so letting go of Ctrl before the key still ends the
        // held grab.
        if (type == XCB_KEY_PRESS) {
            if (state != grab.modifiers) continue;
            if (!grab.held) {
                grab.held = true;
                report_(grab.shortcut, ShortcutState::Pressed);
            }
            return true;
        }
        // A release of a grab that is not held goes on to the next grab with this keycode, and is
        // not consumed when none is held.
        if (grab.held) {
            grab.held = false;
            report_(grab.shortcut, ShortcutState::Released);
            return true;
        }
    }
    return false;
}

}  // namespace parlandrix::desktop
