/*
 * Implements the helpers the update tests share. SigningKey goes through run_program to start the
 * signing tool, and hands its files back as base64 text. FakeHost records events and notifications
 * behind one mutex, so a test may read them while other threads still add to them. LocalServer
 * runs its loop on a thread of its own from the end of its constructor until its destructor.
 * Set-up that fails mostly throws, which ends the test early with a reason instead of letting it
 * go on with half its tools.
 */
#include "support.hpp"

#include <archive.h>
#include <archive_entry.h>
#include <sodium.h>
#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cerrno>
#include <fstream>
#include <random>
#include <sstream>

// POSIX leaves the declaration of this variable to the program; run_program passes it on so that
// the child gets the same environment.
extern char** environ;

namespace fs = std::filesystem;

namespace updates::testing {

TempDir::TempDir() {
    // The counter tells apart folders made by one process; the process id and the random number
    // tell apart runs that go on at the same time.
    static std::atomic<int> counter{0};
    std::random_device rd;
    path_ = fs::temp_directory_path() /
            ("korvel-updates-" + std::to_string(::getpid()) + "-" + std::to_string(rd()) + "-" + std::to_string(counter++));
    fs::create_directories(path_);
    // Resolves symbolic links, such as macOS's /var, so that paths built from this one compare
    // equal to paths the code under test has resolved. The folder must exist by then, or canonical
    // throws.
    path_ = fs::canonical(path_);
}

TempDir::~TempDir() {
    std::error_code ec;
    // The overload with an error code does not throw for file system errors, and an exception
    // leaving a destructor would end the process.
    fs::remove_all(path_, ec);
}

// A file that cannot be opened gives an empty string, the same as an empty file. Binary mode keeps
// each byte as it is.
std::string read_file(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream out;
    out << in.rdbuf();
    return out.str();
}

void write_file(const fs::path& path, std::string_view content) {
    fs::create_directories(path.parent_path());
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(content.data(), static_cast<std::streamsize>(content.size()));
}

// Folders are listed as well as files. The order in which a directory is walked is unspecified,
// hence the sort; links to folders are listed but not entered.
std::vector<std::string> list_tree(const fs::path& dir) {
    std::vector<std::string> out;
    for (const auto& e : fs::recursive_directory_iterator(dir))
        out.push_back(e.path().lexically_relative(dir).string());
    std::sort(out.begin(), out.end());
    return out;
}

void FakeHost::emit_to_pages(std::string_view event, const nlohmann::ordered_json& payload) {
    // Throws before anything is recorded, so a failed emit leaves no event behind.
    if (fail_emits_) throw std::runtime_error("no page to send to");
    std::lock_guard<std::mutex> guard(mutex_);
    // The payload is turned into text at once, and the time is read under the lock, so the order
    // of the list and the order of the times agree.
    events_.push_back(Event{std::string(event), payload.dump(), sys::host::MonotonicClock::now()});
}

void FakeHost::notify(const std::string& title, const std::string& body) {
    std::lock_guard<std::mutex> guard(mutex_);
    notifications_.push_back(Notification{title, body});
}

std::vector<nlohmann::json> FakeHost::statuses() const {
    std::vector<nlohmann::json> out;
    // events() takes the lock and returns a copy. This method must not hold the lock itself, since
    // std::mutex cannot be locked twice by one thread.
    for (const auto& e : events()) out.push_back(nlohmann::json::parse(e.payload));
    return out;
}

std::vector<FakeHost::Notification> FakeHost::notifications() const {
    std::lock_guard<std::mutex> guard(mutex_);
    return notifications_;
}

// Forgets what was recorded, but keeps the configuration folder and the setting that makes emits
// fail.
void FakeHost::clear() {
    std::lock_guard<std::mutex> guard(mutex_);
    events_.clear();
    notifications_.clear();
}

config::ConfigDir FakeHost::config_dir() const {
    // Without a folder the host reports the failure to find one, so tests can reach that path
    // without touching the real home directory.
    if (!dir_) return config::ConfigDir::failed("could not resolve app config dir: home directory not found");
    return config::ConfigDir::found(*dir_);
}

std::vector<FakeHost::Event> FakeHost::events() const {
    std::lock_guard<std::mutex> guard(mutex_);
    return events_;
}

LocalServer::LocalServer() {
    // Binding comes before the thread starts, so the port is known as soon as the constructor
    // returns.
    port_ = server_.bind_to_any_port("127.0.0.1");
    if (port_ <= 0) throw std::runtime_error("no free loopback port");
    thread_ = std::thread([this] { server_.listen_after_bind(); });
    // Stopping works only once the loop runs, so a quick test must not stop it before.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    while (!server_.is_running()) {
        if (std::chrono::steady_clock::now() > deadline) {
            // Throwing from the constructor destroys the members, and destroying a thread that is
            // still joinable calls std::terminate.
            thread_.detach();
            throw std::runtime_error("the local server did not start");
        }
        std::this_thread::yield();
    }
}

LocalServer::~LocalServer() {
    // The loop ends only after stop, so joining first would wait for ever. The join must finish
    // before server_ is destroyed, because the thread runs inside it.
    server_.stop();
    thread_.join();
}

// The path is appended as it stands and needs its own leading slash; an empty path gives the bare
// origin.
std::string LocalServer::url(const std::string& path) const { return "http://127.0.0.1:" + std::to_string(port_) + path; }

// The first element must be the program's path, since posix_spawn does not search PATH. A result
// of -1 means that the program did not start, could not be waited for or was ended by a signal,
// none of which can be mistaken for an exit status from 0 to 255.
int run_program(const std::vector<std::string>& argv) {
    std::vector<char*> args;
    for (const auto& a : argv) args.push_back(const_cast<char*>(a.c_str()));
    // The argument array has no length and ends at the null pointer.
    args.push_back(nullptr);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    // Only standard output is dropped; the tool's messages on standard error still reach the test
    // log.
    posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
    pid_t pid = 0;
    const int rc = ::posix_spawn(&pid, args[0], &actions, nullptr, args.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    if (rc != 0) return -1;
    int status = 0;
    // A signal can interrupt the wait before the child has ended, and then it is simply tried
    // again.
    while (::waitpid(pid, &status, 0) < 0) {
        if (errno != EINTR) return -1;
    }
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

SigningKey::SigningKey(const fs::path& dir) : dir_(dir) {
    fs::create_directories(dir_);
    // -W makes a key without a password, so neither this call nor a later sign stops to ask for
    // one. The file names are fixed, so each pair needs a folder of its own.
    const int rc = run_program({KORVEL_MINISIGN, "-G", "-W", "-p", (dir_ / "key.pub").string(), "-s",
                                (dir_ / "key.sec").string()});
    if (rc != 0) throw std::runtime_error("the signing tool could not make a key pair");
}

std::string SigningKey::public_key() const { return to_base64(read_file(dir_ / "key.pub")); }

std::string SigningKey::sign(std::string_view data, bool legacy, const std::string& trusted_comment) const {
    static std::atomic<int> counter{0};
    // A new name for each call keeps one signature file from overwriting another; the tool writes
    // its result beside the data, with ".minisig" added.
    const fs::path file = dir_ / ("data-" + std::to_string(counter++));
    write_file(file, data);
    std::vector<std::string> argv{KORVEL_MINISIGN, "-S", "-s", (dir_ / "key.sec").string(), "-t", trusted_comment,
                                  "-m", file.string()};
    // Puts the flag for the older signature form right after "-S", ahead of the other options.
    if (legacy) argv.insert(argv.begin() + 2, "-l");
    if (run_program(argv) != 0) throw std::runtime_error("the signing tool could not sign");
    return to_base64(read_file(file.string() + ".minisig"));
}

std::string to_base64(std::string_view bytes) {
    // The length counts the terminating zero: 5 bytes need 8 characters and so 9 places, cut back
    // to 8 below.
    std::string out(sodium_base64_encoded_len(bytes.size(), sodium_base64_VARIANT_ORIGINAL), '\0');
    sodium_bin2base64(out.data(), out.size(), reinterpret_cast<const unsigned char*>(bytes.data()), bytes.size(),
                      sodium_base64_VARIANT_ORIGINAL);
    out.resize(out.size() - 1);  // the terminating zero
    return out;
}

std::string from_base64(std::string_view text) {
    std::string out(text.size(), '\0');
    size_t length = 0;
    // Decoded data is never longer than its text, so the buffer is large enough. No characters are
    // set to be ignored and no end pointer is passed, so a line break or anything left over makes
    // the call fail.
    if (sodium_base642bin(reinterpret_cast<unsigned char*>(out.data()), out.size(), text.data(), text.size(), nullptr,
                          &length, nullptr, sodium_base64_VARIANT_ORIGINAL) != 0)
        throw std::runtime_error("not base64");
    out.resize(length);
    return out;
}

std::string make_package(const std::vector<ArchiveEntry>& entries) {
    std::string out;
    archive* a = archive_write_new();
    archive_write_add_filter_gzip(a);
    archive_write_set_format_pax_restricted(a);
    archive_write_set_bytes_in_last_block(a, 1);  // no padding after the compressed stream
    archive_write_open(
        a, &out, nullptr,
        [](archive*, void* user, const void* data, size_t size) -> la_ssize_t {
            // Libarchive hands over the compressed bytes in blocks, which are collected in out;
            // returning the full size tells it that the whole block was taken.
            static_cast<std::string*>(user)->append(static_cast<const char*>(data), size);
            return static_cast<la_ssize_t>(size);
        },
        nullptr);
    for (const auto& e : entries) {
        archive_entry* entry = archive_entry_new();
        archive_entry_set_pathname(entry, e.path.c_str());
        archive_entry_set_mtime(entry, 1'700'000'000, 0);
        switch (e.kind) {
            case ArchiveEntry::Kind::file:
                archive_entry_set_filetype(entry, AE_IFREG);
                archive_entry_set_perm(entry, 0755);
                // The tar header carries the size, so it has to be known before the header is
                // written.
                archive_entry_set_size(entry, static_cast<la_int64_t>(e.data.size()));
                break;
            case ArchiveEntry::Kind::folder:
                archive_entry_set_filetype(entry, AE_IFDIR);
                archive_entry_set_perm(entry, 0755);
                break;
            case ArchiveEntry::Kind::symlink:
                archive_entry_set_filetype(entry, AE_IFLNK);
                archive_entry_set_perm(entry, 0777);
                archive_entry_set_symlink(entry, e.data.c_str());
                break;
            case ArchiveEntry::Kind::hardlink:
                // A hard link has no file type of its own in libarchive: it is a regular entry
                // with a link target, and it carries no content.
                archive_entry_set_filetype(entry, AE_IFREG);
                archive_entry_set_perm(entry, 0644);
                archive_entry_set_hardlink(entry, e.data.c_str());
                break;
            case ArchiveEntry::Kind::fifo:
                archive_entry_set_filetype(entry, AE_IFIFO);
                archive_entry_set_perm(entry, 0644);
                break;
        }
        archive_write_header(a, entry);
        // Only files have content; for links, data holds the target and is already in the header.
        if (e.kind == ArchiveEntry::Kind::file && !e.data.empty()) archive_write_data(a, e.data.data(), e.data.size());
        archive_entry_free(entry);
    }
    // Closing writes the end of the archive and the end of the gzip stream, so out is complete
    // only after this.
    archive_write_close(a);
    archive_write_free(a);
    return out;
}

}  // namespace updates::testing
