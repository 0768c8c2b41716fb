// The release manifest from the download server: any body gives a release or
// an error, and what a release carries always makes a well-formed status event;
// the update check's probe reads the same body and never disagrees on the version.

#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "updates/json_reader.hpp"
#include "updates/manifest.hpp"
#include "updates/status.hpp"
#include "updates/version.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view body(reinterpret_cast<const char*>(data), size);
    (void)updates::parse_json_strictly(body);
    const auto probed = updates::read_release_version(body);
    if (probed.ok() ? !updates::parse_version(probed.value()) : probed.error().empty()) std::abort();
    for (std::string_view target : {"darwin-aarch64", "linux-x86_64"}) {
        const auto release = updates::parse_release_manifest(body, target);
        if (!release.ok()) {
            if (release.error().empty()) std::abort();
            continue;
        }
        if (!updates::parse_version(release.value().version)) std::abort();
        if (!probed.ok() || probed.value() != release.value().version) std::abort();
        updates::UpdateStatus status = updates::initial_status("1.0.0", "stable");
        updates::mutation::update_found(release.value().summary())(status);
        (void)updates::to_json(status).dump();  // throws on text that is not UTF-8
    }
    return 0;
}
