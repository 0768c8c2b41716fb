#pragma once
// The loopback endpoint through which the companion browser extension
// reports, per browser profile, its windows with their bounds and tabs, and
// the store of those reports shared with the profile classifiers and the tab
// visuals.
//
// Only the extension and local clients may post: a request with a web origin
// or a Host other than the loopback address with the bridge's port is
// refused, so a web page the user visits cannot forge reports.

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "macos_sys/host/clock.hpp"
#include "platform_macos/sync.hpp"
#include "switcher_core/extension_report.hpp"

namespace platform_macos::extension_bridge {

using switcher_core::extension_report::Report;
using switcher_core::extension_report::ReportedWindow;

// The clock that stamps reports and ages them; the seam's monotonic clock
// unless a test hands in its own.
using Clock = std::function<sys::host::Instant()>;
Clock monotonic_clock();

inline constexpr std::uint16_t default_port = 47850;
inline constexpr std::string_view report_path = "/report";
// A longer body is cut here and the connection closed after the answer.
inline constexpr std::size_t max_body_bytes = 4'194'304;
// Reports count as recent this long (the bound included).
inline constexpr std::chrono::seconds recent_window{45};
// Bounds match when each of the four values differs by at most this.
inline constexpr double bounds_tolerance = 4.0;
// Caps on what a sender can make the store keep.
inline constexpr std::size_t max_reporters = 64;
inline constexpr std::size_t max_reporter_id_bytes = 256;
inline constexpr std::size_t max_learned_profiles = 256;

inline constexpr std::string_view reason_reporter_id_too_long = "\"reporterId\" too long";
inline constexpr std::string_view reason_state_poisoned = "extension-bridge state mutex poisoned";

struct ReporterEntry {
    sys::host::Instant reported_at;
    std::vector<ReportedWindow> windows;
};

// What the store holds, behind the mutex "extension-bridge state".
struct StoreData {
    std::map<std::string, ReporterEntry, std::less<>> reporters;
    std::map<std::string, std::string, std::less<>> learned_profiles;
};

// One report younger than the window asked for, copied out of the store.
struct RecentReport {
    std::string reporter_id;
    sys::host::Instant reported_at;
    std::vector<ReportedWindow> windows;
};

// The store shared by the bridge's server, the controller, the profile
// classifiers and the tab visuals. Every call holds the mutex for one store
// or one lookup only and takes no other lock meanwhile. A mutex whose
// holder failed makes stores refused, lookups empty and learning skipped.
class SharedState {
public:
    explicit SharedState(Clock clock = monotonic_clock());
    SharedState(const SharedState&) = delete;
    SharedState& operator=(const SharedState&) = delete;

    sys::host::Instant now() const { return clock_(); }

    // Keeps the report as its reporter's latest, stamped now. Before that,
    // reporters past the recent window are dropped and, at the cap, the one
    // reported longest ago. Returns the rejection reason, or nothing when
    // stored.
    std::optional<std::string> store_report(Report report);

    // The id of a reporter whose last report is recent and holds a window
    // whose left, top, width and height each lie within the tolerance of
    // the given values.
    std::optional<std::string> reporter_for_bounds(double x, double y, double width, double height) const;

    // Remembers that the reporter's windows belong to the profile `name`.
    void learn_profile(std::string_view reporter_id, std::string name);
    // The profile name learned for a reporter.
    std::optional<std::string> learned_profile(std::string_view reporter_id) const;

    // The reports at most `window` old, in reporter id order.
    std::vector<RecentReport> recent_reports(std::chrono::nanoseconds window = recent_window) const;

    // The mutex itself, for a reader that copies what it needs in one go.
    sync::Mutex<StoreData>& data() const { return data_; }

private:
    Clock clock_;
    mutable sync::Mutex<StoreData> data_{"extension-bridge state"};
};

// The three header lines of every answer, as name and value.
std::vector<std::pair<std::string, std::string>> cors_headers();

// The Host a request must name: the loopback address or "localhost" (any
// case) with the bridge's port.
bool host_allowed(std::string_view host, std::uint16_t port);
// An Origin a request may carry: none (a local client) or a browser
// extension's ("chrome-extension://" and a 32-letter extension id).
bool origin_allowed(const std::optional<std::string_view>& origin);

namespace detail {
struct Server;
}

// The endpoint on 127.0.0.1. Its thread "korvel-extension-bridge" accepts
// connections and serves them one after another, one request each; a
// connection silent for two seconds is dropped.
class ExtensionBridge {
public:
    // Creates an empty store and starts the thread, without waiting for it
    // to listen. Port 0 takes any free port (see listening_port). Failing to
    // start the thread is fatal.
    static ExtensionBridge start(std::uint16_t port = default_port, Clock clock = monotonic_clock());

    ExtensionBridge(ExtensionBridge&&) noexcept;
    ExtensionBridge& operator=(ExtensionBridge&&) noexcept;
    ~ExtensionBridge();  // stops

    // Waits up to `real_timeout` for the thread to bind; the bound port, or
    // nothing when binding failed or has not happened yet.
    std::optional<std::uint16_t> listening_port(std::chrono::milliseconds real_timeout) const;

    // Closes the listener, finishes the answers under way and ends the thread.
    void stop();

    std::shared_ptr<SharedState> state;

private:
    ExtensionBridge(std::shared_ptr<SharedState> shared, std::shared_ptr<detail::Server> server);
    std::shared_ptr<detail::Server> server_;
};

}  // namespace platform_macos::extension_bridge
