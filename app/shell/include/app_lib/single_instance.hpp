#pragma once
// One running instance per user. The running instance holds a lock file for
// its whole life and listens on a socket beside it; a later launch that finds
// the lock taken hands its arguments over through the socket and ends only
// once the running instance has confirmed. Both ends check that the peer runs
// as the same user.

#include <chrono>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

namespace app_lib::single_instance {

// What a later launch hands over.
struct Handover {
    std::vector<std::string> args;
    std::string cwd;
    friend bool operator==(const Handover&, const Handover&) = default;
};

// One line of JSON, ending in a line feed.
std::string encode_request(const Handover& handover);
// None for anything but the object encode_request writes.
std::optional<Handover> decode_request(std::string_view line);

// The running instance's confirmation, sent once the presentation is queued.
inline constexpr std::string_view kConfirmation = "handed-over\n";

// What a launch found when it tried to hand over.
enum class HandoverResult {
    Confirmed,        // the running instance read the request and confirmed it
    NoListener,       // nothing accepted a connection before the deadline
    ForeignPeer,      // the listener runs as another user
    NoConfirmation,   // the connection closed, timed out or answered something else
};

enum class Decision {
    BecomeRunningInstance,  // hold the lock, listen for later launches
    ExitHandedOver,         // end with status 0: the running instance has it
    RunAlone,               // run, but without hand-over (logged)
};

// The hand-over rule: only a confirmed hand-over ends a launch; a lock nobody
// answers for never makes a launch exit silently.
Decision decide(bool lock_acquired, std::optional<HandoverResult> handover);

std::string_view describe(HandoverResult result);

struct Paths {
    std::filesystem::path lock;
    std::filesystem::path socket;
};
// "korvel.lock" and "korvel.sock" in `dir`.
Paths paths_in(const std::filesystem::path& dir);

class Service;

struct Outcome {
    Decision decision = Decision::RunAlone;
    // Set when this process became the running instance.
    std::unique_ptr<Service> service;
    // Why the launch runs alone; empty otherwise.
    std::string detail;
};

// Called on the listener thread for every confirmed later launch.
using SecondLaunch = std::function<void(std::vector<std::string> args, std::string cwd)>;

struct Options {
    // How long a later launch waits for the listener and for the confirmation.
    std::chrono::milliseconds answer_timeout{10000};
    // How long the listener gives one client to send its request.
    std::chrono::milliseconds request_timeout{2000};
};

// Claims the running-instance role in `dir` (created if missing), or hands
// `request` over to the process that holds it.
Outcome start(const std::filesystem::path& dir, const Handover& request, SecondLaunch on_second_launch,
              Options options = {});

// The running instance's side: the lock and the listener thread.
class Service {
public:
    ~Service();
    Service(const Service&) = delete;
    Service& operator=(const Service&) = delete;

    // Stops listening, removes the socket and releases the lock, so that a
    // process started now becomes the running instance.
    void stop();
    const Paths& paths() const { return paths_; }

private:
    friend Outcome start(const std::filesystem::path&, const Handover&, SecondLaunch, Options);
    Service(Paths paths, int lock_fd, int listen_fd, SecondLaunch callback, Options options);
    void listen_loop();
    void serve(int client);

    Paths paths_;
    int lock_fd_;
    int listen_fd_;
    int wake_read_ = -1;
    int wake_write_ = -1;
    SecondLaunch callback_;
    Options options_;
    std::thread listener_;
};

// The user a connected peer runs as; none when the system does not say.
std::optional<unsigned> peer_uid(int fd);

}  // namespace app_lib::single_instance
