#pragma once
// The application layer's one logging function, and the rotating log file behind it.

#include <cstdint>
#include <filesystem>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

namespace applog {

// HOME joined with "Library/Logs/Korvel"; none when HOME is not set.
std::optional<std::filesystem::path> log_dir();

// Opens "korvel.log" in the log directory and writes the start line; once per
// process, silently a no-op without HOME or when the file cannot be opened.
void init();

// The message and a line feed to standard error; with the log open, also a
// time-stamped line to the file. Never fails towards the caller; any thread.
void log_line(std::string_view message);

// "YYYY-MM-DD hh:mm:ss.mmm +hh:mm" for a wall-clock instant and the UTC offset
// in effect then; the offset's seconds are dropped.
std::string format_stamp(int64_t unix_seconds, uint32_t nanos, int64_t utc_offset_seconds);

// The current wall-clock instant, stamped in local time.
std::string now_stamp();

// The open log: appends whole lines, rotating to three numbered files when a
// line would take the file past its limit.
class RotatingFile {
public:
    // Opens a path for appending; returns a descriptor or -1. Swappable so tests
    // can make a reopening fail.
    using Opener = std::function<int(const std::filesystem::path&)>;

    static constexpr uint64_t kMaxBytes = 1'048'576;
    static constexpr uint64_t kKeep = 3;

    // None when the file cannot be opened.
    static std::optional<RotatingFile> open(std::filesystem::path path, uint64_t max_bytes = kMaxBytes,
                                            Opener opener = {});

    RotatingFile(RotatingFile&& other) noexcept;
    RotatingFile& operator=(RotatingFile&&) = delete;
    RotatingFile(const RotatingFile&) = delete;
    RotatingFile& operator=(const RotatingFile&) = delete;
    ~RotatingFile();

    // Writes "<stamped line without trailing line feeds>\n"; failures are silent.
    void write_line(std::string_view stamped_line);

    // The n-th rotated file: the file name followed by "." and n.
    std::filesystem::path rotated_path(uint64_t n) const;
    const std::filesystem::path& path() const { return path_; }
    uint64_t written() const { return written_; }

private:
    RotatingFile(std::filesystem::path path, uint64_t max_bytes, Opener opener, int fd, uint64_t written);
    void rotate();

    std::filesystem::path path_;
    uint64_t max_bytes_;
    uint64_t keep_ = kKeep;
    Opener opener_;
    int fd_;
    uint64_t written_;
};

// Opens a file the way the log does: append, create with 0666 less the umask,
// not inherited by child processes.
int open_for_append(const std::filesystem::path& path);

}  // namespace applog
