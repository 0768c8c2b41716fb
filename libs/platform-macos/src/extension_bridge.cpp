/*
 * Runs a small HTTP server on the loopback address that takes window reports by POST and keeps
 * them in memory for later lookup by window bounds. ExtensionBridge::start configures the server
 * and gives it one thread; that thread binds, then serves connections one by one. A report request
 * passes the Host and Origin checks, its body is read and parsed, and the result goes into
 * SharedState, which other threads can query under its lock. A phase guarded by a mutex tells
 * listening_port and stop how far the thread has come, and stop ends and joins it.
 */
#include "platform_macos/extension_bridge.hpp"

#include <httplib.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cmath>
#include <condition_variable>
#include <cstring>
#include <mutex>
#include <system_error>
#include <thread>
#include <variant>

#include "cf_util.hpp"
#include "log_text.hpp"
#include "macos_sys/host/threads.hpp"
#include "switcher_core/text.hpp"

namespace platform_macos::extension_bridge {

namespace {

using switcher_core::extension_report::parse_report;

constexpr std::string_view log_area = "korvel[extension-bridge]: ";
constexpr const char* text_plain = "text/plain; charset=UTF-8";
constexpr const char* listen_address = "127.0.0.1";
// How long a connection may stay silent, before its request and within it:
// connections are served one after another, so an idle one holds up the rest.
constexpr time_t connection_idle_seconds = 2;

bool within_tolerance(double a, double b) { return std::abs(a - b) <= bounds_tolerance; }

// The limit is inclusive: a report exactly window old still counts.
bool is_recent(sys::host::Instant reported_at, sys::host::Instant now, std::chrono::nanoseconds window) {
    return now - reported_at <= window;
}

// decode_utf8 gives the replacement character both for bad bytes and for a real U+FFFD in the
// text. The two are told apart by the bytes it consumed: EF BF BD is the genuine character, and
// anything else is malformed.
bool valid_utf8(std::string_view s) {
    constexpr std::string_view encoded_replacement = "\xEF\xBF\xBD";
    std::size_t pos = 0;
    while (pos < s.size()) {
        const std::size_t start = pos;
        if (switcher_core::text::decode_utf8(s, pos) == switcher_core::text::replacement_character &&
            s.substr(start, pos - start) != encoded_replacement) {
            return false;
        }
    }
    return true;
}

// Folds A to Z alone and does not depend on the locale; texts of different length compare unequal.
bool ascii_iequals(std::string_view a, std::string_view b) {
    return std::equal(a.begin(), a.end(), b.begin(), b.end(), [](char x, char y) {
        auto lower = [](char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; };
        return lower(x) == lower(y);
    });
}

}  // namespace

Clock monotonic_clock() {
    return [] { return sys::host::MonotonicClock::now(); };
}

// ---- The store

SharedState::SharedState(Clock clock) : clock_(std::move(clock)) {}

// Returns nullopt on success and a reason on refusal. The clock is read under the lock, so reports
// are stamped in the order they are stored.
std::optional<std::string> SharedState::store_report(Report report) {
    if (report.reporter_id.size() > max_reporter_id_bytes) return std::string(reason_reporter_id_too_long);
    auto data = data_.lock_checked();
    if (!data) return std::string(reason_state_poisoned);
    const sys::host::Instant now = clock_();
    auto& reporters = (*data)->reporters;
    // Stale reporters go first, so a recent one is evicted just when max_reporters of them remain
    // and the newcomer is not among them. A known reporter replaces its own entry and evicts
    // nobody.
    std::erase_if(reporters, [&](const auto& item) { return !is_recent(item.second.reported_at, now, recent_window); });
    if (!reporters.contains(report.reporter_id) && reporters.size() >= max_reporters) {
        auto oldest = std::min_element(reporters.begin(), reporters.end(), [](const auto& a, const auto& b) {
            return a.second.reported_at < b.second.reported_at;
        });
        reporters.erase(oldest);
    }
    reporters.insert_or_assign(std::move(report.reporter_id), ReporterEntry{now, std::move(report.windows)});
    return std::nullopt;
}

std::optional<std::string> SharedState::reporter_for_bounds(double x, double y, double width, double height) const {
    auto data = data_.lock_checked();
    if (!data) return std::nullopt;
    const sys::host::Instant now = clock_();
    for (const auto& [id, entry] : (*data)->reporters) {
        // Old entries are removed in store_report alone, so readers have to skip them here.
        if (!is_recent(entry.reported_at, now, recent_window)) continue;
        for (const auto& w : entry.windows) {
            // All four values must agree within the tolerance. If several windows match, the first
            // in the map's order wins.
            if (within_tolerance(w.left, x) && within_tolerance(w.top, y) && within_tolerance(w.width, width) &&
                within_tolerance(w.height, height)) {
                return id;
            }
        }
    }
    return std::nullopt;
}

void SharedState::learn_profile(std::string_view reporter_id, std::string name) {
    auto data = data_.lock_checked();
    if (!data) return;
    auto& learned = (*data)->learned_profiles;
    // Renaming a known reporter works even when the map is full. For a new one, names of reporters
    // no longer stored make room; if all are still stored, the new name is dropped.
    if (!learned.contains(reporter_id) && learned.size() >= max_learned_profiles) {
        // Only reporters still in the store can be asked about again.
        const auto& reporters = (*data)->reporters;
        std::erase_if(learned, [&](const auto& item) { return !reporters.contains(item.first); });
        if (learned.size() >= max_learned_profiles) return;
    }
    learned.insert_or_assign(std::string(reporter_id), std::move(name));
}

std::optional<std::string> SharedState::learned_profile(std::string_view reporter_id) const {
    auto data = data_.lock_checked();
    if (!data) return std::nullopt;
    const auto& learned = (*data)->learned_profiles;
    auto it = learned.find(reporter_id);
    if (it == learned.end()) return std::nullopt;
    return it->second;
}

// window may be longer than recent_window, yet entries past recent_window vanish with the next
// stored report.
std::vector<RecentReport> SharedState::recent_reports(std::chrono::nanoseconds window) const {
    std::vector<RecentReport> out;
    auto data = data_.lock_checked();
    if (!data) return out;
    const sys::host::Instant now = clock_();
    for (const auto& [id, entry] : (*data)->reporters) {
        if (is_recent(entry.reported_at, now, window)) out.push_back(RecentReport{id, entry.reported_at, entry.windows});
    }
    return out;
}

// ---- Request checks

std::vector<std::pair<std::string, std::string>> cors_headers() {
    static constexpr std::string_view lines[] = {
        "Access-Control-Allow-Origin: *",
        "Access-Control-Allow-Methods: POST, OPTIONS",
        "Access-Control-Allow-Headers: Content-Type",
    };
    std::vector<std::pair<std::string, std::string>> out;
    for (std::string_view line : lines) {
        // Split at the first colon; trimming removes the space after it.
        const std::size_t colon = line.find(':');
        out.emplace_back(std::string(line.substr(0, colon)),
                         std::string(switcher_core::text::trim_white_space(line.substr(colon + 1))));
    }
    return out;
}

bool host_allowed(std::string_view host, std::uint16_t port) {
    const std::size_t colon = host.rfind(':');
    if (colon == std::string_view::npos) return false;
    const std::string_view name = host.substr(0, colon);
    if (host.substr(colon + 1) != std::to_string(port)) return false;
    return name == listen_address || ascii_iequals(name, "localhost");
}

// A request without an Origin passes; one that has it must name an extension id of exactly 32
// letters from a to p, so a trailing slash or a web page's origin is refused.
bool origin_allowed(const std::optional<std::string_view>& origin) {
    if (!origin) return true;
    constexpr std::string_view scheme = "chrome-extension://";
    if (!origin->starts_with(scheme)) return false;
    const std::string_view id = origin->substr(scheme.size());
    return id.size() == 32 && std::all_of(id.begin(), id.end(), [](char c) { return c >= 'a' && c <= 'p'; });
}

// ---- The server

namespace detail {

struct Server {
    enum class Phase { Starting, Listening, Failed, Ended };

    std::shared_ptr<SharedState> state;
    std::uint16_t requested_port = 0;
    // The port really bound, which differs from requested_port when that is 0. request_allowed
    // compares the Host header with it.
    std::atomic<std::uint16_t> port{0};
    httplib::Server http;

    std::mutex phase_mutex;
    std::condition_variable phase_changed;
    Phase phase = Phase::Starting;
    // Guarded by phase_mutex, like phase.
    bool stop_requested = false;
    std::thread thread;

    void set_phase(Phase next) {
        {
            std::lock_guard lock(phase_mutex);
            phase = next;
        }
        phase_changed.notify_all();
    }

    // What a request gets, decided from its line and headers alone.
    enum class Decision { Forbidden, Preflight, Report, NotFound };

    void run();
    void configure();
    Decision decide(const httplib::Request& req) const;
    bool request_allowed(const httplib::Request& req) const;
    // Every request that may carry a body, a report among them.
    void answer_body_request(const httplib::Request& req, httplib::Response& res,
                             const httplib::ContentReader& reader);
};

namespace {

void answer(httplib::Response& res, int status, const char* body) {
    res.status = status;
    res.set_content(body, text_plain);
}

// The answer to anything but a report.
void answer(httplib::Response& res, Server::Decision decision) {
    switch (decision) {
        case Server::Decision::Forbidden: answer(res, 403, "forbidden"); break;
        case Server::Decision::Preflight: res.status = 204; break;
        // Callers deal with Report before they come here or cannot get it: the pre-routing handler
        // passes on methods without a body, and Report needs POST.
        case Server::Decision::Report:
        case Server::Decision::NotFound: answer(res, 404, "not found"); break;
    }
}

void with_cors(httplib::Response& res) {
    for (auto& [name, value] : cors_headers()) {
        // The headers are a multimap, so an earlier value is erased first to avoid sending the
        // header twice.
        res.headers.erase(name);
        res.headers.emplace(std::move(name), std::move(value));
    }
}

// Serves each connection on the bridge thread itself, as it is accepted:
// requests are answered one at a time, in the order they arrive.
class InlineQueue final : public httplib::TaskQueue {
public:
    void enqueue(std::function<void()> fn) override { fn(); }
    // enqueue has finished its work when it returns, so there is nothing to drain.
    void shutdown() override {}
};

bool expects_body(const httplib::Request& req) {
    return req.method == "POST" || req.method == "PUT" || req.method == "PATCH" || req.method == "DELETE";
}

// A request without a length or chunks has no body (the library would
// otherwise read until the client closes).
bool has_body(const httplib::Request& req) {
    return req.has_header("Content-Length") || ascii_iequals(req.get_header_value("Transfer-Encoding"), "chunked");
}

struct Body {
    std::string kept;   // the first bytes, up to what was asked for
    bool read = false;  // the whole body came in
    bool cut = false;   // more came than was kept
};

// Keeps the first `keep` bytes of the body and reads past up to
// max_body_bytes more, so that the answer reaches a client still sending
// (closing on unread bytes would reset the connection under it). A longer
// body is left unread; the connection closes after the answer either way.
Body read_body(const httplib::Request& req, const httplib::ContentReader& reader, std::size_t keep) {
    Body body;
    if (!has_body(req)) {
        body.read = true;
        return body;
    }
    std::size_t passed = 0;
    auto take = [&](const char* data, std::size_t length) {
        // body.kept never grows beyond keep, so the subtraction cannot wrap. With keep 10 and
        // chunks of 6 and 8 bytes, 6 and then 4 are kept, passed becomes 4 and cut is set.
        const std::size_t kept = std::min(keep - body.kept.size(), length);
        body.kept.append(data, kept);
        if (kept < length) body.cut = true;
        passed += length - kept;
        // Returning false makes the library stop reading, and body.read then stays false.
        return passed <= max_body_bytes;
    };
    if (req.is_multipart_form_data()) {
        // Form parts are no report: read past them only.
        reader([](const httplib::MultipartFormData&) { return true; },
               [&](const char*, std::size_t length) {
                   passed += length;
                   return passed <= max_body_bytes;
               });
        // read and cut both stay false, so answer_body_request turns a multipart report into a
        // 400.
        return body;
    }
    body.read = reader(take);
    return body;
}

void log_rejected(std::string_view reason) {
    log_text::emit(std::string(log_area) + "rejected /report body: " + std::string(reason));
}

}  // namespace

Server::Decision Server::decide(const httplib::Request& req) const {
    // The check comes before the method and path, so a refused request gets 403 whatever it asks
    // for, a preflight included.
    if (!request_allowed(req)) return Decision::Forbidden;
    if (req.method == "OPTIONS") return Decision::Preflight;
    if (req.method == "POST" && req.target == report_path) return Decision::Report;
    return Decision::NotFound;
}

bool Server::request_allowed(const httplib::Request& req) const {
    // Exactly one Host header is required, since two would leave open which one counts. Likewise
    // at most one Origin is accepted below.
    if (req.get_header_value_count("Host") != 1) return false;
    if (!host_allowed(req.get_header_value("Host"), port.load())) return false;
    switch (req.get_header_value_count("Origin")) {
        case 0: return origin_allowed(std::nullopt);
        case 1: return origin_allowed(req.get_header_value("Origin"));
        default: return false;
    }
}

void Server::answer_body_request(const httplib::Request& req, httplib::Response& res,
                                 const httplib::ContentReader& reader) {
    const Decision decision = decide(req);
    if (decision != Decision::Report) {
        read_body(req, reader, 0);
        answer(res, decision);
        return;
    }
    // Only the first max_body_bytes count.
    const Body body = read_body(req, reader, max_body_bytes);
    // An over-long body is still parsed from its kept start, whereas one that broke off early is
    // refused. The UTF-8 check comes before parse_report sees the text.
    if (!(body.read || body.cut) || !valid_utf8(body.kept)) {
        answer(res, 400, "bad request");
        return;
    }
    auto parsed = parse_report(body.kept);
    if (auto* reason = std::get_if<std::string>(&parsed)) {
        log_rejected(*reason);
        answer(res, 400, "bad request");
        return;
    }
    if (auto reason = state->store_report(std::move(std::get<Report>(parsed)))) {
        log_rejected(*reason);
        answer(res, 400, "bad request");
        return;
    }
    answer(res, 200, "ok");
}

void Server::configure() {
    using Verdict = httplib::Server::HandlerResponse;
    // Address reuse, but no port sharing: a second listener fails visibly
    // instead of taking a share of the reports.
    http.set_socket_options([](socket_t sock) {
        int yes = 1;
        ::setsockopt(sock, SOL_SOCKET, SO_REUSEADDR, &yes, sizeof yes);
    });
    // One request per connection, so a client cannot hold the one serving thread by keeping its
    // connection open.
    http.set_keep_alive_max_count(1);
    http.set_keep_alive_timeout(connection_idle_seconds);
    http.set_read_timeout(connection_idle_seconds, 0);
    http.set_write_timeout(connection_idle_seconds, 0);
    // The library takes ownership of the queue.
    http.new_task_queue = [] { return new InlineQueue; };

    // Requests that carry no body are answered before routing; the others
    // go to one handler, which reads their body before answering, unless
    // the client asked first and hears the refusal at once.
    http.set_pre_routing_handler([this](const httplib::Request& req, httplib::Response& res) {
        if (expects_body(req)) return Verdict::Unhandled;
        answer(res, decide(req));
        return Verdict::Handled;
    });
    http.set_expect_100_continue_handler([this](const httplib::Request& req, httplib::Response& res) {
        const Decision decision = decide(req);
        // 100 tells the client to send its body; any other status ends the exchange with that
        // answer.
        if (decision == Decision::Report) return 100;
        answer(res, decision);
        return res.status;
    });
    const auto handler = [this](const httplib::Request& req, httplib::Response& res,
                                const httplib::ContentReader& reader) { answer_body_request(req, res, reader); };
    const std::string any_path = "[\\s\\S]*";  // paths may hold any decoded byte
    http.Post(any_path, handler);
    http.Put(any_path, handler);
    http.Patch(any_path, handler);
    http.Delete(any_path, handler);
    // The library's own refusals (an unknown method, a malformed request
    // line, an over-long address) come without a body: they are requests
    // for something else.
    http.set_error_handler(httplib::Server::HandlerWithResponse([](const httplib::Request&, httplib::Response& res) {
        // An answer that already has a body, such as a 403 or 400 set by the handlers here, is
        // kept as it is.
        if (!res.body.empty()) return Verdict::Unhandled;
        answer(res, 404, "not found");
        return Verdict::Handled;
    }));
    http.set_exception_handler([](const httplib::Request&, httplib::Response& res, std::exception_ptr) {
        answer(res, 400, "bad request");
    });
    // Runs for every answer, the library's included, just before it is sent.
    http.set_post_routing_handler([](const httplib::Request&, httplib::Response& res) {
        with_cors(res);
        // A 204 answer carries no body, so the headers describing one are removed.
        if (res.status == 204) {
            res.headers.erase("Content-Length");
            res.headers.erase("Content-Type");
        }
    });
}

void Server::run() {
    {
        // Checked under the lock that stop takes to set it: a stop that came first is seen here,
        // and for a later one the loop in stop repeats http.stop until this thread ends.
        std::lock_guard lock(phase_mutex);
        if (stop_requested) {
            phase = Phase::Ended;
            phase_changed.notify_all();
            return;
        }
    }
    // Cleared so that the message below does not report an error left from before.
    errno = 0;
    int bound = -1;
    if (requested_port == 0) {
        bound = http.bind_to_any_port(listen_address);
    } else if (http.bind_to_port(listen_address, requested_port)) {
        bound = requested_port;
    }
    if (bound <= 0) {
        const int err = errno;
        log_text::emit(std::string(log_area) + "failed to bind 127.0.0.1:" + std::to_string(requested_port) +
                       ", extension bridge disabled: " +
                       (err != 0 ? std::system_category().message(err) : std::string("unknown error")));
        set_phase(Phase::Failed);
        return;
    }
    // Both the port and the phase are set before listening starts: request_allowed needs the port,
    // and listening_port hands it out once it sees Listening.
    port.store(static_cast<std::uint16_t>(bound));
    log_text::emit(std::string(log_area) + "listening on 127.0.0.1:" + std::to_string(bound));
    set_phase(Phase::Listening);
    http.listen_after_bind();
    set_phase(Phase::Ended);
}

}  // namespace detail

ExtensionBridge::ExtensionBridge(std::shared_ptr<SharedState> shared, std::shared_ptr<detail::Server> server)
    : state(std::move(shared)), server_(std::move(server)) {}

ExtensionBridge::ExtensionBridge(ExtensionBridge&&) noexcept = default;
ExtensionBridge& ExtensionBridge::operator=(ExtensionBridge&& other) noexcept {
    // The current server is stopped before its pointer is replaced, since its thread uses that
    // object through a raw pointer. After the move other has no server_, so its destructor does
    // nothing.
    if (this != &other) {
        stop();
        state = std::move(other.state);
        server_ = std::move(other.server_);
    }
    return *this;
}

ExtensionBridge::~ExtensionBridge() { stop(); }

ExtensionBridge ExtensionBridge::start(std::uint16_t port, Clock clock) {
    auto shared = std::make_shared<SharedState>(std::move(clock));
    auto server = std::make_shared<detail::Server>();
    server->state = shared;
    server->requested_port = port;
    // Handlers must be in place before the thread starts serving.
    server->configure();
    try {
        // The thread gets a raw pointer; it stays valid because stop joins the thread before it
        // releases server_.
        server->thread = sys::host::spawn_thread("korvel-extension-bridge", [s = server.get()] { s->run(); });
    } catch (const std::system_error&) {
        error::fatal("failed to spawn extension-bridge HTTP server thread");
    }
    return ExtensionBridge(std::move(shared), std::move(server));
}

// Waits for the thread to leave Starting, up to the timeout. A timeout, a failed bind, an ended
// server and a stopped bridge give nullopt alike.
std::optional<std::uint16_t> ExtensionBridge::listening_port(std::chrono::milliseconds real_timeout) const {
    if (!server_) return std::nullopt;
    std::unique_lock lock(server_->phase_mutex);
    server_->phase_changed.wait_for(lock, real_timeout,
                                    [&] { return server_->phase != detail::Server::Phase::Starting; });
    if (server_->phase != detail::Server::Phase::Listening) return std::nullopt;
    return server_->port.load();
}

void ExtensionBridge::stop() {
    if (!server_) return;
    auto& s = *server_;
    {
        std::unique_lock lock(s.phase_mutex);
        s.stop_requested = true;
    }
    // The listener may be bound but not yet accepting, when stopping it does
    // nothing yet: repeat until the thread has ended.
    for (;;) {
        s.http.stop();
        std::unique_lock lock(s.phase_mutex);
        if (s.phase == detail::Server::Phase::Failed || s.phase == detail::Server::Phase::Ended) break;
        // The wait also ends early on set_phase; otherwise http.stop is tried again after 5 ms.
        s.phase_changed.wait_for(lock, std::chrono::milliseconds(5));
    }
    // Ended is set just before the thread returns, so it still has to be joined before the Server
    // goes away. Clearing server_ makes a second stop a no-op.
    if (s.thread.joinable()) s.thread.join();
    server_.reset();
}

}  // namespace platform_macos::extension_bridge
