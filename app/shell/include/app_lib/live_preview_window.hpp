#pragma once
// The live-preview window's docking and sizing over the application's
// windows (see live_preview.hpp for the rules), and the two commands of the
// pages that drive it. Main thread.

#include <memory>

#include "app_lib/commands.hpp"
#include "app_lib/live_preview.hpp"

namespace app_lib {

class App;

// The application's windows as the live-preview operations see them; every
// window is looked up by its label at each call.
std::unique_ptr<live_preview::PreviewWindows> preview_windows(App& app);

void dock_live_preview_window(App& app);
void sync_live_preview_max_size(App& app);
void limit_settings_max_size_for_preview(App& app);
void sync_live_preview_content_size(App& app, double width, double height);
void set_settings_preview_window_open(App& app, bool open);

// "sync_live_preview_content_size" (width, height) and
// "set_settings_preview_window_open" (open); both answer null.
void add_live_preview_commands(commands::Router& router, App& app);

}  // namespace app_lib
