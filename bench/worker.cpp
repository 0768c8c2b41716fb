// The switch worker on a busy desktop (60 applications, 400 windows, 2,000
// browser tabs) with the daemon's snapshot warm, each figure from the
// command on the worker's channel to the emitted snapshot. Budgets: a key
// press (Next) under 1 ms; Show to its first snapshot under 3 ms (nothing is
// enumerated on that path); a search keystroke under 1 ms in each layout.

#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <unistd.h>

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "busy_desktop.hpp"
#include "macos_sim/control.hpp"
#include "switcher/worker.hpp"

namespace {

using namespace busy_desktop;
using namespace switcher::worker;

// Keeps the size of what the pages were sent, so nothing is optimised away.
class CountingShell final : public switcher::shell::Shell {
public:
    bool emit(std::string_view, std::string_view payload) override {
        bytes += payload.size();
        ++events;
        return true;
    }
    bool show_window(std::string_view) override { return true; }
    bool hide_window(std::string_view) override { return true; }
    bool window_visible(std::string_view) const override { return false; }
    bool set_activation_policy(sys::NSApplicationActivationPolicy) override { return true; }
    void present_settings() override {}

    std::uint64_t bytes = 0;
    std::uint64_t events = 0;
};

// The browsers' listing as the tab listing hands it over: parsed and grouped.
TabListing busy_listing() {
    std::vector<tabs::BrowserTab> all;
    for (int b = 0; b < browser_count; ++b) {
        auto parsed = tabs::parse_osa_tabs("com.browser" + std::to_string(b), desktop().listing[b]);
        all.insert(all.end(), std::make_move_iterator(parsed.begin()), std::make_move_iterator(parsed.end()));
    }
    return std::make_shared<const std::vector<tabs::BrowserWindowTabs>>(tabs::group_tab_windows(std::move(all)));
}

// A worker over the busy desktop, driven on the benchmark's thread.
struct Bench {
    explicit Bench(raw::SearchLayout layout = raw::SearchLayout::MatchSwitcher, bool memory_icons = true)
        : Bench(layout, memory_icons ? apps_with_icons() : desktop().apps) {}

    Bench(raw::SearchLayout layout, const std::vector<raw::RawApp>& desktop_apps) {
        raw::GroupingConfig config;
        config.search_layout = layout;
        auto [requests, daemon_receiver] = platform_macos::daemon::request_channel();
        daemon_requests = std::make_shared<platform_macos::daemon::RequestReceiver>(std::move(daemon_receiver));
        DaemonCache daemon(requests, std::make_shared<platform_macos::state::PlatformState>(),
                           desktop_apps, {}, {});
        auto [own, own_receiver] = worker_channel();
        sender.emplace(own);
        receiver = std::make_shared<WorkerReceiver>(std::move(own_receiver));
        // What the worker starts (icon captures, tab listings) answers on a
        // channel of its own: on the worker's channel an answer would be
        // served in place of the next command, and the figures would time
        // whatever message came first.
        auto [replies, replies_receiver] = worker_channel();
        answers = std::make_shared<WorkerReceiver>(std::move(replies_receiver));

        Services services = production_services(shell);
        services.show_overlay = [](const Generation&, std::uint64_t) {};
        services.hide_overlay = [] {};
        listing = busy_listing();
        services.cached_tabs_with_age = [l = listing] {
            return std::optional<AgedListing>({l, std::chrono::seconds(1)});
        };
        services.assign_tabs_with_visuals = [](const std::vector<raw::RawApp>& apps, const TabListing& l,
                                               std::chrono::nanoseconds, const auto&, const WorkerSender&,
                                               std::uint64_t) {
            tabs::TabMap map;
            for (const auto& match : tabs::match_windows(apps, *l)) {
                auto& leaves = map[entry::EntryId(match.window_id)];
                for (const auto& tab : match.browser_window->tabs) {
                    auto [icon, badge] = tabs::tab_icons({std::nullopt, std::nullopt}, match.icon);
                    leaves.push_back(tabs::tab_leaf(tab, std::move(icon), std::move(badge)));
                }
            }
            return map;
        };
        worker.emplace(Context{shell, Settings::make(config, true, false, false), daemon, make_generation(), replies,
                               std::make_shared<platform_macos::extension_bridge::SharedState>(),
                               std::make_shared<platform_macos::profile_avatars::AvatarCache>(std::nullopt),
                               std::move(services)});
    }

    void serve(SwitcherCommand command) {
        sender->send(command);
        worker->run_once(*receiver);
    }

    std::shared_ptr<CountingShell> shell = std::make_shared<CountingShell>();
    std::shared_ptr<platform_macos::daemon::RequestReceiver> daemon_requests;
    std::optional<WorkerSender> sender;
    std::shared_ptr<WorkerReceiver> receiver;
    std::shared_ptr<WorkerReceiver> answers;
    std::optional<Worker> worker;
    TabListing listing;
};

// The log line each Show writes goes to a sink while the benchmark runs.
class QuietStderr {
public:
    QuietStderr() : saved_(::dup(2)) {
        const int sink = ::open("/dev/null", O_WRONLY);
        ::dup2(sink, 2);
        ::close(sink);
    }
    ~QuietStderr() {
        ::dup2(saved_, 2);
        ::close(saved_);
    }

private:
    int saved_;
};

void BM_WorkerNext(benchmark::State& st) {
    show_browser_tabs_under_windows().store(true);
    Bench b;
    {
        QuietStderr quiet;
        b.serve(SwitcherCommand::of(CommandKind::Show));
    }
    for (auto _ : st) b.serve(SwitcherCommand::of(CommandKind::Next));
    show_browser_tabs_under_windows().store(false);
    st.counters["bytes/snapshot"] = double(b.shell->bytes) / double(b.shell->events);
}
BENCHMARK(BM_WorkerNext)->Unit(benchmark::kMicrosecond);

// With the icons in memory, each session's first snapshot carries them all
// as data URIs; with icons named by file paths that cannot be read, none.
void BM_WorkerShow(benchmark::State& st) {
    show_browser_tabs_under_windows().store(true);
    Bench b(raw::SearchLayout::MatchSwitcher, st.range(0) != 0);
    QuietStderr quiet;
    for (auto _ : st) b.serve(SwitcherCommand::of(CommandKind::Show));
    show_browser_tabs_under_windows().store(false);
    st.counters["bytes/snapshot"] = double(b.shell->bytes) / double(b.shell->events);
}
BENCHMARK(BM_WorkerShow)->ArgName("memory_icons")->Arg(1)->Arg(0)->Unit(benchmark::kMicrosecond);

// The desktop as the running program sees it on the stand-in: applications'
// icons in memory, windows without icons of their own (each session asks
// for their thumbnails), no tabs under the windows.
const std::vector<raw::RawApp>& apps_with_app_icons() {
    static const std::vector<raw::RawApp> apps = [] {
        std::vector<raw::RawApp> out = apps_with_icons();
        for (auto& app : out) {
            for (auto& window : app.windows) window.icon = {};
        }
        return out;
    }();
    return apps;
}

// After a while of use the recency histories are full: every application
// in the one, 64 windows (the limit) in the other, most recent first.
void fill_histories(platform_macos::enumerate::Histories& histories, const std::vector<raw::RawApp>& apps) {
    auto mru = histories.mru.lock();
    auto focus = histories.window_focus.lock();
    for (std::size_t a = apps.size(); a-- > 0;) mru->push_back(apps[a].id);
    for (std::size_t a = 0; a < apps.size() && focus->size() < platform_macos::enumerate::kHistoryLimit; ++a) {
        const raw::RawApp& owner = apps[(a * 7) % apps.size()];
        for (const auto& window : owner.windows) {
            if (focus->size() < platform_macos::enumerate::kHistoryLimit) focus->emplace_back(owner.id, window.id);
        }
    }
}

void BM_WorkerShowPlain(benchmark::State& st) {
    Bench b(raw::SearchLayout::MatchSwitcher, apps_with_app_icons());
    fill_histories(b.worker->context().daemon.platform_state()->histories, apps_with_app_icons());
    QuietStderr quiet;
    for (auto _ : st) b.serve(SwitcherCommand::of(CommandKind::Show));
    st.counters["bytes/snapshot"] = double(b.shell->bytes) / double(b.shell->events);
}
BENCHMARK(BM_WorkerShowPlain)->Unit(benchmark::kMicrosecond);

// A one-letter query typed into an open, empty search over the windows and
// their 2,000 tabs; the backspace that empties it again is not timed.
void BM_WorkerSearchKeystroke(benchmark::State& st) {
    Bench b(static_cast<raw::SearchLayout>(st.range(0)));
    {
        QuietStderr quiet;
        b.serve(SwitcherCommand::of(CommandKind::Show));
    }
    b.serve(SwitcherCommand::search_input(U'a'));
    b.sender->send(BrowserTabsReady{b.worker->context().generation->load(), b.listing});
    b.worker->run_once(*b.receiver);
    b.serve(SwitcherCommand::of(CommandKind::SearchBackspace));
    for (auto _ : st) {
        b.serve(SwitcherCommand::search_input(U'e'));
        st.PauseTiming();
        b.serve(SwitcherCommand::of(CommandKind::SearchBackspace));
        st.ResumeTiming();
    }
    st.counters["results"] = double(b.worker->session()->frames()[0].entries.size());
}
BENCHMARK(BM_WorkerSearchKeystroke)->ArgName("layout")->DenseRange(0, 2)->Unit(benchmark::kMicrosecond);

// Twenty icon results that arrive together while a session is open, as the
// icon threads of one snapshot report: served in one pass of the loop
// (together=1) or each as a message of its own (together=0, one snapshot
// per result, as the pages used to be sent).
void BM_WorkerIconResults(benchmark::State& st) {
    const bool together = st.range(0) != 0;
    Bench b;
    {
        QuietStderr quiet;
        b.serve(SwitcherCommand::of(CommandKind::Show));
    }
    std::vector<std::string> ids;
    for (const auto& frame : b.worker->session()->visible_path()) {
        for (const auto& e : frame.entries) {
            const bool window = !e.id().empty() && e.id().find_first_not_of("0123456789") == std::string::npos;
            if (window && ids.size() < 20) ids.push_back(e.id());
        }
    }
    const std::uint64_t generation = b.worker->context().generation->load();
    const auto image = switcher_core::image_ref::ImageRef::bytes(std::vector<std::uint8_t>(4096, 0x89));
    const std::uint64_t before = b.shell->events;
    for (auto _ : st) {
        for (const std::string& id : ids) b.sender->send(IconCaptured{generation, id, image});
        if (together) {
            b.worker->run_once(*b.receiver);
        } else {
            for (std::size_t i = 0; i < ids.size(); ++i) {
                auto received = b.receiver->recv_timeout(std::chrono::nanoseconds::zero());
                b.worker->handle(std::move(std::get<WorkerMessage>(received)));
            }
        }
    }
    st.counters["results"] = double(ids.size());
    st.counters["snapshots/batch"] = double(b.shell->events - before) / double(st.iterations());
}
BENCHMARK(BM_WorkerIconResults)->ArgName("together")->Arg(0)->Arg(1)->Unit(benchmark::kMicrosecond);

}  // namespace
