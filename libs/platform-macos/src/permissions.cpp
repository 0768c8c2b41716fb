/*
 * Asks macOS whether this process is trusted for accessibility, with the option that lets the
 * system prompt the user; the result is the current state and does not wait for an answer.
 */
#include "platform_macos/permissions.hpp"

#include "macos_sys/accessibility.hpp"
#include "macos_sys/owned.hpp"

namespace platform_macos::permissions {

bool request_trust() {
    const void* keys[] = {sys::kAXTrustedCheckOptionPrompt};
    const void* values[] = {sys::kCFBooleanTrue};
    auto options = sys::adopt(sys::CFDictionaryCreate(sys::kCFAllocatorDefault, keys, values, 1,
                                                      &sys::kCFTypeDictionaryKeyCallBacks,
                                                      &sys::kCFTypeDictionaryValueCallBacks));
    return sys::AXIsProcessTrustedWithOptions(options.get());
}

}  // namespace platform_macos::permissions
