#pragma once
// The update commands of the pages. Each answers with the whole status; only a
// channel that is unknown or could not be saved is an error. The three that
// wait on the network run as tasks of their own (TaskGroup).

#include <functional>
#include <list>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <thread>

#include "updates/check.hpp"

namespace updates::commands {

inline constexpr std::string_view kCheckForUpdates = "check_for_updates";
inline constexpr std::string_view kSetUpdateChannel = "set_update_channel";
inline constexpr std::string_view kDownloadAndInstallUpdate = "download_and_install_update";
inline constexpr std::string_view kGetUpdateStatus = "get_update_status";

// One check; waits for a check or an installation that is running.
UpdateStatus check_for_updates(const UpdatesApp& app, const UpdatesHandle& handle);

// Saves the channel; when it changed, announces it, checks it and installs a
// newer release found there. Unknown and unsaved channels are errors that leave
// the status as it was and run no check.
Outcome<UpdateStatus> set_update_channel(const UpdatesApp& app, const UpdatesHandle& handle, std::string_view channel);

UpdateStatus download_and_install_update(const UpdatesApp& app, const UpdatesHandle& handle);

// The status now, without waiting for a running check or installation.
UpdateStatus get_update_status(const UpdatesHandle& handle);

// "unknown update channel \"beta\" - expected one of: stable, dev, canary".
std::string unknown_channel_error(std::string_view channel);

// The text in double quotes with backslash escapes for quotes, backslashes and
// control characters ("\n", "\t", "\r", "\0", others as "\u{1b}").
std::string debug_quoted(std::string_view text);

}  // namespace updates::commands

namespace updates {

// Runs each body on a named thread of its own, so commands answer when their
// work ends without holding up the caller. Destruction waits for every body.
class TaskGroup {
public:
    TaskGroup() = default;
    ~TaskGroup();
    TaskGroup(const TaskGroup&) = delete;
    TaskGroup& operator=(const TaskGroup&) = delete;

    // Throws std::system_error when no thread can be started.
    void spawn(std::string name, std::function<void()> body);

private:
    struct Task {
        std::thread thread;
        bool done = false;
    };
    void reap_finished();

    std::mutex mutex_;
    std::list<std::shared_ptr<Task>> tasks_;
};

}  // namespace updates
