#pragma once
// The live-preview commands of the settings window: build the preview
// session under the settings being edited, and navigate it. Each answers the
// session's snapshot; they run as tasks of the shell's runtime, never on the
// main thread, since a build or a step may capture window images.

#include "app_lib/commands.hpp"

namespace app_lib::commands {

// "settings_preview_build", "settings_preview_next", "settings_preview_prev",
// "settings_preview_expand", "settings_preview_collapse" and
// "settings_preview_select_at", over the managed
// switcher::platform::SwitcherHandle.
void add_settings_preview_commands(Router& router);

}  // namespace app_lib::commands
