// Favicon download tasks: what each stores and takes out of the downloads
// under way however it ends, the limit of six at a time against a real
// server, and the one TabVisualsReady per burst.

#include "switcher/tab_visuals_favicons.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <condition_variable>
#include <mutex>
#include <stdexcept>
#include <string>
#include <string_view>
#include <system_error>
#include <thread>
#include <variant>
#include <vector>

#include "favicon_server.hpp"

namespace switcher::tab_visuals {
namespace {

using namespace std::chrono_literals;
using switcher::testing::FaviconServer;
using switcher_core::extension_report::ReportedTab;
using switcher_core::tabs::BrowserTab;
using switcher_core::tabs::BrowserWindowTabs;

const std::string png_body("\x89PNG\r\n\x1a\n-png", 12);
const Instant t0{std::chrono::hours(2)};

// Download threads the test joins.
class Tasks {
public:
    bool refuse = false;

    void start(std::function<void()> body) {
        if (refuse) throw std::system_error(std::make_error_code(std::errc::resource_unavailable_try_again));
        std::lock_guard lock(mutex_);
        threads_.emplace_back(std::move(body));
    }
    std::size_t started() {
        std::lock_guard lock(mutex_);
        return threads_.size();
    }
    void join_all() {
        std::vector<std::thread> threads;
        {
            std::lock_guard lock(mutex_);
            threads.swap(threads_);
        }
        for (auto& t : threads) t.join();
    }
    ~Tasks() { join_all(); }

private:
    std::mutex mutex_;
    std::vector<std::thread> threads_;
};

// A gate the server's handlers wait at until the test opens it (or the
// patience runs out), counting how many wait at once.
class Gate {
public:
    void wait() {
        std::unique_lock lock(mutex_);
        ++waiting_;
        most_ = std::max(most_, waiting_);
        changed_.notify_all();
        changed_.wait_for(lock, 30s, [&] { return open_; });
        --waiting_;
    }
    bool wait_for_waiting(int count) {
        std::unique_lock lock(mutex_);
        return changed_.wait_for(lock, 30s, [&] { return waiting_ >= count; });
    }
    void open() {
        std::lock_guard lock(mutex_);
        open_ = true;
        changed_.notify_all();
    }
    int most() {
        std::lock_guard lock(mutex_);
        return most_;
    }

private:
    std::mutex mutex_;
    std::condition_variable changed_;
    int waiting_ = 0;
    int most_ = 0;
    bool open_ = false;
};

std::optional<worker::WorkerMessage> next_message(worker::WorkerReceiver& receiver) {
    auto got = receiver.recv_timeout(0ns);
    if (auto* message = std::get_if<worker::WorkerMessage>(&got)) return std::move(*message);
    return std::nullopt;
}

class FaviconTasksTest : public ::testing::Test {
protected:
    // The gates outlive the server's handlers that wait at them.
    Gate slow_gate;
    Gate held_gate;
    FaviconServer server;
    std::shared_ptr<SharedVisuals> visuals = std::make_shared<SharedVisuals>("tab visuals");
    Tasks tasks;
    std::atomic<int> sleeps{0};

    void SetUp() override {
        server.http().Get("/icon.png", [](const httplib::Request&, httplib::Response& res) {
            res.set_content(png_body, "image/png");
        });
        server.http().Get("/missing.png", [](const httplib::Request&, httplib::Response& res) { res.status = 404; });
        server.http().Get("/page.html", [](const httplib::Request&, httplib::Response& res) {
            res.set_content("<html></html>", "text/html");
        });
        server.http().Get("/huge.png", [](const httplib::Request&, httplib::Response& res) {
            res.set_content(png_body + std::string(max_favicon_bytes, 'x'), "image/png");
        });
        server.http().Get("/slow.png", [this](const httplib::Request&, httplib::Response& res) {
            slow_gate.wait();
            res.set_content(png_body, "image/png");
        });
    }
    void TearDown() override {
        slow_gate.open();
        held_gate.open();
        tasks.join_all();
    }

    FaviconDownloads downloads(FaviconDownloads::Download download) {
        FaviconDownloads::Options o;
        o.visuals = visuals;
        o.download = std::move(download);
        o.start_task = [this](std::function<void()> body) { tasks.start(std::move(body)); };
        o.sleep = [this](std::chrono::nanoseconds) { ++sleeps; };
        o.clock = [] { return t0; };
        return FaviconDownloads(std::move(o));
    }
    FaviconDownloads through_server(std::chrono::milliseconds limit = request_time_limit) {
        const auto client = server.client({}, limit);
        return downloads([client](const std::string& url) { return client->download(url); });
    }
    // Marks the address as decided, as an apply does, then downloads it.
    void fetch(const FaviconDownloads& d, const std::string& url, int& completions) {
        visuals->lock()->in_flight.insert(url);
        d.spawn_fetches({url}, [&completions] { ++completions; });
        tasks.join_all();
    }
};

TEST_F(FaviconTasksTest, EveryDownloadLeavesTheSetAndStoresItsResultHoweverItEnds) {
    struct Case {
        const char* path;
        bool image;
    };
    for (const Case c : {Case{"/icon.png", true}, Case{"/missing.png", false}, Case{"/page.html", false},
                         Case{"/huge.png", false}, Case{"/slow.png", false}, Case{"/nowhere.png", false}}) {
        SCOPED_TRACE(c.path);
        // Only the slow answer meets a short limit; the others have the program's.
        const FaviconDownloads d = through_server(std::string_view(c.path) == "/slow.png" ? 300ms : request_time_limit);
        const std::string url = server.url(c.path);
        int completions = 0;
        fetch(d, url, completions);
        EXPECT_EQ(completions, 1);
        auto guard = visuals->lock();
        EXPECT_TRUE(guard->in_flight.empty());
        const FaviconEntry* stored = guard->favicons.peek(url);
        ASSERT_NE(stored, nullptr);
        EXPECT_EQ(stored->image.has_value(), c.image);
        EXPECT_EQ(stored->stored_at, t0);
    }
}

TEST_F(FaviconTasksTest, ADownloadThatThrowsStillLeavesTheSet) {
    const FaviconDownloads d = downloads([](const std::string&) -> std::optional<ImageRef> { throw std::bad_alloc(); });
    int completions = 0;
    fetch(d, "https://icons.example/a.png", completions);
    EXPECT_EQ(completions, 1);
    auto guard = visuals->lock();
    EXPECT_TRUE(guard->in_flight.empty());
    ASSERT_NE(guard->favicons.peek("https://icons.example/a.png"), nullptr);
    EXPECT_FALSE(guard->favicons.peek("https://icons.example/a.png")->image);
}

TEST_F(FaviconTasksTest, AnAddressWhoseTaskCannotStartLeavesTheSetAtOnce) {
    const FaviconDownloads d = downloads([](const std::string&) { return std::optional<ImageRef>(); });
    tasks.refuse = true;
    int completions = 0;
    fetch(d, "https://icons.example/a.png", completions);
    EXPECT_EQ(completions, 0);
    auto guard = visuals->lock();
    EXPECT_TRUE(guard->in_flight.empty());
    // Nothing is recorded, so the next apply decides it again.
    EXPECT_EQ(guard->favicons.peek("https://icons.example/a.png"), nullptr);
}

// A burst: the first download to end waits 120 ms; whatever ends meanwhile
// is covered by its one message, which carries the newest generation.
TEST_F(FaviconTasksTest, DownloadsEndingInABurstAreAnnouncedOnceUnderTheNewestGeneration) {
    auto [sender, receiver] = worker::worker_channel();
    std::vector<std::function<void()>> held;
    FaviconDownloads::Options o;
    o.visuals = visuals;
    o.download = [](const std::string&) { return std::optional<ImageRef>(ImageRef::bytes({0x89, 'P', 'N', 'G', 0x0D, 0x0A, 0x1A, 0x0A})); };
    o.start_task = [&held](std::function<void()> body) { held.push_back(std::move(body)); };
    o.clock = [] { return t0; };
    std::vector<std::chrono::nanoseconds> waits;
    // While the first waits, the later downloads end.
    o.sleep = [&](std::chrono::nanoseconds d) {
        waits.push_back(d);
        for (std::size_t i = 1; i < held.size(); ++i) held[i]();
    };
    const FaviconDownloads d(o);

    // An older session started the first download, the current one the second.
    d.note_generation(4);
    d.spawn_fetches({"https://icons.example/old.png"}, d.announcer(sender, 4));
    d.note_generation(5);
    d.spawn_fetches({"https://icons.example/new.png"}, d.announcer(sender, 5));
    ASSERT_EQ(held.size(), 2u);
    held[0]();

    EXPECT_EQ(waits, std::vector<std::chrono::nanoseconds>{ready_coalescing});
    auto message = next_message(receiver);
    ASSERT_TRUE(message);
    ASSERT_TRUE(std::holds_alternative<worker::TabVisualsReady>(*message));
    EXPECT_EQ(std::get<worker::TabVisualsReady>(*message).generation, 5u);
    EXPECT_FALSE(next_message(receiver)) << "one message for the burst";

    // A download after the burst gets a message of its own.
    held.clear();
    d.spawn_fetches({"https://icons.example/later.png"}, d.announcer(sender, 5));
    held[0]();
    ASSERT_TRUE(next_message(receiver));
    EXPECT_EQ(visuals->lock()->favicons.size(), 3u);
}

TEST_F(FaviconTasksTest, AFailedSendIsIgnored) {
    std::optional<worker::WorkerSender> sender;
    {
        auto [s, r] = worker::worker_channel();
        sender = s;
    }
    const FaviconDownloads d = through_server();
    visuals->lock()->in_flight.insert(server.url("/icon.png"));
    d.spawn_fetches({server.url("/icon.png")}, d.announcer(*sender, 1));
    tasks.join_all();
    EXPECT_TRUE(visuals->lock()->in_flight.empty());
}

// Ten tabs with ten favicons on a server that holds every answer: six
// downloads run at once, no more; the rest follow on a later apply.
TEST_F(FaviconTasksTest, AtMostSixDownloadsRunAtOnce) {
    Gate& gate = held_gate;
    // Plain paths: a pattern route matches through the library's regular
    // expressions, which the thread sanitizer cannot follow.
    for (int i = 1; i <= 10; ++i) {
        server.http().Get("/held/" + std::to_string(i) + ".png", [&gate](const httplib::Request&, httplib::Response& res) {
            gate.wait();
            res.set_content(png_body, "image/png");
        });
    }
    switcher_core::raw::RawApp chrome;
    chrome.id = "com.google.Chrome";
    switcher_core::raw::RawWindow window;
    window.id = "11";
    window.bounds = switcher_core::raw::Rect{0, 0, 800, 600};
    chrome.windows = {window};
    BrowserWindowTabs listed;
    listed.browser_id = chrome.id;
    listed.window_id = "100";
    listed.bounds = switcher_core::tabs::TabBounds{0, 0, 800, 600};
    ReportedWindow reported{0, 0, 800, 600, {}};
    for (std::uint64_t i = 1; i <= 10; ++i) {
        BrowserTab tab;
        tab.browser_id = chrome.id;
        tab.window_id = "100";
        tab.index = i;
        tab.url = "https://site" + std::to_string(i) + ".example/";
        listed.tabs.push_back(tab);
        ReportedTab r;
        r.index = i;
        r.url = tab.url;
        r.fav_icon_url = server.url("/held/" + std::to_string(i) + ".png");
        reported.tabs.push_back(r);
    }
    const TabListing listing = std::make_shared<const std::vector<BrowserWindowTabs>>(std::vector{listed});
    auto bridge = std::make_shared<platform_macos::extension_bridge::SharedState>([] { return t0; });
    ASSERT_FALSE(bridge->store_report({"reporter", {reported}}));
    auto [sender, receiver] = worker::worker_channel();
    const FaviconDownloads d = through_server();

    assign_tabs_with_visuals(d, {chrome}, listing, 0ns, bridge, sender, 3);
    ASSERT_TRUE(gate.wait_for_waiting(6));
    EXPECT_EQ(tasks.started(), 6u);
    EXPECT_EQ(visuals->lock()->in_flight.size(), 6u);
    // An apply meanwhile starts nothing more.
    assign_tabs_with_visuals(d, {chrome}, listing, 0ns, bridge, sender, 3);
    EXPECT_EQ(tasks.started(), 6u);

    gate.open();
    tasks.join_all();
    EXPECT_EQ(gate.most(), 6);
    EXPECT_TRUE(visuals->lock()->in_flight.empty());
    auto message = next_message(receiver);
    ASSERT_TRUE(message);
    EXPECT_EQ(std::get<worker::TabVisualsReady>(*message).generation, 3u);

    // The re-apply the message asks for finds six favicons and starts the other four.
    const TabMap tabs = assign_tabs_with_visuals(d, {chrome}, listing, 0ns, bridge, sender, 3);
    const auto& leaves = tabs.at(switcher_core::entry::EntryId("11"));
    ASSERT_EQ(leaves.size(), 10u);
    for (std::size_t i = 0; i < leaves.size(); ++i) {
        SCOPED_TRACE(i);
        EXPECT_EQ(leaves[i].icon.as_bytes() != nullptr, i < 6);
    }
    EXPECT_EQ(tasks.started(), 4u);
    tasks.join_all();
    EXPECT_TRUE(visuals->lock()->in_flight.empty());
}

}  // namespace
}  // namespace switcher::tab_visuals
