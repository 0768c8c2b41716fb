/*
 * Checks how lists of applications and windows become trees of entries under each grouping
 * setting. Small builders make the raw input, a table-driven classifier assigns windows to
 * profiles, and outline turns the resulting tree into indented text that is compared with an
 * expected string. Because that text carries order, nesting, ids, labels, images and flags, one
 * comparison covers the whole shape. The first test runs one shared fixture through a table of
 * settings; the later ones use tiny inputs to pin single rules on unwrapping, Space clusters,
 * profile order and badges.
 */
#include "switcher_core/build.hpp"

#include <gtest/gtest.h>

#include <map>
#include <string>
#include <vector>

namespace switcher_core::build {
namespace {

using raw::ApplicationGrouping;
using raw::GroupingConfig;
using raw::MinimizedWindows;
using raw::ProfileClassifier;
using raw::ProfileClassifiers;
using raw::ProfileGrouping;
using raw::SpaceGrouping;

// Answers from a table of window ids.
class TableClassifier : public ProfileClassifier {
public:
    explicit TableClassifier(std::map<std::string, ProfileInfo> table) : table_(std::move(table)) {}
    // A window id missing from the table gives nullopt, which is how the tests make a window
    // without a profile. That is what fills the "Other" groups in the expected outlines.
    std::optional<ProfileInfo> classify(const RawWindow& window) const override {
        auto found = table_.find(window.id);
        if (found == table_.end()) return std::nullopt;
        return found->second;
    }

private:
    std::map<std::string, ProfileInfo> table_;
};

// Fields not set here keep the defaults of RawWindow. A space of nullopt stands for a window
// without a Space, which the grouping code treats differently from one with a number.
RawWindow window(std::string id, std::string title, std::optional<std::uint64_t> space, bool minimized = false) {
    RawWindow w;
    w.id = std::move(id);
    w.title = std::move(title);
    w.space_id = space;
    w.minimized = minimized;
    return w;
}

// The icon is always a path reference, so image prints it as the bare file name and the expected
// strings can show where an application's icon ends up as a badge.
RawApp app(std::string id, std::string name, std::string icon, std::vector<RawWindow> windows) {
    RawApp a;
    a.id = std::move(id);
    a.display_name = std::move(name);
    a.icon = ImageRef::path(std::move(icon));
    a.windows = std::move(windows);
    return a;
}

// A path prints as itself and an absent image as "-", so an expected line tells "no image" apart
// from a wrong one. Other kinds of reference fall back to their own text form.
std::string image(const ImageRef& ref) {
    if (const std::string* path = ref.as_path()) return *path;
    return ref.is_none() ? "-" : ref.to_string();
}

// One line per entry: kind, id, label, images and the flags that are set.
void outline(const std::vector<Entry>& entries, int depth, std::string& out) {
    for (const Entry& e : entries) {
        // Two spaces per level make nesting part of the compared text: a window that lands one
        // group too high fails the test even if its order is right.
        out.append(static_cast<std::size_t>(depth) * 2, ' ');
        if (const Leaf* l = e.as_leaf()) {
            out += "L " + l->id + " \"" + l->label + "\" icon=" + image(l->icon) + " badge=" + image(l->app_icon);
            if (l->minimized) out += " [minimized]";
            if (l->space_cluster_start) out += " [cluster-start]";
            if (l->is_pinned) out += " [pinned]";
            out += "\n";
            continue;
        }
        // An entry that is not a leaf is taken to be a group, so the pointer is used without a
        // check.
        const Group& g = *e.as_group();
        out += "G " + g.id + " \"" + g.label + "\" icon=" + image(g.icon) + " badge=" + image(g.app_icon);
        if (g.is_minimized_group) out += " [minimized-group]";
        if (g.is_other_group) out += " [other]";
        if (g.is_space_group) out += " [space-group]";
        // These flags are not expected on groups in these tests. Printing a marker for them makes
        // a wrongly set one break the comparison instead of passing unseen.
        if (g.is_pinned || g.is_space || g.is_mode_group || g.expand_on_demand) out += " [unexpected flag]";
        out += "\n";
        outline(g.children, depth + 1, out);
    }
}

std::string outline(const std::vector<Entry>& entries) {
    std::string out;
    outline(entries, 0, out);
    return out;
}

// The two profiles differ in having an icon. Windows of Work are expected with badge work.png,
// while those of Personal fall back to the application's chrome.png, so both badge sources are
// exercised.
const ProfileInfo kWork{"Profile 1", "Work", ImageRef::path("work.png")};
const ProfileInfo kPersonal{"Default", "Personal", std::nullopt};

// A browser split over two profiles plus an unprofiled window, windows on
// several Spaces, minimized windows, a window without a Space and a window
// keeping an "ax:" id, and an application without windows or bundle id.
std::vector<RawApp> fixture_apps() {
    // Chrome's windows alternate between Spaces 1 and 2, so clustering has to reorder them: 101,
    // 102, 103, 105 become 101, 103, 102, 105. Finder has one visible window and two minimized
    // ones, Terminal mixes a Space with none, and Notes has no windows at all.
    return {
        app("com.google.Chrome", "Chrome", "chrome.png",
            {window("101", "Inbox - Work", 1), window("102", "Docs - Personal", 2), window("103", "News", 1),
             window("104", "Mail - Work", 1, true), window("105", "Calendar - Work", 2)}),
        app("com.apple.finder", "Finder", "finder.png",
            {window("201", "Downloads", 1), window("202", "Documents", 2, true), window("203", "Desktop", 1, true)}),
        app("com.apple.Terminal", "Terminal", "term.png",
            {window("301", "zsh", 3), window("ax:400:0", "bash", std::nullopt)}),
        app("pid:500", "Notes", "notes.png", {}),
    };
}

// Classifiers are looked up by application id, and Chrome alone gets one here. Window 103 is left
// out of its table on purpose of the "Other" bucket, so adding it would change the expected
// outlines of the profile cases.
ProfileClassifiers fixture_classifiers() {
    ProfileClassifiers classifiers;
    classifiers["com.google.Chrome"] = std::make_unique<TableClassifier>(std::map<std::string, ProfileInfo>{
        {"101", kWork}, {"102", kPersonal}, {"104", kWork}, {"105", kWork}});
    return classifiers;
}

// The name is printed when a case fails, the config is the input, and expected is the full
// outline, including the newline after its last line.
struct BuildCase {
    const char* name;
    GroupingConfig config;
    std::string expected;
};

// Sets the four choices explicitly, so a case built this way does not depend on the defaults of
// GroupingConfig. The "defaults" case and several later tests do depend on them.
GroupingConfig config(ApplicationGrouping a, ProfileGrouping p, MinimizedWindows m, SpaceGrouping s) {
    GroupingConfig c;
    c.application_grouping = a;
    c.profile_grouping = p;
    c.minimized_windows = m;
    c.space_grouping = s;
    return c;
}

constexpr auto kAppGrouped = ApplicationGrouping::Grouped;
constexpr auto kAppUngrouped = ApplicationGrouping::Ungrouped;

// The Finder, Terminal and Notes entries under Collapse without Spaces, as
// every profile mode gives them (they have no classifier).
const std::string kRestGrouped =
    "G com.apple.finder \"Finder\" icon=finder.png badge=-\n"
    "  L 201 \"Downloads\" icon=- badge=finder.png\n"
    "  G com.apple.finder::minimized \"2 minimized\" icon=- badge=- [minimized-group]\n"
    "    L 202 \"Documents\" icon=- badge=finder.png [minimized]\n"
    "    L 203 \"Desktop\" icon=- badge=finder.png [minimized]\n"
    "G com.apple.Terminal \"Terminal\" icon=term.png badge=-\n"
    "  L 301 \"zsh\" icon=- badge=term.png\n"
    "  L ax:400:0 \"bash\" icon=- badge=term.png\n"
    "L pid:500 \"Notes\" icon=notes.png badge=-\n";

// Differs from the grouped text in more than indentation: once the Finder group is dissolved, its
// minimized group carries badge=finder.png, where inside the group it had "-". Notes is the same
// in both, since it has no windows to bring up.
const std::string kRestUngrouped =
    "L 201 \"Downloads\" icon=- badge=finder.png\n"
    "G com.apple.finder::minimized \"2 minimized\" icon=- badge=finder.png [minimized-group]\n"
    "  L 202 \"Documents\" icon=- badge=finder.png [minimized]\n"
    "  L 203 \"Desktop\" icon=- badge=finder.png [minimized]\n"
    "L 301 \"zsh\" icon=- badge=term.png\n"
    "L ax:400:0 \"bash\" icon=- badge=term.png\n"
    "L pid:500 \"Notes\" icon=notes.png badge=-\n";

// The cases vary application, profile, minimized and Space settings over the same windows, so two
// expected texts can be compared to see what one setting changes. For example, hiding minimized
// windows leaves Finder with just window 201, and its group gives way to that single leaf.
TEST(BuildEntries, EveryGroupingChoiceOverOneFixture) {
    // Where minimized windows collapse, the Chrome part is written out and the shared rest is
    // appended. The cases that show or hide minimized windows spell out the whole text, because
    // Finder's entries change too. In the last case window 105 is alone on Space 2 within the Work
    // profile and stays a plain leaf, while 101 and 104 share Space 1 and get a group.
    const std::vector<BuildCase> cases = {
        {"defaults", GroupingConfig{},
         "G com.google.Chrome \"Chrome\" icon=chrome.png badge=-\n"
         "  L 101 \"Inbox - Work\" icon=- badge=chrome.png\n"
         "  L 102 \"Docs - Personal\" icon=- badge=chrome.png\n"
         "  L 103 \"News\" icon=- badge=chrome.png\n"
         "  L 105 \"Calendar - Work\" icon=- badge=chrome.png\n"
         "  G com.google.Chrome::minimized \"1 minimized\" icon=- badge=- [minimized-group]\n"
         "    L 104 \"Mail - Work\" icon=- badge=chrome.png [minimized]\n" +
             kRestGrouped},
        {"applications ungrouped",
         config(kAppUngrouped, ProfileGrouping::Grouped, MinimizedWindows::Collapse, SpaceGrouping::Off),
         "L 101 \"Inbox - Work\" icon=- badge=chrome.png\n"
         "L 102 \"Docs - Personal\" icon=- badge=chrome.png\n"
         "L 103 \"News\" icon=- badge=chrome.png\n"
         "L 105 \"Calendar - Work\" icon=- badge=chrome.png\n"
         "G com.google.Chrome::minimized \"1 minimized\" icon=- badge=chrome.png [minimized-group]\n"
         "  L 104 \"Mail - Work\" icon=- badge=chrome.png [minimized]\n" +
             kRestUngrouped},
        {"profiles as separate apps",
         config(kAppGrouped, ProfileGrouping::SeparateApps, MinimizedWindows::Collapse, SpaceGrouping::Off),
         "G com.google.Chrome::Default \"Personal - Chrome\" icon=chrome.png badge=-\n"
         "  L 102 \"Docs - Personal\" icon=- badge=chrome.png\n"
         "G com.google.Chrome::Profile 1 \"Work - Chrome\" icon=chrome.png badge=work.png\n"
         "  L 101 \"Inbox - Work\" icon=- badge=work.png\n"
         "  L 105 \"Calendar - Work\" icon=- badge=work.png\n"
         "  G com.google.Chrome::Profile 1::minimized \"1 minimized\" icon=- badge=- [minimized-group]\n"
         "    L 104 \"Mail - Work\" icon=- badge=work.png [minimized]\n"
         "G com.google.Chrome::other \"Other - Chrome\" icon=chrome.png badge=- [other]\n"
         "  L 103 \"News\" icon=- badge=chrome.png\n" +
             kRestGrouped},
        {"profiles as separate apps, ungrouped",
         config(kAppUngrouped, ProfileGrouping::SeparateApps, MinimizedWindows::Collapse, SpaceGrouping::Off),
         "L 102 \"Docs - Personal\" icon=- badge=chrome.png\n"
         "L 101 \"Inbox - Work\" icon=- badge=work.png\n"
         "L 105 \"Calendar - Work\" icon=- badge=work.png\n"
         "G com.google.Chrome::Profile 1::minimized \"1 minimized\" icon=- badge=work.png [minimized-group]\n"
         "  L 104 \"Mail - Work\" icon=- badge=work.png [minimized]\n"
         "L 103 \"News\" icon=- badge=chrome.png\n" +
             kRestUngrouped},
        {"profiles as a middle layer",
         config(kAppGrouped, ProfileGrouping::MiddleLayer, MinimizedWindows::Collapse, SpaceGrouping::Off),
         "G com.google.Chrome \"Chrome\" icon=chrome.png badge=-\n"
         "  G com.google.Chrome::Default \"Personal\" icon=chrome.png badge=-\n"
         "    L 102 \"Docs - Personal\" icon=- badge=chrome.png\n"
         "  G com.google.Chrome::Profile 1 \"Work\" icon=chrome.png badge=work.png\n"
         "    L 101 \"Inbox - Work\" icon=- badge=work.png\n"
         "    L 105 \"Calendar - Work\" icon=- badge=work.png\n"
         "    G com.google.Chrome::Profile 1::minimized \"1 minimized\" icon=- badge=- [minimized-group]\n"
         "      L 104 \"Mail - Work\" icon=- badge=work.png [minimized]\n"
         "  G com.google.Chrome::other \"Other\" icon=chrome.png badge=- [other]\n"
         "    L 103 \"News\" icon=- badge=chrome.png\n" +
             kRestGrouped},
        {"profiles as a middle layer, ungrouped",
         config(kAppUngrouped, ProfileGrouping::MiddleLayer, MinimizedWindows::Collapse, SpaceGrouping::Off),
         "G com.google.Chrome::Default \"Personal\" icon=chrome.png badge=-\n"
         "  L 102 \"Docs - Personal\" icon=- badge=chrome.png\n"
         "G com.google.Chrome::Profile 1 \"Work\" icon=chrome.png badge=work.png\n"
         "  L 101 \"Inbox - Work\" icon=- badge=work.png\n"
         "  L 105 \"Calendar - Work\" icon=- badge=work.png\n"
         "  G com.google.Chrome::Profile 1::minimized \"1 minimized\" icon=- badge=- [minimized-group]\n"
         "    L 104 \"Mail - Work\" icon=- badge=work.png [minimized]\n"
         "G com.google.Chrome::other \"Other\" icon=chrome.png badge=- [other]\n"
         "  L 103 \"News\" icon=- badge=chrome.png\n" +
             kRestUngrouped},
        {"minimized windows always shown",
         config(kAppGrouped, ProfileGrouping::Grouped, MinimizedWindows::AlwaysShow, SpaceGrouping::Off),
         "G com.google.Chrome \"Chrome\" icon=chrome.png badge=-\n"
         "  L 101 \"Inbox - Work\" icon=- badge=chrome.png\n"
         "  L 102 \"Docs - Personal\" icon=- badge=chrome.png\n"
         "  L 103 \"News\" icon=- badge=chrome.png\n"
         "  L 104 \"Mail - Work\" icon=- badge=chrome.png [minimized]\n"
         "  L 105 \"Calendar - Work\" icon=- badge=chrome.png\n"
         "G com.apple.finder \"Finder\" icon=finder.png badge=-\n"
         "  L 201 \"Downloads\" icon=- badge=finder.png\n"
         "  L 202 \"Documents\" icon=- badge=finder.png [minimized]\n"
         "  L 203 \"Desktop\" icon=- badge=finder.png [minimized]\n"
         "G com.apple.Terminal \"Terminal\" icon=term.png badge=-\n"
         "  L 301 \"zsh\" icon=- badge=term.png\n"
         "  L ax:400:0 \"bash\" icon=- badge=term.png\n"
         "L pid:500 \"Notes\" icon=notes.png badge=-\n"},
        {"minimized windows hidden",
         config(kAppGrouped, ProfileGrouping::Grouped, MinimizedWindows::AlwaysHide, SpaceGrouping::Off),
         "G com.google.Chrome \"Chrome\" icon=chrome.png badge=-\n"
         "  L 101 \"Inbox - Work\" icon=- badge=chrome.png\n"
         "  L 102 \"Docs - Personal\" icon=- badge=chrome.png\n"
         "  L 103 \"News\" icon=- badge=chrome.png\n"
         "  L 105 \"Calendar - Work\" icon=- badge=chrome.png\n"
         "L 201 \"Downloads\" icon=- badge=finder.png\n"
         "G com.apple.Terminal \"Terminal\" icon=term.png badge=-\n"
         "  L 301 \"zsh\" icon=- badge=term.png\n"
         "  L ax:400:0 \"bash\" icon=- badge=term.png\n"
         "L pid:500 \"Notes\" icon=notes.png badge=-\n"},
        {"Space clusters",
         config(kAppGrouped, ProfileGrouping::Grouped, MinimizedWindows::Collapse, SpaceGrouping::Cluster),
         "G com.google.Chrome \"Chrome\" icon=chrome.png badge=-\n"
         "  L 101 \"Inbox - Work\" icon=- badge=chrome.png\n"
         "  L 103 \"News\" icon=- badge=chrome.png\n"
         "  L 102 \"Docs - Personal\" icon=- badge=chrome.png [cluster-start]\n"
         "  L 105 \"Calendar - Work\" icon=- badge=chrome.png\n"
         "  G com.google.Chrome::minimized \"1 minimized\" icon=- badge=- [minimized-group]\n"
         "    L 104 \"Mail - Work\" icon=- badge=chrome.png [minimized]\n" +
             kRestGrouped},
        {"Spaces as groups",
         config(kAppGrouped, ProfileGrouping::Grouped, MinimizedWindows::Collapse, SpaceGrouping::ShowAsSpace),
         "G com.google.Chrome \"Chrome\" icon=chrome.png badge=-\n"
         "  G com.google.Chrome::space::1 \"2 windows\" icon=chrome.png badge=- [space-group]\n"
         "    L 101 \"Inbox - Work\" icon=- badge=chrome.png\n"
         "    L 103 \"News\" icon=- badge=chrome.png\n"
         "  G com.google.Chrome::space::2 \"2 windows\" icon=chrome.png badge=- [space-group]\n"
         "    L 102 \"Docs - Personal\" icon=- badge=chrome.png\n"
         "    L 105 \"Calendar - Work\" icon=- badge=chrome.png\n"
         "  G com.google.Chrome::minimized \"1 minimized\" icon=- badge=- [minimized-group]\n"
         "    L 104 \"Mail - Work\" icon=- badge=chrome.png [minimized]\n" +
             kRestGrouped},
        {"middle layer with Spaces as groups and minimized windows shown",
         config(kAppGrouped, ProfileGrouping::MiddleLayer, MinimizedWindows::AlwaysShow, SpaceGrouping::ShowAsSpace),
         "G com.google.Chrome \"Chrome\" icon=chrome.png badge=-\n"
         "  G com.google.Chrome::Default \"Personal\" icon=chrome.png badge=-\n"
         "    L 102 \"Docs - Personal\" icon=- badge=chrome.png\n"
         "  G com.google.Chrome::Profile 1 \"Work\" icon=chrome.png badge=work.png\n"
         "    G com.google.Chrome::Profile 1::space::1 \"2 windows\" icon=work.png badge=- [space-group]\n"
         "      L 101 \"Inbox - Work\" icon=- badge=work.png\n"
         "      L 104 \"Mail - Work\" icon=- badge=work.png [minimized]\n"
         "    L 105 \"Calendar - Work\" icon=- badge=work.png\n"
         "  G com.google.Chrome::other \"Other\" icon=chrome.png badge=- [other]\n"
         "    L 103 \"News\" icon=- badge=chrome.png\n"
         "G com.apple.finder \"Finder\" icon=finder.png badge=-\n"
         "  G com.apple.finder::space::1 \"2 windows\" icon=finder.png badge=- [space-group]\n"
         "    L 201 \"Downloads\" icon=- badge=finder.png\n"
         "    L 203 \"Desktop\" icon=- badge=finder.png [minimized]\n"
         "  L 202 \"Documents\" icon=- badge=finder.png [minimized]\n"
         "G com.apple.Terminal \"Terminal\" icon=term.png badge=-\n"
         "  L 301 \"zsh\" icon=- badge=term.png\n"
         "  L ax:400:0 \"bash\" icon=- badge=term.png\n"
         "L pid:500 \"Notes\" icon=notes.png badge=-\n"},
    };
    const ProfileClassifiers classifiers = fixture_classifiers();
    // EXPECT_EQ does not stop the loop, so one run reports the failing cases together, each with
    // its name. The fixture is built anew for each case.
    for (const BuildCase& c : cases)
        EXPECT_EQ(outline(build_entries(fixture_apps(), c.config, classifiers)), c.expected) << c.name;
}

// With no classifier for an application, the profile setting must have no effect: its windows may
// not end up under an "Other" group. The check is made for grouped and ungrouped applications,
// four comparisons in total.
TEST(BuildEntries, WithoutClassifierEveryProfileModeAgrees) {
    const ProfileClassifiers none;
    for (auto a : {kAppGrouped, kAppUngrouped}) {
        // The profile setting is left at its default here, and that outline is the reference for
        // the other two modes.
        GroupingConfig base;
        base.application_grouping = a;
        const std::string grouped = outline(build_entries(fixture_apps(), base, none));
        for (auto p : {ProfileGrouping::SeparateApps, ProfileGrouping::MiddleLayer}) {
            GroupingConfig c = base;
            c.profile_grouping = p;
            EXPECT_EQ(outline(build_entries(fixture_apps(), c, none)), grouped);
        }
    }
}

// With one window to show, the application's group is dropped: the entry has the window's id 9 and
// title, and "Preview" is gone from the outline. The application can still be recognised by its
// icon, which becomes the badge.
TEST(BuildEntries, SingleShownWindowBecomesTheApplicationEntry) {
    const std::vector<RawApp> apps = {app("com.apple.Preview", "Preview", "preview.png", {window("9", "a.pdf", 1)})};
    EXPECT_EQ(outline(build_entries(apps, GroupingConfig{}, {})), "L 9 \"a.pdf\" icon=- badge=preview.png\n");
}

TEST(BuildEntries, MinimizedWindowRules) {
    // The expected outlines below rely on the default setting collapsing minimized windows. The
    // first input puts the visible window between the minimized ones, which shows that the
    // minimized group comes last and keeps its windows in input order.
    GroupingConfig collapse;
    // One visible and two minimized windows.
    EXPECT_EQ(outline(build_entries({app("a", "A", "a.png",
                                         {window("1", "one", 1, true), window("2", "two", 1),
                                          window("3", "three", 1, true)})},
                                    collapse, {})),
              "G a \"A\" icon=a.png badge=-\n"
              "  L 2 \"two\" icon=- badge=a.png\n"
              "  G a::minimized \"2 minimized\" icon=- badge=- [minimized-group]\n"
              "    L 1 \"one\" icon=- badge=a.png [minimized]\n"
              "    L 3 \"three\" icon=- badge=a.png [minimized]\n");
    // A lone minimized window stays a plain leaf.
    EXPECT_EQ(outline(build_entries({app("a", "A", "a.png", {window("1", "one", 1, true)})}, collapse, {})),
              "L 1 \"one\" icon=- badge=a.png [minimized]\n");
    // Two minimized and nothing else: the group is the only child and stays inside the application.
    EXPECT_EQ(outline(build_entries({app("a", "A", "a.png", {window("1", "one", 1, true), window("2", "two", 2, true)})},
                                    collapse, {})),
              "G a \"A\" icon=a.png badge=-\n"
              "  G a::minimized \"2 minimized\" icon=- badge=- [minimized-group]\n"
              "    L 1 \"one\" icon=- badge=a.png [minimized]\n"
              "    L 2 \"two\" icon=- badge=a.png [minimized]\n");
    // With both windows hidden the application does not vanish. It becomes a leaf with its own id,
    // name and icon, the same form that Notes has in the fixture for lack of windows.
    GroupingConfig hide;
    hide.minimized_windows = MinimizedWindows::AlwaysHide;
    EXPECT_EQ(outline(build_entries({app("a", "A", "a.png", {window("1", "one", 1, true), window("2", "two", 2, true)})},
                                    hide, {})),
              "L a \"A\" icon=a.png badge=-\n");
}

// Clusters follow the order in which their Space first appears, and windows keep their order
// inside a cluster. The first cluster gets no start flag, as there is nothing before it to be
// separated from.
TEST(BuildVisibleWindowEntries, ClusterOrderAndSeparators) {
    // Space 10 is seen first and gathers a1 and a2, then Space 20 gathers b1 and b2, although n
    // stands before b2 in the input. The window without a Space counts as a cluster of its own.
    const std::vector<RawWindow> windows = {window("a1", "A1", 10), window("b1", "B1", 20), window("a2", "A2", 10),
                                            window("n", "none", std::nullopt), window("b2", "B2", 20)};
    EXPECT_EQ(outline(build_visible_window_entries(windows, SpaceGrouping::Cluster, "app", ImageRef())),
              "L a1 \"A1\" icon=- badge=-\n"
              "L a2 \"A2\" icon=- badge=-\n"
              "L b1 \"B1\" icon=- badge=- [cluster-start]\n"
              "L b2 \"B2\" icon=- badge=-\n"
              "L n \"none\" icon=- badge=- [cluster-start]\n");
    // Between two single-window clusters no separator is set; next to a larger one it is.
    const std::vector<RawWindow> singles = {window("x", "X", 1), window("y", "Y", 2), window("z1", "Z1", 3),
                                            window("z2", "Z2", 3), window("w", "W", 4), window("v", "V", std::nullopt)};
    // Cluster sizes are 1, 1, 2, 1, 1. The flag is set where the cluster or its predecessor has
    // more than one window: at z1, and at w because z comes before it. Between x and y, and
    // between w and v, both are single and no flag appears.
    EXPECT_EQ(outline(build_visible_window_entries(singles, SpaceGrouping::Cluster, "app", ImageRef())),
              "L x \"X\" icon=- badge=-\n"
              "L y \"Y\" icon=- badge=-\n"
              "L z1 \"Z1\" icon=- badge=- [cluster-start]\n"
              "L z2 \"Z2\" icon=- badge=-\n"
              "L w \"W\" icon=- badge=- [cluster-start]\n"
              "L v \"V\" icon=- badge=-\n");
    // Windows without a Space never gather, even next to each other.
    const std::vector<RawWindow> spaceless = {window("p", "P", std::nullopt), window("q", "Q", std::nullopt)};
    // If a missing Space were treated as a shared value, these two would form a group labelled "2
    // windows"; two plain leaves are expected instead.
    EXPECT_EQ(outline(build_visible_window_entries(spaceless, SpaceGrouping::ShowAsSpace, "app", ImageRef())),
              "L p \"P\" icon=- badge=-\n"
              "L q \"Q\" icon=- badge=-\n");
    // Uses the interleaved input of the first check again: with the setting off, the order stays
    // as given and no start flag is set.
    EXPECT_EQ(outline(build_visible_window_entries(windows, SpaceGrouping::Off, "app", ImageRef())),
              "L a1 \"A1\" icon=- badge=-\n"
              "L b1 \"B1\" icon=- badge=-\n"
              "L a2 \"A2\" icon=- badge=-\n"
              "L n \"none\" icon=- badge=-\n"
              "L b2 \"B2\" icon=- badge=-\n");
}

// Two windows on the same Space leave the application with one child, the Space group. Both levels
// must stay, unlike an application with a single window, which is replaced by that window.
TEST(BuildEntries, OneSpaceGroupIsNotUnwrapped) {
    GroupingConfig c;
    c.space_grouping = SpaceGrouping::ShowAsSpace;
    // The group id is built from the parent's id and the Space number, giving a::space::7, and the
    // group takes the application's icon as its own icon, not as a badge.
    EXPECT_EQ(outline(build_entries({app("a", "A", "a.png", {window("1", "one", 7), window("2", "two", 7)})}, c, {})),
              "G a \"A\" icon=a.png badge=-\n"
              "  G a::space::7 \"2 windows\" icon=a.png badge=- [space-group]\n"
              "    L 1 \"one\" icon=- badge=a.png\n"
              "    L 2 \"two\" icon=- badge=a.png\n");
}

// Covers the three shapes by number and kind of children: none, a single leaf, and a single group.
TEST(GroupOrLeaf, Shapes) {
    const ImageRef icon = ImageRef::path("i.png");
    const ImageRef badge = ImageRef::path("b.png");
    // Without children the result is a leaf that keeps the group's id, label and icon. The badge
    // passed in is dropped, hence "-" and not b.png.
    EXPECT_EQ(outline({group_or_leaf("g", "G", icon, badge, {})}), "L g \"G\" icon=i.png badge=-\n");
    // A single leaf replaces the group altogether and is passed through as it was, without taking
    // over the group's icon or badge.
    EXPECT_EQ(outline({group_or_leaf("g", "G", icon, badge, {Leaf("1", "one", ImageRef())})}),
              "L 1 \"one\" icon=- badge=-\n");
    // A single child that is itself a group is not unwrapped, even when it is empty, and here the
    // badge is kept.
    EXPECT_EQ(outline({group_or_leaf("g", "G", icon, badge, {Group("h", "H", ImageRef(), {})})}),
              "G g \"G\" icon=i.png badge=b.png\n"
              "  G h \"H\" icon=- badge=-\n");
}

// Checks that windows are gathered by profile id, that buckets are sorted by profile and not by
// first appearance, and that windows without a profile come last.
TEST(PartitionByProfile, BucketsAndOrder) {
    const ProfileInfo p10{"p10", "Profile 10", std::nullopt};
    const ProfileInfo p2{"p2", "Profile 2", ImageRef::path("p2.png")};
    // Has the id of p2 but another name and no icon, so it shows whether buckets are keyed by id
    // and which answer supplies the profile's details.
    const ProfileInfo renamed{"p2", "Renamed", std::nullopt};
    const ProfileInfo zero2{"a", "profile 02", std::nullopt};
    // Windows 3 and 6 are absent from the table and must share the bucket without a profile, in
    // input order.
    TableClassifier classifier({{"1", p10}, {"2", p2}, {"4", renamed}, {"5", zero2}});
    const std::vector<RawWindow> windows = {window("1", "w1", 1), window("2", "w2", 1), window("3", "w3", 1),
                                            window("4", "w4", 1), window("5", "w5", 1), window("6", "w6", 1)};
    const std::vector<ProfileBucket> buckets = partition_by_profile(windows, &classifier);
    std::string got;
    for (const auto& [profile, members] : buckets) {
        // The bucket without a profile holds an empty optional, so it is tested before its id and
        // name are read.
        got += profile ? profile->id + "/" + profile->name : std::string("none");
        for (const RawWindow& w : members) got += " " + w.id;
        got += "\n";
    }
    // "profile 02" and "Profile 2" are equal names, so the ids decide; the
    // later answer "Renamed" for p2 is dropped.
    EXPECT_EQ(got,
              "a/profile 02 5\n"
              "p2/Profile 2 2 4\n"
              "p10/Profile 10 1\n"
              "none 3 6\n");
    // The bucket at index 1 is p2. Its icon proves that the first answer was kept as a whole,
    // since the later one has no icon.
    EXPECT_EQ(buckets[1].first->icon, ImageRef::path("p2.png"));

    // A null classifier is valid input: the windows come back in one bucket without a profile, in
    // their original order.
    const std::vector<ProfileBucket> unclassified = partition_by_profile(windows, nullptr);
    // Stops the test on a wrong count, because the next two lines read element 0.
    ASSERT_EQ(unclassified.size(), 1u);
    EXPECT_FALSE(unclassified[0].first.has_value());
    EXPECT_EQ(unclassified[0].second, windows);
}

// The three names differ just in case and so compare equal, which leaves the ids to decide.
// Ignoring case would order them a, ab, B; the expected order shows that raw bytes are compared.
TEST(PartitionByProfile, EqualNamesOrderByIdBytes) {
    TableClassifier classifier({{"1", {"ab", "Same", std::nullopt}},
                                {"2", {"a", "same", std::nullopt}},
                                {"3", {"B", "SAME", std::nullopt}}});
    const std::vector<RawWindow> windows = {window("1", "", 1), window("2", "", 1), window("3", "", 1)};
    std::string ids;
    // Each window has a profile in the table, so no bucket here has an empty optional and the id
    // can be read directly.
    for (const auto& bucket : partition_by_profile(windows, &classifier)) ids += bucket.first->id + ",";
    EXPECT_EQ(ids, "B,a,ab,");  // bytes: capitals first, a proper prefix first
}

// The input order is 10, plain, 2, and comparing bytes would put "Profile 10" before "Profile 2".
// Expecting 2, 10, Other therefore rules out both input order and byte order.
TEST(BuildEntries, SeparateAppsOrdersProfilesNaturally) {
    ProfileClassifiers classifiers;
    classifiers["br"] = std::make_unique<TableClassifier>(std::map<std::string, ProfileInfo>{
        {"1", {"Profile 10", "Profile 10", std::nullopt}}, {"2", {"Profile 2", "Profile 2", std::nullopt}}});
    auto apps = [] {
        return std::vector<RawApp>{app("br", "Browser", "br.png",
                                       {window("1", "ten", 1), window("3", "plain", 1), window("2", "two", 1)})};
    };
    GroupingConfig c;
    c.profile_grouping = ProfileGrouping::SeparateApps;
    // Each group holds one window and still stays a group: a profile split off as its own
    // application is not replaced by its single window.
    EXPECT_EQ(outline(build_entries(apps(), c, classifiers)),
              "G br::Profile 2 \"Profile 2 - Browser\" icon=br.png badge=-\n"
              "  L 2 \"two\" icon=- badge=br.png\n"
              "G br::Profile 10 \"Profile 10 - Browser\" icon=br.png badge=-\n"
              "  L 1 \"ten\" icon=- badge=br.png\n"
              "G br::other \"Other - Browser\" icon=br.png badge=- [other]\n"
              "  L 3 \"plain\" icon=- badge=br.png\n");
    // Ungrouping dissolves the profile groups but keeps their order, so the windows come out as 2,
    // 1, 3 and not in input order.
    c.application_grouping = ApplicationGrouping::Ungrouped;
    EXPECT_EQ(outline(build_entries(apps(), c, classifiers)),
              "L 2 \"two\" icon=- badge=br.png\n"
              "L 1 \"ten\" icon=- badge=br.png\n"
              "L 3 \"plain\" icon=- badge=br.png\n");
}

// Neither level may be folded away: one window under one profile still yields the application
// group, the profile group and the leaf.
TEST(BuildEntries, MiddleLayerWithOneProfileKeepsItsGroup) {
    ProfileClassifiers classifiers;
    classifiers["br"] = std::make_unique<TableClassifier>(
        std::map<std::string, ProfileInfo>{{"1", kWork}, {"2", kWork}});
    GroupingConfig c;
    c.profile_grouping = ProfileGrouping::MiddleLayer;
    // The table also knows window 2, but the application does not have it, so it leaves no trace.
    // There is no "Other" group because the one window present has a profile.
    EXPECT_EQ(outline(build_entries({app("br", "Browser", "br.png", {window("1", "one", 1)})}, c, classifiers)),
              "G br \"Browser\" icon=br.png badge=-\n"
              "  G br::Profile 1 \"Work\" icon=br.png badge=work.png\n"
              "    L 1 \"one\" icon=- badge=work.png\n");
    // An empty "Other" group is still built when its windows are all hidden.
    c.minimized_windows = MinimizedWindows::AlwaysHide;
    // Window 3 is not in the table and is the sole reason for the "Other" group. It is hidden, yet
    // the group remains with no lines below it.
    EXPECT_EQ(outline(build_entries({app("br", "Browser", "br.png", {window("1", "one", 1), window("3", "min", 1, true)})},
                                    c, classifiers)),
              "G br \"Browser\" icon=br.png badge=-\n"
              "  G br::Profile 1 \"Work\" icon=br.png badge=work.png\n"
              "    L 1 \"one\" icon=- badge=work.png\n"
              "  G br::other \"Other\" icon=br.png badge=- [other]\n");
}

// When the parent group is dissolved, its minimized group would no longer show which application
// it belongs to, so it receives a badge. The plain leaf beside it is left as it was, with badge
// "-".
TEST(ApplicationEntries, UngroupedGivesMinimizedGroupsABadge) {
    Group with_badge("app::p", "P", ImageRef::path("app.png"),
                     {Leaf("1", "one", ImageRef()), Group("app::p::minimized", "1 minimized", ImageRef(), {})});
    with_badge.app_icon = ImageRef::path("avatar.png");
    // The flag is set by hand because this tree does not come from build_entries. It is set before
    // the copy below is made, so both trees carry it.
    with_badge.children[1].as_group()->is_minimized_group = true;
    Group without_badge = with_badge;
    without_badge.app_icon = ImageRef();
    // The parent has both an icon, app.png, and a badge, avatar.png; the badge wins.
    EXPECT_EQ(outline(application_entries(with_badge, ApplicationGrouping::Ungrouped)),
              "L 1 \"one\" icon=- badge=-\n"
              "G app::p::minimized \"1 minimized\" icon=- badge=avatar.png [minimized-group]\n");
    // Without a badge on the parent, its icon is used instead, so the minimized group still gets
    // an image.
    EXPECT_EQ(outline(application_entries(without_badge, ApplicationGrouping::Ungrouped)),
              "L 1 \"one\" icon=- badge=-\n"
              "G app::p::minimized \"1 minimized\" icon=- badge=app.png [minimized-group]\n");
    // Under Grouped the entry comes back unchanged as a one-element list, with no badge added to
    // the minimized group inside it.
    EXPECT_EQ(application_entries(with_badge, ApplicationGrouping::Grouped), std::vector<Entry>{with_badge});
    // A leaf has no children to bring up, so ungrouping returns it as it is.
    const Leaf leaf("x", "X", ImageRef());
    EXPECT_EQ(application_entries(leaf, ApplicationGrouping::Ungrouped), std::vector<Entry>{leaf});
}

TEST(NaturalCmp, ProfileNames) {
    // Digit runs count as numbers: 2 is below 10, although the character "2" is above "1".
    EXPECT_TRUE(natural_cmp("Profile 2", "Profile 10") < 0);
    // Neither case nor a leading zero counts, so the two names are equal though their text
    // differs.
    EXPECT_TRUE(natural_cmp("profile 2", "Profile 02") == 0);
    // Shows that case is ignored: by bytes "W" comes before "p", but as letters w comes after p.
    EXPECT_TRUE(natural_cmp("Work", "personal") > 0);
    EXPECT_TRUE(natural_cmp("Person 1", "Personal") < 0);  // " " < "a"
}

}  // namespace
}  // namespace switcher_core::build
