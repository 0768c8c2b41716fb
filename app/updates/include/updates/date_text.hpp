#pragma once
// Release dates: read from the manifest's RFC 3339 text, shown in the status's
// date text form.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace updates {

// An instant and the UTC offset it was written with.
struct ReleaseDate {
    int64_t unix_seconds = 0;  // seconds since 1970-01-01 00:00:00 UTC
    uint32_t nanos = 0;        // below 1,000,000,000
    int32_t utc_offset_seconds = 0;

    bool operator==(const ReleaseDate&) const = default;
};

// "YYYY-MM-DDTHH:MM:SS[.fraction](Z|+HH:MM|-HH:MM)", "T" and "Z" in either
// case, up to nine fraction digits; a real calendar date and clock time (no
// leap second), offsets below 24 hours. Nothing for anything else.
std::optional<ReleaseDate> parse_rfc3339(std::string_view text);

// The local date and time at the offset: "2025-03-04 9:05:07.25 +01:00:00" (the
// hour without a leading zero, the fraction without trailing zeros but at least
// one digit, the offset with its sign, hours, minutes and seconds).
std::string date_text(const ReleaseDate& date);

}  // namespace updates
