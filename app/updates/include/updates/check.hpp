#pragma once
// The update check: a cheap probe of the channel's release manifest, then, only
// when it sees a newer version, the updater service's own check for the
// release's details; the outcome goes into the status and a new version is
// announced once.

#include <chrono>
#include <cstdint>
#include <memory>
#include <string>

#include "updates/channel.hpp"
#include "updates/handle.hpp"
#include "updates/host.hpp"
#include "updates/outcome.hpp"
#include "updates/updater.hpp"

namespace updates {

// The application as checks, installs and the update commands see it. Copies
// share the host and the service; the host outlives every task that uses it.
struct UpdatesApp {
    Host* host = nullptr;
    std::shared_ptr<const UpdaterService> service;  // none: no check gets past the probe
    std::string running_version;
    std::string download_origin = build_download_origin();
    std::chrono::milliseconds probe_timeout{30'000};
    uint64_t max_manifest_bytes = 1 << 20;
};

// Whether the manifest at the address names a version above the running one;
// a 404 is "not newer". The error text is the client's.
Outcome<bool> endpoint_has_newer_version(const UpdatesApp& app, const std::string& manifest_url);

// An updater whose only endpoint is the channel's manifest address.
Outcome<std::unique_ptr<Updater>> updater_for_channel(const UpdatesApp& app, const std::string& channel);

// Shows "Korvel <version> is available" unless that version was the last one
// announced, and remembers it; forgets an announced version the running one
// has reached.
void notify_new_version_once(const UpdatesApp& app, const std::string& version);

// One check under the check lock. Never fails: every failure, an exception
// included, ends in the status, which is returned as the check left it.
UpdateStatus run_check(const UpdatesApp& app, const UpdatesHandle& handle);

}  // namespace updates
