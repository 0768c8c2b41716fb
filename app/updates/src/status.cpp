/*
 * Defines the update status's life cycle and its JSON form. Each mutation factory returns a
 * function that edits a status in place, and those functions hold the rules on which state may
 * follow which. Checks and installations can overlap in the status, so the check mutations take
 * care not to overwrite a download or a finished installation.
 */
#include "updates/status.hpp"

#include <limits>

#include "text.hpp"
#include "updates/channel.hpp"

namespace updates {
namespace {

// Error texts can carry bytes from outside (a server's words, a package's
// names); the JSON text the pages get must stay well-formed all the same.
nlohmann::ordered_json text_json(const std::string& value) {
    // Well-formed text passes unchanged; only text with invalid UTF-8 is rewritten, since the JSON
    // library throws on it when serialising.
    return detail::is_utf8(value) ? nlohmann::ordered_json(value)
                                  : nlohmann::ordered_json(switcher_core::text::sanitize_utf8(value));
}

nlohmann::ordered_json optional_json(const std::optional<std::string>& value) {
    return value ? text_json(*value) : nlohmann::ordered_json(nullptr);
}

bool is_one_of(UpdateState state, std::initializer_list<UpdateState> states) {
    for (UpdateState s : states)
        if (s == state) return true;
    return false;
}

}  // namespace

std::string_view state_name(UpdateState state) {
    switch (state) {
        case UpdateState::idle: return "idle";
        case UpdateState::checking: return "checking";
        case UpdateState::available: return "available";
        case UpdateState::downloading: return "downloading";
        case UpdateState::ready_to_restart: return "readyToRestart";
        case UpdateState::error: return "error";
    }
    // Covers a value outside the enumeration, which a cast could produce.
    return "error";
}

nlohmann::ordered_json to_json(const UpdateStatus& s) {
    // The ordered type keeps members in the order they are added here.
    nlohmann::ordered_json j = nlohmann::ordered_json::object();
    j["state"] = state_name(s.state);
    j["currentVersion"] = text_json(s.current_version);
    j["latestVersion"] = optional_json(s.latest_version);
    j["notes"] = optional_json(s.notes);
    j["date"] = optional_json(s.date);
    j["downloadedBytes"] = s.downloaded_bytes;
    // An unknown total becomes null, which keeps it distinct from a size of 0.
    j["totalBytes"] = s.total_bytes ? nlohmann::ordered_json(*s.total_bytes) : nlohmann::ordered_json(nullptr);
    j["error"] = optional_json(s.error);
    j["channel"] = text_json(s.channel);
    nlohmann::ordered_json channels = nlohmann::ordered_json::array();
    for (const auto& c : s.available_channels) channels.push_back(text_json(c));
    j["availableChannels"] = std::move(channels);
    return j;
}

UpdateStatus initial_status(std::string current_version, std::string channel) {
    UpdateStatus s;
    s.current_version = std::move(current_version);
    s.channel = std::move(channel);
    s.available_channels = all_channels();
    return s;
}

namespace mutation {

Mutation begin_check() {
    return [](UpdateStatus& s) {
        // A check during a download, or after an installation, runs without showing in the state,
        // though it still clears an old error.
        if (!is_one_of(s.state, {UpdateState::downloading, UpdateState::ready_to_restart})) s.state = UpdateState::checking;
        s.error.reset();
    };
}

Mutation check_failed(std::string message) {
    return [message = std::move(message)](UpdateStatus& s) {
        // If the state is no longer checking, the failure is dropped, so it cannot hide a running
        // download or a pending restart.
        if (s.state != UpdateState::checking) return;
        s.state = UpdateState::error;
        // Copied, not moved: the captured text is const inside the lambda, and the mutation stays
        // usable for another call.
        s.error = message;
    };
}

Mutation nothing_newer() {
    return [](UpdateStatus& s) {
        if (is_one_of(s.state, {UpdateState::checking, UpdateState::error})) {
            s.state = UpdateState::idle;
            s.error.reset();
        }
        // Also sees the idle state set just above, so a release found earlier is forgotten when
        // the new check finds none. Downloading and ready-to-restart keep their release details.
        if (s.state == UpdateState::idle && s.latest_version) {
            s.latest_version.reset();
            s.notes.reset();
            s.date.reset();
        }
    };
}

Mutation update_found(ReleaseSummary release) {
    return [release = std::move(release)](UpdateStatus& s) {
        s.error.reset();
        // Once installed, the status keeps naming the version that will run after
        // the restart; a later check must not put another one in its place.
        if (s.state == UpdateState::ready_to_restart) return;
        // A running download keeps its state, but the release details below are still replaced.
        if (s.state != UpdateState::downloading) s.state = UpdateState::available;
        s.latest_version = release.version;
        s.notes = release.notes;
        s.date = release.date;
    };
}

Mutation channel_changed(std::string channel) {
    return [channel = std::move(channel)](UpdateStatus& s) {
        s.channel = channel;
        s.available_channels = all_channels();
    };
}

Mutation begin_download() {
    return [](UpdateStatus& s) {
        // Applies from any state and resets the counters, so a retry after a failure starts again
        // at zero.
        s.state = UpdateState::downloading;
        s.downloaded_bytes = 0;
        s.total_bytes.reset();
        s.error.reset();
    };
}

Mutation piece_received(uint64_t length, std::optional<uint64_t> total) {
    return [length, total](UpdateStatus& s) {
        // Stops at the maximum instead of wrapping: with 5 left before the limit, a piece of 10
        // adds 5, and later pieces add nothing.
        const uint64_t room = std::numeric_limits<uint64_t>::max() - s.downloaded_bytes;
        s.downloaded_bytes += length < room ? length : room;
        // Each piece replaces the total, so one without a total sets it back to unknown.
        s.total_bytes = total;
    };
}

Mutation install_done(ReleaseSummary installed) {
    return [installed = std::move(installed)](UpdateStatus& s) {
        s.state = UpdateState::ready_to_restart;
        s.error.reset();
        // Names the release actually installed, whatever a check may have written during the
        // download.
        s.latest_version = installed.version;
        s.notes = installed.notes;
        s.date = installed.date;
    };
}

Mutation install_failed(std::string message) {
    return [message = std::move(message)](UpdateStatus& s) {
        // Unlike check_failed, this has no state condition. The byte counts and release details
        // stay as they were.
        s.state = UpdateState::error;
        s.error = message;
    };
}

}  // namespace mutation
}  // namespace updates
