#pragma once
// The update status record, its JSON form and the mutations that change it.

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

namespace updates {

enum class UpdateState { idle, checking, available, downloading, ready_to_restart, error };

// "idle", "checking", "available", "downloading", "readyToRestart", "error".
std::string_view state_name(UpdateState state);

struct UpdateStatus {
    UpdateState state = UpdateState::idle;
    std::string current_version;
    std::optional<std::string> latest_version;
    std::optional<std::string> notes;
    std::optional<std::string> date;  // date text form
    uint64_t downloaded_bytes = 0;
    std::optional<uint64_t> total_bytes;
    std::optional<std::string> error;
    std::string channel;
    std::vector<std::string> available_channels;

    bool operator==(const UpdateStatus&) const = default;
};

// The JSON object: every key, in the record's order, absent values as null.
nlohmann::ordered_json to_json(const UpdateStatus& status);

// The status a newly started program begins with: "idle", the running version,
// the channel, every channel offered, nothing known and nothing downloaded.
UpdateStatus initial_status(std::string current_version, std::string channel);

// What the status shows of a release.
struct ReleaseSummary {
    std::string version;
    std::optional<std::string> notes;
    std::optional<std::string> date;  // date text form
};

// A change of the record, applied under the status lock.
using Mutation = std::function<void(UpdateStatus&)>;

// The nine ways the record changes. The check's and the channel command's test
// the current state; the installation's apply whatever it is.
namespace mutation {

Mutation begin_check();
Mutation check_failed(std::string message);
Mutation nothing_newer();
Mutation update_found(ReleaseSummary release);
Mutation channel_changed(std::string channel);

Mutation begin_download();
// The piece's length is added; the total is the size the server announced.
Mutation piece_received(uint64_t length, std::optional<uint64_t> total);
// The release that was installed becomes the one the status shows.
Mutation install_done(ReleaseSummary installed);
Mutation install_failed(std::string message);

}  // namespace mutation
}  // namespace updates
