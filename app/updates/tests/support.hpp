#pragma once
// Test fixtures of the update subsystem: a temporary folder, a host that
// records the events it is given, a local HTTP server, signing keys made with
// the signing tool, and gzip tars built in memory.

#include <gtest/gtest.h>

#include <filesystem>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include <httplib.h>

#include "macos_sys/host/clock.hpp"
#include "updates/host.hpp"

namespace updates::testing {

class TempDir {
public:
    TempDir();
    ~TempDir();
    TempDir(const TempDir&) = delete;
    TempDir& operator=(const TempDir&) = delete;
    const std::filesystem::path& path() const { return path_; }

private:
    std::filesystem::path path_;
};

std::string read_file(const std::filesystem::path& path);
void write_file(const std::filesystem::path& path, std::string_view content);
// Every path below the folder, relative to it, sorted.
std::vector<std::string> list_tree(const std::filesystem::path& dir);

// Records each event; its configuration folder is a test folder, or none.
class FakeHost : public Host {
public:
    struct Event {
        std::string name;
        std::string payload;  // the JSON text
        sys::host::Instant at;  // on the host clock
    };

    explicit FakeHost(std::optional<std::filesystem::path> config_dir) : dir_(std::move(config_dir)) {}

    struct Notification {
        std::string title;
        std::string body;
        bool operator==(const Notification&) const = default;
    };

    void emit_to_pages(std::string_view event, const nlohmann::ordered_json& payload) override;
    void notify(const std::string& title, const std::string& body) override;
    config::ConfigDir config_dir() const override;

    std::vector<Event> events() const;
    // The events' payloads, parsed.
    std::vector<nlohmann::json> statuses() const;
    std::vector<Notification> notifications() const;
    void fail_emits() { fail_emits_ = true; }
    void clear();

private:
    std::optional<std::filesystem::path> dir_;
    mutable std::mutex mutex_;
    std::vector<Event> events_;
    std::vector<Notification> notifications_;
    bool fail_emits_ = false;
};

// An HTTP server on a free loopback port, serving until destroyed.
class LocalServer {
public:
    LocalServer();
    ~LocalServer();
    httplib::Server& http() { return server_; }
    std::string url(const std::string& path) const;

private:
    httplib::Server server_;
    int port_ = 0;
    std::thread thread_;
};

// Runs a program with its arguments, without a shell; returns its exit status.
int run_program(const std::vector<std::string>& argv);

// A key pair made by the signing tool in a folder of the test's own.
class SigningKey {
public:
    explicit SigningKey(const std::filesystem::path& dir);
    // Base64 of the public-key file, as the updater settings hold it.
    std::string public_key() const;
    // Base64 of the signature file that the tool writes for the data.
    std::string sign(std::string_view data, bool legacy = false, const std::string& trusted_comment = "korvel test") const;

private:
    std::filesystem::path dir_;
};

std::string to_base64(std::string_view bytes);
std::string from_base64(std::string_view text);

struct ArchiveEntry {
    enum class Kind { file, folder, symlink, hardlink, fifo };
    std::string path;
    Kind kind = Kind::file;
    std::string data;  // a file's content, a link's target
};

// A gzip tar of the entries, in order.
std::string make_package(const std::vector<ArchiveEntry>& entries);

}  // namespace updates::testing
