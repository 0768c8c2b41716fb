/*
 * Handles the settings window's events: a close request becomes a hide, a move or resize keeps the
 * preview window docked, and a resize also leads to the size being stored. Each resize raises a
 * shared counter and hands its number to a persister started with the settle time; persist goes on
 * only if that number is still current. The hooks supply the windows, the timing and the storage.
 */
#include "app_lib/settings_window.hpp"

#include <utility>

#include "applog/log.hpp"

namespace app_lib::settings_window {

namespace lp = live_preview;

SettingsWindowEvents::SettingsWindowEvents(Hooks hooks) : hooks_(std::move(hooks)) {
    // A missing logger is replaced here, so persist calls it unchecked.
    if (!hooks_.log) hooks_.log = applog::log_line;
}

std::uint64_t SettingsWindowEvents::resize_generation() const { return *resize_generation_.lock(); }

bool SettingsWindowEvents::on_event(WindowEvent event) {
    lp::PreviewWindows* windows = hooks_.windows;
    switch (event) {
        case WindowEvent::CloseRequested:
            // The window lives for the whole run: closing only hides it.
            if (windows != nullptr) {
                windows->hide(lp::kSettings);
                if (windows->exists(lp::kPreview)) windows->hide(lp::kPreview);
            }
            if (hooks_.sync_activation_policy) hooks_.sync_activation_policy();
            return true;
        case WindowEvent::Moved:
            if (windows != nullptr) {
                lp::sync_live_preview_max_size(*windows);
                lp::dock_live_preview_window(*windows);
            }
            return false;
        case WindowEvent::Resized: {
            if (windows != nullptr) {
                lp::sync_live_preview_max_size(*windows);
                lp::dock_live_preview_window(*windows);
                lp::limit_settings_max_size_for_preview(*windows);
            }
            std::uint64_t mine = 0;
            {
                // Three quick resizes starting from 0 get 1, 2 and 3; persisters 1 and 2 then find
                // a newer number and stop. The lock ends before the hook runs, as persist takes it
                // again.
                auto generation = resize_generation_.lock();
                mine = ++*generation;
            }
            if (hooks_.start_persister) {
                // The captured pointer keeps this object alive until the persister is done;
                // shared_from_this needs it to be owned by a shared_ptr.
                hooks_.start_persister(kResizeSettle, [self = shared_from_this(), mine] { self->persist(mine); });
            }
            return false;
        }
        case WindowEvent::Other:
            return false;
    }
    return false;
}

void SettingsWindowEvents::persist(std::uint64_t generation) {
    if (*resize_generation_.lock() != generation) return;  // the newer resize's persister saves

    // Both are asked.
    const bool maximized = hooks_.maximized && hooks_.maximized();
    const bool fullscreen = hooks_.fullscreen && hooks_.fullscreen();
    // Stays empty for a maximized or fullscreen window, and save_size is still called with the
    // empty value.
    std::optional<switcher::platform::WindowSize> saved;
    if (!maximized && !fullscreen) {
        if (!hooks_.outer_size) return;
        const auto size = hooks_.outer_size();
        if (const auto* error = std::get_if<std::string>(&size)) {
            hooks_.log("korvel[lib]: persist_settings_window_size -- outer_size() Err: " + *error);
            return;
        }
        const auto& s = std::get<lp::Size>(size);
        saved = switcher::platform::WindowSize{s.width, s.height};
    }

    if (!hooks_.save_size) return;
    if (const auto error = hooks_.save_size(saved)) {
        hooks_.log("korvel[lib]: persist_settings_window_size -- save_settings failed: " + *error);
    }
}

}  // namespace app_lib::settings_window
