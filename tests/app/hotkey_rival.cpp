// Another program on the test's display: `grab` holds Ctrl+Alt+O, `drop-key` takes the O key out of
// the keyboard layout. It prints "ready" once the server has done it, and on SIGTERM lets go and
// puts the key back.
#include <X11/Xlib.h>
#include <X11/keysym.h>

#include <csignal>
#include <cstdio>
#include <string_view>
#include <vector>

int main(int argc, char** argv) {
    const std::string_view mode = argc == 2 ? argv[1] : "";
    if (mode != "grab" && mode != "drop-key") {
        std::fprintf(stderr, "usage: hotkey_rival grab|drop-key\n");
        return 2;
    }
    // Blocked before anything is done, so that an early SIGTERM still puts the key back.
    sigset_t ending;
    sigemptyset(&ending);
    sigaddset(&ending, SIGTERM);
    sigaddset(&ending, SIGINT);
    sigprocmask(SIG_BLOCK, &ending, nullptr);

    Display* display = XOpenDisplay(nullptr);
    if (!display) {
        std::fprintf(stderr, "hotkey_rival: cannot open the display\n");
        return 1;
    }
    const KeyCode key = XKeysymToKeycode(display, XK_o);
    if (key == 0) {
        std::fprintf(stderr, "hotkey_rival: the layout has no O key to begin with\n");
        return 1;
    }
    int per_keycode = 0;
    KeySym* saved = XGetKeyboardMapping(display, key, 1, &per_keycode);
    if (mode == "grab") {
        XGrabKey(display, key, ControlMask | Mod1Mask, DefaultRootWindow(display), True,
                 GrabModeAsync, GrabModeAsync);
    } else {
        std::vector<KeySym> none(static_cast<size_t>(per_keycode), NoSymbol);
        XChangeKeyboardMapping(display, key, per_keycode, none.data(), 1);
    }
    XSync(display, False);
    std::puts("ready");
    std::fflush(stdout);

    int signal = 0;
    sigwait(&ending, &signal);
    if (mode == "drop-key") XChangeKeyboardMapping(display, key, per_keycode, saved, 1);
    XFree(saved);
    XCloseDisplay(display);
    return 0;
}
