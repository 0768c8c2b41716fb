#pragma once

#include <cstdint>
#include <map>
#include <string>
#include <variant>

namespace platform_macos::daemon {

// The shareable form of an activation target: plain ids only, so the
// directory can be published to every thread (elements stay with the daemon).
struct ActivationInfo {
    struct App {
        std::int32_t pid = 0;
        bool operator==(const App&) const = default;
    };
    struct Window {
        std::int32_t pid = 0;
        std::uint32_t number = 0;
        bool operator==(const Window&) const = default;
    };

    std::variant<App, Window> value;

    bool operator==(const ActivationInfo&) const = default;
};

// Entry id -> how to bring that entry forward.
using ActivationDirectory = std::map<std::string, ActivationInfo>;

}  // namespace platform_macos::daemon
