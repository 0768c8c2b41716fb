/*
 * Runs one update check from start to finish and publishes each step through the shared status. A
 * small manifest probe decides first whether the channel offers something newer; only then is an
 * updater built and asked for the release. Errors and exceptions along the way are gathered into
 * one failure text, which ends the check as a failed status. A found release is put in the status
 * before the user is notified about it.
 */
#include "updates/check.hpp"

#include <exception>
#include <optional>

#include "applog/log.hpp"
#include "updates/files.hpp"
#include "updates/http.hpp"
#include "updates/manifest.hpp"
#include "updates/version.hpp"

namespace updates {

Outcome<bool> endpoint_has_newer_version(const UpdatesApp& app, const std::string& manifest_url) {
    using R = Outcome<bool>;
    HttpRequest request;
    request.url = manifest_url;
    // One timeout bounds both the connection and the whole probe, so a slow server can't hold the
    // check longer than that.
    request.total_timeout = app.probe_timeout;
    request.connect_timeout = app.probe_timeout;
    request.max_body_bytes = app.max_manifest_bytes;
    auto response = http_fetch(request);
    if (!response.ok()) return R::failure(response.error());
    const HttpHead& head = response.value().head;
    // A channel without a manifest yet has nothing newer to offer.
    if (head.status == 404) return R::success(false);
    if (head.status >= 400 && head.status <= 599)
        return R::failure("HTTP status " + status_text(head.status, head.reason) + " for " + manifest_url);
    auto version = read_release_version(response.value().body);
    if (!version.ok()) return R::failure("error decoding response body: " + version.error());
    const auto running = parse_version(app.running_version);
    if (!running) return R::failure("the running version \"" + app.running_version + "\" is not a semantic version");
    // The dereference relies on read_release_version returning only text that parse_version
    // accepts. Equal versions compare as 0 and so count as not newer.
    return R::success(compare_versions(*parse_version(version.value()), *running) > 0);
}

Outcome<std::unique_ptr<Updater>> updater_for_channel(const UpdatesApp& app, const std::string& channel) {
    using R = Outcome<std::unique_ptr<Updater>>;
    const std::string url = channel_manifest_url(channel, app.download_origin);
    if (auto bad = check_http_url(url)) return R::failure("invalid update manifest URL \"" + url + "\": " + *bad);
    if (!app.service) return R::failure("the updater service is not available");
    return app.service->updater_with_endpoints({url});
}

// Announces a version unless it is the one recorded last. With "1.2.0" recorded and 1.2.0 running,
// a check that finds 1.3.0 clears the record, notifies, and records "1.3.0"; the next check finds
// them equal and stays quiet.
void notify_new_version_once(const UpdatesApp& app, const std::string& version) {
    const Host& host = *app.host;
    const std::string last = load_last_notified(host);
    if (!last.empty() && version_le(last, app.running_version)) save_last_notified(host, "");
    if (version == last) return;
    app.host->notify("Korvel " + version + " is available",
                     "A new version is ready - open Settings > Updates to install it.");
    // Recorded after the notification, so when notify throws, the next check tries again.
    save_last_notified(host, version);
}

namespace {

std::string stopped(const char* what) { return std::string("the update check stopped: ") + what; }

}  // namespace

UpdateStatus run_check(const UpdatesApp& app, const UpdatesHandle& handle) {
    Host& host = *app.host;
    // Held until this function returns. A second check waits here, before its begin_check, so the
    // steps of two checks don't mix in the status.
    const auto turn = handle.take_check_turn();
    handle.mutate_and_broadcast(host, mutation::begin_check());

    MaybeError failure;
    std::optional<Release> found;
    try {
        const std::string channel = load_current_channel(host);
        auto newer = endpoint_has_newer_version(app, channel_manifest_url(channel, app.download_origin));
        if (!newer.ok()) {
            failure = newer.error();
        } else if (newer.value()) {
            auto updater = updater_for_channel(app, channel);
            if (!updater.ok()) {
                failure = updater.error();
            } else {
                CheckOutcome outcome = updater.value()->check();
                // An error wins over a release when the outcome carries both.
                if (outcome.error) failure = std::move(outcome.error);
                else found = std::move(outcome.release);
            }
        }
    } catch (const std::exception& e) {
        failure = stopped(e.what());
    } catch (...) {
        failure = stopped("unknown error");
    }

    if (failure) {
        applog::log_line("korvel[updates]: check failed: " + *failure);
        return handle.mutate_and_broadcast(host, mutation::check_failed(*failure));
    }
    // Also reached when the probe saw a newer version but the updater returned no release.
    if (!found) return handle.mutate_and_broadcast(host, mutation::nothing_newer());
    handle.mutate_and_broadcast(host, mutation::update_found(found->summary()));
    try {
        notify_new_version_once(app, found->version);
    } catch (...) {
        // The announcement is best effort; the status already shows the release.
    }
    return handle.snapshot();
}

}  // namespace updates
