/*
 * Looks for a newer release over HTTP and installs its package once the signature has been
 * verified. updater_with_endpoints validates the addresses, the public key and the running version
 * first, then hands them to an HttpUpdater that holds its own copies. Its check() goes through the
 * endpoints in order until one gives a usable answer, and the Release found there is what
 * download_and_install() takes. Failures come back as text in the outcome types.
 */
#include "updates/updater.hpp"

#include "updates/channel.hpp"
#include "updates/http.hpp"
#include "updates/signature.hpp"
#include "updates/version.hpp"

#ifndef KORVEL_UPDATE_PUBLIC_KEY
#error "KORVEL_UPDATE_PUBLIC_KEY is a build setting"
#endif

namespace updates {
namespace {

bool is_success(long status) { return status >= 200 && status <= 299; }

class HttpUpdater final : public Updater {
public:
    HttpUpdater(UpdaterSettings settings, std::vector<std::string> endpoints, PublicKey key, Version running,
                InstallLocation location)
        : settings_(std::move(settings)), endpoints_(std::move(endpoints)), key_(key), running_(std::move(running)),
          location_(std::move(location)) {}

    CheckOutcome check() override {
        std::string last_error;
        // The endpoints are fallbacks, not candidates to compare: the first that answers ends the
        // loop, even when its answer is that nothing is newer. If the first fails and the second
        // has no newer release, the result is empty and the first error is dropped.
        for (const auto& endpoint : endpoints_) {
            auto found = check_endpoint(endpoint);
            if (found.ok()) return CheckOutcome{std::move(found.value()), std::nullopt};
            last_error = found.error();
        }
        // Reached only when no endpoint answered, so the error is that of the last one tried.
        // updater_with_endpoints refuses an empty list, which would otherwise end here with an
        // empty error.
        return CheckOutcome{std::nullopt, std::move(last_error)};
    }

    MaybeError download_and_install(const Release& release, const PieceCallback& on_piece,
                                    const DownloadedCallback& on_downloaded) override {
        if (auto bad = check_http_url(release.url)) return "invalid update package URL \"" + release.url + "\": " + *bad;
        std::string package;
        std::optional<uint64_t> total;
        const auto error = http_get(
            request(release.url, "Accept: application/octet-stream", std::chrono::milliseconds(0),
                    settings_.max_package_bytes),
            [&](const HttpHead& head) -> MaybeError {
                if (!is_success(head.status))
                    return "Download request failed with status: " + status_text(head.status, head.reason);
                total = head.content_length;
                // The declared length sizes the buffer only when it is within the package limit,
                // so a huge header value cannot cause a huge allocation. Without a length the
                // string grows piece by piece.
                if (total && *total <= settings_.max_package_bytes) package.reserve(*total);
                return std::nullopt;
            },
            [&](std::string_view piece) {
                // Reports the size of this piece, not the sum so far; the total stays empty when
                // the server declared no length.
                on_piece(piece.size(), total);
                package.append(piece);
            });
        if (error) return error;
        // Signals the end of the transfer only: the signature has not been verified yet, so an
        // error may still follow.
        on_downloaded();
        // Has to stay ahead of install_package, so that a package the key does not vouch for is
        // not unpacked.
        if (auto bad = verify_signature(package, release.signature, key_)) return bad;
        return install_package(package, location_.app_dir, settings_.unpack);
    }

private:
    HttpRequest request(const std::string& url, const char* accept, std::chrono::milliseconds total_timeout,
                        uint64_t max_bytes) const {
        HttpRequest r;
        r.url = url;
        r.headers = {accept};
        r.user_agent = settings_.user_agent;
        r.total_timeout = total_timeout;
        r.connect_timeout = settings_.connect_timeout;
        r.stall_timeout = settings_.stall_timeout;
        r.max_body_bytes = max_bytes;
        return r;
    }

    // A newer release (nothing when the manifest's is not newer), or the error.
    Outcome<std::optional<Release>> check_endpoint(const std::string& endpoint) const {
        using R = Outcome<std::optional<Release>>;
        auto response = http_fetch(
            request(endpoint, "Accept: application/json", settings_.manifest_timeout, settings_.max_manifest_bytes));
        if (!response.ok()) return R::failure(response.error());
        const HttpHead& head = response.value().head;
        if (!is_success(head.status))
            return R::failure("Release manifest request failed with status: " + status_text(head.status, head.reason));
        auto release = parse_release_manifest(response.value().body, settings_.target);
        if (!release.ok()) return R::failure(release.error());
        if (auto bad = check_http_url(release.value().url))
            return R::failure("invalid update package URL \"" + release.value().url + "\": " + *bad);
        // Equal versions count as not newer, so a manifest of 1.2.0 gives nothing to a running
        // 1.2.0. The dereference relies on parse_release_manifest having refused versions that
        // parse_version cannot read.
        if (compare_versions(*parse_version(release.value().version), running_) <= 0) return R::success(std::nullopt);
        return R::success(std::move(release.value()));
    }

    UpdaterSettings settings_;
    std::vector<std::string> endpoints_;
    PublicKey key_;
    Version running_;
    InstallLocation location_;
};

}  // namespace

UpdaterSettings default_updater_settings(const std::string& running_version) {
    UpdaterSettings s;
    // Set before the endpoints, which are built from it.
    s.download_origin = build_download_origin();
    s.endpoints = {channel_manifest_url(kDefaultChannel, s.download_origin)};
    s.public_key = KORVEL_UPDATE_PUBLIC_KEY;
    s.running_version = running_version;
    s.user_agent = "Korvel/" + running_version;
    return s;
}

HttpUpdaterService::HttpUpdaterService(UpdaterSettings settings, InstallLocation location)
    : settings_(std::move(settings)), location_(std::move(location)) {}

Outcome<std::unique_ptr<Updater>> HttpUpdaterService::updater_with_endpoints(std::vector<std::string> endpoints) const {
    using R = Outcome<std::unique_ptr<Updater>>;
    if (endpoints.empty()) return R::failure("no update endpoint is configured");
    // One bad address refuses the whole list, even if the others are usable.
    for (const auto& e : endpoints)
        if (auto bad = check_http_url(e)) return R::failure("invalid update endpoint \"" + e + "\": " + *bad);
    auto key = parse_public_key(settings_.public_key);
    if (!key.ok()) return R::failure(key.error());
    auto running = parse_version(settings_.running_version);
    if (!running) return R::failure("the running version \"" + settings_.running_version + "\" is not a semantic version");
    return R::success(std::make_unique<HttpUpdater>(settings_, std::move(endpoints), key.value(), std::move(*running),
                                                    location_));
}

}  // namespace updates
