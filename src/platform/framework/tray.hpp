#pragma once

#include <QMenu>
#include <QObject>
#include <QSystemTrayIcon>
#include <memory>

#include "framework/framework.hpp"

namespace parlandrix::framework {

// The tray icon with its menu. Where the tray host embeds the icon as a window of ours, the
// icon's own button presses and releases are reported; a host that only reports an activation
// (a click it has already finished) gives a left release.
class TrayIcon : public QObject {
  public:
    // Fails when the pixels given do not make an image of the given size.
    static Result<std::unique_ptr<TrayIcon>> build(App& app, TrayIconSpec spec);
    ~TrayIcon() override;

    void notify(const QString& title, const QString& message);

  protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

  private:
    TrayIcon(App& app, TrayIconSpec spec);
    void activated(QSystemTrayIcon::ActivationReason reason);
    void report(TrayIconEvent event);

    App& app_;
    TrayIconSpec spec_;
    std::unique_ptr<QMenu> menu_;
    std::unique_ptr<QSystemTrayIcon> icon_;
    bool embedded_ = false;  // the host embeds our icon window, so its presses reach us
};

}  // namespace parlandrix::framework
