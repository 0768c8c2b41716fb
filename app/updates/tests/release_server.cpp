/*
 * Answers manifest and package requests from state that a test changes while the server runs, and
 * offers a scripted updater for tests that need no network. Test calls set the manifests, the hook
 * and the package mode under mutex_; the handlers read them under the same lock on the server's
 * side. A held package waits on released_cv_ until release_package or the destructor wakes it.
 * UpdatesFixture ties the pieces together by giving the HTTP updater service this server's origin
 * and public key and a temporary folder to install into.
 */
#include "release_server.hpp"

#include <random>

#include "updates/channel.hpp"
#include "updates/files.hpp"
#include "updates/handle.hpp"
#include "updates/manifest.hpp"

namespace updates::testing {
namespace {

// Bytes that do not compress, so the package arrives in many pieces.
std::string noise(size_t size) {
    // The fixed seed makes the bytes the same on every run, so a failing transfer can be repeated.
    std::mt19937 random(29);
    std::string out(size, '\0');
    for (char& c : out) c = static_cast<char>(random() & 0xff);
    return out;
}

// The most a package handler writes in one call when it sends the content piece by piece.
constexpr size_t kPiece = 16 * 1024;

}  // namespace

// The initializers build on each other: the key needs its folder, and the signature needs both the
// key and the finished package. They run in the order the header declares the members, so
// reordering those would break this.
ReleaseServer::ReleaseServer()
    : key_(std::make_unique<SigningKey>(keys_.path() / "release")),
      package_(make_package({{"Korvel/", ArchiveEntry::Kind::folder, ""},
                             {"Korvel/korvel", ArchiveEntry::Kind::file, "new program"},
                             {"Korvel/data.bin", ArchiveEntry::Kind::file, noise(200'000)}})),
      signature_(key_->sign(package_)) {
    for (const std::string channel : {"stable", "dev", "canary"}) {
        server_.http().Get(path_of(channel), [this](const httplib::Request& req, httplib::Response& res) {
            // The request is counted before the hook runs, so a test can see a request that is
            // still being answered.
            std::unique_lock<std::mutex> guard(mutex_);
            ++requests_[req.path];
            if (on_manifest_) {
                // The hook is copied and called with the mutex released, because it may take long
                // or call publish, answer or on_manifest, which lock the same non-recursive mutex
                // and would deadlock.
                const auto hook = on_manifest_;
                guard.unlock();
                hook();
                guard.lock();
            }
            // Looked up after the hook, so a manifest that the hook publishes or withdraws already
            // decides this very answer.
            const auto it = manifests_.find(req.path);
            if (it == manifests_.end()) {
                res.status = 404;
                res.set_content("no manifest", "text/plain");
                return;
            }
            res.status = it->second.status;
            res.set_content(it->second.body, "application/json");
        });
    }
    server_.http().Get("/packages/korvel.tar.gz", [this](const httplib::Request&, httplib::Response& res) {
        ++package_requests_;
        // Mode and cut are copied once under the lock, so a later serve_package does not change
        // how a response already under way is sent.
        PackageMode mode;
        uint64_t cut_after;
        {
            std::lock_guard<std::mutex> guard(mutex_);
            mode = mode_;
            cut_after = cut_after_;
        }
        switch (mode) {
            case PackageMode::whole: res.set_content(package_, "application/gzip"); return;
            case PackageMode::missing:
                res.status = 404;
                res.set_content("gone", "text/plain");
                return;
            case PackageMode::unsized:
                // With no length announced, done() is what tells the client that the body is
                // complete. A package of 40'000 bytes would go out as 16'384, 16'384 and 7'232
                // bytes, with done() after the third.
                res.set_chunked_content_provider("application/gzip", [this](size_t offset, httplib::DataSink& sink) {
                    const size_t n = std::min(kPiece, package_.size() - offset);
                    sink.write(package_.data() + offset, n);
                    if (offset + n == package_.size()) sink.done();
                    return true;
                });
                return;
            case PackageMode::cut:
                res.set_content_provider(package_.size(), "application/gzip",
                                         [this, cut_after](size_t offset, size_t, httplib::DataSink& sink) {
                                             // Returning false ends the response short of the
                                             // announced length. With cut_after at 20'000 the
                                             // pieces are 16'384 and 3'616 bytes, and the call at
                                             // offset 20'000 stops; with the default of 0 no body
                                             // is sent.
                                             if (offset >= cut_after) return false;  // the connection drops
                                             sink.write(package_.data() + offset,
                                                        std::min<size_t>(kPiece, cut_after - offset));
                                             return true;
                                         });
                return;
            case PackageMode::held:
                res.set_content_provider(package_.size(), "application/gzip",
                                         [this](size_t offset, size_t, httplib::DataSink& sink) {
                                             // The equality works because end, below, clips the
                                             // first half's pieces at held_bytes(). For a package
                                             // of 100'000 bytes the fourth piece starts at 49'152
                                             // and carries 848 bytes, so the next call comes at
                                             // exactly 50'000. With full pieces the offset would
                                             // jump past the half and the wait would never happen.
                                             if (offset == held_bytes()) {
                                                 std::unique_lock<std::mutex> lock(mutex_);
                                                 // stopping_ is part of the condition so that a test
                                                 // that never releases the package can still shut the
                                                 // server down.
                                                 released_cv_.wait(lock, [&] { return released_ || stopping_; });
                                             }
                                             const size_t end = offset < held_bytes() ? held_bytes() : package_.size();
                                             sink.write(package_.data() + offset, std::min(kPiece, end - offset));
                                             return true;
                                         });
                return;
        }
    });
}

// Runs before the members are destroyed, so a handler still holding a package is woken while the
// mutex and the condition variable exist.
ReleaseServer::~ReleaseServer() {
    {
        std::lock_guard<std::mutex> guard(mutex_);
        stopping_ = true;
    }
    released_cv_.notify_all();
}

// An empty origin leaves just the path. Routes, manifests and request counts share this key, and
// it comes from the same function that builds the full manifest URL.
std::string ReleaseServer::path_of(const std::string& channel) {
    return channel_manifest_url(channel, "");
}

std::string ReleaseServer::manifest_for(const std::string& version) const {
    // The entry is filed under current_target(), so the updater finds it on whatever platform runs
    // the tests. The date carries a fraction and a one-hour offset, which exercises more of the
    // date parsing than a plain UTC time would.
    nlohmann::json manifest = {
        {"version", version},
        {"notes", "Notes of " + version},
        {"pub_date", "2025-03-04T09:05:07.25+01:00"},
        {"platforms", {{current_target(), {{"url", server_.url("/packages/korvel.tar.gz")}, {"signature", signature_}}}}}};
    return manifest.dump();
}

void ReleaseServer::publish(const std::string& channel, const std::string& version) {
    answer(channel, 200, manifest_for(version));
}

void ReleaseServer::on_manifest(std::function<void()> hook) {
    std::lock_guard<std::mutex> guard(mutex_);
    on_manifest_ = std::move(hook);
}

// With the entry gone the handler falls back to 404; the count of past requests stays.
void ReleaseServer::withdraw(const std::string& channel) {
    std::lock_guard<std::mutex> guard(mutex_);
    manifests_.erase(path_of(channel));
}

void ReleaseServer::answer(const std::string& channel, int status, const std::string& body) {
    std::lock_guard<std::mutex> guard(mutex_);
    manifests_[path_of(channel)] = Answer{status, body};
}

void ReleaseServer::serve_package(PackageMode mode, uint64_t cut_after) {
    std::lock_guard<std::mutex> guard(mutex_);
    mode_ = mode;
    cut_after_ = cut_after;
    // Clears an earlier release, so a newly held package really waits. For the same reason
    // release_package has to come after this call to have an effect.
    released_ = false;
}

void ReleaseServer::release_package() {
    {
        std::lock_guard<std::mutex> guard(mutex_);
        released_ = true;
    }
    released_cv_.notify_all();
}

int ReleaseServer::manifest_requests(const std::string& channel) const {
    std::lock_guard<std::mutex> guard(mutex_);
    const auto it = requests_.find(path_of(channel));
    // A channel that was never asked for has no entry and counts as zero.
    return it == requests_.end() ? 0 : it->second;
}

namespace {

// Keeps a reference to the service and calls its scripts at the time of use, so a script changed
// after the updater was built still applies. The service must outlive the updater.
class ScriptedUpdater final : public Updater {
public:
    explicit ScriptedUpdater(const ScriptedUpdaterService& service) : service_(service) {}
    CheckOutcome check() override { return service_.check(); }
    MaybeError download_and_install(const Release& release, const PieceCallback& on_piece,
                                    const DownloadedCallback& on_downloaded) override {
        auto error = service_.download(release, on_piece);
        // Reported after a download script that succeeded and skipped after one that failed.
        // Nothing is installed here.
        if (!error) on_downloaded();
        return error;
    }

private:
    const ScriptedUpdaterService& service_;
};

}  // namespace

// Destroying a std::thread that is still joinable ends the program, so the threads are joined
// first. A body that never returns blocks here.
Tasks::~Tasks() {
    for (auto& t : threads_) t.join();
}

// threads_ has no lock, so calls belong on the thread that owns the object.
void Tasks::spawn(std::function<void()> body) { threads_.emplace_back(std::move(body)); }

Outcome<std::unique_ptr<Updater>> ScriptedUpdaterService::updater_with_endpoints(std::vector<std::string> endpoints) const {
    {
        std::lock_guard<std::mutex> guard(mutex_);
        // Recorded before build_error is looked at, so built() also lists requests that were then
        // refused.
        built_.push_back(endpoints);
    }
    if (build_error) return Outcome<std::unique_ptr<Updater>>::failure(*build_error);
    return Outcome<std::unique_ptr<Updater>>::success(std::make_unique<ScriptedUpdater>(*this));
}

std::vector<std::vector<std::string>> ScriptedUpdaterService::built() const {
    std::lock_guard<std::mutex> guard(mutex_);
    return built_;
}

// The date is left unset. Only the version and the notes depend on the argument.
Release scripted_release(const std::string& version) {
    Release r;
    r.version = version;
    r.notes = "Notes of " + version;
    r.url = "http://127.0.0.1:9/packages/korvel.tar.gz";
    r.signature = "c2ln";
    return r;
}

// The default settings are redirected to the local server: its public key makes the package
// signature verify, and its origin replaces the download origin in both the service and the app.
// The version 1.0.0 is given to both as well and has to agree. app_ points at host_, which is
// declared before it and therefore outlives it.
UpdatesFixture::UpdatesFixture() {
    write_file(app_dir() / "korvel", "old program");
    UpdaterSettings settings = default_updater_settings("1.0.0");
    settings.public_key = server_.public_key();
    settings.download_origin = server_.origin();
    app_.host = &host_;
    app_.service = std::make_shared<HttpUpdaterService>(settings, InstallLocation{app_dir(), app_dir() / "korvel"});
    app_.running_version = "1.0.0";
    app_.download_origin = server_.origin();
}

std::string UpdatesFixture::installed_program() const { return read_file(app_dir() / "korvel"); }

// Each call creates a separate state for the same host and running version, so a test can act out
// a second start-up.
UpdatesHandle UpdatesFixture::start() { return create_update_state(host_, app_.running_version); }

}  // namespace updates::testing
