/*
 * Keeps recency histories of applications and windows and reorders listings to match them. The
 * record functions put the newest id at the front of a history; the sort functions turn that
 * history into a lookup from id to position and sort stably by it, so ids absent from the history
 * go last in their existing order. The shared Histories are reached through locks, while the
 * *_using variants take a plain history and need none.
 */
#include "platform_macos/enumerate_mru.hpp"

#include <algorithm>
#include <limits>
#include <string_view>
#include <utility>
#include <vector>

#include "log_text.hpp"
#include "macos_sys/appkit.hpp"
#include "platform_macos/enumerate.hpp"

namespace platform_macos::enumerate {

namespace {

// The largest key, so an id missing from the history sorts behind every recorded one.
constexpr std::size_t kUnknown = std::numeric_limits<std::size_t>::max();

// Stable sort of items by a precomputed key; equal keys keep their order.
// Items already in order (the usual case between two switches) are left in place.
template <class T, class KeyFn>
void stable_sort_by_key(std::vector<T>& items, KeyFn key_of) {
    // Keys are computed once per item, before anything moves. With history [B, A] and items [X, A,
    // B] the keys are max, 1, 0, and the result is [B, A, X].
    std::vector<std::pair<std::size_t, std::size_t>> keys;  // (key, original index)
    keys.reserve(items.size());
    for (std::size_t i = 0; i < items.size(); ++i) keys.emplace_back(key_of(items[i]), i);
    const auto by_key = [](const auto& a, const auto& b) { return a.first < b.first; };
    if (std::is_sorted(keys.begin(), keys.end(), by_key)) return;
    std::stable_sort(keys.begin(), keys.end(), by_key);
    std::vector<T> sorted;
    sorted.reserve(items.size());
    for (const auto& k : keys) sorted.push_back(std::move(items[k.second]));
    items = std::move(sorted);
}

// Position of each id's first appearance in a history, looked up by binary
// search: a Show sorts hundreds of windows against it.
class Positions {
public:
    template <class History, class IdOf>
    Positions(const History& history, IdOf id_of) {
        by_id_.reserve(history.size());
        for (std::size_t i = 0; i < history.size(); ++i) by_id_.emplace_back(id_of(history[i]), i);
        // Pairs go in by rising index, so a stable sort leaves the earliest position first among
        // equal ids, which is the one lower_bound finds.
        std::stable_sort(by_id_.begin(), by_id_.end(),
                         [](const auto& a, const auto& b) { return a.first < b.first; });
    }

    std::size_t operator()(std::string_view id) const {
        const auto it = std::lower_bound(by_id_.begin(), by_id_.end(), id,
                                         [](const auto& entry, std::string_view key) { return entry.first < key; });
        return it != by_id_.end() && it->first == id ? it->second : kUnknown;
    }

private:
    // Views into the history's strings: the history must outlive this object and stay unchanged.
    std::vector<std::pair<std::string_view, std::size_t>> by_id_;
};

}  // namespace

void sort_by_mru_using(std::vector<RawApp>& apps, const MruHistory& history) {
    const Positions position(history, [](const std::string& id) { return std::string_view(id); });
    stable_sort_by_key(apps, [&](const RawApp& app) { return position(app.id); });
}

void sort_windows_by_focus_recency_using(std::vector<RawApp>& apps,
                                         const WindowFocusHistory& history) {
    const Positions position(history, [](const auto& pair) { return std::string_view(pair.second); });
    for (auto& app : apps) {
        stable_sort_by_key(app.windows, [&](const RawWindow& window) { return position(window.id); });
    }
}

void float_last_window_to_front(std::vector<RawWindow>& windows,
                                const std::optional<std::string>& window_id) {
    if (!window_id) return;
    auto it = std::find_if(windows.begin(), windows.end(),
                           [&](const RawWindow& w) { return w.id == *window_id; });
    if (it == windows.end() || it == windows.begin()) return;
    // Moves one window to the front and shifts those before it back by one: [A, B, C] with C
    // chosen becomes [C, A, B].
    std::rotate(windows.begin(), it, it + 1);
}

void record_frontmost(Histories& histories, const std::string& app_id) {
    auto history = histories.mru.lock();
    // Dropping the old entry first keeps the id in the history once, so the limit counts distinct
    // applications.
    history->erase(std::remove(history->begin(), history->end(), app_id), history->end());
    history->insert(history->begin(), app_id);
    if (history->size() > kHistoryLimit) history->resize(kHistoryLimit);
}

std::optional<std::string> frontmost_app_id() {
    sys::NSRunningApplicationRef app = sys::NSWorkspace_frontmostApplication();
    if (!app) return std::nullopt;
    const pid_t pid = sys::NSRunningApplication_processIdentifier(app);
    // This process in front yields nullopt, the same as no frontmost application.
    if (pid == sys::NSProcessInfo_processIdentifier()) return std::nullopt;
    return app_identifier(app, pid);
}

void sort_by_mru(Histories& histories, std::vector<RawApp>& apps) {
    auto history = histories.mru.lock();
    sort_by_mru_using(apps, *history);
}

void record_last_window_for_app(Histories& histories, const std::string& app_id, const std::string& window_id) {
    log_text::emit("korvel[window-mru]: recording last window for app_id=" + log_text::quoted(app_id) +
                   " -> window_id=" + log_text::quoted(window_id));
    {
        // The inner scope releases this lock before the focus lock is taken, so the two are not
        // held together.
        auto map = histories.window_mru.lock();
        (*map)[app_id] = window_id;
    }
    auto focus = histories.window_focus.lock();
    // Matched by window id alone, so an entry filed under another app id is replaced too.
    focus->erase(std::remove_if(focus->begin(), focus->end(),
                                [&](const auto& pair) { return pair.second == window_id; }),
                 focus->end());
    focus->insert(focus->begin(), {app_id, window_id});
    if (focus->size() > kHistoryLimit) focus->resize(kHistoryLimit);
}

void sort_windows_by_focus_recency(Histories& histories, std::vector<RawApp>& apps) {
    WindowFocusHistory copy;
    {
        // Sorting runs on a copy, so the lock is held just for copying.
        auto focus = histories.window_focus.lock();
        copy = *focus;
    }
    sort_windows_by_focus_recency_using(apps, copy);
}

}  // namespace platform_macos::enumerate
