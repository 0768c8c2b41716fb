#pragma once
// What the controller needs of the application shell. The Qt shell implements
// it; tests hand in a fake that records what it was asked. The main dispatch
// queue is the seam's host service (macos_sys/host/main_queue.hpp), which the
// shell installs; the window operations below run on the main thread.

#include <string_view>

#include "macos_sys/appkit.hpp"

namespace switcher::shell {

// The overlay's window label; the others are "settings" and "live_preview".
inline constexpr std::string_view overlay_window = "main";
inline constexpr std::string_view settings_window = "settings";

class Shell {
public:
    virtual ~Shell() = default;

    // Sends `event` with its JSON payload to every page. False when it could
    // not be sent; callers drop the error. Any thread.
    virtual bool emit(std::string_view event, std::string_view payload_json) = 0;

    // Window operations by label; each answers false when there is no such
    // window or the shell's event loop refused the request. Main thread.
    virtual bool show_window(std::string_view label) = 0;
    virtual bool hide_window(std::string_view label) = 0;
    // False for a missing window too.
    virtual bool window_visible(std::string_view label) const = 0;
    // Asks the event loop to change the application's activation policy.
    virtual bool set_activation_policy(sys::NSApplicationActivationPolicy policy) = 0;

    // Brings the settings window in front of everything. Main thread.
    virtual void present_settings() = 0;
};

}  // namespace switcher::shell
