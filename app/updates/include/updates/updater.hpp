#pragma once
// The updater service: an updater reads a release manifest and, for a newer
// release, downloads its package with progress, checks its signature and
// installs it over the application on disk. The update subsystem sees it only
// through UpdaterService and Updater, so tests can put a fake in its place.

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "updates/location.hpp"
#include "updates/manifest.hpp"
#include "updates/outcome.hpp"
#include "updates/package.hpp"

namespace updates {

struct UpdaterSettings {
    std::string download_origin;         // scheme and host of the download server
    std::vector<std::string> endpoints;  // manifest addresses, tried in order
    std::string public_key;              // base64 of the signing tool's public-key file
    std::string target = current_target();
    std::string running_version;
    std::string user_agent;
    std::chrono::milliseconds manifest_timeout{30'000};
    std::chrono::milliseconds connect_timeout{30'000};
    std::chrono::seconds stall_timeout{60};
    uint64_t max_manifest_bytes = 1 << 20;
    uint64_t max_package_bytes = 512ull << 20;
    UnpackLimits unpack;
};

// The build's settings: its download origin and stable manifest, its public key.
UpdaterSettings default_updater_settings(const std::string& running_version);

// A newer release, nothing newer, or the reason the check failed.
struct CheckOutcome {
    std::optional<Release> release;
    MaybeError error;
};

// Called for each piece of the package: its length and the announced total.
using PieceCallback = std::function<void(uint64_t length, std::optional<uint64_t> total)>;
using DownloadedCallback = std::function<void()>;

class Updater {
public:
    virtual ~Updater() = default;
    // Reads the manifest; a release only when its version ranks above the running one.
    virtual CheckOutcome check() = 0;
    // Downloads the release's package (pieces reported as they arrive, then the
    // end), verifies it against the release's signature, then installs it. Nothing
    // on disk changes before the signature holds.
    virtual MaybeError download_and_install(const Release& release, const PieceCallback& on_piece,
                                            const DownloadedCallback& on_downloaded) = 0;
};

class UpdaterService {
public:
    virtual ~UpdaterService() = default;
    // An updater from the service's settings with these endpoints in place of the
    // configured ones, or the reason it cannot be built.
    virtual Outcome<std::unique_ptr<Updater>> updater_with_endpoints(std::vector<std::string> endpoints) const = 0;
};

// The service over HTTP, installing at the location found at start-up.
class HttpUpdaterService final : public UpdaterService {
public:
    HttpUpdaterService(UpdaterSettings settings, InstallLocation location);
    Outcome<std::unique_ptr<Updater>> updater_with_endpoints(std::vector<std::string> endpoints) const override;
    const UpdaterSettings& settings() const { return settings_; }
    const InstallLocation& location() const { return location_; }

private:
    UpdaterSettings settings_;
    InstallLocation location_;
};

}  // namespace updates
