/*
 * Carries the control socket's line protocol: finds the socket's path, connects, and trades one
 * request line for one reply line. Client::request sends through write_all and waits in read_line,
 * which keeps bytes beyond the reply in the client's buffer for the next call. Requests on one
 * Client therefore run strictly one after the other.
 */
#include "sim_wire.hpp"

#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>

namespace sim::wire {

std::string per_user_socket_path() {
    const char* runtime = std::getenv("XDG_RUNTIME_DIR");
    struct stat st{};
    // The directory is used only if it is absolute, exists and belongs to the effective user;
    // otherwise the path under /tmp carries the uid to keep users apart.
    if (runtime && runtime[0] == '/' && ::stat(runtime, &st) == 0 && S_ISDIR(st.st_mode) && st.st_uid == ::geteuid()) {
        return std::string(runtime) + "/korvel-sim.sock";
    }
    return "/tmp/korvel-sim-" + std::to_string(::geteuid()) + "/control.sock";
}

std::string socket_path() {
    const char* given = std::getenv(kSocketVariable);
    // A variable set to nothing counts as unset.
    return given && *given ? std::string(given) : per_user_socket_path();
}

ReadResult read_line(int fd, std::string& buffer, std::string& line, std::size_t limit) {
    std::size_t scanned = 0;
    for (;;) {
        std::size_t end = buffer.find('\n', scanned);
        if (end != std::string::npos) {
            line.assign(buffer, 0, end);
            buffer.erase(0, end + 1);
            return ReadResult::Line;
        }
        // What has been searched holds no line feed, so the next search starts at the new bytes.
        scanned = buffer.size();
        if (buffer.size() > limit) return ReadResult::TooLong;
        char chunk[65536];
        ssize_t n = ::read(fd, chunk, sizeof chunk);
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) return ReadResult::Error;
        if (n == 0) return ReadResult::End;
        buffer.append(chunk, static_cast<std::size_t>(n));
    }
}

bool write_all(int fd, std::string_view data) {
    while (!data.empty()) {
        ssize_t n = ::send(fd, data.data(), data.size(), MSG_NOSIGNAL);
        // send() works only on sockets; for a pipe, file or terminal such as standard output it
        // fails with ENOTSOCK and write() takes over.
        if (n < 0 && errno == ENOTSOCK) n = ::write(fd, data.data(), data.size());
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return false;
        data.remove_prefix(static_cast<std::size_t>(n));
    }
    return true;
}

Client::~Client() {
    if (fd_ >= 0) ::close(fd_);
}

std::optional<std::string> Client::connect(const std::string& path) {
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    // The terminating null must fit as well, so a path as long as sun_path is refused.
    if (path.empty() || path.size() >= sizeof address.sun_path) return "socket path too long or empty: " + path;
    std::memcpy(address.sun_path, path.c_str(), path.size() + 1);
    int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0) return std::string("socket: ") + std::strerror(errno);
    if (::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) {
        // The message is built before close(), which may change errno.
        std::string problem = "cannot reach the stand-in Mac at " + path + ": " + std::strerror(errno);
        ::close(fd);
        return problem;
    }
    // The old connection is dropped only once the new one stands, and its unread bytes must not
    // pass for a reply from the new one.
    if (fd_ >= 0) ::close(fd_);
    fd_ = fd;
    buffer_.clear();
    return std::nullopt;
}

std::optional<std::string> Client::request(std::string_view line, std::string& problem) {
    if (fd_ < 0) {
        problem = "not connected";
        return std::nullopt;
    }
    std::string out(line);
    out.push_back('\n');
    if (!write_all(fd_, out)) {
        problem = std::string("sending the request failed: ") + std::strerror(errno);
        return std::nullopt;
    }
    std::string reply;
    switch (read_line(fd_, buffer_, reply)) {
        case ReadResult::Line: return reply;
        case ReadResult::End: problem = "the stand-in closed the connection"; break;
        case ReadResult::TooLong: problem = "the reply is too long"; break;
        case ReadResult::Error: problem = std::string("reading the reply failed: ") + std::strerror(errno); break;
    }
    return std::nullopt;
}

}  // namespace sim::wire
