/*
 * Lists the open tabs of the running browsers by having osascript run a generated AppleScript for
 * each one. Running applications are matched against the browser table; each match gets a thread
 * that runs the script in a child process and parses what it prints, and the lists are joined in
 * table order. A child is polled against a deadline while two reader threads drain its pipes.
 * Denied permission, a time-out or another script failure costs that browser's tabs and a log
 * line, not the whole listing.
 */
#include "platform_macos/browser_tabs.hpp"

#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <memory>
#include <optional>
#include <system_error>
#include <thread>
#include <utility>

#include "cf_util.hpp"
#include "log_text.hpp"
#include "macos_sys/appkit.hpp"
#include "macos_sys/host/child_processes.hpp"
#include "macos_sys/host/clock.hpp"
#include "macos_sys/objc.hpp"
#include "platform_macos/ax.hpp"
#include "switcher_core/text.hpp"

namespace platform_macos::browser_tabs {

namespace {

namespace text = switcher_core::text;
using switcher_core::tabs::BrowserTab;

constexpr const char* kOsascript = "/usr/bin/osascript";
constexpr auto kListingLimit = std::chrono::seconds(4);
constexpr auto kPollInterval = std::chrono::milliseconds(10);

std::string error_text(int error) { return std::system_category().message(error); }

OsascriptError failed(std::string message) { return OsascriptError{OsascriptError::Kind::Failed, std::move(message)}; }

// One pipe read to its end on a thread of its own. The thread owns the
// descriptor and the bytes, so a run that gives up on it (a time-out) leaves
// nothing behind that the thread still uses.
class PipeReader {
public:
    explicit PipeReader(int fd) : state_(std::make_shared<State>()) {
        state_->fd = fd;
        try {
            // The thread captures the shared pointer, not `this`, so the state outlives a
            // PipeReader destroyed while the thread still runs.
            thread_ = std::thread([state = state_] { state->read_to_end(); });
        } catch (const std::system_error&) {
            // Without a reader the child sees a closed pipe, never a full one.
            ::close(fd);
            state_->failed = true;
        }
    }
    PipeReader(const PipeReader&) = delete;
    PipeReader& operator=(const PipeReader&) = delete;
    ~PipeReader() { abandon(); }

    // Waits for the end of the pipe; a reader that failed read nothing.
    std::string take() {
        // The join orders the thread's writes before the reads below, so the state needs no lock.
        // The bytes are moved out, so call this once.
        if (thread_.joinable()) thread_.join();
        return state_->failed ? std::string() : std::move(state_->bytes);
    }
    // Lets the reader end on its own, when the pipe closes.
    void abandon() {
        // Destroying a joinable std::thread would terminate the process. After take() the thread
        // is no longer joinable and this does nothing.
        if (thread_.joinable()) thread_.detach();
    }

private:
    struct State {
        int fd = -1;
        std::string bytes;
        bool failed = false;

        void read_to_end() {
            // An exception leaving a thread function would terminate the process; one thrown while
            // appending sets `failed` instead, and the descriptor is closed either way.
            try {
                char chunk[65536];
                for (;;) {
                    const ssize_t n = ::read(fd, chunk, sizeof chunk);
                    if (n < 0 && errno == EINTR) continue;
                    if (n <= 0) break;  // a read error keeps what was read so far
                    bytes.append(chunk, static_cast<std::size_t>(n));
                }
            } catch (...) {
                failed = true;
            }
            ::close(fd);
        }
    };
    std::shared_ptr<State> state_;
    std::thread thread_;
};

// Kills the child and reaps it. A child that is no longer ours (ECHILD) is
// left alone: its pid may belong to another process by now.
void end_child(pid_t pid, int poll_error) {
    if (poll_error == ECHILD) return;
    // The kill comes before the blocking wait, which would otherwise last as long as the script
    // does. The wait collects the exit status, so no zombie stays behind.
    sys::host::kill(pid, SIGKILL);
    while (sys::host::waitpid(pid, nullptr, 0) < 0 && errno == EINTR) {
    }
}

bool contains(std::string_view haystack, std::string_view needle) { return haystack.find(needle) != std::string_view::npos; }

// Standard output counts only after an exit with status 0. Otherwise the error text picks the
// kind: "-1743" anywhere in it, or either spelling of the refusal in any letter case, means
// permission denied; anything else becomes the trimmed failure message. A child ended by a signal
// takes this second path too.
OsascriptResult outcome(int status, const std::string& out, const std::string& err) {
    if (WIFEXITED(status) && WEXITSTATUS(status) == 0) return out;
    if (contains(err, "-1743")) return OsascriptError{OsascriptError::Kind::PermissionDenied, {}};
    const std::string lower = text::to_lower(err);
    if (contains(lower, "not authorised to send apple events") || contains(lower, "not authorized to send apple events")) {
        return OsascriptError{OsascriptError::Kind::PermissionDenied, {}};
    }
    return failed(std::string(text::trim_white_space(err)));
}

// AppleScript phrases that differ between dialects. They refer to `w`, the window variable of the
// generated script, and work only inside its loop.
struct Expressions {
    const char* tab_titles;
    const char* active_index;
    const char* window_name;
};

Expressions expressions(ScriptDialect dialect) {
    if (dialect == ScriptDialect::Safari) return {"name of tabs of w", "index of current tab of w", "name of w"};
    return {"title of tabs of w", "active tab index of w", "title of active tab of w"};
}

}  // namespace

OsascriptResult run_osascript(const std::string& script, const std::vector<std::string>& arguments,
                              std::chrono::seconds limit) {
    std::vector<std::string> args{"-e", script};
    args.insert(args.end(), arguments.begin(), arguments.end());
    sys::host::SpawnedProcess child;
    if (const int error = sys::host::spawn_with_pipes(kOsascript, args, &child); error != 0) {
        return failed("could not start osascript: " + error_text(error));
    }
    // Both pipes are drained before the first wait. A child that fills a pipe nobody reads blocks
    // in its write and would not exit before the deadline.
    PipeReader out(child.stdout_fd);
    PipeReader err(child.stderr_fd);
    const sys::host::Instant deadline = sys::host::MonotonicClock::now() + limit;
    int status = 0;
    for (;;) {
        const pid_t polled = sys::host::waitpid(child.pid, &status, WNOHANG);
        // Checked before the deadline, so a child that has finished is used even if the limit has
        // just passed. A child still running gives 0, which falls through both tests.
        if (polled == child.pid) break;
        if (polled < 0) {
            // The child must not outlive a run that can no longer watch it.
            const int error = errno;
            end_child(child.pid, error);
            return failed("waiting for osascript failed: " + error_text(error));
        }
        if (sys::host::MonotonicClock::now() >= deadline) {
            // Zero stands for no polling error, so the child is killed and reaped. On return the
            // destructors detach the readers and the output so far is dropped.
            end_child(child.pid, 0);
            return OsascriptError{OsascriptError::Kind::TimedOut, {}};
        }
        sys::host::sleep_for(kPollInterval);
    }
    const std::string out_bytes = out.take();
    const std::string err_bytes = err.take();
    return outcome(status, text::sanitize_utf8(out_bytes), text::sanitize_utf8(err_bytes));
}

// The script returns one record for each tab: window id, window name, tab index from 1, active
// flag, title, URL and bounds, separated by character 31 and ended by character 30. The active
// second tab of window 12 gives 12, the name, 2, 1, the title, the URL and, say, 0,25,800,600.
// Commas and line breaks in a title do not upset the fields.
std::string tab_listing_script(std::string_view bundle_id, ScriptDialect dialect) {
    const Expressions e = expressions(dialect);
    const std::string id(bundle_id);
    // Each pair is an indentation depth and a line. The running test keeps the tell block from
    // launching a browser that has quit meanwhile. The inner try blocks let a window lack a value:
    // without an active index `ai` stays 0, which matches no tab because `i` starts at 1. The
    // outer one confines an error to its window, so the loop goes on with the next.
    const std::pair<int, std::string> lines[] = {
        {0, "set fs to (ASCII character 31)"},
        {0, "set rs to (ASCII character 30)"},
        {0, "set out to \"\""},
        {0, "if application id \"" + id + "\" is running then"},
        {1, "tell application id \"" + id + "\""},
        {2, "repeat with w in windows"},
        {3, "try"},
        {4, "set wid to (id of w) as text"},
        {4, std::string("set ts to ") + e.tab_titles},
        {4, "set us to URL of tabs of w"},
        {4, "set ai to 0"},
        {4, "try"},
        {5, std::string("set ai to ") + e.active_index},
        {4, "end try"},
        {4, "set wname to \"\""},
        {4, "try"},
        {5, std::string("set wname to ") + e.window_name},
        {4, "end try"},
        {4, "set wb to \"\""},
        {4, "try"},
        {5, "set b to bounds of w"},
        {5, "set wb to (item 1 of b as text) & \",\" & (item 2 of b as text) & \",\" & (item 3 of b as text) & \",\" & "
            "(item 4 of b as text)"},
        {4, "end try"},
        {4, "repeat with i from 1 to count of ts"},
        {5, "set act to \"0\""},
        {5, "if i is ai then set act to \"1\""},
        {5, "set out to out & wid & fs & wname & fs & (i as text) & fs & act & fs & (item i of ts) & fs & (item i of us) "
            "& fs & wb & rs"},
        {4, "end repeat"},
        {3, "end try"},
        {2, "end repeat"},
        {1, "end tell"},
        {0, "end if"},
        {0, "return out"},
    };
    std::string script;
    for (const auto& [tabs, line] : lines) {
        if (!script.empty()) script.push_back('\n');
        script.append(static_cast<std::size_t>(tabs), '\t');
        script += line;
    }
    return script;
}

std::vector<Browser> running_browsers() {
    std::vector<std::string> running;
    {
        // The identifiers are copied into std::string while the pool is alive, so nothing
        // autoreleased is used after it drains.
        sys::AutoreleasePool pool;
        for (sys::CFTypeRef item : cf_util::array_items(sys::NSWorkspace_runningApplications())) {
            const auto app = static_cast<sys::NSRunningApplicationRef>(item);
            if (const sys::CFStringRef bundle = sys::NSRunningApplication_bundleIdentifier(app)) {
                running.push_back(ax::utf8_from_cf(bundle));
            }
        }
    }
    std::vector<Browser> out;
    // Walking the table rather than the processes fixes the order and, with the break, lists a
    // browser once even if several of its processes run.
    for (const Browser& row : kBrowsers) {
        for (const auto& id : running) {
            if (id == row.bundle_id) {
                out.push_back(row);
                break;
            }
        }
    }
    return out;
}

std::vector<BrowserTab> list_browser_tabs(const Browser& browser) {
    const std::string id(browser.bundle_id);
    const OsascriptResult result = run_osascript(tab_listing_script(id, browser.dialect), {}, kListingLimit);
    if (const auto* output = std::get_if<std::string>(&result)) return switcher_core::tabs::parse_osa_tabs(id, *output);
    const auto& error = std::get<OsascriptError>(result);
    switch (error.kind) {
        case OsascriptError::Kind::PermissionDenied:
            log_text::emit("korvel[tabs]: Automation permission for " + id +
                           " was denied; its tabs are left out of search (allow it in System Settings > Privacy & "
                           "Security > Automation)");
            break;
        case OsascriptError::Kind::TimedOut:
            log_text::emit("korvel[tabs]: listing " + id + " timed out after " + std::to_string(kListingLimit.count()) +
                           "s; its tabs are left out");
            break;
        case OsascriptError::Kind::Failed:
            log_text::emit("korvel[tabs]: listing " + id + " failed: " + error.message);
            break;
    }
    // Every kind of failure ends here, so a caller cannot tell it from a browser without tabs.
    return {};
}

std::vector<BrowserTab> list_tabs() {
    const std::vector<Browser> browsers = running_browsers();
    // One slot per browser, filled by its own thread; an empty slot (a thread
    // that failed or never started) contributes no tabs.
    std::vector<std::optional<std::vector<BrowserTab>>> results(browsers.size());
    std::vector<std::thread> threads;
    threads.reserve(browsers.size());
    for (std::size_t i = 0; i < browsers.size(); ++i) {
        try {
            // `results` is not resized after this, so the slot reference holds until the join.
            // Each thread writes its own slot, so no lock is needed.
            threads.emplace_back([&slot = results[i], browser = browsers[i]] {
                try {
                    slot = list_browser_tabs(browser);
                } catch (...) {
                    slot.reset();
                }
            });
        } catch (const std::system_error&) {
            // An empty thread holds the place, so that threads[i] and results[i] still belong to
            // the same browser.
            threads.emplace_back();
        }
    }
    std::vector<BrowserTab> out;
    for (std::size_t i = 0; i < threads.size(); ++i) {
        // The join must come before the slot is read. Tabs come out in browser order, whichever
        // thread ends first.
        if (threads[i].joinable()) threads[i].join();
        if (results[i]) {
            for (auto& tab : *results[i]) out.push_back(std::move(tab));
        }
    }
    return out;
}

}  // namespace platform_macos::browser_tabs
