/*
 * Carries one update installation from start to finish and reports its progress through the status
 * behind the handle. The saved channel picks an updater, its check yields a release, and the
 * download feeds byte counts back as mutations. Failures returned as values and failures thrown as
 * exceptions end up in one message, so the run finishes in either the ready-to-restart or the
 * error state.
 */
#include "updates/install.hpp"

#include <exception>
#include <optional>

#include "applog/log.hpp"
#include "updates/files.hpp"

namespace updates {
namespace {

std::string stopped(const char* what) { return std::string("the installation stopped: ") + what; }

}  // namespace

UpdateStatus install_available_update(const UpdatesApp& app, const UpdatesHandle& handle) {
    Host& host = *app.host;
    // Held as a local until the function returns, so the snapshot below is read with the turn
    // already taken.
    const auto turn = handle.take_check_turn();
    // An installation already marked as downloading is left alone: the caller gets its current
    // status and nothing is broadcast.
    if (UpdateStatus now = handle.snapshot(); now.state == UpdateState::downloading) return now;
    handle.mutate_and_broadcast(host, mutation::begin_download());

    MaybeError failure;
    std::optional<Release> installed;
    try {
        const std::string channel = load_current_channel(host);
        auto updater = updater_for_channel(app, channel);
        if (!updater.ok()) {
            failure = updater.error();
        } else {
            CheckOutcome outcome = updater.value()->check();
            if (outcome.error) {
                failure = std::move(outcome.error);
            } else if (!outcome.release) {
                failure = "no update available right now";
            } else {
                failure = updater.value()->download_and_install(
                    *outcome.release,
                    [&](uint64_t length, std::optional<uint64_t> total) {
                        handle.mutate_and_broadcast(host, mutation::piece_received(length, total));
                    },
                    [] {});
                // Set only after a download without failure; this alone decides between the two
                // closing mutations.
                if (!failure) installed = std::move(outcome.release);
            }
        }
    } catch (const std::exception& e) {
        failure = stopped(e.what());
    } catch (...) {
        failure = stopped("unknown error");
    }

    if (!installed) {
        const std::string message = failure.value_or("the installation did not finish");
        applog::log_line("korvel[updates]: download_and_install failed: " + message);
        return handle.mutate_and_broadcast(host, mutation::install_failed(message));
    }
    return handle.mutate_and_broadcast(host, mutation::install_done(installed->summary()));
}

}  // namespace updates
