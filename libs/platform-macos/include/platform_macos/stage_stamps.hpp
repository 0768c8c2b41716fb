#pragma once
// Stage stamps for the switch-latency benchmark: with KORVEL_STAGE_STAMPS
// naming a file in the environment, each stamp appends one line
// "<stage> <CLOCK_REALTIME ns>" to it, so the benchmark can time every stage
// of a switch on the clock the stand-in stamps its key events with. Without
// the variable nothing is written and a stamp costs one load.

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

namespace platform_macos::stage_stamps {

inline constexpr const char* env_variable = "KORVEL_STAGE_STAMPS";

// Now on the real-time clock, in nanoseconds since the epoch.
std::int64_t wall_ns() noexcept;

// Appends stamp lines to one file; the lines of concurrent stamps never mix.
class Recorder {
public:
    // Opens (creates) the file for appending; ok() tells whether it opened.
    explicit Recorder(const std::string& path);
    ~Recorder();
    Recorder(const Recorder&) = delete;
    Recorder& operator=(const Recorder&) = delete;

    bool ok() const noexcept { return fd_ >= 0; }
    // "<stage> <wall>\n" in one write; a stage name is cut at 96 bytes and
    // its blanks and line breaks become '_'.
    void stamp(std::string_view stage, std::int64_t wall) const noexcept;

private:
    int fd_ = -1;
};

// The process's recorder, from the environment at the first call; null
// when stamps are off.
const Recorder* process_recorder() noexcept;

inline bool enabled() noexcept { return process_recorder() != nullptr; }

// Stamps `stage` now when stamps are on.
inline void stamp(std::string_view stage) noexcept {
    if (const Recorder* r = process_recorder()) r->stamp(stage, wall_ns());
}

// The same with a suffix ("gesture:" + "Next"), joined only when stamps are on.
void stamp(std::string_view stage, std::string_view detail) noexcept;

}  // namespace platform_macos::stage_stamps
