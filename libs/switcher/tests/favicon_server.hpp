#pragma once
// A local HTTP server that stands for the favicon hosts of the web. Clients
// reach it under public-looking names pinned to the loopback address, with an
// address policy that lets through the loopback only on this server's port:
// every other loopback port stands for a private network.

#include <arpa/inet.h>
#include <netinet/in.h>

#include <chrono>
#include <cstring>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include <httplib.h>

#include "switcher/tab_visuals_http.hpp"

namespace switcher::testing {

class FaviconServer {
public:
    FaviconServer() {
        port_ = server_.bind_to_any_port("127.0.0.1");
        if (port_ <= 0) throw std::runtime_error("no free loopback port");
        thread_ = std::thread([this] { server_.listen_after_bind(); });
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
        while (!server_.is_running()) {
            if (std::chrono::steady_clock::now() > deadline) {
                server_.stop();
                thread_.join();
                throw std::runtime_error("the local server did not start");
            }
            std::this_thread::yield();
        }
    }
    ~FaviconServer() {
        server_.stop();
        thread_.join();
    }
    FaviconServer(const FaviconServer&) = delete;
    FaviconServer& operator=(const FaviconServer&) = delete;

    httplib::Server& http() { return server_; }
    int port() const { return port_; }

    // "http://icons.example:<port><path>", a name pinned to this server.
    std::string url(const std::string& path, const std::string& name = "icons.example") const {
        return "http://" + name + ":" + std::to_string(port_) + path;
    }

    // Pins `names` to the loopback address on `port`.
    static std::vector<std::string> pins(const std::vector<std::string>& names, int port) {
        std::vector<std::string> out;
        for (const auto& name : names) out.push_back(name + ":" + std::to_string(port) + ":127.0.0.1");
        return out;
    }

    // The strict policy, except that this server's loopback port counts as public.
    tab_visuals::AddressPolicy policy() const {
        const int port = port_;
        return [port](const sockaddr* address, socklen_t length) {
            if (address->sa_family == AF_INET && length >= static_cast<socklen_t>(sizeof(sockaddr_in))) {
                sockaddr_in v4;
                std::memcpy(&v4, address, sizeof v4);
                if (ntohl(v4.sin_addr.s_addr) == INADDR_LOOPBACK && ntohs(v4.sin_port) == port) return true;
            }
            return tab_visuals::public_address(address, length);
        };
    }

    // A client that reaches this server as "icons.example" (and the extra names).
    std::shared_ptr<const tab_visuals::HttpClient> client(std::vector<std::string> names = {},
                                                          std::chrono::milliseconds limit = tab_visuals::request_time_limit) const {
        names.push_back("icons.example");
        return tab_visuals::HttpClient::build({policy(), pins(names, port_), limit});
    }

private:
    httplib::Server server_;
    int port_ = 0;
    std::thread thread_;
};

}  // namespace switcher::testing
