/*
 * Sends each message to standard error and, once a log file is open, also to that file behind a
 * local time stamp. One process-wide slot holds the file: init fills it under the lock and then
 * raises a flag, which log_line tests before it takes the lock. Lines logged before that, or after
 * a failed init, reach standard error only. Within the file class, write_line decides when the
 * size limit calls for a rotation, and rotate shifts the numbered older files and reopens the
 * path.
 */
#include "applog/log.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/uio.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <ctime>
#include <system_error>

namespace applog {
namespace {

constexpr std::string_view kStartVersion = "0.2.0";

// A write may accept only part of the bytes, so the loop carries on from the first unwritten one.
// An interrupted call is repeated; other errors give false, perhaps with part of the data already
// written.
bool write_all(int fd, const char* data, size_t size) {
    while (size > 0) {
        ssize_t n = ::write(fd, data, size);
        if (n < 0) {
            if (errno == EINTR) continue;
            return false;
        }
        data += n;
        size -= static_cast<size_t>(n);
    }
    return true;
}

// Proleptic Gregorian date of a day count since 1970-01-01.
void civil_from_days(int64_t days, int64_t& year, unsigned& month, unsigned& day) {
    // Counts from 0000-03-01 instead, so that a leap day is the last day of its year. Day 0
    // becomes 719468: era 4, yoe 369, doy 306, mp 10, which gives 1970-01-01.
    days += 719468;
    // Division truncates towards zero, so negative days are biased first to round down: day -1
    // falls in era -1, not 0.
    const int64_t era = (days >= 0 ? days : days - 146096) / 146097;
    const auto doe = static_cast<unsigned>(days - era * 146097);
    const unsigned yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
    const unsigned doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
    const unsigned mp = (5 * doy + 2) / 153;
    day = doy - (153 * mp + 2) / 5 + 1;
    month = mp < 10 ? mp + 3 : mp - 9;
    // January and February close a year that began in March, so they belong to the next calendar
    // year.
    year = static_cast<int64_t>(yoe) + era * 400 + (month <= 2 ? 1 : 0);
}

// Digits come out lowest first and are then pushed in reverse. The width is a minimum: 7 at width
// 2 gives 07, while a longer number keeps all its digits.
void put_digits(std::string& out, uint64_t value, int width) {
    char buf[24];
    int n = 0;
    do {
        buf[n++] = static_cast<char>('0' + value % 10);
        value /= 10;
    } while (value > 0 || n < width);
    while (n > 0) out.push_back(buf[--n]);
}

struct Slot {
    std::mutex lock;
    std::optional<RotatingFile> file;
    // Set once the file is in place; it is never taken away again.
    std::atomic<bool> open{false};
};

Slot& slot() {
    static Slot s;
    return s;
}

}  // namespace

std::optional<std::filesystem::path> log_dir() {
    const char* home = std::getenv("HOME");
    // An empty HOME would put the log under the working directory.
    if (home == nullptr || *home == '\0') return std::nullopt;
    return std::filesystem::path(home) / "Library/Logs/Korvel";
}

std::string format_stamp(int64_t unix_seconds, uint32_t nanos, int64_t utc_offset_seconds) {
    const int64_t local = unix_seconds + utc_offset_seconds;
    int64_t days = local / 86400;
    int64_t secs = local % 86400;
    // The remainder takes the sign of the dividend. A local time of -1800 gives day 0 and -1800
    // seconds, corrected here to day -1 and 84600, or 23:30.
    if (secs < 0) {
        secs += 86400;
        days -= 1;
    }
    int64_t year = 0;
    unsigned month = 0;
    unsigned day = 0;
    civil_from_days(days, year, month, day);

    std::string out;
    out.reserve(32);
    if (year < 0) out.push_back('-');
    put_digits(out, static_cast<uint64_t>(year < 0 ? -year : year), 4);
    out.push_back('-');
    put_digits(out, month, 2);
    out.push_back('-');
    put_digits(out, day, 2);
    out.push_back(' ');
    const auto s = static_cast<uint64_t>(secs);
    put_digits(out, s / 3600, 2);
    out.push_back(':');
    put_digits(out, s / 60 % 60, 2);
    out.push_back(':');
    put_digits(out, s % 60, 2);
    out.push_back('.');
    put_digits(out, nanos / 1'000'000, 3);
    out.push_back(' ');
    out.push_back(utc_offset_seconds >= 0 ? '+' : '-');
    const auto off_minutes = static_cast<uint64_t>(utc_offset_seconds >= 0 ? utc_offset_seconds : -utc_offset_seconds) / 60;
    put_digits(out, off_minutes / 60, 2);
    out.push_back(':');
    put_digits(out, off_minutes % 60, 2);
    return out;
}

std::string now_stamp() {
    timespec ts{};
    // A failed or pre-1970 clock reading is replaced by the epoch, so a line still gets a
    // well-formed stamp.
    if (::clock_gettime(CLOCK_REALTIME, &ts) != 0 || ts.tv_sec < 0) ts = timespec{};
    int64_t offset = 0;
    tm local{};
    const time_t t = ts.tv_sec;
    if (::localtime_r(&t, &local) != nullptr) offset = local.tm_gmtoff;
    return format_stamp(ts.tv_sec, static_cast<uint32_t>(ts.tv_nsec), offset);
}

// With O_APPEND each write lands at the current end of the file, and O_CLOEXEC keeps the
// descriptor out of programs started by exec.
int open_for_append(const std::filesystem::path& path) {
    return ::open(path.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0666);
}

std::optional<RotatingFile> RotatingFile::open(std::filesystem::path path, uint64_t max_bytes, Opener opener) {
    if (!opener) opener = open_for_append;
    const int fd = opener(path);
    if (fd < 0) return std::nullopt;
    struct stat st{};
    // Bytes left by an earlier run count towards the limit.
    const uint64_t written = ::fstat(fd, &st) == 0 ? static_cast<uint64_t>(st.st_size) : 0;
    return RotatingFile(std::move(path), max_bytes, std::move(opener), fd, written);
}

RotatingFile::RotatingFile(std::filesystem::path path, uint64_t max_bytes, Opener opener, int fd, uint64_t written)
    : path_(std::move(path)), max_bytes_(max_bytes), opener_(std::move(opener)), fd_(fd), written_(written) {}

RotatingFile::RotatingFile(RotatingFile&& other) noexcept
    : path_(std::move(other.path_)),
      max_bytes_(other.max_bytes_),
      keep_(other.keep_),
      opener_(std::move(other.opener_)),
      fd_(other.fd_),
      written_(other.written_) {
    // The moved-from object must give up the descriptor, or its destructor would close the one now
    // in use here.
    other.fd_ = -1;
}

RotatingFile::~RotatingFile() {
    if (fd_ >= 0) ::close(fd_);
}

std::filesystem::path RotatingFile::rotated_path(uint64_t n) const {
    std::filesystem::path p = path_;
    p.replace_filename(path_.filename().string() + "." + std::to_string(n));
    return p;
}

// Works from the oldest file down so that no rename lands on a file still to be moved. With keep_
// at 3, .3 is removed, .2 becomes .3, .1 becomes .2 and the current log becomes .1.
void RotatingFile::rotate() {
    if (fd_ >= 0) ::close(fd_);
    fd_ = -1;
    std::error_code ec;
    std::filesystem::remove(rotated_path(keep_), ec);
    for (uint64_t n = keep_ - 1; n >= 1; --n) {
        if (std::filesystem::exists(rotated_path(n), ec)) std::filesystem::rename(rotated_path(n), rotated_path(n + 1), ec);
    }
    std::filesystem::rename(path_, rotated_path(1), ec);
    // The old size no longer describes any file: a reopening that fails now
    // must not make every later line rotate (and delete) the older logs again.
    written_ = 0;
    fd_ = opener_(path_);
}

void RotatingFile::write_line(std::string_view line) {
    while (!line.empty() && line.back() == '\n') line.remove_suffix(1);
    const uint64_t needed = line.size() + 1;
    // An empty file takes a line of any length, since rotating would gain nothing. At a limit of
    // 10, 8 bytes written and 9 needed make 17, so the file rotates first.
    if (written_ > 0 && written_ + needed > max_bytes_) {
        rotate();
        if (fd_ < 0) return;
    } else if (fd_ < 0) {
        // An earlier reopening failed; each new line tries again, and is dropped if that fails
        // too.
        fd_ = opener_(path_);
        if (fd_ < 0) return;
    }
    if (write_all(fd_, line.data(), line.size()) && write_all(fd_, "\n", 1)) written_ += needed;
}

void init() {
    static std::once_flag once;
    // An early return also counts as the one run, so a later init does not retry.
    std::call_once(once, [] {
        const auto dir = log_dir();
        if (!dir) return;
        std::error_code ec;
        std::filesystem::create_directories(*dir, ec);
        if (ec) return;
        auto file = RotatingFile::open(*dir / "korvel.log");
        if (!file) return;
        {
            std::lock_guard guard(slot().lock);
            slot().file.emplace(std::move(*file));
        }
        // Raised only after the file is in place; the release pairs with the acquire in log_line.
        slot().open.store(true, std::memory_order_release);
        // Must follow both the store, or the line would miss the file, and the end of the guard's
        // scope, since log_line takes the same lock.
        log_line("korvel[log]: ---- start pid=" + std::to_string(::getpid()) + " version=" + std::string(kStartVersion) +
                 " ----");
    });
}

void log_line(std::string_view message) {
    // The message and its line feed go out in one call. Trailing line feeds stay here, while
    // write_line strips them for the file.
    iovec parts[2] = {{const_cast<char*>(message.data()), message.size()}, {const_cast<char*>("\n"), 1}};
    while (::writev(STDERR_FILENO, parts, 2) < 0 && errno == EINTR) {
    }

    Slot& s = slot();
    if (!s.open.load(std::memory_order_acquire)) return;
    std::string line = now_stamp();
    line.push_back(' ');
    line.append(message);
    std::lock_guard guard(s.lock);
    s.file->write_line(line);
}

}  // namespace applog
