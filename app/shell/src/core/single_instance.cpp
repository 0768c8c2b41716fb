/*
 * Lets one process per folder act as the running instance and has later launches pass it their
 * arguments over a Unix socket. start tries a file lock: the winner binds the socket and gets a
 * Service whose thread answers requests, while a loser connects, sends one JSON line and waits for
 * a fixed confirmation. A handover that fails ends in RunAlone with a reason. Both sides compare
 * the peer's user with their own before the request is sent or read. The Service owns the lock
 * until stop has removed the socket.
 */
#include "app_lib/single_instance.hpp"

#include <fcntl.h>
#include <poll.h>
#include <sys/file.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <nlohmann/json.hpp>
#include <system_error>

#include "macos_sys/host/threads.hpp"

namespace app_lib::single_instance {
namespace {

using Clock = std::chrono::steady_clock;

constexpr size_t kMaxRequest = 64 * 1024;

// Sole owner of a descriptor, with -1 for none; declaring the moves rules out copies, so no
// descriptor is closed twice.
class Fd {
public:
    explicit Fd(int fd = -1) : fd_(fd) {}
    Fd(Fd&& o) noexcept : fd_(o.release()) {}
    Fd& operator=(Fd&& o) noexcept {
        // release empties the source before reset closes the old descriptor, so even a self-move
        // keeps its descriptor open.
        reset(o.release());
        return *this;
    }
    ~Fd() { reset(); }
    int get() const { return fd_; }
    int release() {
        const int fd = fd_;
        fd_ = -1;
        return fd;
    }
    void reset(int fd = -1) {
        if (fd_ >= 0) ::close(fd_);
        fd_ = fd;
    }

private:
    int fd_;
};

int remaining_ms(Clock::time_point deadline) {
    // Clamped at 0 because poll takes a negative time-out as "wait forever".
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
    return left < 0 ? 0 : static_cast<int>(left);
}

// Waits for `events` on `fd` until the deadline; false on time-out or error.
bool wait_for(int fd, short events, Clock::time_point deadline) {
    for (;;) {
        pollfd p{fd, events, 0};
        // The time left is worked out again on each pass, so interrupting signals cannot stretch
        // the wait.
        const int n = ::poll(&p, 1, remaining_ms(deadline));
        // Also true for a hang-up or socket error; the send or recv that follows reports it.
        if (n > 0) return true;
        if (n == 0) return false;
        if (errno != EINTR) return false;
    }
}

bool fill_address(const std::filesystem::path& path, sockaddr_un& addr) {
    addr = {};
    addr.sun_family = AF_UNIX;
    const std::string text = path.string();
    // The terminating zero needs a place too: in a 108-byte array the longest path that fits has
    // 107 bytes.
    if (text.size() >= sizeof(addr.sun_path)) return false;
    std::memcpy(addr.sun_path, text.c_str(), text.size() + 1);
    return true;
}

Fd make_socket() { return Fd(::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0)); }

bool send_all(int fd, std::string_view data, Clock::time_point deadline) {
    while (!data.empty()) {
        if (!wait_for(fd, POLLOUT, deadline)) return false;
        // MSG_NOSIGNAL turns a peer that has gone away into an error return instead of a SIGPIPE
        // that could end the process.
        const ssize_t n = ::send(fd, data.data(), data.size(), MSG_NOSIGNAL);
        if (n < 0) {
            if (errno == EINTR || errno == EAGAIN) continue;
            return false;
        }
        data.remove_prefix(static_cast<size_t>(n));
    }
    return true;
}

// Reads up to and including the first line feed; none on time-out, end of
// stream before it, or more than `limit` bytes.
std::optional<std::string> read_line(int fd, Clock::time_point deadline, size_t limit) {
    std::string line;
    char buf[4096];
    for (;;) {
        if (!wait_for(fd, POLLIN, deadline)) return std::nullopt;
        const ssize_t n = ::recv(fd, buf, sizeof buf, 0);
        if (n < 0) {
            if (errno == EINTR || errno == EAGAIN) continue;
            return std::nullopt;
        }
        if (n == 0) return std::nullopt;
        line.append(buf, static_cast<size_t>(n));
        const auto end = line.find('\n');
        if (end != std::string::npos) {
            // Bytes after the feed are dropped, so a connection carries one message each way.
            line.resize(end + 1);
            return line;
        }
        if (line.size() > limit) return std::nullopt;
    }
}

HandoverResult hand_over(const Paths& paths, const Handover& request, Options options) {
    // One deadline covers connecting, sending and waiting for the answer, not each of them
    // separately.
    const auto deadline = Clock::now() + options.answer_timeout;
    sockaddr_un addr{};
    if (!fill_address(paths.socket, addr)) return HandoverResult::NoListener;
    Fd fd;
    // The running instance may hold the lock but not be listening yet.
    for (;;) {
        // A failed connect leaves a socket in an unspecified state, so each attempt uses a new
        // one; the assignment closes the last.
        fd = make_socket();
        if (fd.get() < 0) return HandoverResult::NoListener;
        if (::connect(fd.get(), reinterpret_cast<const sockaddr*>(&addr), sizeof addr) == 0) break;
        if (Clock::now() >= deadline) return HandoverResult::NoListener;
        // Polling no descriptors is a plain sleep: 20 ms, or less near the end, such as 7 ms when
        // 7 are left.
        pollfd none{-1, 0, 0};
        ::poll(&none, 0, std::min(20, remaining_ms(deadline)));
    }
    // Checked before anything is sent, so the arguments and working folder do not reach another
    // user's process.
    const auto uid = peer_uid(fd.get());
    if (!uid || *uid != ::geteuid()) return HandoverResult::ForeignPeer;
    // From here a send or recv that would block returns EAGAIN and goes back to wait_for, which
    // keeps the deadline.
    if (::fcntl(fd.get(), F_SETFL, O_NONBLOCK) != 0) return HandoverResult::NoConfirmation;
    if (!send_all(fd.get(), encode_request(request), deadline)) return HandoverResult::NoConfirmation;
    const auto answer = read_line(fd.get(), deadline, kConfirmation.size());
    return answer && *answer == kConfirmation ? HandoverResult::Confirmed : HandoverResult::NoConfirmation;
}

// Binds a listening socket at `path`, reachable by this user only: it is made
// in a fresh private folder, restricted, and renamed into place (replacing a
// socket left behind by an instance that died).
Fd bind_private(const std::filesystem::path& path, std::string& error) {
    // Clients connect by the final path, so it must fit an address even though bind uses the
    // temporary one.
    sockaddr_un final_addr{};
    if (!fill_address(path, final_addr)) {
        error = "socket path too long: " + path.string();
        return Fd();
    }
    // The folder sits beside the final path because rename cannot cross file systems; mkdtemp
    // fills in the X characters in place.
    std::string tmpl = (path.parent_path() / ".korvel-sock-XXXXXX").string();
    if (::mkdtemp(tmpl.data()) == nullptr) {
        error = std::string("cannot make a private folder: ") + std::strerror(errno);
        return Fd();
    }
    const std::filesystem::path tmp_dir(tmpl);
    const auto tmp_sock = tmp_dir / "s";
    auto cleanup = [&] {
        ::unlink(tmp_sock.c_str());
        ::rmdir(tmp_dir.c_str());
    };
    sockaddr_un addr{};
    Fd fd = make_socket();
    // The order matters: the socket gets its final name only once it is restricted and listening,
    // so a client never finds it half ready there.
    if (fd.get() < 0 || !fill_address(tmp_sock, addr) ||
        ::bind(fd.get(), reinterpret_cast<const sockaddr*>(&addr), sizeof addr) != 0 ||
        ::chmod(tmp_sock.c_str(), 0600) != 0 || ::listen(fd.get(), 8) != 0 ||
        ::rename(tmp_sock.c_str(), path.c_str()) != 0) {
        // errno is read before cleanup, whose calls may overwrite it.
        error = std::string("cannot listen: ") + std::strerror(errno);
        cleanup();
        return Fd();
    }
    // The socket has moved away by now, so the unlink finds nothing and the rmdir removes the
    // empty folder.
    cleanup();
    return fd;
}

}  // namespace

std::string encode_request(const Handover& handover) {
    nlohmann::json j = {{"args", handover.args}, {"cwd", handover.cwd}};
    // JSON escapes line feeds inside strings, so the one added here is the only one and ends the
    // message: args "a" and cwd "/" give {"args":["a"],"cwd":"/"} and a feed. Invalid UTF-8 is
    // replaced, where the default handler would throw.
    return j.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace) + "\n";
}

std::optional<Handover> decode_request(std::string_view line) {
    if (!line.empty() && line.back() == '\n') line.remove_suffix(1);
    // With exceptions off, malformed text gives a discarded value, which is not an object, so the
    // next check refuses it too.
    const auto j = nlohmann::json::parse(line, nullptr, false);
    if (!j.is_object()) return std::nullopt;
    const auto args = j.find("args");
    const auto cwd = j.find("cwd");
    if (args == j.end() || cwd == j.end() || !args->is_array() || !cwd->is_string()) return std::nullopt;
    Handover h;
    for (const auto& a : *args) {
        // One argument that is not a string refuses the whole request rather than passing on a
        // shortened list.
        if (!a.is_string()) return std::nullopt;
        h.args.push_back(a.get<std::string>());
    }
    h.cwd = cwd->get<std::string>();
    return h;
}

// The lock alone decides who is the running instance; without it, a missing handover result counts
// like a failed one.
Decision decide(bool lock_acquired, std::optional<HandoverResult> handover) {
    if (lock_acquired) return Decision::BecomeRunningInstance;
    if (handover == HandoverResult::Confirmed) return Decision::ExitHandedOver;
    return Decision::RunAlone;
}

std::string_view describe(HandoverResult result) {
    switch (result) {
        case HandoverResult::Confirmed: return "confirmed";
        case HandoverResult::NoListener: return "the running instance is not listening";
        case HandoverResult::ForeignPeer: return "the listener runs as another user";
        case HandoverResult::NoConfirmation: return "the running instance did not confirm";
    }
    return "unknown";
}

Paths paths_in(const std::filesystem::path& dir) { return {dir / "korvel.lock", dir / "korvel.sock"}; }

std::optional<unsigned> peer_uid(int fd) {
#if defined(__APPLE__)
    uid_t uid = 0;
    gid_t gid = 0;
    if (::getpeereid(fd, &uid, &gid) != 0) return std::nullopt;
    return static_cast<unsigned>(uid);
#else
    ucred cred{};
    socklen_t len = sizeof cred;
    if (::getsockopt(fd, SOL_SOCKET, SO_PEERCRED, &cred, &len) != 0 || len != sizeof cred) return std::nullopt;
    return static_cast<unsigned>(cred.uid);
#endif
}

Outcome start(const std::filesystem::path& dir, const Handover& request, SecondLaunch on_second_launch,
              Options options) {
    Outcome out;
    const Paths paths = paths_in(dir);
    std::error_code ec;
    // The error is not looked at here: a folder that could not be made shows up when the lock file
    // is opened.
    std::filesystem::create_directories(dir, ec);
    // A flock belongs to the open file, so a copy inherited by a child program would keep it held
    // after this process ends; O_CLOEXEC prevents that.
    Fd lock(::open(paths.lock.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600));
    if (lock.get() < 0) {
        out.detail = "cannot open " + paths.lock.string() + ": " + std::strerror(errno);
        return out;
    }
    int rc;
    while ((rc = ::flock(lock.get(), LOCK_EX | LOCK_NB)) != 0 && errno == EINTR) {
    }
    const bool acquired = rc == 0;
    // EWOULDBLOCK means another holder has the lock; any other error says nothing about a running
    // instance, so no handover is tried.
    if (!acquired && errno != EWOULDBLOCK) {
        out.detail = "cannot lock " + paths.lock.string() + ": " + std::strerror(errno);
        return out;
    }
    std::optional<HandoverResult> handed;
    if (!acquired) handed = hand_over(paths, request, options);
    out.decision = decide(acquired, handed);
    // decide gives RunAlone only without the lock, and then `handed` has been set, so it can be
    // dereferenced.
    if (out.decision == Decision::RunAlone) {
        out.detail = std::string(describe(*handed));
        return out;
    }
    if (out.decision == Decision::ExitHandedOver) return out;

    std::string error;
    Fd listener = bind_private(paths.socket, error);
    // Returning here also closes `lock`, so a later launch can still become the running instance.
    if (listener.get() < 0) {
        out.decision = Decision::RunAlone;
        out.detail = error;
        return out;
    }
    out.service.reset(new Service(paths, lock.release(), listener.release(), std::move(on_second_launch), options));
    return out;
}

Service::Service(Paths paths, int lock_fd, int listen_fd, SecondLaunch callback, Options options)
    : paths_(std::move(paths)), lock_fd_(lock_fd), listen_fd_(listen_fd), callback_(std::move(callback)),
      options_(options) {
    int wake[2];
    if (::pipe2(wake, O_CLOEXEC) == 0) {
        wake_read_ = wake[0];
        wake_write_ = wake[1];
    }
    // Started last, because listen_loop reads the wake descriptor set above.
    listener_ = sys::host::spawn_thread("korvel-single-instance", [this] { listen_loop(); });
}

Service::~Service() { stop(); }

// Can be called again, as the destructor does: the thread is joined once and closed descriptors
// become -1. It must not be called from the callback, which runs on the thread joined here.
void Service::stop() {
    if (listener_.joinable()) {
        if (wake_write_ >= 0) {
            const char b = 1;
            while (::write(wake_write_, &b, 1) < 0 && errno == EINTR) {
            }
        }
        listener_.join();
    }
    // The socket is removed while the lock is still held; after the lock is released, the path
    // could already belong to a new instance.
    if (listen_fd_ >= 0) {
        ::unlink(paths_.socket.c_str());
        ::close(listen_fd_);
        listen_fd_ = -1;
    }
    for (int* fd : {&wake_read_, &wake_write_, &lock_fd_}) {
        if (*fd >= 0) ::close(*fd);
        *fd = -1;
    }
}

void Service::listen_loop() {
    for (;;) {
        pollfd fds[2] = {{listen_fd_, POLLIN, 0}, {wake_read_, POLLIN, 0}};
        const int n = ::poll(fds, wake_read_ >= 0 ? 2 : 1, -1);
        if (n < 0) {
            if (errno == EINTR) continue;
            return;
        }
        // Tested before the listener, so stopping wins over a waiting connection. Without a wake
        // pipe this entry is not polled and stays 0.
        if (fds[1].revents != 0) return;
        if ((fds[0].revents & POLLIN) == 0) continue;
        Fd client(::accept4(listen_fd_, nullptr, nullptr, SOCK_CLOEXEC | SOCK_NONBLOCK));
        if (client.get() >= 0) serve(client.get());
    }
}

// Runs on the listener thread, one client at a time, so the request deadline keeps a silent client
// from holding up the others. Each early return closes the connection unanswered, which the sender
// sees as NoConfirmation.
void Service::serve(int client) {
    const auto uid = peer_uid(client);
    if (!uid || *uid != ::geteuid()) return;
    const auto deadline = Clock::now() + options_.request_timeout;
    const auto line = read_line(client, deadline, kMaxRequest);
    if (!line) return;
    auto request = decode_request(*line);
    if (!request) return;
    // The confirmation follows the callback, so a confirmed sender knows its request was delivered
    // before it exits.
    if (callback_) callback_(std::move(request->args), std::move(request->cwd));
    send_all(client, kConfirmation, deadline);
}

}  // namespace app_lib::single_instance
