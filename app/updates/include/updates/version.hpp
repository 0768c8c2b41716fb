#pragma once
// Semantic versions (Semantic Versioning 2.0.0) and the update subsystem's
// version comparison.

#include <compare>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace updates {

struct Version {
    uint64_t major = 0;
    uint64_t minor = 0;
    uint64_t patch = 0;
    std::vector<std::string> pre;    // pre-release identifiers, in order
    std::vector<std::string> build;  // build-metadata identifiers, in order

    // "major.minor.patch", then "-" and the pre-release, then "+" and the build.
    std::string to_string() const;
};

// Strict: three numbers without leading zeros that fit 64 bits, an optional
// pre-release and build metadata of non-empty [0-9A-Za-z-] identifiers (numeric
// pre-release identifiers without leading zeros); no "v", no white space.
std::optional<Version> parse_version(std::string_view text);

// Precedence: major, minor, patch, then the pre-release (a release ranks above
// its pre-releases), then the build metadata as a last tie-break, so that two
// versions differing only there are not equal.
std::strong_ordering compare_versions(const Version& a, const Version& b);

// Whether version text a ranks below or equal to b: every leading lower-case
// "v" dropped and both compared as versions; when either does not parse, the
// unchanged texts compared byte by byte (a prefix ranks lower).
bool version_le(std::string_view a, std::string_view b);

}  // namespace updates
