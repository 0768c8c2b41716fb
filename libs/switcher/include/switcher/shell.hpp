#pragma once
// What the controller needs of the application shell. The Qt shell implements
// it; tests hand in a fake that records what it was asked. The main dispatch
// queue is the seam's host service (macos_sys/host/main_queue.hpp), which the
// shell installs; the window operations below run on the main thread.

#include <optional>
#include <string>
#include <string_view>

#include "macos_sys/appkit.hpp"
#include "macos_sys/appkit_windows.hpp"

// Qt defines `emit` as an empty macro; the Qt shell includes this header.
#pragma push_macro("emit")
#undef emit

namespace switcher::shell {

// The overlay's window label; the others are "settings" and "live_preview".
inline constexpr std::string_view overlay_window = "main";
inline constexpr std::string_view settings_window = "settings";
inline constexpr std::string_view live_preview_window = "live_preview";

// A window's native view for AppKit (sys::NSView_window finds its NSWindow),
// or why there is none.
struct NativeView {
    sys::NSViewRef view = nullptr;
    // Set when the native view could not be obtained or is not an AppKit view.
    std::optional<std::string> error;
};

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

    // What the overlay's placement needs (main thread). A shell without them
    // has no such windows.
    virtual bool has_window(std::string_view) const { return false; }
    virtual NativeView native_view(std::string_view) const { return {nullptr, "no native view"}; }
    // The window's outer size in points.
    virtual std::optional<sys::CGSize> window_size(std::string_view) const { return std::nullopt; }
    // Moves the window's top-left corner to `top_left`: screen points, origin
    // at the top left of the main screen, y growing downwards.
    virtual bool move_window(std::string_view, sys::CGPoint) { return false; }
};

}  // namespace switcher::shell

#pragma pop_macro("emit")
