#pragma once
// The settings window's event handler in the Qt shell: its close only hides
// it, its moves and resizes keep the live preview docked, and its settled
// size is saved (see settings_window.hpp). Attached once by the setup step.

#include <memory>

#include "app_lib/settings_window.hpp"

namespace app_lib {

class App;

// The program's hooks: the application's windows, the activation policy,
// persister threads that sleep on the host clock, the window's questions
// asked on the main thread, and the saved size stored in the managed
// controller and written to the settings file.
settings_window::Hooks settings_window_hooks(App& app);

// Attaches the handler, with a fresh resize generation, to the "settings"
// window; returns it (none without that window). The handler lives as long
// as the window.
std::shared_ptr<settings_window::SettingsWindowEvents> attach_settings_window_events(App& app);
std::shared_ptr<settings_window::SettingsWindowEvents> attach_settings_window_events(App& app,
                                                                                     settings_window::Hooks hooks);

}  // namespace app_lib
