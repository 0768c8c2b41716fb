#pragma once
// A download server on the loopback interface for checks, installs and the
// update commands: one release manifest per channel, a package signed by a key
// the signing tool made, and ways to make the package answer badly.

#include <gtest/gtest.h>

#include <atomic>
#include <condition_variable>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "support.hpp"
#include "updates/check.hpp"
#include "updates/updater.hpp"

namespace updates::testing {

// How the package is served.
enum class PackageMode {
    whole,      // with its Content-Length
    unsized,    // in chunks, no Content-Length
    missing,    // 404
    cut,        // Content-Length announced, the connection drops after cut_after bytes
    held,       // the first half, then waits until released, then the rest
};

class ReleaseServer {
public:
    ReleaseServer();
    ~ReleaseServer();

    // The manifest of a channel names this version; none answers 404.
    void publish(const std::string& channel, const std::string& version);
    void withdraw(const std::string& channel);
    // The manifest of a channel answers this status and body instead.
    void answer(const std::string& channel, int status, const std::string& body);
    void serve_package(PackageMode mode, uint64_t cut_after = 0);
    // Runs while a manifest request is answered.
    void on_manifest(std::function<void()> hook);
    // Lets a held package go on.
    void release_package();

    const std::string& package() const { return package_; }
    std::string origin() const { return server_.url(""); }
    int manifest_requests(const std::string& channel) const;
    int package_requests() const { return package_requests_.load(); }
    // Bytes of the package sent by a held response before it waits.
    uint64_t held_bytes() const { return package_.size() / 2; }

    // The public key the packages are signed with.
    std::string public_key() const { return key_->public_key(); }

private:
    static std::string path_of(const std::string& channel);
    std::string manifest_for(const std::string& version) const;

    TempDir keys_;
    std::unique_ptr<SigningKey> key_;
    std::string package_;
    std::string signature_;
    mutable std::mutex mutex_;
    std::condition_variable released_cv_;
    bool released_ = false;
    bool stopping_ = false;
    struct Answer {
        int status = 404;
        std::string body;
    };
    std::map<std::string, Answer> manifests_;  // by path
    std::map<std::string, int> requests_;      // by path
    std::function<void()> on_manifest_;
    PackageMode mode_ = PackageMode::whole;
    uint64_t cut_after_ = 0;
    std::atomic<int> package_requests_{0};
    // Last, so that it stops before anything its handlers use is gone.
    LocalServer server_;
};

// Lets a held package go on when a test leaves early, before its tasks are joined.
struct ReleaseOnExit {
    ReleaseServer& server;
    ~ReleaseOnExit() { server.release_package(); }
};

// Runs each body on a thread of its own; destruction waits for them all.
class Tasks {
public:
    Tasks() = default;
    ~Tasks();
    Tasks(const Tasks&) = delete;
    Tasks& operator=(const Tasks&) = delete;
    void spawn(std::function<void()> body);

private:
    std::vector<std::thread> threads_;
};

// An updater service that answers as a test scripts it.
class ScriptedUpdaterService final : public UpdaterService {
public:
    MaybeError build_error;
    std::function<CheckOutcome()> check = [] { return CheckOutcome{}; };
    std::function<MaybeError(const Release&, const PieceCallback&)> download = [](const Release&, const PieceCallback&) {
        return MaybeError{};
    };

    Outcome<std::unique_ptr<Updater>> updater_with_endpoints(std::vector<std::string> endpoints) const override;
    // The endpoint lists asked for, in order.
    std::vector<std::vector<std::string>> built() const;

private:
    mutable std::mutex mutex_;
    mutable std::vector<std::vector<std::string>> built_;
};

// A release as the scripted service hands it out.
Release scripted_release(const std::string& version);

// An installed application, a configuration folder, a host that records what
// it is given, and the updates app over the release server.
class UpdatesFixture : public ::testing::Test {
protected:
    UpdatesFixture();

    std::filesystem::path app_dir() const { return temp_.path() / "Korvel"; }
    std::filesystem::path config() const { return temp_.path() / "config"; }
    std::string installed_program() const;
    // A fresh handle as start-up makes it.
    UpdatesHandle start();

    TempDir temp_;
    ReleaseServer server_;
    FakeHost host_{temp_.path() / "config"};
    UpdatesApp app_;
};

// Waits for a condition that other threads make true, with a deadline.
template <class Condition>
bool eventually(Condition condition) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    while (!condition()) {
        if (std::chrono::steady_clock::now() > deadline) return false;
        std::this_thread::yield();
    }
    return true;
}

}  // namespace updates::testing
