#pragma once
// The settings window's events: a close only hides it (and the live preview
// with it), a move or resize keeps the live preview docked, and the size it
// settles at after a resize is saved, 400 ms after the last resize of a burst.
// The Qt shell feeds the window's events in; tests drive it with waits of
// their own.

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <variant>

#include "app_lib/live_preview.hpp"
#include "platform_macos/sync.hpp"
#include "switcher/handle.hpp"

namespace app_lib::settings_window {

// How long a size must hold before it is saved.
inline constexpr std::chrono::milliseconds kResizeSettle{400};

enum class WindowEvent : std::uint8_t { CloseRequested, Moved, Resized, Other };

using LogLine = std::function<void(std::string_view)>;

struct Hooks {
    // The two windows, main thread.
    live_preview::PreviewWindows* windows = nullptr;
    // Regular while the overlay or the settings window shows, accessory otherwise.
    std::function<void()> sync_activation_policy;
    // Starts the resize persister: `body` runs on a thread of its own once
    // `after` has passed.
    std::function<void(std::chrono::nanoseconds after, std::function<void()> body)> start_persister;
    // The persister's questions to the settings window, answered on the main
    // thread; a failed query counts as a no.
    std::function<bool()> maximized;
    std::function<bool()> fullscreen;
    // The outer size in physical pixels, or why it is unknown.
    std::function<std::variant<live_preview::Size, std::string>()> outer_size;
    // Stores the saved size (none: no size) with the other settings and
    // rewrites the settings file; the save's error text.
    std::function<std::optional<std::string>(std::optional<switcher::platform::WindowSize>)> save_size;
    LogLine log;  // default: applog::log_line
};

// The handler attached to the settings window, with its resize counter.
class SettingsWindowEvents : public std::enable_shared_from_this<SettingsWindowEvents> {
public:
    explicit SettingsWindowEvents(Hooks hooks);

    // Main thread. True when the window must not close.
    bool on_event(WindowEvent event);

    std::uint64_t resize_generation() const;

private:
    // One resize's persister: saves unless a newer resize came meanwhile.
    void persist(std::uint64_t generation);

    Hooks hooks_;
    mutable platform_macos::sync::Mutex<std::uint64_t> resize_generation_{"resize_generation", 0};
};

}  // namespace app_lib::settings_window
