/*
 * Registers the asynchronous commands that drive the live settings preview: one builds it from the
 * call's settings, four step through it and one selects a position. Each handler looks up the
 * shared SwitcherHandle and passes a step to answer_snapshot, which runs it on the preview and
 * answers the resulting state as JSON text.
 */
#include "app_lib/settings_preview_commands.hpp"

#include <exception>
#include <string>
#include <utility>

#include "switcher/dto.hpp"
#include "switcher/handle.hpp"
#include "switcher/settings_preview.hpp"
#include "switcher/worker_messages.hpp"

namespace app_lib::commands {
namespace {

using switcher::platform::SettingsPreview;
using switcher::platform::SwitcherHandle;
using switcher::worker::CommandKind;
using switcher::worker::SwitcherCommand;

// Runs `step` on the live preview and answers its snapshot; a failure of the
// step (a poisoned session lock among them) is the command's error.
template <class Step>
Json answer_snapshot(Call& call, SwitcherHandle& handle, Step&& step) {
    switcher::dto::SwitcherStateDto snapshot;
    // Just the preview lookup and the step are wrapped, so an exception from serialising the
    // snapshot keeps its own message.
    try {
        snapshot = step(handle.settings_preview());
    } catch (const std::exception& e) {
        throw CommandError{std::string("live preview worker failed: ") + e.what()};
    }
    // The state travels as ready text through the call; the returned null carries none of it.
    call.answer_text(switcher::dto::to_json_text(snapshot));
    return nullptr;
}

}  // namespace

void add_settings_preview_commands(Router& router) {
    router.add_async("settings_preview_build", [](Call& call) -> Json {
        SwitcherHandle& handle = call.state<SwitcherHandle>("state");
        switcher::platform::SettingsPreviewBuild settings;
        settings.config = call.grouping("config");
        settings.show_settings_entry = call.boolean("showSettingsEntry");
        settings.show_preview_popover = call.boolean("showPreviewPopover");
        settings.enable_spaces_layer = call.boolean("enableSpacesLayer");
        // `settings` can be borrowed by reference because answer_snapshot runs the step before it
        // returns.
        return answer_snapshot(call, handle, [&](SettingsPreview& preview) { return preview.build(settings); });
    });

    for (const auto& [name, binding] :
         {std::pair{"settings_preview_next", CommandKind::Next}, std::pair{"settings_preview_prev", CommandKind::Prev},
          std::pair{"settings_preview_expand", CommandKind::Expand},
          std::pair{"settings_preview_collapse", CommandKind::Collapse}}) {
        // A structured binding cannot be captured by every compiler we build with.
        const CommandKind kind = binding;
        // The handler outlives this loop pass, so it keeps its own copy of `kind`.
        router.add_async(name, [kind](Call& call) -> Json {
            SwitcherHandle& handle = call.state<SwitcherHandle>("state");
            return answer_snapshot(
                call, handle, [kind](SettingsPreview& preview) { return preview.navigate(SwitcherCommand::of(kind)); });
        });
    }

    router.add_async("settings_preview_select_at", [](Call& call) -> Json {
        SwitcherHandle& handle = call.state<SwitcherHandle>("state");
        // Both numbers are read before answer_snapshot, so a failure to read one is not reported
        // as a failure of the preview worker.
        const std::uint64_t depth = call.unsigned_integer("depth");
        const std::uint64_t index = call.unsigned_integer("index");
        return answer_snapshot(call, handle, [&](SettingsPreview& preview) {
            return preview.navigate(SwitcherCommand::select_at(depth, index));
        });
    });
}

}  // namespace app_lib::commands
