/*
 * Converts release dates between RFC 3339 text and a count of Unix seconds with nanoseconds and
 * the original UTC offset. Parsing subtracts the offset to get UTC; printing adds it back, so the
 * text shows the local time of the source. Both directions rest on a pair of calendar conversions
 * that count days from 1970-01-01.
 */
#include "updates/date_text.hpp"

#include <cstdio>
#include <cstdlib>

namespace updates {
namespace {

constexpr int64_t kSecondsPerDay = 86'400;

// Days since 1970-01-01 of a proleptic Gregorian date, and back.
int64_t days_from_civil(int64_t y, unsigned m, unsigned d) {
    // Years are counted from March, which puts the leap day at the end; January and February
    // belong to the year before.
    y -= m <= 2 ? 1 : 0;
    // Division truncates toward zero, so negative years are shifted first: year -1 gives -400 /
    // 400 = -1, not era 0.
    const int64_t era = (y >= 0 ? y : y - 399) / 400;
    const auto yoe = static_cast<unsigned>(y - era * 400);
    const unsigned doy = (153 * (m > 2 ? m - 3 : m + 9) + 2) / 5 + d - 1;
    const unsigned doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
    // An era of 400 years has 146,097 days. For 1970-01-01 the year becomes 1969, era 4, with doe
    // 135,080; 584,388 + 135,080 - 719,468 = 0.
    return era * 146'097 + static_cast<int64_t>(doe) - 719'468;
}

void civil_from_days(int64_t days, int64_t& y, unsigned& m, unsigned& d) {
    days += 719'468;
    const int64_t era = (days >= 0 ? days : days - 146'096) / 146'097;
    const auto doe = static_cast<unsigned>(days - era * 146'097);
    // Takes out the leap days before dividing by 365. On the last day of an era, 146,096 - 100 + 4
    // - 1 = 145,999, which gives year 399 and not 400.
    const unsigned yoe = (doe - doe / 1460 + doe / 36'524 - doe / 146'096) / 365;
    const unsigned doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
    const unsigned mp = (5 * doy + 2) / 153;
    d = doy - (153 * mp + 2) / 5 + 1;
    // Month 0 is March here, so 9 is December, and 10 and 11 wrap round to January and February.
    m = mp < 10 ? mp + 3 : mp - 9;
    y = static_cast<int64_t>(yoe) + era * 400 + (m <= 2 ? 1 : 0);
}

bool is_leap(int64_t y) { return (y % 4 == 0 && y % 100 != 0) || y % 400 == 0; }

unsigned days_in_month(int64_t y, unsigned m) {
    static constexpr unsigned kDays[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
    // Needs a month from 1 to 12, since it indexes the table; the parser tests the month before it
    // calls this.
    return m == 2 && is_leap(y) ? 29 : kDays[m - 1];
}

// Exactly `width` digits at `at`.
bool digits(std::string_view s, size_t at, size_t width, unsigned& out) {
    if (at + width > s.size()) return false;
    out = 0;
    for (size_t i = at; i < at + width; ++i) {
        if (s[i] < '0' || s[i] > '9') return false;
        out = out * 10 + static_cast<unsigned>(s[i] - '0');
    }
    return true;
}

// The number in decimal, zero-padded to at least `width` digits.
void put(std::string& out, uint64_t value, int width) {
    char buf[32];
    const int n = std::snprintf(buf, sizeof buf, "%0*llu", width, static_cast<unsigned long long>(value));
    out.append(buf, static_cast<size_t>(n));
}

// Rounds down where plain division rounds toward zero: one second before 1970 belongs to day -1
// with 86,399 seconds left, not to day 0 with -1.
int64_t floor_div(int64_t a, int64_t b) { return a / b - ((a % b != 0 && (a < 0) != (b < 0)) ? 1 : 0); }

}  // namespace

std::optional<ReleaseDate> parse_rfc3339(std::string_view s) {
    unsigned year = 0, month = 0, day = 0, hour = 0, minute = 0, second = 0;
    // The length test comes before the first fixed index, so every position up to 18 exists when
    // it is read.
    if (!digits(s, 0, 4, year) || s.size() < 19 || s[4] != '-' || !digits(s, 5, 2, month) || s[7] != '-' ||
        !digits(s, 8, 2, day) || (s[10] != 'T' && s[10] != 't') || !digits(s, 11, 2, hour) || s[13] != ':' ||
        !digits(s, 14, 2, minute) || s[16] != ':' || !digits(s, 17, 2, second))
        return std::nullopt;
    if (month < 1 || month > 12 || day < 1 || day > days_in_month(year, month) || hour > 23 || minute > 59 ||
        second > 59)
        return std::nullopt;
    size_t at = 19;
    uint32_t nanos = 0;
    if (at < s.size() && s[at] == '.') {
        ++at;
        // The first fraction digit is worth 100,000,000 nanoseconds: ".25" adds 200,000,000 and
        // 50,000,000. A tenth digit is refused, not rounded.
        uint32_t scale = 100'000'000;
        size_t count = 0;
        while (at < s.size() && s[at] >= '0' && s[at] <= '9') {
            if (++count > 9) return std::nullopt;
            nanos += static_cast<uint32_t>(s[at] - '0') * scale;
            scale /= 10;
            ++at;
        }
        if (count == 0) return std::nullopt;
    }
    int32_t offset = 0;
    // Both branches demand that the zone ends the text exactly, so a missing zone or trailing
    // characters are refused.
    if (at + 1 == s.size() && (s[at] == 'Z' || s[at] == 'z')) {
        at += 1;
    } else if (at + 6 == s.size() && (s[at] == '+' || s[at] == '-') && s[at + 3] == ':') {
        unsigned oh = 0, om = 0;
        if (!digits(s, at + 1, 2, oh) || !digits(s, at + 4, 2, om) || oh > 23 || om > 59) return std::nullopt;
        offset = static_cast<int32_t>(oh * 3600 + om * 60) * (s[at] == '-' ? -1 : 1);
        at += 6;
    } else {
        return std::nullopt;
    }
    const int64_t local = days_from_civil(year, month, day) * kSecondsPerDay + hour * 3600 + minute * 60 + second;
    // A time of 12:00 at +02:00 has offset 7200 and is stored as 10:00 UTC.
    return ReleaseDate{local - offset, nanos, offset};
}

std::string date_text(const ReleaseDate& date) {
    const int64_t local = date.unix_seconds + date.utc_offset_seconds;
    const int64_t days = floor_div(local, kSecondsPerDay);
    const int64_t secs = local - days * kSecondsPerDay;
    int64_t year = 0;
    unsigned month = 0, day = 0;
    civil_from_days(days, year, month, day);

    std::string out;
    if (year < 0) out += '-';
    else if (year > 9999) out += '+';
    put(out, static_cast<uint64_t>(std::llabs(year)), 4);
    out += '-';
    put(out, month, 2);
    out += '-';
    put(out, day, 2);
    out += ' ';
    // The hour is not padded: "2024-01-02T09:05:00.25+02:00" prints as "2024-01-02 9:05:00.25
    // +02:00:00".
    put(out, static_cast<uint64_t>(secs / 3600), 1);
    out += ':';
    put(out, static_cast<uint64_t>(secs / 60 % 60), 2);
    out += ':';
    put(out, static_cast<uint64_t>(secs % 60), 2);
    out += '.';
    uint32_t frac = date.nanos % 1'000'000'000;
    int width = 9;
    // Drops trailing zeros while the width keeps the leading ones: 5,000,000 nanoseconds shrink to
    // 5 with width 3, printed "005". Zero stops at width 1 as "0".
    while (width > 1 && frac % 10 == 0) {
        frac /= 10;
        --width;
    }
    put(out, frac, width);
    out += ' ';
    const int32_t offset = date.utc_offset_seconds;
    out += offset < 0 ? '-' : '+';
    const auto abs_offset = static_cast<uint64_t>(std::llabs(offset));
    put(out, abs_offset / 3600, 2);
    out += ':';
    put(out, abs_offset / 60 % 60, 2);
    out += ':';
    put(out, abs_offset % 60, 2);
    return out;
}

}  // namespace updates
