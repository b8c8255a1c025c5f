#include <QByteArray>
#include <QtGlobal>

#include "desktop/desktop_platform.hpp"
#ifdef PARLANDRIX_HAVE_X11
#include "desktop/x11/x11_desktop_platform.hpp"
#endif

namespace parlandrix::desktop {

std::unique_ptr<DesktopPlatform> make_desktop_platform() {
    // Test builds only: the program as it starts where no backend applies.
    if constexpr (PARLANDRIX_TEST_HOOKS != 0) {
        if (qgetenv("PARLANDRIX_DESKTOP") == "null") return make_null_desktop_platform();
    }
#ifdef PARLANDRIX_HAVE_X11
    if (x11_is_available()) return make_x11_desktop_platform();
#endif
    return make_null_desktop_platform();
}

}  // namespace parlandrix::desktop
