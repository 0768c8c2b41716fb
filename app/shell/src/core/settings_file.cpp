/*
 * Loads and saves the settings as one JSON file in the directory given by a resolver. Loading is
 * lenient: a missing file gives defaults, and a malformed field falls back on its own. A save
 * writes a temporary file beside the target and renames it into place. When load finds a file it
 * cannot use, it notes the path in keep_aside_, and the next save to that path moves the old file
 * aside first. The mutex guards that note and puts saves in sequence.
 */
#include "app_lib/settings_file.hpp"

#include <fcntl.h>
#include <unistd.h>

#include <array>
#include <atomic>
#include <cerrno>
#include <cstring>
#include <fstream>
#include <limits>
#include <nlohmann/json.hpp>

#include "applog/log.hpp"
#include "switcher_core/json_read.hpp"
#include "switcher_core/text.hpp"

namespace config {
namespace {

namespace fs = std::filesystem;
using nlohmann::json;
using switcher_core::json_read::JsonReadError;

// Text that sanitizing leaves unchanged had nothing invalid in it.
bool valid_utf8(std::string_view s) { return switcher_core::text::sanitize_utf8(s) == s; }

std::string kind_of(const json& v) {
    switch (v.type()) {
        case json::value_t::null: return "null";
        case json::value_t::boolean: return std::string("boolean `") + (v.get<bool>() ? "true" : "false") + "`";
        // dump throws on invalid UTF-8, but parse_settings has already refused such text.
        case json::value_t::string: return "string " + v.dump();
        case json::value_t::array: return "a sequence";
        case json::value_t::object: return "a map";
        case json::value_t::number_float: return "floating point `" + v.dump() + "`";
        default: return "integer `" + v.dump() + "`";
    }
}

bool read_bool(const json& v) {
    if (!v.is_boolean()) throw JsonReadError("invalid type: " + kind_of(v) + ", expected a boolean");
    return v.get<bool>();
}

std::optional<WindowSize> read_size(const json& v) {
    if (v.is_null()) return std::nullopt;
    if (!v.is_array()) throw JsonReadError("invalid type: " + kind_of(v) + ", expected a width and a height");
    if (v.size() != 2)
        throw JsonReadError("invalid length " + std::to_string(v.size()) + ", expected an array of two numbers");
    std::array<std::uint32_t, 2> out{};
    for (size_t i = 0; i < 2; ++i) {
        const json& n = v[i];
        // The parser stores non-negative integers as unsigned, so -1 and 1.5 both fail here. The
        // range is checked in 64 bits before the cast, which would otherwise turn 4294967296 into
        // 0.
        if (!n.is_number_unsigned() || n.get<std::uint64_t>() > std::numeric_limits<std::uint32_t>::max())
            throw JsonReadError("invalid value: " + kind_of(n) + ", expected u32");
        out[i] = static_cast<std::uint32_t>(n.get<std::uint64_t>());
    }
    return WindowSize{out[0], out[1]};
}

// The JSON reader's own words, without its exception prefix.
std::string reader_message(const json::exception& e) {
    std::string text = e.what();
    // The library's messages start like "[json.exception.parse_error.101] parse error"; everything
    // up to the bracket and space is cut. A text of another shape is kept whole.
    if (!text.empty() && text.front() == '[') {
        const auto end = text.find("] ");
        if (end != std::string::npos) text.erase(0, end + 2);
    }
    return text;
}

enum class ReadOutcome { Missing, Unusable, Text };

ReadOutcome read_text(const fs::path& file, std::string& out) {
    std::error_code ec;
    const auto status = fs::status(file, ec);
    // A path that cannot be examined, does not exist or is not a regular file counts as Missing,
    // so load gives defaults and marks nothing to be kept aside.
    if (ec || !fs::exists(status)) return ReadOutcome::Missing;
    if (!fs::is_regular_file(status)) return ReadOutcome::Missing;
    std::ifstream in(file, std::ios::binary);
    if (!in) return ReadOutcome::Unusable;
    std::string text;
    std::array<char, 65536> buf{};
    // The last read usually comes up short and sets the fail state, yet gcount still tells how
    // much arrived, so the tail is appended before the loop ends.
    while (in) {
        in.read(buf.data(), static_cast<std::streamsize>(buf.size()));
        text.append(buf.data(), static_cast<size_t>(in.gcount()));
        // Tested after each block, so an oversized file is given up at most one buffer past the
        // limit.
        if (text.size() > kMaxSettingsBytes) return ReadOutcome::Unusable;
    }
    // Tells a real read error from the normal end of file, which also stops the loop.
    if (in.bad()) return ReadOutcome::Unusable;
    out = std::move(text);
    return ReadOutcome::Text;
}

std::string system_error(int error) { return std::error_code(error, std::generic_category()).message(); }

// Writes the whole text to a new file; the errno value, or 0.
int write_new_file(const fs::path& path, std::string_view text) {
    // O_EXCL makes the open fail if the name already exists, so no other file is overwritten. The
    // mode is narrowed by the process umask.
    const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
    if (fd < 0) return errno;
    size_t done = 0;
    int error = 0;
    while (done < text.size()) {
        const ssize_t n = ::write(fd, text.data() + done, text.size() - done);
        if (n < 0 && errno == EINTR) continue;
        // A write that returns 0 is reported as EIO, since retrying it could loop without
        // progress.
        if (n <= 0) {
            error = n < 0 ? errno : EIO;
            break;
        }
        done += static_cast<size_t>(n);
    }
    // The contents are flushed before the caller renames the file, so that a crash does not leave
    // the final name on an empty or partial file.
    if (error == 0 && ::fsync(fd) != 0) error = errno;
    // An earlier error is kept over one from close. EINTR is ignored because the data has already
    // been synced.
    if (::close(fd) != 0 && error == 0 && errno != EINTR) error = errno;
    return error;
}

// The same directory keeps the later rename within one filesystem. The process id and the counter
// keep processes and threads apart: for a target a.json, process 42 first gets .a.json.42.0.tmp.
fs::path temporary_beside(const fs::path& target) {
    static std::atomic<unsigned> counter{0};
    return target.parent_path() / ("." + target.filename().string() + "." + std::to_string(::getpid()) + "." +
                                   std::to_string(counter.fetch_add(1)) + ".tmp");
}

}  // namespace

std::string quoted_path(const fs::path& path) {
    std::string out = "\"";
    for (const char c : path.string()) {
        if (c == '"' || c == '\\') out += '\\';
        out += c;
    }
    out += '"';
    return out;
}

std::string settings_text(const PersistedSettings& s) {
    // ordered_json keeps insertion order, so the keys appear in the file in the order of these
    // lines.
    nlohmann::ordered_json out;
    out["grouping"] = switcher_core::raw::grouping_config_to_json(s.grouping);
    out["hotkey_binding"] = switcher::bindings::hotkey_binding_to_json(s.hotkey_binding);
    out["lane_bindings"] = switcher::bindings::lane_bindings_to_json(s.lane_bindings);
    out["show_settings_entry_in_switcher"] = s.show_settings_entry_in_switcher;
    out["show_preview_popover"] = s.show_preview_popover;
    out["enable_spaces_layer"] = s.enable_spaces_layer;
    out["settings_window_size"] = s.settings_window_size
                                      ? nlohmann::ordered_json::array(
                                            {s.settings_window_size->width, s.settings_window_size->height})
                                      : nlohmann::ordered_json(nullptr);
    out["include_browser_tabs_in_search"] = s.include_browser_tabs_in_search;
    out["show_browser_tabs_under_windows"] = s.show_browser_tabs_under_windows;
    // Invalid UTF-8 is replaced instead of making dump throw, so such a string does not stop the
    // save.
    return out.dump(2, ' ', false, nlohmann::ordered_json::error_handler_t::replace);
}

// usable becomes true once the text is a JSON object, even if single fields are then refused. It
// tells load whether the file as a whole has to be kept aside. Invalid UTF-8 and a top-level value
// that is not an object give defaults without a log line; a parse error is logged.
PersistedSettings parse_settings(std::string_view text, const fs::path& path, const LogLine& log, bool* usable) {
    PersistedSettings s;
    if (usable != nullptr) *usable = false;
    if (!valid_utf8(text)) return s;
    json doc;
    try {
        doc = json::parse(text);
    } catch (const json::exception& e) {
        if (log) log("korvel: config at " + quoted_path(path) + " is invalid (" + reader_message(e) + "), using defaults");
        return s;
    }
    if (!doc.is_object()) return s;
    if (usable != nullptr) *usable = true;

    // Each key on its own: a malformed one takes its default, the rest stand.
    auto take = [&](const char* key, const std::function<void(const json&)>& decode) {
        const auto it = doc.find(key);
        // A missing key keeps its default and is not logged.
        if (it == doc.end()) return;
        try {
            decode(*it);
        } catch (const std::exception& e) {
            if (log)
                log("korvel: config at " + quoted_path(path) + " has an invalid `" + key + "` field (" + e.what() +
                    "), using its default");
        }
    };
    // The decoder finishes before the assignment, so when it throws, the field still holds its
    // default. A settings_window_size of [800], for example, is logged as invalid length 1 and
    // stays at its default.
    take("grouping", [&](const json& v) { s.grouping = switcher_core::raw::grouping_config_from_json(v); });
    take("hotkey_binding", [&](const json& v) { s.hotkey_binding = switcher::bindings::hotkey_binding_from_json(v); });
    take("show_settings_entry_in_switcher", [&](const json& v) { s.show_settings_entry_in_switcher = read_bool(v); });
    take("show_preview_popover", [&](const json& v) { s.show_preview_popover = read_bool(v); });
    take("enable_spaces_layer", [&](const json& v) { s.enable_spaces_layer = read_bool(v); });
    take("settings_window_size", [&](const json& v) { s.settings_window_size = read_size(v); });
    take("include_browser_tabs_in_search", [&](const json& v) { s.include_browser_tabs_in_search = read_bool(v); });
    take("show_browser_tabs_under_windows", [&](const json& v) { s.show_browser_tabs_under_windows = read_bool(v); });
    take("lane_bindings", [&](const json& v) { s.lane_bindings = switcher::bindings::lane_bindings_from_json(v); });
    return s;
}

SettingsFile::SettingsFile(Resolver resolve, LogLine log) : resolve_(std::move(resolve)), log_(std::move(log)) {
    if (!log_) log_ = [](std::string_view line) { applog::log_line(line); };
}

PersistedSettings SettingsFile::load() {
    const ConfigDir dir = resolve_();
    if (!dir.ok()) return {};
    const fs::path file = dir.path() / kSettingsFileName;
    std::string text;
    const ReadOutcome read = read_text(file, text);
    // Nothing is there to preserve, so keep_aside_ is left as it was.
    if (read == ReadOutcome::Missing) return {};
    bool usable = false;
    PersistedSettings settings;
    if (read == ReadOutcome::Text) settings = parse_settings(text, file, log_, &usable);
    if (!usable) {
        // Reading and parsing run without the lock; it is taken just for the field shared with
        // write_locked.
        std::lock_guard lock(mutex_);
        keep_aside_ = file;
    }
    return settings;
}

std::optional<std::string> SettingsFile::save(const PersistedSettings& settings) {
    std::lock_guard lock(mutex_);
    return write_locked(settings);
}

// gather runs with the mutex held, so the state it returns is written before another save can
// gather. It should not call back into this object's save functions.
std::optional<std::string> SettingsFile::save_current(const std::function<PersistedSettings()>& gather) {
    std::lock_guard lock(mutex_);
    return write_locked(gather());
}

// The caller must hold mutex_. The directory is resolved again on each save, so the target can
// differ from the file that was loaded.
std::optional<std::string> SettingsFile::write_locked(const PersistedSettings& settings) {
    const ConfigDir dir = resolve_();
    if (!dir.ok()) return dir.error();
    const fs::path target = dir.path() / kSettingsFileName;
    std::error_code ec;
    fs::create_directories(dir.path(), ec);
    if (ec) return "could not create config dir " + quoted_path(dir.path()) + ": " + ec.message();

    const std::string text = settings_text(settings);
    const fs::path temporary = temporary_beside(target);
    // The error comes in as a value because unlink may change errno before the message is built.
    auto write_failed = [&](int error) {
        ::unlink(temporary.c_str());
        return "could not write config to " + quoted_path(target) + ": " + system_error(error);
    };
    if (const int error = write_new_file(temporary, text)) return write_failed(error);
    // If set, this hook runs when the temporary file is complete and the target is still
    // untouched.
    if (before_rename_) before_rename_(temporary);

    // The file that could not be used stays beside the new one.
    if (keep_aside_ && *keep_aside_ == target) {
        fs::path aside = target;
        aside += kKeptAsideSuffix;
        // ENOENT means the old file has gone since it was loaded, so there is nothing to keep. On
        // any other error the save stops, leaving the old file in place.
        if (::rename(target.c_str(), aside.c_str()) != 0 && errno != ENOENT) {
            const int error = errno;
            ::unlink(temporary.c_str());
            return "could not keep the unreadable config aside at " + quoted_path(aside) + ": " + system_error(error);
        }
        // Cleared so that the next save does not move the good file written here over the copy
        // kept aside.
        keep_aside_.reset();
    }
    // rename replaces the target in one step, so a reader finds either the old file or the
    // complete new one.
    if (::rename(temporary.c_str(), target.c_str()) != 0) return write_failed(errno);
    return std::nullopt;
}

SettingsFile& settings_file() {
    // Never deleted, so it can still be used while the program is shutting down.
    static auto* file = new SettingsFile();
    return *file;
}

PersistedSettings load_settings() { return settings_file().load(); }

std::optional<std::string> save_settings(const PersistedSettings& settings) { return settings_file().save(settings); }

std::optional<std::string> save_current_settings(const std::function<PersistedSettings()>& gather) {
    return settings_file().save_current(gather);
}

}  // namespace config
