#pragma once

#include <QAbstractNativeEventFilter>
#include <functional>
#include <vector>

#include "desktop/desktop_platform.hpp"

namespace parlandrix::desktop {

// System-wide shortcuts on X11: a grab of the key on the root window, with and without NumLock
// and CapsLock, reported once per press (a held key does not repeat).
class X11ShortcutService : public GlobalShortcutService, public QAbstractNativeEventFilter {
  public:
    using Report = std::function<void(const Shortcut&, ShortcutState)>;
    explicit X11ShortcutService(Report report);
    ~X11ShortcutService() override;

    std::optional<ShortcutRefused> register_shortcut(const Shortcut& shortcut) override;
    bool nativeEventFilter(const QByteArray& event_type, void* message, qintptr* result) override;

  private:
    struct Grab {
        Shortcut shortcut;
        unsigned keycode = 0;
        unsigned modifiers = 0;
        bool held = false;
    };

    Report report_;
    std::vector<Grab> grabs_;
    unsigned ignored_modifiers_ = 0;
    bool installed_ = false;
};

}  // namespace parlandrix::desktop
