#include "desktop/x11/engine_display.hpp"

#include <X11/Xlib.h>
#include <dlfcn.h>
#include <unistd.h>

#include <atomic>
#include <cstring>

namespace parlandrix::desktop {
namespace {

using OpenDisplay = Display* (*)(const char*);
using CloseDisplay = int (*)(Display*);

std::atomic<bool> sharing{false};
// Opened at the first grant and kept until the program ends.
std::atomic<Display*> shared{nullptr};

// The library's own definitions, past the program's in the global scope.
OpenDisplay real_open() {
    static const auto real = reinterpret_cast<OpenDisplay>(dlsym(RTLD_NEXT, "XOpenDisplay"));
    return real;
}

CloseDisplay real_close() {
    static const auto real = reinterpret_cast<CloseDisplay>(dlsym(RTLD_NEXT, "XCloseDisplay"));
    return real;
}

bool called_from_engine(const void* caller) {
    Dl_info info{};
    if (!dladdr(caller, &info) || !info.dli_fname) return false;
    const char* file = strrchr(info.dli_fname, '/');
    file = file ? file + 1 : info.dli_fname;
    static constexpr char engine[] = "libQt6WebEngineCore.so";
    return strncmp(file, engine, sizeof engine - 1) == 0;
}

// The engine's UI thread is the toolkit's, the process's first.
bool on_main_thread() { return gettid() == getpid(); }

}  // namespace

void share_engine_display() { sharing = true; }

}  // namespace parlandrix::desktop

// Debian 12's web engine (Qt WebEngine 6.4.2) opens a connection to the X server on its UI thread
// at each screen grant, reads the monitor list through it, and neither closes nor keeps it: one
// connection more per capture, until the server's 256 clients are taken and no program, this one
// included, can open the display. Its capturer, on a thread of its own, closes what it opens. So an
// open by the engine's library on the main thread gets one connection, opened the first time and
// kept, and a close of that one is ignored; every other open and close is the library's.
extern "C" __attribute__((visibility("default"))) Display* XOpenDisplay(const char* name) {
    using namespace parlandrix::desktop;
    OpenDisplay open = real_open();
    if (!open) return nullptr;
    if (!sharing || name || !on_main_thread() || !called_from_engine(__builtin_return_address(0))) {
        return open(name);
    }
    Display* display = shared.load();
    if (!display) {
        display = open(nullptr);
        shared = display;
    }
    return display;
}

extern "C" __attribute__((visibility("default"))) int XCloseDisplay(Display* display) {
    using namespace parlandrix::desktop;
    if (display && display == shared.load()) return 0;
    CloseDisplay close = real_close();
    return close ? close(display) : 0;
}
