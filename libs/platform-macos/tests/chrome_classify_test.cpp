/*
 * Tests how a Chrome window is matched to a browser profile. The classifier tries the launch hint,
 * then the window title, then the bridge store of extension reports matched by bounds, and last
 * the profile remembered for the window id. A name found in a title also teaches the reporter with
 * matching bounds, so later windows depend on earlier calls and the order of calls in a test
 * matters. The fixture holds the shared bridge store, the avatar cache and the clock that ages
 * reports.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <memory>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "manual_clock.hpp"
#include "platform_macos/chrome.hpp"
#include "sim_support.hpp"
#include "temp_dir.hpp"

namespace platform_macos::chrome {
namespace {

using switcher_core::image_ref::ImageRef;
using switcher_core::raw::LaunchProfileHint;
using switcher_core::raw::Rect;
using Suffixes = std::vector<std::string>;

// Built once from the default list and shared, so the title cases run against the same names as a
// default classifier.
const Suffixes& suffixes() {
    static const Suffixes s(std::begin(default_title_suffixes), std::end(default_title_suffixes));
    return s;
}

TEST(ChromeTitle, TheSixBrowserNamesInOrder) {
    ChromeProfileClassifier classifier(nullptr);
    EXPECT_EQ(classifier.title_suffixes(),
              (Suffixes{"Google Chrome", "Chromium", "Brave", "Microsoft Edge", "Vivaldi", "Opera"}));
}

TEST(ChromeTitle, NamesFromTitles) {
    struct Case {
        std::string title;
        std::optional<std::string> name;
    };
    const std::vector<Case> cases = {
        {"Inbox - Google Chrome - Work", "Work"},
        {"Inbox - Google Chrome \u2013 Work", "Work"},
        {"Inbox - Google Chrome - \u2013 Work", "\u2013 Work"},
        {"Inbox - Google Chrome", std::nullopt},
        {"Mail (3) - Google Chrome (Work)", "Work"},
        {"Notes Chromium (x (y))", "x (y)"},
        {"Report (final) - Google Chrome", std::nullopt},
        {"Page Chromium (unbalanced))", std::nullopt},
        {"Project (Work)", std::nullopt},
        {"Braveheart - Chromium - Home", "Home"},
        {"  \tInbox - Microsoft Edge --\u2013-Personal  \n", "Personal"},
        {"Inbox - Microsoft Edge -- \u2013-Personal", "\u2013-Personal"},
        {"Docs - Vivaldi ( Travel )", "Travel"},
        {"Docs - Opera ()", std::nullopt},
        {"Docs - Opera (  )", std::nullopt},
        {"google chrome - Work", std::nullopt},  // browser names match case-sensitively
        {"Brave - \u00c9quipe", "\u00c9quipe"},
        {"Inbox - Google Chrome - " + std::string(60, 'a'), std::string(60, 'a')},
        {"Inbox - Google Chrome - " + std::string(61, 'a'), std::nullopt},
        {"Inbox - Google Chrome (" + std::string(58, 'a') + "\u00e9)", std::string(58, 'a') + "\u00e9"},  // 60 bytes
        {"Inbox - Google Chrome (" + std::string(59, 'a') + "\u00e9)", std::nullopt},                    // 61 bytes
        {"", std::nullopt},
    };
    for (const Case& c : cases) EXPECT_EQ(profile_name_from_title(c.title, suffixes()), c.name) << c.title;
}

RawWindow window(std::string id, std::string title, std::optional<Rect> bounds = std::nullopt) {
    RawWindow w;
    w.id = std::move(id);
    w.title = std::move(title);
    w.bounds = bounds;
    return w;
}

// Expected result for a profile known only by name: the first two fields are equal, and the icon
// is a path or absent.
ProfileInfo profile(const std::string& name, std::optional<std::string> icon = std::nullopt) {
    return ProfileInfo{name, name, icon ? std::optional(ImageRef::path(*icon)) : std::nullopt};
}

// Does no escaping, so it fits only ids and titles without quotes, backslashes or newlines. The
// result is passed ready-made, such as None or Some("Work").
std::string sticky_line(const std::string& id, const std::string& title, bool ax, bool hit, const char* result) {
    return "korvel[chrome-classify]: id=\"" + id + "\" title=\"" + title + "\" is_ax_id=" + (ax ? "true" : "false") +
           " classify_from_title=None sticky_hit=" + (hit ? "true" : "false") + " -> " + result;
}

// A home folder whose Chrome has the profiles Work and Home with avatars,
// a bridge store on a clock the test moves, and a classifier over both.
class ChromeClassifier : public testing::Test {
protected:
    void SetUp() override {
        const std::filesystem::path chrome = "Library/Application Support/Google/Chrome";
        work_avatar = home.write(chrome / "Default/work.png", "\x89PNG").string();
        home_avatar = home.write(chrome / "Profile 1/home.png", "\x89PNG").string();
        // Picture names are relative to the profile's own folder: "work.png" of "Default" is the
        // file Default/work.png written above.
        home.write(chrome / "Local State", R"({"profile":{"info_cache":{
            "Default":{"name":"Work","gaia_picture_file_name":"work.png"},
            "Profile 1":{"name":"Home","gaia_picture_file_name":"home.png"}}}})");
        avatars = std::make_shared<profile_avatars::AvatarCache>(home.path().string());
        // Shared with the classifier, so a test can store reports and names and the classifier
        // sees them at its next call.
        bridge = std::make_shared<extension_bridge::SharedState>(clock.clock());
        classifier.emplace(avatars);
        classifier->set_bridge_state(bridge);
    }

    // Captures standard error on each call, whether or not the caller wants the lines; pass a log
    // to check which path gave the answer.
    std::optional<ProfileInfo> classify(const RawWindow& w, std::vector<std::string>* log = nullptr) {
        std::optional<ProfileInfo> out;
        auto lines = test::stderr_lines([&] { out = classifier->classify(w); });
        if (log) *log = lines;
        return out;
    }

    void report(const std::string& reporter, Rect r) {
        // The result is false when the report was stored. A failing ASSERT leaves only this
        // helper, not the calling test.
        ASSERT_FALSE(bridge->store_report({reporter, {{r.x, r.y, r.width, r.height, {}}}}));
    }

    test::TempDir home;
    std::string work_avatar, home_avatar;
    std::shared_ptr<profile_avatars::AvatarCache> avatars;
    // Declared before the store and the classifier, so it is destroyed after them and the store's
    // time source stays valid.
    test::ManualClock clock;
    std::shared_ptr<extension_bridge::SharedState> bridge;
    std::optional<ChromeProfileClassifier> classifier;
    const Rect bounds{100, 50, 800, 600};
};

TEST_F(ChromeClassifier, TheLaunchHintComesFirstAndIsNotRemembered) {
    RawWindow w = window("1:10", "Inbox - Google Chrome - Work", bounds);
    // The surrounding blanks are trimmed, and the hint wins although the title names Work. It
    // carries no user data folder, so the expected profile has no icon.
    w.launch_profile_hint = LaunchProfileHint{"  Profile 2 ", std::nullopt, std::nullopt};
    EXPECT_EQ(classify(w), profile("Profile 2"));

    std::vector<std::string> log;
    // Same id, but no hint, no profile in the title and no bounds: only a remembered profile could
    // answer. The miss shows that neither the hint nor the Work title it overrode was stored.
    EXPECT_EQ(classify(window("1:10", "Inbox"), &log), std::nullopt);
    EXPECT_EQ(log, std::vector<std::string>{sticky_line("1:10", "Inbox", false, false, "None")});
}

TEST_F(ChromeClassifier, ABlankLaunchHintFallsThroughToTheTitle) {
    RawWindow w = window("1:10", "Inbox - Google Chrome - Work");
    // A hint of blanks only is empty after trimming and counts as no hint.
    w.launch_profile_hint = LaunchProfileHint{" \t", std::nullopt, std::nullopt};
    EXPECT_EQ(classify(w), profile("Work", work_avatar));
}

TEST_F(ChromeClassifier, TheLaunchHintsAvatarComesFromItsUserDataFolderByDirectory) {
    const std::string data = (home.path() / "Library/Application Support/Google/Chrome").string();
    RawWindow w = window("1:10", "Inbox");
    w.launch_profile_hint = LaunchProfileHint{"Profile 1", data, std::nullopt};
    // The avatar is found by the folder "Profile 1", while the name stays as hinted and does not
    // become "Home", the display name of that folder.
    EXPECT_EQ(classify(w), profile("Profile 1", home_avatar));
    w.launch_profile_hint = LaunchProfileHint{"Profile 7", data, std::nullopt};
    EXPECT_EQ(classify(w), profile("Profile 7"));
    // A relative user data folder is not used for avatars; the profile itself still comes back.
    w.launch_profile_hint = LaunchProfileHint{"Profile 1", "relative/dir", std::nullopt};
    EXPECT_EQ(classify(w), profile("Profile 1"));
}

TEST_F(ChromeClassifier, TheTitleGivesTheProfileWithItsAvatarAndIsRemembered) {
    EXPECT_EQ(classify(window("1:10", "Inbox - Google Chrome - Work")), profile("Work", work_avatar));
    std::vector<std::string> log;
    // This title ends at the browser name and yields no profile, so the answer comes from what the
    // first call stored under the id.
    EXPECT_EQ(classify(window("1:10", "New Tab - Google Chrome"), &log), profile("Work", work_avatar));
    EXPECT_EQ(log, std::vector<std::string>{
                       sticky_line("1:10", "New Tab - Google Chrome", false, true, "Some(\"Work\")")});
}

TEST_F(ChromeClassifier, AProfileWithoutAvatarHasNoIcon) {
    EXPECT_EQ(classify(window("1:11", "Inbox - Google Chrome (Side)")), profile("Side"));
}

TEST_F(ChromeClassifier, WithoutResolvingAvatarsATitleProfileHasNoIcon) {
    classifier->set_resolve_avatars(false);
    EXPECT_EQ(classify(window("1:10", "Inbox - Google Chrome - Work")), profile("Work"));
}

TEST_F(ChromeClassifier, AccessibilityIdsAreNeverRemembered) {
    // The title still works for such an id; only the storing is left out, which the second call
    // shows.
    EXPECT_EQ(classify(window("ax:77", "Inbox - Google Chrome - Work")), profile("Work", work_avatar));
    std::vector<std::string> log;
    EXPECT_EQ(classify(window("ax:77", "Inbox"), &log), std::nullopt);
    EXPECT_EQ(log, std::vector<std::string>{sticky_line("ax:77", "Inbox", true, false, "None")});
}

TEST_F(ChromeClassifier, TheStickyLineQuotesWithEscapes) {
    std::vector<std::string> log;
    // The expected line is a raw string, so its backslashes are literal: quotes, backslashes and
    // the newline in id and title must appear as escape sequences, which keeps the entry on one
    // line.
    classify(window("1:\"2\"", "a\\b\n\"c\""), &log);
    EXPECT_EQ(log, std::vector<std::string>{R"(korvel[chrome-classify]: id="1:\"2\"" title="a\\b\n\"c\"" )"
                                            R"(is_ax_id=false classify_from_title=None sticky_hit=false -> None)"});
}

TEST_F(ChromeClassifier, ATitleTeachesTheReporterWithTheSameBounds) {
    // Two units off in x and in y from the window's bounds, and still a match: reported positions
    // need not be exact.
    report("ext-a", {102, 48, 800, 600});
    classifier->set_resolve_avatars(false);
    EXPECT_EQ(classify(window("1:10", "Inbox - Google Chrome - Home", bounds)), profile("Home"));
    EXPECT_EQ(bridge->learned_profile("ext-a"), "Home");

    // Another window of that reporter, whose title shows no profile, gets
    // the learned one, with its avatar even though title avatars are off.
    EXPECT_EQ(classify(window("1:11", "Inbox", bounds)), profile("Home", home_avatar));
    // ... and keeps it once the report has aged out.
    clock.advance(extension_bridge::recent_window + std::chrono::seconds(1));
    EXPECT_EQ(classify(window("1:11", "Inbox", bounds)), profile("Home", home_avatar));
}

TEST_F(ChromeClassifier, NoLearningWithoutAMatchingRecentReport) {
    // Same size as the window but 400 and 450 units away, so the title's name is not credited to
    // this reporter.
    report("ext-a", {500, 500, 800, 600});
    classify(window("1:10", "Inbox - Google Chrome - Home", bounds));
    classify(window("1:12", "Inbox - Google Chrome - Work"));  // no bounds at all
    EXPECT_EQ(bridge->learned_profile("ext-a"), std::nullopt);
    EXPECT_EQ(classify(window("1:13", "Inbox", Rect{500, 500, 800, 600})), std::nullopt)
        << "a reporter without a learned name gives nothing";
}

TEST_F(ChromeClassifier, TheBridgeComesBeforeTheStickyProfile) {
    EXPECT_EQ(classify(window("1:10", "Inbox - Google Chrome - Work", bounds)), profile("Work", work_avatar));
    // From here the bridge says Home while the remembered profile for this id is Work.
    report("ext-home", bounds);
    bridge->learn_profile("ext-home", "Home");
    EXPECT_EQ(classify(window("1:10", "Inbox", bounds)), profile("Home", home_avatar));
    std::vector<std::string> log;
    // Without bounds the bridge cannot be asked, so this comes from the remembered profile, which
    // the bridge's answer changed from Work to Home.
    EXPECT_EQ(classify(window("1:10", "Inbox"), &log), profile("Home", home_avatar)) << "the bridge's answer is remembered";
    EXPECT_EQ(log, std::vector<std::string>{sticky_line("1:10", "Inbox", false, true, "Some(\"Home\")")});
}

TEST_F(ChromeClassifier, APoisonedBridgeStoreIsLeftAlone) {
    report("ext-a", bounds);
    bridge->learn_profile("ext-a", "Home");
    try {
        // The exception destroys the guard while the stack unwinds, and that leaves the store
        // poisoned.
        auto held = bridge->data().lock();
        throw std::runtime_error("holder fails");
    } catch (const std::runtime_error&) {
    }
    EXPECT_EQ(classify(window("1:10", "Inbox - Google Chrome - Work", bounds)), profile("Work", work_avatar));
    // The bounds match and "Home" was learned, yet a poisoned store gives no answer. The title
    // route above needs no store and goes on working.
    EXPECT_EQ(classify(window("1:11", "Inbox", bounds)), std::nullopt);
}

TEST_F(ChromeClassifier, WithoutAvatarCacheOrHomeThereAreNoIcons) {
    ChromeProfileClassifier bare(nullptr);
    EXPECT_EQ(bare.classify(window("1:10", "Inbox - Google Chrome - Work")), profile("Work"));
    ChromeProfileClassifier homeless(std::make_shared<profile_avatars::AvatarCache>(std::nullopt));
    EXPECT_EQ(homeless.classify(window("1:10", "Inbox - Google Chrome - Work")), profile("Work"));
}

TEST(ChromeClassifierThreads, ConcurrentClassifiersShareTheStoreAndAvatars) {
    test::ManualClock clock;
    auto bridge = std::make_shared<extension_bridge::SharedState>(clock.clock());
    auto avatars = std::make_shared<profile_avatars::AvatarCache>(std::nullopt);
    for (int r = 0; r < 4; ++r) {
        // Placed 1000 apart with a width of 800, so the window of each thread matches one reporter
        // only. The clock is never moved, so the reports stay recent.
        ASSERT_FALSE(bridge->store_report({"ext" + std::to_string(r), {{r * 1000.0, 0, 800, 600, {}}}}));
    }
    ChromeProfileClassifier shared(avatars);
    shared.set_bridge_state(bridge);
    std::atomic<int> wrong{0};
    std::vector<std::thread> threads;
    // The capture is for the whole process, so it starts before the threads and ends after they
    // are joined.
    testing::internal::CaptureStderr();  // the sticky lines
    for (int t = 0; t < 4; ++t) {
        threads.emplace_back([&, t] {
            ChromeProfileClassifier own(avatars);
            own.set_bridge_state(bridge);
            const Rect r{t * 1000.0, 0, 800, 600};
            const std::string name = "P" + std::to_string(t);
            for (int i = 0; i < 50; ++i) {
                const std::string id = std::to_string(t) + ":" + std::to_string(i);
                // One classifier is used by all threads and one belongs to this thread; both work
                // on the same bridge store and avatar cache.
                for (const ChromeProfileClassifier* c : {&shared, &own}) {
                    // The first call learns the name from the title; the second has no profile in
                    // its title and must find the name of its own thread, not that of a neighbour.
                    if (c->classify(window(id, "x - Chromium - " + name, r)) != profile(name)) ++wrong;
                    if (c->classify(window(id, "x", r)) != profile(name)) ++wrong;
                }
            }
        });
    }
    for (auto& th : threads) th.join();
    testing::internal::GetCapturedStderr();
    EXPECT_EQ(wrong.load(), 0);
    for (int t = 0; t < 4; ++t) EXPECT_EQ(bridge->learned_profile("ext" + std::to_string(t)), "P" + std::to_string(t));
}

}  // namespace
}  // namespace platform_macos::chrome
