/*
 * Builds a tray icon from raw RGBA pixels, with a context menu of the spec's items, and passes
 * clicks and menu choices to the spec's callbacks. Clicks arrive by two paths: an application-wide
 * event filter watching the toolkit's embedded icon window, and the icon's activation signal for
 * other tray hosts. Once the filter has seen that window, activations other than a double click
 * are dropped, so no click is reported twice. The filter is installed on construction and removed
 * on destruction.
 */
#include "framework/tray.hpp"

#include <QApplication>
#include <QMouseEvent>
#include <QWidget>

namespace parlandrix::framework {

namespace {

QString to_qt(const std::string& text) { return QString::fromStdString(text); }

// The toolkit's own window for an icon embedded in the tray host.
bool is_embedded_icon_window(QObject* object) { return object->inherits("QSystemTrayIconSys"); }

// Buttons other than these three give none, and the filter then reports nothing for the event.
std::optional<MouseButton> button_of(Qt::MouseButton button) {
    switch (button) {
        case Qt::LeftButton:
            return MouseButton::Left;
        case Qt::RightButton:
            return MouseButton::Right;
        case Qt::MiddleButton:
            return MouseButton::Middle;
        default:
            return std::nullopt;
    }
}

}  // namespace

Result<std::unique_ptr<TrayIcon>> TrayIcon::build(App& app, TrayIconSpec spec) {
    // The pixel data must be exactly width × height × 4 bytes: a 16×16 icon needs 1024.
    if (spec.icon_width <= 0 || spec.icon_height <= 0 ||
        spec.icon_rgba.size() != static_cast<size_t>(spec.icon_width) * spec.icon_height * 4) {
        return fail("the tray icon needs RGBA pixel data of its width and height");
    }
    return std::unique_ptr<TrayIcon>(new TrayIcon(app, std::move(spec)));
}

TrayIcon::TrayIcon(App& app, TrayIconSpec spec) : app_(app), spec_(std::move(spec)) {
    // The image reads spec_'s bytes in place; copy() gives the pixmap pixels of its own.
    QImage image(spec_.icon_rgba.data(), spec_.icon_width, spec_.icon_height,
                 QImage::Format_RGBA8888);
    icon_ = std::make_unique<QSystemTrayIcon>(QIcon(QPixmap::fromImage(image.copy())));
    icon_->setToolTip(to_qt(spec_.tooltip));

    menu_ = std::make_unique<QMenu>();
    for (const MenuItem& item : spec_.menu) {
        QAction* action = menu_->addAction(to_qt(item.text));
        action->setEnabled(item.enabled);
        // The item's id is captured by value; the action belongs to menu_, so the connection ends
        // with the menu.
        QObject::connect(action, &QAction::triggered, action, [this, id = item.id] {
            if (spec_.on_menu_event) spec_.on_menu_event(app_, id);
        });
    }
    icon_->setContextMenu(menu_.get());
    QObject::connect(icon_.get(), &QSystemTrayIcon::activated, this,
                     [this](QSystemTrayIcon::ActivationReason reason) { activated(reason); });
    // Installed on the whole application, since the embedded icon window is the toolkit's own and
    // offers no other hook for its mouse events.
    qApp->installEventFilter(this);
    icon_->show();
}

TrayIcon::~TrayIcon() {
    if (qApp) qApp->removeEventFilter(this);
}

void TrayIcon::notify(const QString& title, const QString& message) {
    // The last argument is the display time in milliseconds, 15 seconds, which a tray host may
    // override.
    icon_->showMessage(title, message, QSystemTrayIcon::Information, 15000);
}

bool TrayIcon::eventFilter(QObject* watched, QEvent* event) {
    const QEvent::Type type = event->type();
    if ((type != QEvent::MouseButtonPress && type != QEvent::MouseButtonRelease) ||
        !is_embedded_icon_window(watched)) {
        return false;
    }
    // Set by any press or release on the embedded window, even with an unmapped button, and never
    // cleared.
    embedded_ = true;
    auto* mouse = static_cast<QMouseEvent*>(event);
    const std::optional<MouseButton> button = button_of(mouse->button());
    if (!button) return false;
    // The icon keeps the pointer from its press to the release, wherever the release happens:
    // one away from the icon is no click on it.
    auto* icon = qobject_cast<QWidget*>(watched);
    if (type == QEvent::MouseButtonRelease &&
        (!icon || !icon->rect().contains(mouse->position().toPoint()))) {
        return false;
    }
    report({TrayIconEvent::Kind::Click, *button,
            type == QEvent::MouseButtonPress ? ButtonState::Down : ButtonState::Up});
    if (type == QEvent::MouseButtonPress && *button == MouseButton::Left &&
        spec_.menu_on_left_click) {
        menu_->popup(QCursor::pos());
    }
    // Always false, so the toolkit still handles the event and raises its own activation.
    return false;
}

void TrayIcon::activated(QSystemTrayIcon::ActivationReason reason) {
    // An embedded icon's activation repeats a press already reported by the filter.
    if (embedded_ && reason != QSystemTrayIcon::DoubleClick) return;
    switch (reason) {
        case QSystemTrayIcon::Trigger:
            report({TrayIconEvent::Kind::Click, MouseButton::Left, ButtonState::Up});
            if (spec_.menu_on_left_click) menu_->popup(QCursor::pos());
            break;
        case QSystemTrayIcon::Context:
            report({TrayIconEvent::Kind::Click, MouseButton::Right, ButtonState::Up});
            break;
        case QSystemTrayIcon::MiddleClick:
            report({TrayIconEvent::Kind::Click, MouseButton::Middle, ButtonState::Up});
            break;
        case QSystemTrayIcon::DoubleClick:
            report({TrayIconEvent::Kind::DoubleClick, MouseButton::Left, ButtonState::Up});
            break;
        default:
            break;
    }
}

void TrayIcon::report(TrayIconEvent event) {
    if (spec_.on_icon_event) spec_.on_icon_event(app_, event);
}

}  // namespace parlandrix::framework
