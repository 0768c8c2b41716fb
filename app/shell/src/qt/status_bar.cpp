#include "app_lib/status_bar.hpp"

#include <QApplication>
#include <QBuffer>
#include <QCursor>
#include <QImageReader>
#include <QMenu>
#include <QPixmap>
#include <QSystemTrayIcon>

#include "app_lib/commands.hpp"
#include "app_lib/present.hpp"
#include "app_lib/shell.hpp"
#include "applog/log.hpp"
#include "macos_sys/host/clock.hpp"
#include "macos_sys/host/main_queue.hpp"
#include "delayed_thread.hpp"

namespace app_lib {
namespace {

// How long a waiter waits for the main thread to take the menu up.
constexpr std::chrono::seconds kMainThreadWait{5};

QString qstr(std::string_view text) { return QString::fromUtf8(text.data(), static_cast<qsizetype>(text.size())); }

tray::TrayEvent event_of(QSystemTrayIcon::ActivationReason reason) {
    using tray::EventKind;
    using tray::MouseButton;
    switch (reason) {
        case QSystemTrayIcon::DoubleClick: return {EventKind::DoubleClick, MouseButton::Left, tray::ButtonState::Up};
        case QSystemTrayIcon::Context: return {EventKind::Click, MouseButton::Right, tray::ButtonState::Up};
        case QSystemTrayIcon::MiddleClick: return {EventKind::Click, MouseButton::Middle, tray::ButtonState::Up};
        case QSystemTrayIcon::Trigger:
        case QSystemTrayIcon::Unknown: break;
    }
    return {EventKind::Click, MouseButton::Left, tray::ButtonState::Up};
}

// The stored image as a template; else the application's own icon in its
// own colours, else none.
QIcon icon_from(std::string_view png, const tray::LogLine& log) {
    QByteArray bytes(png.data(), static_cast<qsizetype>(png.size()));
    QBuffer buffer(&bytes);
    QImageReader reader(&buffer, "png");
    const QImage image = reader.read();
    if (!image.isNull()) {
        QIcon icon(QPixmap::fromImage(image));
        icon.setIsMask(true);
        return icon;
    }
    log("korvel: failed to load tray icon, falling back to app icon: " + reader.errorString().toStdString());
    return QApplication::windowIcon();
}

// Under the icon; under the pointer where the icon's place is unknown.
void popup_under(QMenu& menu, const QSystemTrayIcon& icon) {
    const QRect place = icon.geometry();
    menu.popup(place.isValid() ? place.bottomLeft() : QCursor::pos());
}

void present(App& app) {
    // The application may be going away while a queued click arrives.
    if (App::instance() == &app) present_settings(app);
}

}  // namespace

StatusBarIcon::StatusBarIcon(App& app, TrayOptions options)
    : menu_(std::make_unique<QMenu>()), icon_(std::make_unique<QSystemTrayIcon>()) {
    const tray::LogLine log = options.log ? options.log : tray::LogLine(applog::log_line);
    const auto exit = options.exit ? options.exit : [](int status) { QCoreApplication::exit(status); };

    tray::MenuHooks menu_hooks{exit, [&app] { present(app); }, log};
    for (const auto& item : tray::kMenu) {
        if (item.id.empty()) {
            menu_->addSeparator();
            continue;
        }
        QAction* action = menu_->addAction(qstr(item.text));
        action->setObjectName(qstr(item.id));
        QObject::connect(action, &QAction::triggered, menu_.get(),
                         [menu_hooks, id = std::string(item.id)] { tray::on_menu_event(id, menu_hooks); });
    }

    tray::ClickHooks click_hooks;
    click_hooks.now = options.now;
    click_hooks.start_waiter = options.start_waiter;
    if (!click_hooks.start_waiter) click_hooks.start_waiter = run_after_on_own_thread;
    // From the waiter's thread: the menu is the main thread's.
    click_hooks.pop_menu = [menu = QPointer<QMenu>(menu_.get()), icon = QPointer<QSystemTrayIcon>(icon_.get())] {
        (void)sys::host::run_on_main_and_wait(
            [menu, icon] {
                if (menu && icon) popup_under(*menu, *icon);
            },
            kMainThreadWait);
    };
    click_hooks.present_settings = [&app] { present(app); };
    click_hooks.log = log;
    rule_ = std::make_shared<tray::ClickRule>(std::move(click_hooks));

    // The menu opens by itself on a right click; a left click goes to the rule.
    icon_->setContextMenu(menu_.get());
    icon_->setToolTip(qstr(tray::kTooltip));
    icon_->setIcon(icon_from(options.icon_png.value_or(tray::icon_png()), log));
    QObject::connect(icon_.get(), &QSystemTrayIcon::activated, menu_.get(),
                     [this](QSystemTrayIcon::ActivationReason reason) { on_event(event_of(reason)); });
}

StatusBarIcon::~StatusBarIcon() {
    icon_->setContextMenu(nullptr);
    icon_.reset();
}

QAction* StatusBarIcon::action(std::string_view id) const {
    for (QAction* a : menu_->actions()) {
        if (a->objectName() == qstr(id)) return a;
    }
    return nullptr;
}

void StatusBarIcon::on_event(const tray::TrayEvent& event) { rule_->on_event(event); }

void StatusBarIcon::pop_menu() { popup_under(*menu_, *icon_); }

std::optional<std::string> setup_tray(App& app) { return setup_tray(app, TrayOptions{}); }

std::optional<std::string> setup_tray(App& app, TrayOptions options) {
    auto icon = std::make_shared<StatusBarIcon>(app, std::move(options));
    // Without a status-bar host the icon waits unseen; that is no failure.
    icon->icon().show();
    commands::program_router().state().manage(std::move(icon));
    return std::nullopt;
}

}  // namespace app_lib
