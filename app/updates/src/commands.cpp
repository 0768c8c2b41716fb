/*
 * Holds the update commands: check, switch channel, install, and read the status. They work on the
 * shared handle and leave the work to run_check and install_available_update. Switching channels
 * is the longest path: the name is validated, saved, broadcast, checked, and a release found there
 * is installed at once.
 */
#include "updates/commands.hpp"

#include <cstdio>

#include "applog/log.hpp"
#include "updates/files.hpp"
#include "updates/install.hpp"

namespace updates::commands {

UpdateStatus check_for_updates(const UpdatesApp& app, const UpdatesHandle& handle) { return run_check(app, handle); }

Outcome<UpdateStatus> set_update_channel(const UpdatesApp& app, const UpdatesHandle& handle, std::string_view channel) {
    using R = Outcome<UpdateStatus>;
    const auto name = parse_channel(channel);
    if (!name) return R::failure(unknown_channel_error(channel));
    Host& host = *app.host;
    // Read before the save; afterwards the file would already give the new name and no change
    // could be seen.
    const std::string previous = load_current_channel(host);
    // A channel the file does not hold would be shown but never checked: the
    // change ends here, with the status and the checks on the saved one.
    if (auto error = save_current_channel(host, *name)) {
        applog::log_line("korvel[updates]: could not persist update channel: " + *error);
        return R::failure("could not persist update channel: " + *error);
    }
    // Choosing the current channel still writes the file, for instance when it was missing and the
    // default applied, but starts no check.
    if (*name == previous) return R::success(handle.snapshot());
    handle.mutate_and_broadcast(host, mutation::channel_changed(*name));
    UpdateStatus checked = run_check(app, handle);
    if (checked.state != UpdateState::available) return R::success(std::move(checked));
    return R::success(install_available_update(app, handle));
}

UpdateStatus download_and_install_update(const UpdatesApp& app, const UpdatesHandle& handle) {
    return install_available_update(app, handle);
}

UpdateStatus get_update_status(const UpdatesHandle& handle) { return handle.snapshot(); }

std::string unknown_channel_error(std::string_view channel) {
    return "unknown update channel " + debug_quoted(channel) + " - expected one of: stable, dev, canary";
}

// Quotes text for a message and escapes control characters, so a name with a line break stays on
// one line. Other bytes from 0x80 up are copied as they are, which keeps multi-byte UTF-8
// characters whole.
std::string debug_quoted(std::string_view text) {
    std::string out = "\"";
    for (size_t i = 0; i < text.size(); ++i) {
        const auto c = static_cast<unsigned char>(text[i]);
        switch (c) {
            // Inside this switch, continue moves on to the next byte of the loop and skips the
            // generic handling below.
            case '"': out += "\\\""; continue;
            case '\\': out += "\\\\"; continue;
            case '\n': out += "\\n"; continue;
            case '\r': out += "\\r"; continue;
            case '\t': out += "\\t"; continue;
            case '\0': out += "\\0"; continue;
            default: break;
        }
        char escaped[16];
        if (c < 0x20 || c == 0x7f) {
            std::snprintf(escaped, sizeof escaped, "\\u{%x}", c);
            out += escaped;
        } else if (c == 0xc2 && i + 1 < text.size() && static_cast<unsigned char>(text[i + 1]) >= 0x80 &&
                   static_cast<unsigned char>(text[i + 1]) <= 0x9f) {
            // The C1 control characters, U+0080 to U+009F.
            std::snprintf(escaped, sizeof escaped, "\\u{%x}", static_cast<unsigned char>(text[i + 1]));
            out += escaped;
            ++i;
        } else {
            out += static_cast<char>(c);
        }
    }
    out += '"';
    return out;
}

}  // namespace updates::commands
