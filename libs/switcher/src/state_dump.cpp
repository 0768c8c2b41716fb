/*
 * Writes switcher snapshots as JSON to a dump file, for the maybe_ functions only if a marker file
 * is found in the config folder. The payload is parsed, its image strings are replaced by their
 * sizes, and the text goes to a temporary file that is then renamed into place, so a reader sees
 * the old dump or the new one, not half of one. The folder is determined once per process, so a
 * marker added or removed later changes nothing. The maybe_ functions ignore a failed write.
 */
#include "switcher/state_dump.hpp"

#include <fcntl.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdio>
#include <nlohmann/json.hpp>
#include <system_error>

namespace switcher::state_dump {

namespace {

// A write may take only part of the data, so the remainder is offered again. An interrupted call
// is repeated; a zero return counts as failure, or the loop might never end.
bool write_all(int fd, std::string_view data) {
    while (!data.empty()) {
        const ssize_t n = ::write(fd, data.data(), data.size());
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return false;
        data.remove_prefix(static_cast<std::size_t>(n));
    }
    return true;
}

// Unique within the folder: the process id and a counter of this process.
std::filesystem::path temporary_path(const std::filesystem::path& dir) {
    static std::atomic<std::uint64_t> counter{0};
    return dir / ("." + std::string(dump_file_name) + "." + std::to_string(::getpid()) + "." +
                  std::to_string(counter.fetch_add(1)) + ".tmp");
}

}  // namespace

std::optional<std::filesystem::path> dump_dir_for(const config::ConfigDir& dir) {
    if (!dir.ok()) return std::nullopt;
    std::error_code ec;
    const auto status = std::filesystem::status(dir.path() / marker_file_name, ec);
    // A marker of whatever file type will do; one that can't be examined counts as absent.
    if (ec || !std::filesystem::exists(status)) return std::nullopt;
    return dir.path();
}

void redact_preview_images(nlohmann::json& tree) {
    if (tree.is_object()) {
        for (auto& [key, value] : tree.items()) {
            if (key == "dataUri" && value.is_string()) {
                // A string of 5000 bytes becomes "<redacted, 5000 bytes>".
                value = "<redacted, " + std::to_string(value.get_ref<const std::string&>().size()) + " bytes>";
            } else {
                redact_preview_images(value);
            }
        }
    } else if (tree.is_array()) {
        for (auto& value : tree) redact_preview_images(value);
    }
}

namespace {

// The file's content for a payload as sent.
std::string dump_text_of(std::string_view payload) {
    // nlohmann's plain objects keep their keys sorted.
    nlohmann::json tree = nlohmann::json::parse(payload);
    redact_preview_images(tree);
    // The replace handler substitutes invalid UTF-8, where the default would throw.
    return tree.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
}

bool write_text(const std::filesystem::path& dir, std::string_view payload) {
    std::error_code ec;
    std::filesystem::create_directories(dir, ec);
    if (ec) return false;
    std::string text;
    try {
        text = dump_text_of(payload);
    } catch (const std::exception&) {
        return false;
    }
    const std::filesystem::path temporary = temporary_path(dir);
    // O_EXCL refuses an existing file of that name rather than overwriting it.
    const int fd = ::open(temporary.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
    if (fd < 0) return false;
    const bool written = write_all(fd, text);
    const bool closed = ::close(fd) == 0;
    // A failed close counts too, as a write error may surface only there.
    if (!written || !closed || ::rename(temporary.c_str(), (dir / dump_file_name).c_str()) != 0) {
        ::unlink(temporary.c_str());
        return false;
    }
    return true;
}

const std::optional<std::filesystem::path>& dump_dir() {
    static const std::optional<std::filesystem::path> dir = dump_dir_for(config::app_config_dir());
    return dir;
}

}  // namespace

// Read back from the event payload, so the file holds exactly what was sent.
std::string dump_text(const dto::SwitcherStateDto& snapshot) { return dump_text_of(dto::to_json_text(snapshot)); }

bool write_dump(const std::filesystem::path& dir, const dto::SwitcherStateDto& snapshot) {
    return write_text(dir, dto::to_json_text(snapshot));
}

void maybe_dump_state_for_vm_test(const dto::SwitcherStateDto& snapshot) {
    if (dump_dir()) write_dump(*dump_dir(), snapshot);
}

void maybe_dump_payload_for_vm_test(std::string_view payload) {
    if (dump_dir()) write_text(*dump_dir(), payload);
}

}  // namespace switcher::state_dump
