// The control socket: other processes of this user (korvel-simctl, the
// stand-in's tools) send one JSON request per line and get one reply line.
#include <fcntl.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <condition_variable>
#include <cstring>
#include <mutex>
#include <set>
#include <thread>

#include "macos_sim/control.hpp"
#include "sim_wire.hpp"

namespace sim {

namespace {

// Connections answered at the same time; more wait to be accepted.
constexpr std::size_t kMaxConnections = 64;

// State shared by start_control_server, stop_control_server, the acceptor thread and one detached
// thread per connection. A non-empty `path` is what marks the server as running.
struct Server {
    // Guards the fields below. The acceptor gets its two descriptors as arguments, so it locks
    // only for `connections` and `stopping`.
    std::mutex mutex;
    // Signalled when a connection leaves the set and when a stop begins.
    std::condition_variable changed;
    std::string path;
    int listen_fd = -1;
    int wake_read = -1;  // the acceptor returns when this becomes readable
    int wake_write = -1;
    // Joined on stop, unlike the connection threads, which are detached and tracked through
    // `connections`.
    std::thread acceptor;
    // Descriptors being served. A number stays here until its owner closes it, and both happen
    // under one lock.
    std::set<int> connections;
    bool stopping = false;
};

// Allocated once and never deleted, so a detached connection thread can still lock the mutex while
// the process runs its exit handlers.
Server& server() {
    static auto* s = new Server();
    return *s;
}

// Reads errno at the time of the call, so it has to run before cleanup such as close can overwrite
// the value.
std::string error_text(const std::string& what) { return what + ": " + std::strerror(errno); }

// The per-user directory is made private; a directory someone else owns, or
// that others may write to, is refused.
std::optional<std::string> prepare_per_user_directory(const std::string& path) {
    // No value means no problem. A path other than the per-user default, or one outside /tmp,
    // passes without a check; rfind with position 0 is a starts-with test.
    if (path != wire::per_user_socket_path() || path.rfind("/tmp/", 0) != 0) return std::nullopt;
    // Cuts at the last slash: "/tmp/a/b" gives "/tmp/a".
    std::string dir = path.substr(0, path.rfind('/'));
    // An existing directory is fine at this point, since an earlier run may have made it; the
    // checks below decide whether it is acceptable.
    if (::mkdir(dir.c_str(), 0700) != 0 && errno != EEXIST) return error_text("cannot create " + dir);
    struct stat st{};
    // lstat does not follow a symbolic link, so a link in the directory's place fails the S_ISDIR
    // test instead of being judged by its target.
    if (::lstat(dir.c_str(), &st) != 0) return error_text("cannot inspect " + dir);
    // Any permission bit for group or others is refused, not just write: 0700 & 077 is 0 and
    // passes, while 0755 & 077 is 055 and fails.
    if (!S_ISDIR(st.st_mode) || st.st_uid != ::geteuid() || (st.st_mode & 077) != 0) {
        return dir + " is not a private directory of this user";
    }
    return std::nullopt;
}

// Tells a live socket from a leftover file by connecting to it: the file outlives its process, but
// a connect succeeds only while something listens.
bool someone_listens(const sockaddr_un& address) {
    int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0) return false;
    bool answered = ::connect(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address) == 0;
    ::close(fd);
    return answered;
}

// The kernel supplies the peer's credentials, so the client cannot choose them. A failed query
// counts as a different user.
bool peer_is_this_user(int fd) {
    ucred cred{};
    socklen_t size = sizeof cred;
    return ::getsockopt(fd, SOL_SOCKET, SO_PEERCRED, &cred, &size) == 0 && cred.uid == ::geteuid();
}

// Body of a connection's thread, which owns `fd` until the close at the end. Requests on one
// connection are answered strictly in turn; the loop ends on end of input, an overlong line or a
// failed write.
void serve_connection(int fd) {
    // Declared outside the loop so that whatever read_line leaves in it is still there for the
    // next call.
    std::string buffer;
    std::string line;
    for (;;) {
        auto got = wire::read_line(fd, buffer, line);
        // The client is told why, and then the connection ends; there is no attempt to find the
        // start of the next request.
        if (got == wire::ReadResult::TooLong) {
            wire::write_all(fd, "{\"ok\":false,\"error\":\"request longer than the limit\"}\n");
            break;
        }
        if (got != wire::ReadResult::Line) break;
        // Accepts CRLF line ends as well. A line holding only "\r" becomes empty and is skipped
        // below without a reply.
        if (!line.empty() && line.back() == '\r') line.pop_back();
        if (line.empty()) continue;
        std::string reply = handle_control_request(line);
        // The newline is what marks the end of a reply for the client.
        reply.push_back('\n');
        if (!wire::write_all(fd, reply)) break;
    }
    auto& s = server();
    // Erase and close share one critical section. stop_control_server shuts down the descriptors
    // in the set under the same mutex, so it cannot hit a number that was closed here and reused
    // for something else.
    std::lock_guard lock(s.mutex);
    s.connections.erase(fd);
    ::close(fd);
    // Wakes the acceptor if it waits at the connection limit, or stop_control_server if it waits
    // for the set to become empty.
    s.changed.notify_all();
}

// Body of the acceptor thread. It sleeps in poll until a client or a stop arrives, and hands each
// accepted client to a thread of its own.
void accept_loop(int listen_fd, int wake_fd) {
    auto& s = server();
    for (;;) {
        pollfd fds[2] = {{listen_fd, POLLIN, 0}, {wake_fd, POLLIN, 0}};
        if (::poll(fds, 2, -1) < 0) {
            if (errno == EINTR) continue;
            return;
        }
        // Checked before the listener, so a stop wins over clients that are still queued.
        if (fds[1].revents != 0) return;
        if (fds[0].revents == 0) continue;
        {
            std::unique_lock lock(s.mutex);
            // With 64 connections open, the next client stays in the kernel's queue until one
            // leaves. The wake pipe is not watched during this wait, which is why the condition
            // tests `stopping` as well.
            s.changed.wait(lock, [&] { return s.stopping || s.connections.size() < kMaxConnections; });
            if (s.stopping) return;
        }
        // Close-on-exec keeps the connection from leaking into child programs, where an inherited
        // copy would hold it open. A failed accept goes back to poll.
        int fd = ::accept4(listen_fd, nullptr, nullptr, SOCK_CLOEXEC);
        if (fd < 0) continue;
        if (!peer_is_this_user(fd)) {
            ::close(fd);
            continue;
        }
        {
            std::lock_guard lock(s.mutex);
            // Inserted before the thread starts, so the thread finds its own entry to erase and a
            // stop cannot overlook the connection.
            s.connections.insert(fd);
        }
        try {
            // Nobody joins this thread; its leaving `connections` is the sign that it is done. If
            // no thread can be created, the handler below does the cleanup that serve_connection
            // would have done.
            std::thread(serve_connection, fd).detach();
        } catch (const std::system_error&) {
            std::lock_guard lock(s.mutex);
            s.connections.erase(fd);
            ::close(fd);
        }
    }
}

}  // namespace

std::string default_control_socket_path() { return wire::socket_path(); }

// Returns a copy taken under the lock; it is empty when the server is not running.
std::string control_server_path() {
    auto& s = server();
    std::lock_guard lock(s.mutex);
    return s.path;
}

// Returns no value on success and the error text otherwise. The mutex is held throughout, so two
// concurrent starts cannot both pass the check for a running server.
std::optional<std::string> start_control_server(const std::string& path) {
    auto& s = server();
    std::lock_guard lock(s.mutex);
    if (!s.path.empty()) return "already listening on " + s.path;
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    // The terminating zero must fit too, hence >=. On Linux sun_path has 108 bytes, so the longest
    // accepted path has 107 characters.
    if (path.empty() || path.size() >= sizeof address.sun_path) return "socket path too long or empty: " + path;
    std::memcpy(address.sun_path, path.c_str(), path.size() + 1);
    if (auto problem = prepare_per_user_directory(path)) return problem;

    struct stat st{};
    if (::lstat(path.c_str(), &st) == 0) {
        // Only a socket may be removed further down; a regular file at this path is reported and
        // left alone.
        if (!S_ISSOCK(st.st_mode)) return path + " exists and is not a socket";
        if (someone_listens(address)) return "another stand-in listens on " + path;
        ::unlink(path.c_str());  // left behind by a stand-in that ended
    }
    int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0) return error_text("socket");
    if (::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) {
        // The text is built before the close, which could change errno.
        auto problem = error_text("cannot listen on " + path);
        ::close(fd);
        return problem;
    }
    ::chmod(path.c_str(), 0600);
    int wake[2];
    // The pipe is created only once listen has succeeded, so a failure of either leaves just the
    // socket and its file to clean up.
    if (::listen(fd, 64) != 0 || ::pipe2(wake, O_CLOEXEC) != 0) {
        auto problem = error_text("cannot listen on " + path);
        ::close(fd);
        ::unlink(path.c_str());
        return problem;
    }
    // From here on the server counts as running, and a further start is turned down.
    s.path = path;
    s.listen_fd = fd;
    s.wake_read = wake[0];
    s.wake_write = wake[1];
    // The thread may begin polling at once, but its first use of the shared state waits until this
    // function releases the mutex.
    s.acceptor = std::thread(accept_loop, fd, wake[0]);
    return std::nullopt;
}

// Order matters: end the acceptor, then the connections, then close the descriptors they used.
// Does nothing when the server is not running.
void stop_control_server() {
    auto& s = server();
    std::thread acceptor;
    {
        std::lock_guard lock(s.mutex);
        if (s.path.empty()) return;
        char byte = 0;
        // The byte's value is irrelevant and nobody reads it; it only makes the pipe readable,
        // which ends the poll in accept_loop. A write interrupted by a signal is repeated.
        while (::write(s.wake_write, &byte, 1) < 0 && errno == EINTR) {
        }
        // Moved out so that the join can happen without the mutex, which the acceptor may need
        // before it can return.
        acceptor = std::move(s.acceptor);
        // Reaches an acceptor that is waiting at the connection limit, where it does not see the
        // pipe.
        s.stopping = true;
        s.changed.notify_all();
    }
    // After the join no new connection can enter the set, so the shutdown loop below covers the
    // full list.
    acceptor.join();
    std::unique_lock lock(s.mutex);
    // Open connections end: their readers see the end of input.
    for (int fd : s.connections) ::shutdown(fd, SHUT_RDWR);
    // Each connection thread closes its own descriptor. One that is inside handle_control_request
    // finishes that call first, so this wait can last as long as the request does.
    s.changed.wait(lock, [&] { return s.connections.empty(); });
    ::close(s.listen_fd);
    ::close(s.wake_read);
    ::close(s.wake_write);
    ::unlink(s.path.c_str());
    // Cleared only now: the wait above releases the mutex, and a start in that time still has to
    // find the server occupied.
    s.path.clear();
    // Reset so that a later start gets an acceptor that does not quit at once.
    s.stopping = false;
    s.listen_fd = s.wake_read = s.wake_write = -1;
}

}  // namespace sim
