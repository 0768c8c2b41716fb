/*
 * Writes one log line describing the "main" window's AppKit state under a caller-chosen label;
 * when the shell has no such window, or its native view or NSWindow can't be had, the line names
 * the step that stopped it instead.
 */
#include "switcher/overlay_window_state.hpp"

#include <string>

#include "applog/log.hpp"
#include "macos_sys/appkit_windows.hpp"

namespace switcher::overlay {

void log_window_state(shell::Shell& shell, std::string_view label) {
    const std::string head = "korvel[overlay]: log_window_state(" + std::string(label) + ") -- ";
    if (!shell.has_window("main")) {
        applog::log_line(head + "no 'main' window");
        return;
    }
    const shell::NativeView native = shell.native_view("main");
    if (native.error || !native.view) {
        applog::log_line(head + "ns_window() Err");
        return;
    }
    // A view belongs to a window only while it sits in one, so null is a normal answer here and
    // gets its own text.
    const sys::NSWindowRef window = sys::NSView_window(native.view);
    if (!window) {
        applog::log_line(head + "ns_window() null");
        return;
    }
    auto flag = [](bool b) { return b ? "true" : "false"; };
    applog::log_line(head + "collectionBehavior=" + std::to_string(sys::NSWindow_collectionBehavior(window)) +
                     " level=" + std::to_string(sys::NSWindow_level(window)) +
                     " isVisible=" + flag(sys::NSWindow_isVisible(window)) +
                     " isOnActiveSpace=" + flag(sys::NSWindow_isOnActiveSpace(window)));
}

}  // namespace switcher::overlay
