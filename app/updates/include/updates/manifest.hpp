#pragma once
// The release manifest of a channel, as the updater reads it:
//   {"version": "1.2.3", "notes": "...", "pub_date": "2025-03-04T09:05:07.25+01:00",
//    "platforms": {"<target>": {"url": "https://...", "signature": "<base64>"}}}
// "notes" and "pub_date" may be missing or null; other keys are ignored.

#include <optional>
#include <string>
#include <string_view>

#include "updates/date_text.hpp"
#include "updates/outcome.hpp"
#include "updates/status.hpp"

namespace updates {

struct Release {
    std::string version;  // a strict semantic version
    std::optional<std::string> notes;
    std::optional<ReleaseDate> date;
    std::string url;        // the package, an http or https address
    std::string signature;  // base64 of the signing tool's signature file

    ReleaseSummary summary() const;
};

// This build's platform entry: "darwin-aarch64", "linux-x86_64", ...
std::string current_target();

// The release for the target, or the reason the manifest cannot be used.
Outcome<Release> parse_release_manifest(std::string_view body, std::string_view target);

// The manifest as the update check's probe reads it: one JSON object (nothing
// after it but white space, no key twice) whose "version" is a strict semantic
// version text; every other key is ignored. The version's text, or why not.
Outcome<std::string> read_release_version(std::string_view body);

}  // namespace updates
