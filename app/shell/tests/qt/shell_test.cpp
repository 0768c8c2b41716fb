// The Qt shell under a (virtual) display: windows, pages, the bridge and the
// main queue, in this process.

#include <gtest/gtest.h>

#include <QApplication>
#include <QJsonDocument>
#include <QSignalSpy>
#include <QTest>
#include <QWebEngineProfile>
#include <atomic>
#include <thread>

#include "app_lib/app_icon.hpp"
#include "app_lib/present.hpp"
#include "app_lib/qt_main_queue.hpp"
#include "app_lib/run.hpp"
#include "app_lib/shell.hpp"
#include "app_lib/switcher_shell.hpp"
#include "macos_sim/control.hpp"
#include "macos_sys/host/services.hpp"
#include "switcher/overlay.hpp"
#include "../test_files.hpp"
#include "qt_test_main.hpp"

namespace {

using namespace std::chrono_literals;
using app_lib::App;
using app_lib::WebWindow;
using nlohmann::json;
using shell_test::eval;
using shell_test::kPageDeadlineMs;


// Gives the page's self-test object, or a value that is not an object while there is none yet: a
// missing `window.__selftest` becomes the text "null", and an answer that never came is an empty
// text, which the parser turns into a discarded value because exceptions are off. Callers can
// therefore poll it, as long as they ask is_object() before reading a key.
json selftest(WebWindow* window) {
    const auto text = eval(window->page(), QStringLiteral("JSON.stringify(window.__selftest || null)")).toString();
    return json::parse(text.toStdString(), nullptr, false);
}

// Builds a fresh App with its real windows for each test and replaces the ways out of it, the
// command router and the URL opener, by hooks that record what reached them. The hooks write to
// members of the fixture, so the App must be gone before those are; TearDown sees to that.
class Shell : public testing::Test {
protected:
    // The order matters: the thread starter is replaced before there is an App that could use it,
    // and the queue starts last, since tasks posted earlier are kept until then.
    void SetUp() override {
        app_lib::ShellHooks hooks;
        // Every call that gets this far is recorded as name@label, so an echo from the settings
        // page leaves "echo@settings". Only echo is answered, with its own payload; false leaves a
        // command unhandled, which a page sees as "not found". The payload must hold JSON, or
        // std::get throws.
        hooks.router = [this](app_lib::bridge::Invocation& call) {
            routed_.push_back(call.name + "@" + call.window_label);
            if (call.name != "echo") return false;
            call.reply.resolve(std::get<json>(call.payload));
            return true;
        };
        // Reports success without opening anything, so a test sees just the addresses that passed
        // the checks made before this hook.
        hooks.open_external = [this](const std::string& url) {
            opened_.push_back(url);
            return true;
        };
        hooks.home = home_.path();
        // The presentation's diagnostic threads only log, seconds later:
        // none outlives a test.
        previous_starter_ = switcher::overlay::set_diagnostic_thread_starter([](std::function<void()>) {});
        // The hooks are moved into the App here, so nothing may be added to them after this line.
        app_ = std::make_unique<App>(app_config::build_shell_config(assets::embedded()), std::move(hooks), queue_);
        app_->create_windows();
        queue_.start();
    }
    // The App goes first, while the silent starter is still in place and the recording vectors
    // still exist. The starter is shared by the process, so the previous one must be put back for
    // later tests.
    void TearDown() override {
        app_.reset();
        switcher::overlay::set_diagnostic_thread_starter(std::move(previous_starter_));
        // Let deleted pages finish with the engine before the next test.
        QTest::qWait(0);
    }

    // Waits until each window's page has run its whole self-test.
    void wait_for_pages() {
        for (WebWindow* w : app_->windows()) {
            ASSERT_TRUE(QTest::qWaitFor(
                [&] {
                    // Each poll is a complete JavaScript call with its own wait. is_object() comes
                    // first because value() throws on anything else, and a page that has not yet
                    // set "done" counts as unfinished.
                    const json r = selftest(w);
                    return r.is_object() && r.value("done", false);
                },
                kPageDeadlineMs))
                << w->label() << ": " << selftest(w).dump();
        }
    }

    // Declared first and so destroyed last: the directory outlives the queue and the App that were
    // given its path.
    shell_test::TempDir home_;
    switcher::overlay::ThreadStarter previous_starter_;
    app_lib::QtMainQueue queue_;
    std::unique_ptr<App> app_;
    std::vector<std::string> routed_;
    std::vector<std::string> opened_;
};

// SetUp creates the windows but shows none, so this checks their state before any presentation.
TEST_F(Shell, TheThreeWindowsExistHiddenWithTheirSettings) {
    const auto windows = app_->windows();
    ASSERT_EQ(windows.size(), 3u);
    struct Expect {
        const char* label;
        const char* title;
        QSize size;
        QSize min;
        bool frameless;
    };
    // The rows stand in the order in which windows() returns the windows, as the loop pairs them
    // by index. For the settings window the initial and the smallest size are the same.
    const Expect expect[] = {
        {"main", "Korvel", {860, 420}, {200, 150}, true},
        {"settings", "Korvel Settings", {720, 480}, {720, 480}, false},
        {"live_preview", "Korvel Live Preview", {860, 420}, {200, 150}, true},
    };
    for (size_t i = 0; i < 3; ++i) {
        const WebWindow* w = windows[i];
        SCOPED_TRACE(expect[i].label);
        EXPECT_EQ(w->label(), expect[i].label);
        EXPECT_FALSE(w->isVisible());
        EXPECT_EQ(w->windowTitle().toStdString(), expect[i].title);
        EXPECT_EQ(w->size(), expect[i].size);
        EXPECT_EQ(w->minimumSize(), expect[i].min);
        EXPECT_EQ(w->windowFlags().testFlag(Qt::FramelessWindowHint), expect[i].frameless);
        EXPECT_TRUE(w->windowFlags().testFlag(Qt::WindowStaysOnTopHint));
        EXPECT_TRUE(w->testAttribute(Qt::WA_TranslucentBackground));
        // The settings window alone takes the focus when shown; the other two must appear without
        // activating the application.
        EXPECT_EQ(w->testAttribute(Qt::WA_ShowWithoutActivating), std::string(expect[i].label) != "settings");
    }
}

TEST_F(Shell, WindowsCannotBeMadeSmallerThanTheirSmallestSize) {
    WebWindow* settings = app_->window("settings");
    WebWindow* overlay = app_->window("main");
    // Both requests lie below the minimum in both directions, so each side is raised on its own:
    // 100x100 becomes 720x480 and 10x10 becomes 200x150.
    settings->resize(100, 100);
    overlay->resize(10, 10);
    EXPECT_EQ(settings->size(), QSize(720, 480));
    EXPECT_EQ(overlay->size(), QSize(200, 150));
    // Through the bridge as well.
    settings->set_size(300, 200);
    EXPECT_EQ(settings->size(), QSize(720, 480));
}

// The page runs its own calls while loading and stores each outcome under a key; the test only
// reads these. A command's answer has the form {ok, value}, where value is the result or the error
// text.
TEST_F(Shell, EachPageGetsItsLabelAndRoundTripsACommandAndAnEvent) {
    wait_for_pages();
    for (WebWindow* w : app_->windows()) {
        SCOPED_TRACE(w->label());
        const json r = selftest(w);
        EXPECT_EQ(r["label"], w->label());
        EXPECT_EQ(r["protocol"], 1);
        EXPECT_EQ(r["echo"], (json{{"ok", true}, {"value", {{"from", w->label()}}}}));
        EXPECT_EQ(r["unknown"], (json{{"ok", false}, {"value", "Command no_such_command not found"}}));
        EXPECT_EQ(r["listen"], (json{{"ok", true}, {"value", nullptr}}));
        EXPECT_EQ(r["emit"], (json{{"ok", true}, {"value", nullptr}}));
        // This differs from the unknown command above: the refusal has its own text, so a page can
        // tell a forbidden command from one that does not exist.
        EXPECT_EQ(r["refused"], (json{{"ok", false}, {"value", "plugin:opener|open_path is not allowed"}}));
        EXPECT_EQ(r["missing"], "failed") << "a path the page does not have is not served";
        // Its own emission came back to it.
        EXPECT_NE(std::find(r["events"].begin(), r["events"].end(),
                            json::array({"test://ping", {{"from", w->label()}}})),
                  r["events"].end());
    }
    // The recorded label shows which window a call came from, so three entries prove that each
    // page was identified correctly on the native side, not just in its own script.
    for (const char* label : {"main", "settings", "live_preview"}) {
        EXPECT_NE(std::find(routed_.begin(), routed_.end(), std::string("echo@") + label), routed_.end());
    }

    // An event of the native side, from another thread, reaches every page.
    std::thread([this] { app_->emit_all("test://ping", {{"from", "native"}}); }).join();
    // The main thread was blocked in join() while the event was emitted, so emit_all cannot wait
    // for the main thread. The pages get the event only now, while qWaitFor turns the event loop.
    for (WebWindow* w : app_->windows()) {
        EXPECT_TRUE(QTest::qWaitFor(
            [&] {
                const json events = selftest(w).value("events", json::array());
                return std::find(events.begin(), events.end(), json::array({"test://ping", {{"from", "native"}}})) !=
                       events.end();
            },
            kPageDeadlineMs))
            << w->label();
    }
}

// The expected agent names a Macintosh whatever system the test runs on, so pages that choose by
// platform behave the same everywhere.
TEST_F(Shell, PagesSeeThePlatformWebviewsUserAgent) {
    wait_for_pages();
    const std::string agent = selftest(app_->window("main"))["userAgent"];
    EXPECT_EQ(agent, app_lib::webview_user_agent());
    EXPECT_NE(agent.find("Macintosh"), std::string::npos);
    EXPECT_EQ(agent.find("Windows"), std::string::npos);
}

TEST_F(Shell, ANavigationToAnotherOriginIsRefused) {
    wait_for_pages();
    WebWindow* w = app_->window("settings");
    // The spy must exist before the script runs, as it records only signals emitted after its
    // construction.
    QSignalSpy refused(w->web_page(), &app_lib::WebPage::navigationRefused);
    // The final 1 gives the script a plain number as its result, in place of the value of the
    // assignment.
    eval(w->page(), QStringLiteral("window.location.href = 'https://example.com/phish'; 1"));
    ASSERT_TRUE(QTest::qWaitFor([&] { return refused.count() > 0; }, kPageDeadlineMs));
    EXPECT_EQ(refused.at(0).at(0).toUrl(), QUrl("https://example.com/phish"));
    EXPECT_TRUE(app_lib::is_page_origin(w->page()->url())) << w->page()->url().toString().toStdString();
    // The document is still the one that was loaded: its state survived.
    EXPECT_EQ(selftest(w)["label"], "settings");
    // A refused navigation is dropped, not passed on to the system's browser; only links that ask
    // for a new window go there, as the next test shows.
    EXPECT_TRUE(opened_.empty());
}

TEST_F(Shell, ANewWindowLinkGoesToTheUrlOpenerAndOnlyForWebMailAndPhone) {
    wait_for_pages();
    WebWindow* w = app_->window("main");
    // The click is a real mouse event, so the window has to be shown and exposed before it can
    // reach the page.
    w->show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(w, kPageDeadlineMs));
    // The link is stretched over the whole viewport, so a click at (100, 100) hits it without
    // knowing the layout; the point lies inside even the smallest overlay of 200x150. eval waits
    // for the script, so the link is in the document before the click.
    const auto click_link = [&](const QString& href) {
        eval(w->page(), QStringLiteral("document.body.innerHTML = '<a id=\"l\" target=\"_blank\" href=\"%1\" "
                                       "style=\"position:fixed;left:0;top:0;right:0;bottom:0\">x</a>'; 1")
                            .arg(href));
        // Mouse input is handled by the inner widget to which the view passes its focus, not by
        // the view itself, so the click is sent there.
        QWidget* target = w->focusProxy();
        ASSERT_NE(target, nullptr);
        QTest::mouseClick(target, Qt::LeftButton, Qt::NoModifier, QPoint(100, 100));
    };
    click_link(QStringLiteral("https://example.com/docs"));
    ASSERT_TRUE(QTest::qWaitFor([&] { return !opened_.empty(); }, kPageDeadlineMs));
    EXPECT_EQ(opened_, std::vector<std::string>{"https://example.com/docs"});
    EXPECT_TRUE(app_lib::is_page_origin(w->page()->url()));

    click_link(QStringLiteral("mailto:someone@example.com"));
    ASSERT_TRUE(QTest::qWaitFor([&] { return opened_.size() == 2; }, kPageDeadlineMs));
    EXPECT_EQ(opened_.back(), "mailto:someone@example.com");

    // Refused by the opener's scheme check; a web link afterwards shows that
    // the refused one never reached the system.
    click_link(QStringLiteral("file:///etc/passwd"));
    // The opener's list holds two entries at this point. Had the file link been let through, it
    // would have become the third, and the comparison of the last entry with the web link would
    // fail.
    click_link(QStringLiteral("https://example.com/after"));
    ASSERT_TRUE(QTest::qWaitFor([&] { return opened_.size() == 3; }, kPageDeadlineMs));
    EXPECT_EQ(opened_.back(), "https://example.com/after");
}

// The windows share one App, so the test also makes sure that showing one of them does not bring
// up the overlay or the preview.
TEST_F(Shell, PresentingTheSettingsShowsOnlyTheSettingsWindow) {
    app_lib::present_settings(*app_);
    WebWindow* settings = app_->window("settings");
    EXPECT_TRUE(settings->isVisible());
    ASSERT_TRUE(QTest::qWaitForWindowExposed(settings, kPageDeadlineMs));
    EXPECT_FALSE(app_->window("main")->isVisible());
    EXPECT_FALSE(app_->window("live_preview")->isVisible());
    EXPECT_TRUE(settings->facts().visible);
    EXPECT_TRUE(settings->current_monitor().has_value());
}

// The controller's shell over the Qt windows: the overlay set up as a panel
// on the stand-in, presented where the program computes on the screen under
// the mouse, then hidden with the application back to an accessory one.
TEST_F(Shell, TheSwitcherShellPresentsAndHidesTheOverlay) {
    // The simulated system keeps its panels, mouse and activation policy for the whole process, so
    // what earlier tests left there is cleared first.
    sim::reset();
    auto shell = app_lib::switcher_shell(*app_);
    WebWindow* main = app_->window("main");
    const auto native = shell->native_view("main");
    ASSERT_FALSE(native.error.has_value());
    // The native view is the window's own id in another type, which is why the panel can be looked
    // up by winId() below. An unknown label gives an error, not a null view to be used by mistake.
    EXPECT_EQ(native.view, reinterpret_cast<sys::NSViewRef>(main->winId()));
    EXPECT_TRUE(shell->native_view("nowhere").error.has_value());

    switcher::overlay::convert_window_to_panel(*shell, "main");
    switcher::overlay::configure_window_collection_behavior_early(*shell, "main");
    const auto panel = sim::panel(static_cast<std::uintptr_t>(main->winId()));
    ASSERT_TRUE(panel.has_value());
    EXPECT_EQ(panel->class_name, "KorvelPanel");
    EXPECT_EQ(panel->level, 25);

    // The mouse on the second display, whose top edge is the main one's.
    sim::set_mouse_location({2000, 500});
    // The counter is shared with the shell's delayed work, and the show request carries the value
    // it belongs to, here 1 for a counter at 1.
    auto generation = std::make_shared<std::atomic<std::uint64_t>>(1);
    switcher::overlay::show_overlay(shell, generation, 1);
    ASSERT_TRUE(QTest::qWaitFor([&] { return main->isVisible(); }, kPageDeadlineMs));
    // The corner lies on the display that contains x = 2000, where the mouse is. A window placed
    // on the main display would start left of 1728.
    EXPECT_EQ(main->frameGeometry().topLeft(), QPoint(1728, 0));
    ASSERT_TRUE(QTest::qWaitFor([&] { return switcher::overlay::no_app_nap_activity_held(); }, kPageDeadlineMs));

    // Set to regular by hand, so that the accessory policy found at the end must come from hiding
    // the overlay.
    sys::NSApp_setActivationPolicy(sys::NSApplicationActivationPolicyRegular);
    // Raised to 2 before hiding, so the show request made for 1 is no longer the current one.
    generation->fetch_add(1);
    switcher::overlay::hide_overlay(shell);
    // The activity is released before hide_overlay returns, while the window itself disappears
    // later, through the event loop; hence a direct check here and a wait below.
    EXPECT_FALSE(switcher::overlay::no_app_nap_activity_held());
    ASSERT_TRUE(QTest::qWaitFor([&] { return !main->isVisible(); }, kPageDeadlineMs));
    EXPECT_EQ(sys::NSApp_activationPolicy(), sys::NSApplicationActivationPolicyAccessory);
}

TEST_F(Shell, PresentingTheSettingsMakesTheApplicationRegular) {
    sim::reset();
    app_lib::present_settings(*app_);
    EXPECT_EQ(sys::NSApp_activationPolicy(), sys::NSApplicationActivationPolicyRegular);
    EXPECT_TRUE(app_->window("settings")->isVisible());
    // Hiding the widget directly bypasses the program's own close handling, so the policy has to
    // be synchronised explicitly afterwards.
    app_->window("settings")->hide();
    switcher::overlay::sync_activation_policy(*app_lib::switcher_shell(*app_));
    EXPECT_EQ(sys::NSApp_activationPolicy(), sys::NSApplicationActivationPolicyAccessory);
}

TEST_F(Shell, ASecondLaunchHasTheSettingsPresentedOnTheMainThread) {
    shell_test::TempDir dir;
    // The claim is made in a directory of the test's own, so a running copy of the program or
    // another test cannot already hold it.
    auto first = app_lib::claim_running_instance(dir.path(), queue_);
    ASSERT_EQ(first.decision, app_lib::single_instance::Decision::BecomeRunningInstance) << first.detail;
    // The App takes over the service, which must stay alive for the second launch to find someone
    // to hand over to.
    app_->set_single_instance(std::move(first.service));
    // The later launch, from another thread as it would be another process.
    app_lib::single_instance::Decision second{};
    // The main thread waits in join() here, so the hand-over must succeed without its help. That
    // leaves the request to present the settings queued, as the next checks show.
    std::thread([&] { second = app_lib::single_instance::start(dir.path(), {{"extra"}, "/"}, {}).decision; }).join();
    EXPECT_EQ(second, app_lib::single_instance::Decision::ExitHandedOver);
    EXPECT_FALSE(app_->window("settings")->isVisible()) << "not before the main thread runs it";
    EXPECT_TRUE(QTest::qWaitFor([&] { return app_->window("settings")->isVisible(); }, kPageDeadlineMs));
}

// Uses a queue of its own, as the program's is already started and could not show what happens to
// tasks posted earlier.
TEST(MainQueue, TasksRunOnTheMainThreadInTheOrderTheyWerePosted) {
    app_lib::QtMainQueue queue;
    std::vector<int> ran;
    std::atomic<bool> off_main{false};
    // n is captured by value because it is gone once record returns; the rest outlives the tasks.
    // The vector needs no lock while tasks run on the main thread alone, and the flag is atomic
    // for the case that one does not.
    auto record = [&](int n) {
        return [&, n] {
            if (!queue.is_main_thread()) off_main = true;
            ran.push_back(n);
        };
    };
    // Posted before the loop is there: kept, in order.
    queue.post(record(0));
    queue.post(record(1));
    QTest::qWait(0);
    // The event loop has turned once by now, so an empty list means the tasks wait for start(),
    // not merely for the loop.
    EXPECT_TRUE(ran.empty());
    queue.start();
    std::thread([&] {
        EXPECT_FALSE(queue.is_main_thread());
        for (int n = 2; n < 200; ++n) queue.post(record(n));
    }).join();
    // A task that posts runs before what it posts.
    queue.post([&] {
        // When this task runs, 201 is already queued, so 202 goes behind it and the order is 200,
        // 201, 202. Running the inner task at once would give 200, 202, 201.
        ran.push_back(200);
        queue.post(record(202));
    });
    queue.post(record(201));
    ASSERT_TRUE(QTest::qWaitFor([&] { return ran.size() == 203; }, kPageDeadlineMs));
    // The tasks number themselves from 0 to 202, so each entry must equal its index; a lost,
    // doubled or swapped task shows up at its place.
    for (int n = 0; n < 203; ++n) EXPECT_EQ(ran[static_cast<size_t>(n)], n);
    EXPECT_FALSE(off_main);
}

// The program's installed queue is the event loop's: what a library posts or
// waits for through the host services runs on the main thread while the loop
// turns.
TEST(MainQueue, TheInstalledQueueIsTheEventLoop) {
    // This relies on run_qt_tests, which installs the host services and starts the program's queue
    // before any test.
    ASSERT_TRUE(sys::host::installed());
    EXPECT_EQ(&sys::host::main_queue(), &app_lib::program_main_queue());
    EXPECT_TRUE(sys::host::is_main_thread());
    std::atomic<bool> posted_on_main{false};
    std::atomic<bool> waited{false};
    std::atomic<bool> waited_on_main{false};
    std::thread worker([&] {
        // Posted before the waiting call, so it has run by the time that call returns: waiting for
        // `waited` is enough to check both flags.
        sys::host::post_to_main([&] { posted_on_main = sys::host::is_main_thread(); });
        waited = sys::host::run_on_main_and_wait([&] { waited_on_main = sys::host::is_main_thread(); }, 30s);
    });
    // The loop must turn before the join: the worker waits for a task on the main thread, and
    // joining first would block that thread.
    ASSERT_TRUE(QTest::qWaitFor([&] { return waited.load(); }, kPageDeadlineMs));
    worker.join();
    EXPECT_TRUE(posted_on_main);
    EXPECT_TRUE(waited_on_main);

}

TEST(AppIcon, TheStoredIconBecomesTheApplicationsAndWhatCannotBeUsedIsLogged) {
    const std::string stored(app_lib::app_icon_png());
    QImage picture;
    ASSERT_TRUE(picture.loadFromData(QByteArray::fromStdString(stored)));
    EXPECT_EQ(picture.size(), QSize(512, 512));
    EXPECT_TRUE(picture.hasAlphaChannel());

    // One call of set_app_icon: its input, the thread it runs on, the single line it must log and
    // whether the application has an icon afterwards.
    struct Case {
        const char* what;
        std::string png;
        bool on_main;
        std::string line;
        bool icon_set;
    };
    const Case cases[] = {
        {"the stored icon", stored, true,
         "korvel[overlay]: set_app_icon applied (" + std::to_string(stored.size()) +
             " bytes); applicationIconImage now set = true",
         true},
        {"not an image", "not a png", true,
         "korvel[overlay]: set_app_icon ABORT -- NSImage::initWithData returned None (9 bytes given)", false},
        {"no bytes", "", true,
         "korvel[overlay]: set_app_icon ABORT -- NSImage::initWithData returned None (0 bytes given)", false},
        {"off the main thread", stored, false, "korvel[overlay]: set_app_icon ABORT -- not on main thread", false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        // Cleared before each case, so an icon from an earlier case cannot pass for the result of
        // this one.
        QApplication::setWindowIcon(QIcon());
        std::vector<std::string> lines;
        auto set = [&] { app_lib::set_app_icon(c.png, [&](std::string_view line) { lines.emplace_back(line); }); };
        if (c.on_main) {
            set();
        } else {
            // Joined at once, so the references to the case and to the lines stay valid and the
            // lines are read only after the thread has ended.
            std::thread(set).join();
        }
        EXPECT_EQ(lines, std::vector<std::string>{c.line});
        EXPECT_EQ(!QApplication::windowIcon().isNull(), c.icon_set);
        if (c.icon_set) {
            EXPECT_EQ(QApplication::windowIcon().availableSizes(), QList<QSize>{QSize(512, 512)});
        }
    }
    QApplication::setWindowIcon(QIcon());
}

TEST(RunDeathTest, AFailingSetupStepEndsTheProcessWith101AfterTheWindowsExist) {
    // In this style the child starts the program anew and runs only this test. run_qt_tests
    // recognises such a child and makes no QApplication, which leaves run_with free to create the
    // only one.
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    EXPECT_EXIT(
        {
            shell_test::TempDir home;
            ::setenv("HOME", home.path().c_str(), 1);
            app_lib::RunOptions options;
            options.program_hooks = false;
            options.hooks.setup = [](App& app) -> std::optional<std::string> {
                // A returned text means that the step failed, and it ends up in the fatal message.
                // The window count in it proves the order: three windows exist when the step runs.
                return "the status-bar item cannot be created (" + std::to_string(app.windows().size()) +
                       " windows)";
            };
            app_lib::run_with(options);
        },
        testing::ExitedWithCode(101),
        "korvel: fatal: the setup step failed: the status-bar item cannot be created \\(3 windows\\)");
}

}  // namespace

int main(int argc, char** argv) { return shell_test::run_qt_tests(argc, argv); }
