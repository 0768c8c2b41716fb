// The close of a session over the stand-in's built-in desktop: the target
// the selection leads to, its activation (application, window here or on
// another Space, Space, browser tab, settings), and the overlay's close that
// comes with every one of them.

#include "switcher/session_close.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <future>
#include <memory>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "macos_sim/control.hpp"
#include "macos_sim/test_host.hpp"
#include "panel_shell.hpp"
#include "platform_macos/daemon.hpp"
#include "platform_macos/daemon_spaces.hpp"
#include "platform_macos/enumerate.hpp"
#include "switcher/dto.hpp"
#include "switcher/worker.hpp"
#include "switcher_core/entry.hpp"

namespace {

using namespace panel_testing;
using platform_macos::daemon::DaemonCache;
using platform_macos::enumerate::ActivationInfo;
using switcher_core::entry::Entry;
using switcher_core::entry::Group;
using switcher_core::entry::Leaf;
using switcher_core::state::SwitcherState;
using ::testing::Contains;
using ::testing::HasSubstr;
using ::testing::Not;

// The id also serves as the second argument, so a test names an entry once and compares targets by
// that same string.
Entry leaf(const std::string& id) { return Leaf(id, id, {}); }
Entry group(const std::string& id, std::vector<Entry> children) { return Group(id, id, {}, std::move(children)); }

// A row of one leaf leaves the selection no other place to be, so the id given here is the target
// the close has to act on.
SwitcherState state_on(const std::string& id) { return SwitcherState({leaf(id)}); }

class SessionClose : public PanelTest {
protected:
    void SetUp() override {
        PanelTest::SetUp();
        // Activation bodies are queued instead of being run on threads, so a test decides when
        // they run and can count them. The starter that was in place is kept for TearDown.
        previous_ = session_close::set_activation_thread_starter([this](std::function<void()> body) {
            std::lock_guard lock(mutex_);
            activations_.push_back(std::move(body));
            ++started_;
        });
        platform_ = std::make_shared<platform_macos::state::PlatformState>();
        // The directory and the Spaces are read once, here, and handed to the daemon cache. The
        // fixture publishes no later snapshot, so an id outside this one, such as com.example.gone
        // or space::99, counts as unknown.
        auto snapshot = platform_macos::enumerate::enumerate_inner(*platform_);
        auto spaces = platform_macos::daemon::spaces_and_windows_snapshot(platform_->space_kind_log, false, {});
        auto [requests, receiver] = platform_macos::daemon::request_channel();
        // No daemon loop serves this channel. The test holds the receiving end and either answers
        // a request itself or checks that none came.
        requests_.emplace(std::move(receiver));
        daemon_.emplace(requests, platform_, snapshot.apps, snapshot.activation_directory(), spaces.spaces);
        for (const char* label : {"main", "settings", "live_preview"}) {
            overlay::convert_window_to_panel(*shell_, label);
            overlay::configure_window_collection_behavior_early(*shell_, label);
        }
    }
    void TearDown() override {
        // The replacement starter captures this fixture by pointer, so it has to be taken out
        // before the fixture is destroyed.
        session_close::set_activation_thread_starter(std::move(previous_));
        PanelTest::TearDown();
    }

    // A session shown, then closed on `state` as the worker does it: the
    // generation moves on first. The activation threads run after the close.
    void open_and_close(SwitcherState state) {
        // fetch_add returns the value before the addition, so the + 1 yields the generation that
        // is now current. With the counter at 4, it becomes 5 and show_overlay gets 5; the second
        // fetch_add below then makes it 6 before the close.
        overlay::show_overlay(shell_, generation_, generation_->fetch_add(1) + 1);
        // Work posted to the main queue waits until it is drained, so the checks on the visible
        // window have to come after this.
        sim::test_host::drain_main_queue();
        ASSERT_TRUE(shell_->window("main").visible);
        ASSERT_TRUE(overlay::no_app_nap_activity_held());
        generation_->fetch_add(1);
        session_close::activate_state_and_close(shell_, *daemon_, std::move(state));
        // The close has returned by now with its activation merely queued. Running the bodies
        // before the last drain lets that drain also take whatever they post to the main queue, so
        // callers can check the final state at once.
        run_activations();
        sim::test_host::drain_main_queue();
    }

    // Runs the queued bodies on the calling thread and returns how many there were. The queue is
    // swapped out under the lock and the bodies run after its release: a body that started another
    // activation would lock mutex_ again through the starter and deadlock. Such a new one would
    // wait for the next call and not be counted in this one.
    std::size_t run_activations() {
        std::vector<std::function<void()>> bodies;
        {
            std::lock_guard lock(mutex_);
            bodies.swap(activations_);
        }
        for (auto& body : bodies) body();
        return bodies.size();
    }

    // Activation threads started since the test began.
    std::size_t activations_started() {
        std::lock_guard lock(mutex_);
        return started_;
    }

    // Needs a drained main queue. Just the last event is compared, since showing the overlay may
    // have sent states before it; the closed snapshot has to be the final word. The ASSERT guards
    // back() on an empty list and leaves this helper, not the calling test.
    void expect_closed() {
        EXPECT_FALSE(shell_->window("main").visible);
        EXPECT_EQ(app_policy(), sys::NSApplicationActivationPolicyAccessory);
        EXPECT_FALSE(overlay::no_app_nap_activity_held());
        const auto events = shell_->events();
        ASSERT_FALSE(events.empty());
        EXPECT_EQ(events.back().first, switcher::dto::state_event);
        EXPECT_EQ(events.back().second, switcher::dto::to_json_text(switcher::dto::closed_snapshot()));
    }

    // Looks through the directory for the application entry of a process. Window entries carry a
    // pid too, and get_if on App passes over them. With no match the test is marked failed and
    // goes on with an empty id.
    std::string app_id(pid_t pid) const {
        for (const auto& [id, info] : *daemon_->directory_snapshot()) {
            if (const auto* a = std::get_if<ActivationInfo::App>(&info.value); a && a->pid == pid) return id;
        }
        ADD_FAILURE() << "no application entry for pid " << pid;
        return "";
    }
    std::string window_id(std::uint32_t number) const {
        for (const auto& [id, info] : *daemon_->directory_snapshot()) {
            if (const auto* w = std::get_if<ActivationInfo::Window>(&info.value); w && w->window_number == number) {
                return id;
            }
        }
        ADD_FAILURE() << "no window entry for " << number;
        return "";
    }

    std::shared_ptr<platform_macos::state::PlatformState> platform_;
    std::optional<platform_macos::daemon::RequestReceiver> requests_;
    std::optional<DaemonCache> daemon_;
    // Shared with the overlay and, in the worker test, with the worker's context, so all of them
    // see the same counter.
    switcher::worker::Generation generation_ = switcher::worker::make_generation();

private:
    session_close::ThreadStarter previous_;
    std::mutex mutex_;
    std::vector<std::function<void()>> activations_;
    // Grows with each started activation and is not lowered when the queue is run, so a test with
    // several cases has to compare it with an earlier reading or expect zero throughout.
    std::size_t started_ = 0;
};

// The descent goes to the first child at each level. It stops at a leaf, at a group marked
// is_space or expand_on_demand, and at a group without children, which is then the target itself.
TEST(SessionCloseTarget, TheSelectionIsFollowedDownToWhatCanBeActivated) {
    // The child is there to tell the two outcomes apart: a descent that ignored is_space would end
    // at 141 instead of space::3. The tabbed group below does the same for expand_on_demand, with
    // a tab as its child.
    auto space = Group("space::3", "Desktop 3", {}, {leaf("141")});
    space.is_space = true;
    auto tabbed = Group("121", "Inbox", {}, {leaf("tab::com.google.Chrome::1953::1")});
    tabbed.expand_on_demand = true;
    struct Case {
        const char* what;
        std::vector<Entry> root;
        std::optional<std::string> target;
    };
    const Case cases[] = {
        {"a leaf", {leaf("a"), leaf("b")}, "a"},
        {"an application's first window", {group("app", {leaf("w1"), leaf("w2")})}, "w1"},
        {"down several groups", {group("app", {group("profile", {leaf("w9")}), leaf("w2")})}, "w9"},
        {"a Space, not its first window", {Entry(space)}, "space::3"},
        {"a window with tabs, not a tab", {Entry(tabbed)}, "121"},
        {"an empty group", {group("empty", {})}, "empty"},
        {"an empty row", {}, std::nullopt},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(session_close::target_id(SwitcherState(c.root)), c.target) << c.what;
    }
}

// 18446744073709551615 is 2^64 - 1, the greatest value that fits; one more has to be refused
// rather than wrap round to 0. A single plus is accepted, but a sign without digits, a second
// sign, a trailing space and a hexadecimal prefix are not.
TEST(SessionCloseSpaceId, DigitsWithAnOptionalPlusWithinSixtyFourBits) {
    struct Case {
        const char* text;
        std::optional<std::uint64_t> id;
    };
    const Case cases[] = {
        {"3", 3},
        {"+12", 12},
        {"18446744073709551615", 18446744073709551615ull},
        {"18446744073709551616", std::nullopt},
        {"99999999999999999999", std::nullopt},
        {"", std::nullopt},
        {"+", std::nullopt},
        {"-3", std::nullopt},
        {"++3", std::nullopt},
        {"3 ", std::nullopt},
        {"0x10", std::nullopt},
    };
    // The quotes in the message make the empty text and the trailing space visible when a case
    // fails.
    for (const auto& c : cases) EXPECT_EQ(session_close::parse_space_id(c.text), c.id) << '"' << c.text << '"';
}

TEST(SessionCloseScript, EachDialectsTabSwitchScriptLineByLine) {
    // The window id and the tab index come in as arguments, so the script text depends on the
    // browser alone. Their order, window first and tab second, has to match the order in which the
    // switch passes them to osascript. The existence check precedes every change, so a vanished
    // window ends in the error with nothing altered.
    const std::string safari = session_close::tab_switch_script({"com.apple.Safari", platform_macos::browser_tabs::ScriptDialect::Safari});
    EXPECT_EQ(safari,
              "on run argv\n"
              "\tset wid to (item 1 of argv) as integer\n"
              "\tset i to (item 2 of argv) as integer\n"
              "\ttell application id \"com.apple.Safari\"\n"
              "\t\tif not (exists (first window whose id is wid)) then error \"window gone\"\n"
              "\t\tset w to first window whose id is wid\n"
              "\t\tset current tab of w to tab i of w\n"
              "\t\tset index of w to 1\n"
              "\t\tactivate\n"
              "\tend tell\n"
              "end run");
    // This dialect sets an active tab index where Safari's sets the current tab, and falls back to
    // selecting the tab if that raises an error. Brave's id in the tell line shows that the
    // application comes from the table entry, not from the dialect.
    const std::string chrome = session_close::tab_switch_script({"com.brave.Browser", platform_macos::browser_tabs::ScriptDialect::Chromium});
    EXPECT_EQ(chrome,
              "on run argv\n"
              "\tset wid to (item 1 of argv) as integer\n"
              "\tset i to (item 2 of argv) as integer\n"
              "\ttell application id \"com.brave.Browser\"\n"
              "\t\tif not (exists (first window whose id is wid)) then error \"window gone\"\n"
              "\t\tset w to first window whose id is wid\n"
              "\t\ttry\n"
              "\t\t\tset active tab index of w to i\n"
              "\t\t\ton error\n"
              "\t\t\t\ttell tab i of w to select\n"
              "\t\t\tend try\n"
              "\t\tset index of w to 1\n"
              "\t\tactivate\n"
              "\tend tell\n"
              "end run");
}

TEST_F(SessionClose, AnApplicationComesToTheFront) {
    const pid_t safari = 412;
    // Were Safari already in front, the check after the close would pass without any activation.
    ASSERT_NE(sim::front_pid(), safari);
    open_and_close(state_on(app_id(safari)));
    EXPECT_EQ(sim::front_pid(), safari);
    expect_closed();
}

TEST_F(SessionClose, AWindowOfThisSpaceIsRaisedAndFocused) {
    const pid_t mail = 452;
    open_and_close(state_on(window_id(152)));
    EXPECT_EQ(sim::front_pid(), mail);
    EXPECT_EQ(sim::focused_window(mail), 152u);
    // Raising a window that is already on the current Space must not move the user to another one.
    EXPECT_EQ(sim::current_space(), 1u);
    expect_closed();
}

TEST_F(SessionClose, AWindowOfAnotherSpaceBringsItsSpaceAndIsFocused) {
    const pid_t terminal = 440;
    ASSERT_EQ(sim::current_space(), 1u);
    open_and_close(state_on(window_id(142)));  // on Space 4
    EXPECT_EQ(sim::current_space(), 4u);
    EXPECT_EQ(sim::front_pid(), terminal);
    EXPECT_EQ(sim::focused_window(terminal), 142u);
    expect_closed();
}

TEST_F(SessionClose, ASpaceBecomesTheCurrentOneOfItsDisplay) {
    // The part after the prefix is read as a number, 3, and has to be among the Spaces the daemon
    // cache was given in SetUp.
    open_and_close(state_on("space::3"));
    EXPECT_EQ(sim::current_space(), 3u);
    expect_closed();
}

TEST_F(SessionClose, TheSettingsEntryPresentsTheSettingsWindowOnTheMainQueue) {
    open_and_close(state_on(std::string(switcher_core::entry::settings_entry_id)));
    EXPECT_THAT(shell_->ops(), Contains("present_settings"));
    // The settings entry is dealt with through the main queue, which open_and_close drains, so no
    // activation thread may be started for it.
    EXPECT_EQ(activations_started(), 0u);
    expect_closed();
}

TEST_F(SessionClose, AnEmptyRowClosesWithoutStartingAnything) {
    const auto space = sim::current_space();
    open_and_close(SwitcherState({}));
    EXPECT_EQ(activations_started(), 0u);
    EXPECT_THAT(shell_->ops(), Not(Contains("present_settings")));
    EXPECT_EQ(sim::current_space(), space);
    expect_closed();
}

// The first three ids fail to parse: no digits, a minus sign, and 2^64, one past the range. The
// last parses as 99 but is not in the published snapshot, hence its different line. The count of
// activations stays 0 over all the cases because nothing resets it between them.
TEST_F(SessionClose, SpaceIdsThatCannotBeSwitchedToAreLoggedAndTheOverlayStillCloses) {
    struct Case {
        std::string id;
        std::string line;
    };
    const Case cases[] = {
        {"space::", "korvel: malformed space id space::, ignoring"},
        {"space::-3", "korvel: malformed space id space::-3, ignoring"},
        {"space::18446744073709551616", "korvel: malformed space id space::18446744073709551616, ignoring"},
        {"space::99", "korvel: space 99 no longer in the last-published snapshot, ignoring"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.id);
        // Each case shows the overlay afresh before closing it, so expect_closed judges this
        // case's close and not the one before.
        const auto lines = logged([&] { open_and_close(state_on(c.id)); });
        EXPECT_THAT(lines, Contains(c.line));
        EXPECT_EQ(activations_started(), 0u);
        EXPECT_EQ(sim::current_space(), 1u);
        expect_closed();
    }
}

// A tab id holds the bundle id, the window's script id and the tab index, separated by double
// colons. The lookup of the bundle id fails first, which is why the error names the browser and
// not the tab, and why no process is spawned.
TEST_F(SessionClose, ATabOfABrowserMissingFromTheTableFailsWithoutRunningAScript) {
    const auto lines = logged([&] { open_and_close(state_on("tab::org.example.Browser::7::2")); });
    EXPECT_THAT(lines, Contains("korvel: activation of tab org.example.Browser::7::2 failed: no activation target "
                                "known for id \"browser org.example.Browser\""));
    EXPECT_TRUE(sim::spawned_processes().empty());
    expect_closed();
}

TEST_F(SessionClose, AnIdTheDirectoryLacksIsAskedOfTheDaemon) {
    struct Case {
        const char* what;
        std::function<void(platform_macos::daemon::DaemonRequest::Activate&)> answer;
        std::optional<std::string> line;
    };
    const Case cases[] = {
        {"activated by the daemon", [](auto& a) { a.reply.set_value(platform_macos::activation::Result::success()); },
         std::nullopt},
        {"an error from the daemon",
         [](auto& a) { a.reply.set_value(platform_macos::error::PlatformError::activation_failed()); },
         "korvel: activation of com.example.gone failed: the OS reported that activation failed"},
        {"dropped unanswered", [](auto&) {},
         "korvel: activation of com.example.gone failed: no activation target known for id \"com.example.gone\""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        // The counter runs on from case to case, so each case checks for an increase of one.
        const std::size_t before = activations_started();
        session_close::activate_state_and_close(shell_, *daemon_, state_on("com.example.gone"));
        ASSERT_EQ(activations_started(), before + 1);
        const auto lines = logged([&] {
            // The body waits for the daemon's reply, and the test thread is the one that gives it.
            // Run on the test thread, the body would wait for an answer that could not come.
            std::thread activation([&] { run_activations(); });
            // Returns as soon as the request arrives; the hour is just an upper limit that a slow
            // machine will not reach.
            auto received = requests_->recv_timeout(std::chrono::hours(1));
            auto* request = std::get_if<platform_macos::daemon::DaemonRequest>(&received);
            ASSERT_NE(request, nullptr);
            auto& activate = std::get<platform_macos::daemon::DaemonRequest::Activate>(request->value);
            EXPECT_EQ(activate.id, "com.example.gone");
            // After the case has answered, or has not, the request is moved into a scope of its
            // own and destroyed there. For the unanswered case this ends the wait: a reply
            // destroyed without a value wakes the activation, which then reports that no target is
            // known.
            c.answer(activate);
            { auto gone = std::move(activate); }
            // Joined inside the logged block, so the line the activation writes is captured, and
            // after the request is gone, since an unanswered activation would otherwise not
            // finish.
            activation.join();
        });
        if (c.line) {
            EXPECT_THAT(lines, Contains(*c.line));
        } else {
            // A success has no line of its own to look for, so any line on an activation counts as
            // a failure here.
            EXPECT_THAT(lines, Not(Contains(HasSubstr("activation of"))));
        }
        // Takes the work this case's close left on the main queue, so that it does not run during
        // the next case.
        sim::test_host::drain_main_queue();
    }
}

TEST_F(SessionClose, ADirectoryWindowIsActivatedWithoutAskingTheDaemon) {
    open_and_close(state_on(window_id(141)));
    // A zero timeout is enough: open_and_close has already run the activation to its end, so a
    // request to the daemon would be waiting in the channel.
    auto received = requests_->recv_timeout(std::chrono::nanoseconds(0));
    EXPECT_TRUE(std::holds_alternative<platform_macos::daemon::RequestReceiver::TimedOut>(received));
    EXPECT_EQ(sim::focused_window(440), 141u);
    EXPECT_EQ(sim::front_pid(), 440);
}

// The tab switches run the stand-in's osascript, which reads the desktop
// over a control socket of the test's own.
class SessionCloseTabs : public SessionClose {
protected:
    void SetUp() override {
        SessionClose::SetUp();
        static std::atomic<int> counter{0};
        // The process id keeps test programs running side by side apart, and the counter keeps the
        // tests within one process apart.
        socket_ = "/tmp/korvel-close-test-" + std::to_string(::getpid()) + "-" + std::to_string(counter++) + ".sock";
        const auto problem = sim::start_control_server(socket_);
        ASSERT_FALSE(problem) << *problem;
    }
    void TearDown() override {
        // Undone in the reverse order of SetUp: the server goes while the desktop it reads from is
        // still in place.
        sim::stop_control_server();
        SessionClose::TearDown();
    }

    std::string socket_;
};

TEST_F(SessionCloseTabs, ATabBecomesActiveAndItsBrowserComesForward) {
    // Chrome's window 121 (script id 1953) lists its tabs; the second is not active.
    const pid_t chrome = 423;
    // The window is looked up by its number, 121, while the tab id below names it by its script
    // id, 1953. The second tab must not be active yet, or the switch would prove nothing.
    const auto before = sim::window(121);
    ASSERT_TRUE(before && before->browser);
    ASSERT_NE(before->browser->active, 2u);
    open_and_close(state_on("tab::com.google.Chrome::1953::2"));
    const auto after = sim::window(121);
    ASSERT_TRUE(after && after->browser);
    EXPECT_EQ(after->browser->active, 2u);
    EXPECT_EQ(sim::front_pid(), chrome);
    EXPECT_EQ(sim::focused_window(chrome), 121u);
    const auto runs = sim::tool_runs();
    ASSERT_EQ(runs.size(), 1u);
    ASSERT_EQ(runs[0].args.size(), 4u);
    // The first entry of the browser table has to be Chrome's for this to hold. The script is
    // followed by its two arguments, which it reads as item 1, the window, and item 2, the tab.
    EXPECT_EQ(runs[0].args[1], session_close::tab_switch_script(platform_macos::browser_tabs::kBrowsers[0]));
    EXPECT_EQ(runs[0].args[2], "1953");
    EXPECT_EQ(runs[0].args[3], "2");
    expect_closed();
}

TEST_F(SessionCloseTabs, FailedTabSwitchesWriteTheirLineThenTheLogLine) {
    struct Case {
        const char* what;
        std::string id;
        std::function<void()> arrange;
        std::string stderr_line;
        std::string log_line;
    };
    const Case cases[] = {
        {"the window closed meanwhile", "tab::com.apple.Safari::999::1", [] {},
         "korvel[tabs]: switching tab in com.apple.Safari failed: ",
         "korvel: activation of tab com.apple.Safari::999::1 failed: no activation target known for id \"tab "
         "com.apple.Safari::999::1\""},
        {"automation denied", "tab::com.apple.Safari::8102::1",
         [] { sim::set_automation("com.apple.Safari", false); },
         "korvel[tabs]: Automation permission for com.apple.Safari was denied; cannot switch tab",
         "korvel: activation of tab com.apple.Safari::8102::1 failed: the OS reported that activation failed"},
    };
    // The order of the cases matters. Automation for Safari stays denied once the second case has
    // arranged it, so the case whose script has to run and miss its window comes first, and the
    // check after the loop turns to Chrome.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        c.arrange();
        const auto lines = logged([&] { open_and_close(state_on(c.id)); });
        // The size of the list stands for "not found", as no index can equal it. The first line is
        // matched by its beginning, because the script's own message may follow, and the log line
        // in full. Found at 0 and 1, for example, they pass; a missing one fails its own
        // comparison with the size.
        std::size_t stderr_at = lines.size();
        std::size_t log_at = lines.size();
        for (std::size_t i = 0; i < lines.size(); ++i) {
            if (stderr_at == lines.size() && lines[i].rfind(c.stderr_line, 0) == 0) stderr_at = i;
            if (lines[i] == c.log_line) log_at = i;
        }
        EXPECT_LT(stderr_at, lines.size()) << ::testing::PrintToString(lines);
        EXPECT_LT(log_at, lines.size()) << ::testing::PrintToString(lines);
        EXPECT_LT(stderr_at, log_at);
        expect_closed();
    }
    // The vanished window's failure carries the script's own message.
    const auto lines = logged([&] { open_and_close(state_on("tab::com.google.Chrome::999::1")); });
    EXPECT_THAT(lines, Contains(HasSubstr("window gone")));
}

}  // namespace

namespace {

using SessionCloseWorker = SessionClose;

// The worker with the program's services: a release activates the
// selection, Escape (Cancel) and a close without a session activate nothing;
// every close hides the overlay and leaves the application an accessory one.
TEST_F(SessionCloseWorker, ReleaseActivatesCancelAndSessionlessClosesDoNot) {
    using namespace switcher::worker;
    auto [sender, receiver] = worker_channel();
    Context context{shell_,
                    Settings::make({}, false, false, false),
                    *daemon_,
                    generation_,
                    sender,
                    std::make_shared<platform_macos::extension_bridge::SharedState>(),
                    std::make_shared<platform_macos::profile_avatars::AvatarCache>(std::nullopt),
                    production_services(shell_, *daemon_)};
    // Messages are given to handle directly, without passing through the channel, so each step is
    // complete when the call returns, except for the queued activations and the main queue.
    Worker worker(context);

    worker.handle(SwitcherCommand::of(CommandKind::Show));
    sim::test_host::drain_main_queue();
    ASSERT_TRUE(shell_->window("main").visible);
    worker.handle(SwitcherCommand::of(CommandKind::Cancel));
    // The count returned is the check: Cancel must not have queued any activation.
    EXPECT_EQ(run_activations(), 0u);
    sim::test_host::drain_main_queue();
    expect_closed();

    // Cancel has already ended the session, so this Dismiss has no selection to follow. The same
    // command activates the target further down, where a session is open.
    worker.handle(SwitcherCommand::of(CommandKind::Dismiss));  // no session
    EXPECT_EQ(run_activations(), 0u);
    sim::test_host::drain_main_queue();
    expect_closed();

    worker.handle(SwitcherCommand::of(CommandKind::Show));
    sim::test_host::drain_main_queue();
    ASSERT_TRUE(worker.session().has_value());
    // The target and its process are read before the Dismiss, while the session still exists to be
    // asked.
    const auto target = session_close::target_id(*worker.session());
    ASSERT_TRUE(target.has_value());
    const auto directory = daemon_->directory_snapshot();
    const auto found = directory->find(*target);
    ASSERT_NE(found, directory->end()) << *target;
    // The selection may lead to an application or to a window, and both carry the pid that has to
    // end up in front. An entry of another kind would make std::get throw and fail the test.
    const auto* app = std::get_if<ActivationInfo::App>(&found->second.value);
    const pid_t pid = app ? app->pid : std::get<ActivationInfo::Window>(found->second.value).pid;

    worker.handle(SwitcherCommand::of(CommandKind::Dismiss));
    // Exactly one activation was queued by the release, and it runs here; until then the front
    // process need not have changed.
    EXPECT_EQ(run_activations(), 1u);
    sim::test_host::drain_main_queue();
    EXPECT_EQ(sim::front_pid(), pid);
    expect_closed();
}

}  // namespace
