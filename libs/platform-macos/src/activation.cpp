/*
 * Brings an application, or one window of it, to the front through AppKit and the accessibility
 * interface. The window route runs the application route first, then raises the window and asks
 * for focus, and reports a failed application step ahead of a failed raise.
 */
#include "platform_macos/activation.hpp"

#include <string>

#include "macos_sys/accessibility.hpp"
#include "macos_sys/appkit.hpp"
#include "macos_sys/objc.hpp"
#include "macos_sys/owned.hpp"
#include "platform_macos/ax.hpp"

namespace platform_macos::activation {

Result activate_app(std::int32_t pid) {
    sys::AutoreleasePool pool;
    auto app = sys::NSRunningApplication_runningApplicationWithProcessIdentifier(pid);
    if (!app) return error::PlatformError::unknown_target("pid:" + std::to_string(pid));
    if (!sys::NSRunningApplication_activateWithOptions(app, sys::NSApplicationActivateIgnoringOtherApps)) {
        return error::PlatformError::activation_failed();
    }
    return error::Status::success();
}

Result activate_window(std::int32_t pid, sys::AXUIElementRef window) {
    sys::AutoreleasePool pool;
    Result app_result = activate_app(pid);

    // Set before the raise, so that a target which does not answer holds up the call for a bounded
    // time only.
    ax::set_messaging_timeout(window);
    const sys::AXError raise = sys::AXUIElementPerformAction(window, ax::cf_string("AXRaise").get());

    // Focusing is best effort: the raise already decides the outcome.
    auto app_element = sys::adopt(sys::AXUIElementCreateApplication(pid));
    ax::set_messaging_timeout(app_element.get());
    (void)sys::AXUIElementSetAttributeValue(app_element.get(), ax::cf_string("AXFocusedWindow").get(), window);

    // The raise was tried even if the application step failed; that earlier error still wins.
    if (!app_result) return app_result;
    if (raise != sys::kAXErrorSuccess) return error::PlatformError::ax(raise);
    return error::Status::success();
}

}  // namespace platform_macos::activation
