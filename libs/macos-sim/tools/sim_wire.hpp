#pragma once
// The control socket's conventions, shared by the stand-in and the programs
// that talk to it: where the socket is, and one JSON request per line.

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

namespace sim::wire {

// Overrides the socket's per-user path.
inline constexpr const char* kSocketVariable = "KORVEL_SIM_SOCKET";
// Longest request or reply line accepted.
inline constexpr std::size_t kMaxLineBytes = std::size_t{64} << 20;

// $XDG_RUNTIME_DIR/korvel-sim.sock, else /tmp/korvel-sim-<uid>/control.sock.
std::string per_user_socket_path();
// $KORVEL_SIM_SOCKET when set, else the per-user path.
std::string socket_path();

enum class ReadResult { Line, End, TooLong, Error };
// Reads up to the next line feed; `buffer` keeps what came after it.
ReadResult read_line(int fd, std::string& buffer, std::string& line, std::size_t limit = kMaxLineBytes);
// Writes everything (never raising SIGPIPE on a socket); false on failure.
bool write_all(int fd, std::string_view data);

// One connection to a running stand-in.
class Client {
public:
    Client() = default;
    Client(const Client&) = delete;
    Client& operator=(const Client&) = delete;
    ~Client();
    // The problem when the socket cannot be reached.
    std::optional<std::string> connect(const std::string& path);
    // Sends one request line and returns the reply line; nullopt with
    // `problem` set when the connection fails.
    std::optional<std::string> request(std::string_view line, std::string& problem);

private:
    int fd_ = -1;
    std::string buffer_;
};

}  // namespace sim::wire
