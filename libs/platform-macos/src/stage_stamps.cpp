/*
 * Appends one line per stage to a file: the stage name, a space and the wall-clock time in
 * nanoseconds. The free stamp function reads the clock, joins stage and detail in a stack buffer
 * and passes both to a Recorder that is opened once per process from a path in the environment.
 * When there is no path or the file can't be opened, stamping does nothing.
 */
#include "platform_macos/stage_stamps.hpp"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <charconv>
#include <cstdlib>
#include <ctime>

namespace platform_macos::stage_stamps {

namespace {

// Longest name in bytes; anything beyond it is cut without a mark.
constexpr std::size_t max_stage = 96;

}  // namespace

std::int64_t wall_ns() noexcept {
    timespec ts{};
    ::clock_gettime(CLOCK_REALTIME, &ts);
    return static_cast<std::int64_t>(ts.tv_sec) * 1'000'000'000 + ts.tv_nsec;
}

Recorder::Recorder(const std::string& path) {
    fd_ = ::open(path.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0600);
}

Recorder::~Recorder() {
    if (fd_ >= 0) ::close(fd_);
}

void Recorder::stamp(std::string_view stage, std::int64_t wall) const noexcept {
    if (fd_ < 0) return;
    // The 32 spare bytes hold the space, up to 20 characters for a signed 64-bit number, and the
    // newline.
    std::array<char, max_stage + 32> line{};
    const std::size_t n = std::min(stage.size(), max_stage);
    // Whitespace in a name would break the two-field line, so "load model" is written as
    // "load_model".
    std::transform(stage.begin(), stage.begin() + static_cast<std::ptrdiff_t>(n), line.begin(),
                   [](char c) { return c == ' ' || c == '\n' || c == '\r' || c == '\t' ? '_' : c; });
    char* at = line.data() + n;
    *at++ = ' ';
    // The bound holds back one byte for the newline.
    at = std::to_chars(at, line.data() + line.size() - 1, wall).ptr;
    *at++ = '\n';
    // One write with O_APPEND: concurrent lines land whole.
    const auto size = static_cast<std::size_t>(at - line.data());
    ssize_t written;
    do {
        written = ::write(fd_, line.data(), size);
    } while (written < 0 && errno == EINTR);
}

const Recorder* process_recorder() noexcept {
    // The first call decides for the whole process, a null result included.
    static const Recorder* recorder = []() -> const Recorder* {
        const char* path = std::getenv(env_variable);
        if (path == nullptr || *path == '\0') return nullptr;
        auto* r = new Recorder(path);  // kept for the whole run
        if (r->ok()) return r;
        delete r;
        return nullptr;
    }();
    return recorder;
}

void stamp(std::string_view stage, std::string_view detail) noexcept {
    const Recorder* r = process_recorder();
    if (r == nullptr) return;
    const std::int64_t wall = wall_ns();
    std::array<char, max_stage> joined{};
    const std::size_t a = std::min(stage.size(), joined.size());
    std::copy_n(stage.begin(), a, joined.begin());
    // The detail gets what the stage leaves: 90 bytes of stage leave room for 6.
    const std::size_t b = std::min(detail.size(), joined.size() - a);
    std::copy_n(detail.begin(), b, joined.begin() + static_cast<std::ptrdiff_t>(a));
    r->stamp(std::string_view(joined.data(), a + b), wall);
}

}  // namespace platform_macos::stage_stamps
