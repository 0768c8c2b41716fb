/*
 * Lets the switcher work the Qt windows by label through a shell object that can outlive its App.
 * Label lookups and events first pass through live_app, so once the App is gone they report
 * failure or an empty result instead of touching it. Window sizes and positions are in Qt's
 * logical units.
 */
#include "app_lib/switcher_shell.hpp"

#include <mutex>
#include <string>

#include "app_lib/present.hpp"
#include "app_lib/shell.hpp"
#include "macos_sys/appkit_windows.hpp"

namespace app_lib {

#pragma push_macro("emit")
#undef emit
// True means the event was handed to the App, not that a page received it.
bool SwitcherShell::emit(std::string_view event, std::string_view payload_json) {
    App* app = live_app();
    if (app == nullptr) return false;
    app->emit_all_text(std::string(event), std::string(payload_json));
    return true;
}
#pragma pop_macro("emit")

bool SwitcherShell::show_window(std::string_view label) {
    WebWindow* w = window(label);
    if (w == nullptr) return false;
    w->show();
    // Where AppKit orders the panel in front, the window system here needs it raised.
    w->raise();
    w->activateWindow();
    return true;
}

bool SwitcherShell::hide_window(std::string_view label) {
    WebWindow* w = window(label);
    if (w == nullptr) return false;
    w->hide();
    return true;
}

bool SwitcherShell::window_visible(std::string_view label) const {
    const WebWindow* w = window(label);
    return w != nullptr && w->isVisible();
}

bool SwitcherShell::set_activation_policy(sys::NSApplicationActivationPolicy policy) {
    return sys::NSApp_setActivationPolicy(policy);
}

void SwitcherShell::present_settings() {
    if (App* app = live_app()) app_lib::present_settings(*app);
}

// Compares addresses without reading the App, so the test still works after it has been destroyed.
App* SwitcherShell::live_app() const { return App::instance() == &app_ ? &app_ : nullptr; }

WebWindow* SwitcherShell::window(std::string_view label) const {
    App* app = live_app();
    return app != nullptr ? app->window(label) : nullptr;
}

bool SwitcherShell::has_window(std::string_view label) const { return window(label) != nullptr; }

switcher::shell::NativeView SwitcherShell::native_view(std::string_view label) const {
    WebWindow* w = window(label);
    if (w == nullptr) return {nullptr, "no such window"};
    // The platform window behind the widget; made now if it does not exist yet.
    const WId id = w->winId();
    if (id == 0) return {nullptr, "the window has no native view"};
    return {reinterpret_cast<sys::NSViewRef>(id), std::nullopt};
}

std::optional<sys::CGSize> SwitcherShell::window_size(std::string_view label) const {
    const WebWindow* w = window(label);
    if (w == nullptr) return std::nullopt;
    // Includes the window frame, which fits move_window: that places the frame's top-left corner,
    // not the content's.
    const QRect frame = w->frameGeometry();
    return sys::CGSize{static_cast<double>(frame.width()), static_cast<double>(frame.height())};
}

bool SwitcherShell::move_window(std::string_view label, sys::CGPoint top_left) {
    WebWindow* w = window(label);
    if (w == nullptr) return false;
    w->move(qRound(top_left.x), qRound(top_left.y));
    return true;
}

// Repeated calls for one App share a single shell. A different App gets a new one, while holders
// of the old shell keep an object whose lookups find nothing. The lock covers the check and the
// replacement together.
std::shared_ptr<SwitcherShell> switcher_shell(App& app) {
    static std::mutex mutex;
    static App* owner = nullptr;
    static std::shared_ptr<SwitcherShell> shell;
    std::lock_guard lock(mutex);
    if (!shell || owner != &app) {
        shell = std::make_shared<SwitcherShell>(app);
        owner = &app;
    }
    return shell;
}

}  // namespace app_lib
