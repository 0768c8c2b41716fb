// Lock wait and hold histograms of the stand-in (dev tooling, off by default).
#include "lock_stats.hpp"

#include <array>
#include <atomic>
#include <bit>
#include <cstdlib>
#include <ctime>
#include <map>
#include <string>

#include <nlohmann/json.hpp>

namespace sim::lock_stats {

namespace {

// Bucket i counts durations below 2^i microseconds (the last one: the rest).
constexpr std::size_t kBuckets = 24;
// One millisecond. Waits and holds from here up are also recorded by label.
constexpr std::int64_t kLongHoldNs = 1'000'000;

// Counters are atomic, so add() needs no lock and barely disturbs the timings being measured.
struct Histogram {
    std::array<std::atomic<std::uint64_t>, kBuckets> counts{};
    std::atomic<std::int64_t> max_ns{0};

    void add(std::int64_t ns) noexcept {
        const auto us = static_cast<std::uint64_t>(ns > 0 ? ns / 1000 : 0);
        // The bit width picks the power of two above the value: 0 us goes to bucket 0, 5 us to
        // bucket 3, named "<8us". From 4194304 us on, everything lands in the last bucket.
        const std::size_t bucket = std::min<std::size_t>(static_cast<std::size_t>(std::bit_width(us)), kBuckets - 1);
        counts[bucket].fetch_add(1, std::memory_order_relaxed);
        std::int64_t seen = max_ns.load(std::memory_order_relaxed);
        // A failed exchange reloads seen, so the loop ends once this value is stored or a larger
        // one is found.
        while (ns > seen && !max_ns.compare_exchange_weak(seen, ns, std::memory_order_relaxed)) {
        }
    }

    // Buckets are read one at a time, so counts added meanwhile may show in some and not others.
    // Empty buckets are left out, and each count covers its own range, not the ones below.
    nlohmann::ordered_json take(bool reset) {
        nlohmann::ordered_json out = nlohmann::ordered_json::object();
        for (std::size_t i = 0; i < kBuckets; ++i) {
            const auto n = reset ? counts[i].exchange(0) : counts[i].load();
            if (n == 0) continue;
            const std::string name = i + 1 == kBuckets ? ">=" + std::to_string(1ULL << (kBuckets - 2)) + "us"
                                                       : "<" + std::to_string(1ULL << i) + "us";
            out[name] = n;
        }
        return {{"buckets", out}, {"max_ns", reset ? max_ns.exchange(0) : max_ns.load()}};
    }
};

struct LongHold {
    std::uint64_t count = 0;
    std::int64_t max_ns = 0;
    std::int64_t total_ns = 0;
};

// long_mutex guards the two maps; the histograms are updated without it.
struct Stats {
    std::array<Histogram, kLocks> waits;
    std::array<Histogram, kLocks> holds;
    std::mutex long_mutex;
    std::array<std::map<std::string, LongHold>, kLocks> long_holds;
    std::array<std::map<std::string, LongHold>, kLocks> long_waits;
};

Stats& stats() {
    static auto* s = new Stats();
    return *s;
}

// Each thread has its own label. Just the pointer is kept, so the text must outlive its use; the
// maps copy it into their keys.
thread_local const char* current_label = "";

// Indexed by the numeric value of Lock, so the order here must follow it.
constexpr std::array<const char*, kLocks> kNames = {"world", "calls"};

}  // namespace

bool on() noexcept {
    // Read once, at the first call. Any value turns it on, even "0", and later changes to the
    // environment have no effect.
    static const bool enabled = std::getenv("KORVEL_SIM_LOCK_STATS") != nullptr;
    return enabled;
}

std::int64_t now_ns() noexcept {
    timespec ts{};
    ::clock_gettime(CLOCK_MONOTONIC, &ts);
    return static_cast<std::int64_t>(ts.tv_sec) * 1'000'000'000 + ts.tv_nsec;
}

void note_wait(Lock lock, std::int64_t ns) noexcept {
    auto& s = stats();
    s.waits[static_cast<std::size_t>(lock)].add(ns);
    if (ns < kLongHoldNs) return;
    // Adding a map entry can run out of memory and throw, which would end the program in a
    // noexcept function.
    try {
        std::lock_guard guard(s.long_mutex);
        auto& entry = s.long_waits[static_cast<std::size_t>(lock)][current_label];
        ++entry.count;
        entry.total_ns += ns;
        entry.max_ns = std::max(entry.max_ns, ns);
    } catch (...) {
        // A lost note of a dev statistic is no failure.
    }
}

// Works as note_wait does, but on the hold histogram and map.
void note_hold(Lock lock, std::int64_t ns) noexcept {
    auto& s = stats();
    s.holds[static_cast<std::size_t>(lock)].add(ns);
    if (ns < kLongHoldNs) return;
    try {
        std::lock_guard guard(s.long_mutex);
        auto& entry = s.long_holds[static_cast<std::size_t>(lock)][current_label];
        ++entry.count;
        entry.total_ns += ns;
        entry.max_ns = std::max(entry.max_ns, ns);
    } catch (...) {
        // A lost note of a dev statistic is no failure.
    }
}

void set_label(const char* label) noexcept { current_label = label; }
const char* label() noexcept { return current_label; }

nlohmann::ordered_json report(bool reset) {
    auto& s = stats();
    nlohmann::ordered_json out = {{"enabled", on()}};
    // Held for the whole report, so the long entries of both locks come from one moment; threads
    // noting a long wait or hold pause until it is done.
    std::lock_guard guard(s.long_mutex);
    for (std::size_t i = 0; i < kLocks; ++i) {
        auto listed = [reset](std::map<std::string, LongHold>& by_label) {
            nlohmann::ordered_json out_list = nlohmann::ordered_json::object();
            for (const auto& [name, entry] : by_label) {
                out_list[name] = {{"count", entry.count}, {"max_ns", entry.max_ns}, {"total_ns", entry.total_ns}};
            }
            // Cleared after copying and still under the mutex, so no entry is lost between two
            // resetting reports.
            if (reset) by_label.clear();
            return out_list;
        };
        out[kNames[i]] = {{"wait", s.waits[i].take(reset)},
                          {"hold", s.holds[i].take(reset)},
                          {"long_holds", listed(s.long_holds[i])},
                          {"long_waits", listed(s.long_waits[i])}};
    }
    return out;
}

}  // namespace sim::lock_stats
