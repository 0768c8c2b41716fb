#pragma once
// The status-bar icon in the Qt shell: the icon, its tooltip and menu, and
// the click rule of tray.hpp fed from the icon's activations. Made once by
// the setup step and held as the router's managed state until the process
// ends. Where no status-bar host runs (a virtual display) the icon simply
// is not shown.

#include <QPointer>
#include <chrono>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "app_lib/tray.hpp"

class QAction;
class QMenu;
class QSystemTrayIcon;

namespace app_lib {

class App;

struct TrayOptions {
    // The stored image; the program's own by default.
    std::optional<std::string_view> icon_png;
    // Ends the event loop with the status; QCoreApplication::exit by default.
    std::function<void(int status)> exit;
    // The click rule's clock and waiters; the host's clock and short-lived
    // threads sleeping on it by default.
    std::function<sys::host::Instant()> now;
    std::function<void(std::chrono::nanoseconds after, std::function<void()> body)> start_waiter;
    tray::LogLine log;  // default: applog::log_line
};

class StatusBarIcon {
public:
    StatusBarIcon(App& app, TrayOptions options);
    ~StatusBarIcon();
    StatusBarIcon(const StatusBarIcon&) = delete;
    StatusBarIcon& operator=(const StatusBarIcon&) = delete;

    QSystemTrayIcon& icon() const { return *icon_; }
    QMenu& menu() const { return *menu_; }
    // The menu's item with that id.
    QAction* action(std::string_view id) const;

    // What the icon reports, as the click handler takes it (main thread).
    void on_event(const tray::TrayEvent& event);
    // Shows the menu under the icon (under the pointer where the icon's place
    // is unknown). Main thread.
    void pop_menu();

private:
    std::unique_ptr<QMenu> menu_;
    std::unique_ptr<QSystemTrayIcon> icon_;
    std::shared_ptr<tray::ClickRule> rule_;
};

// Builds the menu, the icon and its handlers, shows it and holds it as managed
// state; the error when it cannot be made.
std::optional<std::string> setup_tray(App& app);
std::optional<std::string> setup_tray(App& app, TrayOptions options);

}  // namespace app_lib
