// Browser tabs end to end: the switch worker over the stand-in Mac, whose
// browsers are listed through its osascript tool, with the program's tab
// listing and tab visuals; favicons come from a local server.

#include <gtest/gtest.h>
#include <unistd.h>

#include <chrono>
#include <functional>
#include <optional>
#include <string>
#include <thread>
#include <variant>
#include <vector>

#include "favicon_server.hpp"
#include "fixture.hpp"
#include "switcher/browser_tabs.hpp"
#include "switcher/tab_visuals_favicons.hpp"
#include "worker_fixture.hpp"

namespace {

using namespace worker_fixture;
using namespace std::chrono_literals;
using switcher::testing::FaviconServer;
namespace tab_visuals = switcher::tab_visuals;

const std::string png_body("\x89PNG\r\n\x1a\n-png", 12);
constexpr const char* inbox_id = "tab::com.google.Chrome::1953::1";
constexpr const char* report_id = "tab::com.google.Chrome::1953::2";
constexpr const char* untitled_id = "tab::com.google.Chrome::1953::3";

json chrome_window() {
    json w = window(501, "Inbox - Mail");
    w["script_id"] = 1953;
    w["tabs"] = json::array({{{"title", "Inbox - Mail"}, {"url", "https://mail.example.com/inbox"}, {"active", true}},
                             {{"title", "Quarterly report"}, {"url", "https://docs.example.com/q3"}, {"active", false}},
                             // Without a title a tab goes by its address.
                             {{"title", ""}, {"url", "https://news.example.org/today"}, {"active", false}}});
    return w;
}

// The next message the worker's channel holds, waiting up to a real-time
// deadline (the stand-in's clock does not move by itself).
std::optional<WorkerMessage> next_message(WorkerReceiver& receiver) {
    const auto deadline = std::chrono::steady_clock::now() + 60s;
    while (std::chrono::steady_clock::now() < deadline) {
        auto got = receiver.recv_timeout(0ns);
        if (auto* message = std::get_if<WorkerMessage>(&got)) return std::move(*message);
        std::this_thread::yield();
    }
    return std::nullopt;
}

bool holds_tab(std::span<const Entry> entries, const std::string& id) {
    for (const Entry& e : entries) {
        if (e.id() == id || holds_tab(e.children(), id)) return true;
    }
    return false;
}

// The entry with `id` in any row of the last snapshot (a window's matching
// tabs open as a preview row under it).
std::optional<json> shown_entry(const Harness& h, const std::string& id) {
    const json state = h.shell->last_state();
    for (const json& row : state["rows"]) {
        for (const json& e : row["entries"]) {
            if (e["id"] == id) return e;
        }
    }
    return std::nullopt;
}

class BrowserTabsInASession : public ::testing::Test {
protected:
    void SetUp() override {
        show_browser_tabs_under_windows().store(true);
        Options o;
        o.apps = json::array({app(5000010, "com.google.Chrome", "Google Chrome", json::array({chrome_window()})),
                              app(5000001, "com.example.alpha", "Alpha", json::array({window(101, "Alpha one")}))});
        o.front_pid = 5000010;
        o.used = {"com.example.alpha", "com.google.Chrome"};
        harness.emplace(o);
        socket = "/tmp/korvel-tabs-session-" + std::to_string(::getpid()) + ".sock";
        const auto problem = sim::start_control_server(socket);
        ASSERT_FALSE(problem) << *problem;

        server.http().Get("/report.png", [](const httplib::Request&, httplib::Response& res) {
            res.set_content(png_body, "image/png");
        });
        tab_visuals::FaviconDownloads::Options d;
        d.visuals = visuals;
        const auto client = server.client();
        d.download = [client](const std::string& url) { return client->download(url); };
        d.start_task = [this](std::function<void()> body) { tasks.emplace_back(std::move(body)); };
        d.sleep = [](std::chrono::nanoseconds) {};
        d.clock = [] { return sys::host::MonotonicClock::now(); };
        downloads.emplace(std::move(d));

        Services& s = harness->context->services;
        // A listing cache of the test's own, so that no other test's listing is found in it.
        s.cached_tabs_with_age = [this] { return listings.cached_with_age(); };
        s.request_browser_tabs = [this](const WorkerSender& sender, std::uint64_t generation) {
            switcher::browser_tabs::request_browser_tabs(listings, sender, generation);
        };
        s.assign_tabs_with_visuals = [this](const std::vector<RawApp>& apps, const TabListing& listing,
                                            std::chrono::nanoseconds age,
                                            const std::shared_ptr<platform_macos::extension_bridge::SharedState>& bridge,
                                            const WorkerSender& sender, std::uint64_t generation) {
            return tab_visuals::assign_tabs_with_visuals(*downloads, apps, listing, age, bridge, sender, generation);
        };
    }
    void TearDown() override {
        join_tasks();
        sim::stop_control_server();
        show_browser_tabs_under_windows().store(false);
    }
    void join_tasks() {
        for (auto& t : tasks) t.join();
        tasks.clear();
    }
    // Serves the next message of the worker's channel.
    void serve_next() {
        auto message = next_message(harness->receiver());
        ASSERT_TRUE(message) << "no message reached the worker";
        harness->worker().handle(std::move(*message));
    }

    std::optional<Harness> harness;
    switcher::browser_tabs::ListingRequests listings;
    std::string socket;
    FaviconServer server;
    std::shared_ptr<tab_visuals::SharedVisuals> visuals = std::make_shared<tab_visuals::SharedVisuals>("tab visuals");
    std::vector<std::thread> tasks;
    std::optional<tab_visuals::FaviconDownloads> downloads;
};

TEST_F(BrowserTabsInASession, TheBrowserWindowsTabsAppearAndSearchFindsThemWithTheirFavicon) {
    Harness& h = *harness;
    // The extension reports the window with its favicons.
    switcher_core::extension_report::Report report;
    report.reporter_id = "chrome-default";
    switcher_core::extension_report::ReportedWindow reported{100, 100, 800, 600, {}};
    reported.tabs.push_back({1, true, "Inbox - Mail", "https://mail.example.com/inbox", std::nullopt});
    reported.tabs.push_back({2, false, "Quarterly report", "https://docs.example.com/q3", server.url("/report.png")});
    report.windows = {reported};
    ASSERT_FALSE(h.context->bridge->store_report(report));
    // A thumbnail of the inactive tab, as a capture of its window stores one.
    visuals->lock()->thumbnails.insert({"com.google.Chrome", "https://docs.example.com/q3"},
                                       switcher::testing::gif());

    h.send(CommandKind::Show);
    ASSERT_TRUE(h.worker().session());
    EXPECT_FALSE(holds_tab(h.worker().session()->frames()[0].entries, inbox_id)) << "nothing listed yet";
    serve_next();  // BrowserTabsReady
    ASSERT_TRUE(holds_tab(h.worker().session()->frames()[0].entries, inbox_id));
    EXPECT_TRUE(holds_tab(h.worker().session()->frames()[0].entries, report_id));

    // The favicon download the apply started ends and is announced.
    join_tasks();
    serve_next();  // TabVisualsReady
    EXPECT_TRUE(visuals->lock()->in_flight.empty());

    // A search by title finds the tab, with its thumbnail and the favicon as its badge.
    for (char32_t c : std::u32string(U"quarterly")) h.send(SwitcherCommand::search_input(c));
    serve_next();  // the cached listing, at once
    std::optional<json> found = shown_entry(h, report_id);
    ASSERT_TRUE(found) << h.shell->last_state()["rows"].dump();
    EXPECT_FALSE(shown_entry(h, inbox_id));
    ASSERT_TRUE((*found)["icon"].is_string());
    EXPECT_TRUE((*found)["icon"].get<std::string>().starts_with("data:image/gif;base64,"));
    ASSERT_TRUE((*found)["appIcon"].is_string());
    EXPECT_EQ((*found)["appIcon"], "data:image/png;base64,iVBORw0KGgotcG5n");

    // A tab without a title is found by its address.
    for (int i = 0; i < 9; ++i) h.send(CommandKind::SearchBackspace);
    for (char32_t c : std::u32string(U"news.example")) h.send(SwitcherCommand::search_input(c));
    std::optional<json> untitled = shown_entry(h, untitled_id);
    ASSERT_TRUE(untitled) << h.shell->last_state()["rows"].dump();
    EXPECT_EQ((*untitled)["label"], "https://news.example.org/today");
    EXPECT_FALSE(shown_entry(h, report_id));
}

}  // namespace
