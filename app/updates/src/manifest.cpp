/*
 * Reads a release manifest, a JSON object naming a version and, per platform, a download address
 * with its signature. The body goes through the strict JSON reader first, and then each needed
 * member is checked for presence and type before it is copied into a Release. The first problem
 * ends the reading with a message that says which member is at fault.
 */
#include "updates/manifest.hpp"

#include "updates/json_reader.hpp"
#include "updates/version.hpp"

namespace updates {
namespace {

using Result = Outcome<Release>;

// A string member, or nothing when it is missing or null; a wrong type is an error.
Outcome<std::optional<std::string>> optional_text(const nlohmann::json& object, const char* key) {
    using R = Outcome<std::optional<std::string>>;
    const auto it = object.find(key);
    if (it == object.end() || it->is_null()) return R::success(std::nullopt);
    if (!it->is_string()) return R::failure(std::string("the release manifest's \"") + key + "\" is not a text");
    return R::success(it->get<std::string>());
}

}  // namespace

ReleaseSummary Release::summary() const {
    // A release without a date gives a summary without one; otherwise the parsed date is written
    // back as text.
    return ReleaseSummary{version, notes, date ? std::optional<std::string>(date_text(*date)) : std::nullopt};
}

// Settled when the program is compiled, not by asking the machine: a 64-bit x86 Linux build gives
// "linux-x86_64" wherever it runs.
std::string current_target() {
#if defined(__APPLE__)
    const char* os = "darwin";
#elif defined(_WIN32)
    const char* os = "windows";
#else
    const char* os = "linux";
#endif
#if defined(__aarch64__) || defined(_M_ARM64)
    const char* arch = "aarch64";
#elif defined(__x86_64__) || defined(_M_X64)
    const char* arch = "x86_64";
#elif defined(__i386__) || defined(_M_IX86)
    const char* arch = "i686";
#else
    const char* arch = "unknown";
#endif
    return std::string(os) + "-" + arch;
}

// Looks at the version alone, so a manifest without platforms, or with a malformed date, still
// gives its version here while parse_release_manifest refuses it.
Outcome<std::string> read_release_version(std::string_view body) {
    using R = Outcome<std::string>;
    const auto json = parse_json_strictly(body);
    if (!json || !json->is_object()) return R::failure("the release manifest is not one JSON object");
    const auto version = json->find("version");
    if (version == json->end()) return R::failure("the release manifest has no \"version\"");
    if (!version->is_string() || !parse_version(version->get_ref<const std::string&>()))
        return R::failure("the release manifest's \"version\" is not a semantic version text");
    return R::success(version->get<std::string>());
}

Outcome<Release> parse_release_manifest(std::string_view body, std::string_view target) {
    const auto json = parse_json_strictly(body);
    if (!json || !json->is_object()) return Result::failure("the release manifest is not a JSON object");
    Release release;

    const auto version = json->find("version");
    // The type test has to come before get, which throws when the member is not a string.
    if (version == json->end() || !version->is_string() || !parse_version(version->get<std::string>()))
        return Result::failure("the release manifest has no semantic \"version\"");
    // Keeps the text as the manifest wrote it; the parsed form serves only as a check.
    release.version = version->get<std::string>();

    auto notes = optional_text(*json, "notes");
    if (!notes.ok()) return Result::failure(notes.error());
    release.notes = std::move(notes.value());

    auto pub_date = optional_text(*json, "pub_date");
    if (!pub_date.ok()) return Result::failure(pub_date.error());
    // A missing or null date is accepted and leaves release.date empty, but a date that is present
    // and cannot be parsed refuses the whole manifest.
    if (pub_date.value()) {
        release.date = parse_rfc3339(*pub_date.value());
        if (!release.date) return Result::failure("the release manifest's \"pub_date\" is not an RFC 3339 date");
    }

    const auto platforms = json->find("platforms");
    if (platforms == json->end() || !platforms->is_object())
        return Result::failure("the release manifest has no \"platforms\" object");
    // Only the entry for the requested target is examined; a malformed entry for another platform
    // does not stop this one from being read.
    const auto entry = platforms->find(std::string(target));
    if (entry == platforms->end() || !entry->is_object())
        return Result::failure("the release manifest has no entry for the platform " + std::string(target));
    const auto url = entry->find("url");
    const auto signature = entry->find("signature");
    if (url == entry->end() || !url->is_string() || signature == entry->end() || !signature->is_string())
        return Result::failure("the release manifest's entry for " + std::string(target) +
                               " lacks its \"url\" or \"signature\"");
    // Both are taken over as plain text: apart from being strings, nothing about the address or
    // the signature has been checked at this point.
    release.url = url->get<std::string>();
    release.signature = signature->get<std::string>();
    return Result::success(std::move(release));
}

}  // namespace updates
