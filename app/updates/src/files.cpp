/*
 * Keeps the chosen channel and the last announced version in two small files in the config
 * directory. Reading is forgiving: whatever can't be read or understood counts as the default
 * channel or as nothing announced. Writing goes through replace_file, which fills a temporary file
 * and renames it over the target, so a reader sees the old content or the new, not half of it. A
 * failed channel save is returned to the caller, while a failed version save is only logged.
 */
#include "updates/files.hpp"

#include <fcntl.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <optional>

#include "applog/log.hpp"
#include "text.hpp"
#include "updates/channel.hpp"

namespace updates {
namespace {

// Both files hold one short name; anything longer is not one of ours.
constexpr size_t kMaxFileBytes = 64 * 1024;

// The file's content as UTF-8 text; nothing when it is missing, unreadable, too
// long or not UTF-8.
std::optional<std::string> read_text(const std::filesystem::path& path) {
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) return std::nullopt;
    std::string content;
    char buf[4096];
    bool ok = true;
    while (true) {
        const ssize_t n = ::read(fd, buf, sizeof buf);
        if (n < 0 && errno == EINTR) continue;
        // Checked before appending, so a file of exactly kMaxFileBytes still passes and a longer
        // one is refused whole, not cut short.
        if (n < 0 || content.size() + static_cast<size_t>(n) > kMaxFileBytes) {
            ok = false;
            break;
        }
        if (n == 0) break;
        content.append(buf, static_cast<size_t>(n));
    }
    ::close(fd);
    if (!ok || !detail::is_utf8(content)) return std::nullopt;
    return content;
}

std::optional<std::filesystem::path> file_in_config_dir(const Host& host, std::string_view name) {
    const config::ConfigDir dir = host.config_dir();
    if (!dir.ok()) return std::nullopt;
    return dir.path() / name;
}

std::string error_text(const std::filesystem::path& path, int error_number) {
    return path.string() + ": " + detail::os_error_text(error_number);
}

bool write_all(int fd, std::string_view data) {
    while (!data.empty()) {
        const ssize_t n = ::write(fd, data.data(), data.size());
        if (n < 0 && errno == EINTR) continue;
        // A write that takes no bytes counts as a failure; repeating it could loop forever.
        if (n <= 0) return false;
        data.remove_prefix(static_cast<size_t>(n));
    }
    return true;
}

}  // namespace

MaybeError replace_file(const std::filesystem::path& path, std::string_view content) {
    static std::atomic<uint64_t> counter{0};
    // A name of our own beside the file, so the rename stays on one file system.
    std::filesystem::path temp;
    int fd = -1;
    for (int attempt = 0; attempt < 100 && fd < 0; ++attempt) {
        temp = path;
        // The process id separates processes and the counter separates calls and threads within
        // one.
        temp += ".tmp-" + std::to_string(::getpid()) + "-" + std::to_string(counter.fetch_add(1));
        // O_EXCL refuses a file that already exists, such as one left behind by an earlier process
        // with the same id. That case alone moves on to the next number; other errors end the
        // attempt.
        fd = ::open(temp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
        if (fd < 0 && errno != EEXIST) return error_text(temp, errno);
    }
    if (fd < 0) return error_text(temp, EEXIST);
    // The data is flushed to disk before the rename, so that a crash does not leave the final name
    // on a file whose content was never written.
    if (!write_all(fd, content) || ::fsync(fd) != 0) {
        // Saved first, because close and unlink may overwrite errno.
        const int err = errno;
        ::close(fd);
        ::unlink(temp.c_str());
        return error_text(temp, err);
    }
    if (::close(fd) != 0) {
        const int err = errno;
        ::unlink(temp.c_str());
        return error_text(temp, err);
    }
    if (::rename(temp.c_str(), path.c_str()) != 0) {
        const int err = errno;
        ::unlink(temp.c_str());
        return error_text(path, err);
    }
    return std::nullopt;
}

std::string load_current_channel(const Host& host) {
    const auto path = file_in_config_dir(host, kChannelFile);
    if (!path) return std::string(kDefaultChannel);
    const auto text = read_text(*path);
    if (!text) return std::string(kDefaultChannel);
    return parse_channel(*text).value_or(std::string(kDefaultChannel));
}

MaybeError save_current_channel(const Host& host, std::string_view channel) {
    const config::ConfigDir dir = host.config_dir();
    if (!dir.ok()) return dir.error();
    // Ignored because a directory that could not be made shows up as the open error in
    // replace_file.
    std::error_code ignored;
    std::filesystem::create_directories(dir.path(), ignored);
    return replace_file(dir.path() / kChannelFile, channel);
}

// An empty result means no version is on record, whether the file is missing, unreadable or blank.
std::string load_last_notified(const Host& host) {
    const auto path = file_in_config_dir(host, kLastNotifiedFile);
    if (!path) return {};
    const auto text = read_text(*path);
    return text ? std::string(detail::trim_white_space(*text)) : std::string();
}

// Saving an empty version clears the record: the file stays, but reads back as nothing announced.
void save_last_notified(const Host& host, std::string_view version) {
    const auto path = file_in_config_dir(host, kLastNotifiedFile);
    if (!path) return;
    std::error_code ignored;
    std::filesystem::create_directories(path->parent_path(), ignored);
    if (auto error = replace_file(*path, version))
        applog::log_line("korvel[updates]: could not persist last-notified version: " + *error);
}

}  // namespace updates
