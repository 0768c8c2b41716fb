/*
 * Connects the settings window to its event handler. attach_settings_window_events installs a Qt
 * event filter that passes close, move and resize to a shared SettingsWindowEvents, and
 * settings_window_hooks supplies what that handler needs from the program. Questions about the
 * window are put to the main thread with a bounded wait, so a persister can ask them from its own
 * thread. The window has to exist before the events are attached.
 */
#include "app_lib/settings_window_handler.hpp"

#include <QEvent>
#include <QObject>
#include <QPointer>

#include "app_lib/commands.hpp"
#include "delayed_thread.hpp"
#include "app_lib/live_preview_window.hpp"
#include "app_lib/settings_commands.hpp"
#include "app_lib/shell.hpp"
#include "app_lib/switcher_shell.hpp"
#include "macos_sys/host/clock.hpp"
#include "macos_sys/host/main_queue.hpp"
#include "switcher/handle.hpp"
#include "switcher/overlay.hpp"

namespace app_lib {
namespace {

using settings_window::WindowEvent;

// How long a persister waits for the main thread to answer its questions.
constexpr std::chrono::seconds kMainThreadAnswer{5};

// Feeds the settings window's events to the handler; owned by the window.
class SettingsWindowFilter final : public QObject {
public:
    // The window becomes the QObject parent, so Qt deletes the filter along with it, and
    // eventFilter recognises the window through parent().
    SettingsWindowFilter(QObject* window, std::shared_ptr<settings_window::SettingsWindowEvents> events,
                         std::unique_ptr<live_preview::PreviewWindows> windows)
        : QObject(window), events_(std::move(events)), windows_(std::move(windows)) {}

protected:
    bool eventFilter(QObject* watched, QEvent* event) override {
        if (watched != parent()) return false;
        switch (event->type()) {
            case QEvent::Close:
                // True means the handler has dealt with the close: ignoring the event and
                // returning true keep Qt from closing the window. On false the normal close goes
                // on.
                if (events_->on_event(WindowEvent::CloseRequested)) {
                    event->ignore();
                    return true;
                }
                return false;
            // Moves and resizes are only observed; returning false lets the window process them as
            // usual.
            case QEvent::Move:
                events_->on_event(WindowEvent::Moved);
                return false;
            case QEvent::Resize:
                events_->on_event(WindowEvent::Resized);
                return false;
            default:
                return false;
        }
    }

private:
    std::shared_ptr<settings_window::SettingsWindowEvents> events_;
    // Kept alive for the hooks that point at it.
    std::unique_ptr<live_preview::PreviewWindows> windows_;
};

// The settings window of the running application, asked on the main thread;
// none when the answer does not come or the window is gone.
template <class T, class Fn>
std::optional<T> ask_settings_window(Fn fn) {
    // Shared with the task, because the wait can end while the task is still queued. A late task
    // then writes into storage it co-owns, not into a stack frame that is gone.
    auto answer = std::make_shared<std::optional<T>>();
    const bool ran = sys::host::run_on_main_and_wait(
        [answer, fn] {
            // Looked up when the task runs, as the window may have gone since the question was
            // posted.
            App* app = App::instance();
            WebWindow* w = app != nullptr ? app->window(live_preview::kSettings) : nullptr;
            if (w != nullptr) *answer = fn(*w);
        },
        kMainThreadAnswer);
    // After a timeout the task may still be writing, so the answer is not read.
    if (!ran) return std::nullopt;
    return *answer;
}

}  // namespace

settings_window::Hooks settings_window_hooks(App& app) {
    settings_window::Hooks hooks;
    hooks.sync_activation_policy = [&app] { switcher::overlay::sync_activation_policy(*switcher_shell(app)); };
    hooks.start_persister = run_after_on_own_thread;
    // No answer counts as not maximized; fullscreen below does the same.
    hooks.maximized = [] { return ask_settings_window<bool>([](WebWindow& w) { return w.isMaximized(); }).value_or(false); };
    hooks.fullscreen = [] {
        return ask_settings_window<bool>([](WebWindow& w) { return w.isFullScreen(); }).value_or(false);
    };
    hooks.outer_size = []() -> std::variant<live_preview::Size, std::string> {
        const auto size = ask_settings_window<live_preview::Size>([](WebWindow& w) {
            // Reported in physical pixels: a frame of 800x600 at scale 1.5 gives 1200x900. The
            // floor of 0 keeps a negative value from wrapping in the unsigned cast.
            const double s = live_preview::usable_scale(w.devicePixelRatioF()).value_or(1.0);
            const QSize frame = w.frameGeometry().size();
            return live_preview::Size{static_cast<std::uint32_t>(std::max(0, qRound(frame.width() * s))),
                                      static_cast<std::uint32_t>(std::max(0, qRound(frame.height() * s)))};
        });
        // The string alternative carries the error, so a missing answer is not mistaken for a
        // size.
        if (!size) return std::string("the settings window did not answer");
        return *size;
    };
    hooks.save_size = [](std::optional<switcher::platform::WindowSize> size) -> std::optional<std::string> {
        // Looked up at each save, so the hooks can be built before the switcher is registered.
        const auto handle = commands::program_router().state().find<switcher::platform::SwitcherHandle>();
        if (!handle) return std::string("the switcher is not running");
        return commands::save_settings_window_size(*handle, size);
    };
    return hooks;
}

std::shared_ptr<settings_window::SettingsWindowEvents> attach_settings_window_events(App& app) {
    return attach_settings_window_events(app, settings_window_hooks(app));
}

std::shared_ptr<settings_window::SettingsWindowEvents> attach_settings_window_events(App& app,
                                                                                     settings_window::Hooks hooks) {
    WebWindow* window = app.window(live_preview::kSettings);
    // Null tells the caller that nothing was attached.
    if (window == nullptr) return nullptr;
    auto windows = preview_windows(app);
    // Taken before the adapter moves into the filter; moving the unique_ptr leaves the object
    // where it is. The pointer is good only while the filter, and so the window, lives. A caller's
    // own windows hook is kept.
    if (hooks.windows == nullptr) hooks.windows = windows.get();
    auto events = std::make_shared<settings_window::SettingsWindowEvents>(std::move(hooks));
    window->installEventFilter(new SettingsWindowFilter(window, events, std::move(windows)));
    return events;
}

}  // namespace app_lib
