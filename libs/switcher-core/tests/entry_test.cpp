/*
 * Pins down how leaves, groups and their ids behave as plain values. The tests build a Leaf or
 * Group, wrap it in an Entry, and read it back through accessors shared by both kinds or through
 * as_leaf and as_group. They also check that copying an entry separates its tree of children while
 * the image bytes stay shared.
 */
#include "switcher_core/entry.hpp"

#include <gtest/gtest.h>

#include <sstream>
#include <unordered_map>

namespace switcher_core::entry {
namespace {

TEST(Entry, ConstructorsLeaveBadgeAndFlagsOff) {
    const Leaf leaf("42", "Inbox", ImageRef::path("/i.png"));
    EXPECT_EQ(leaf.id, "42");
    EXPECT_EQ(leaf.label, "Inbox");
    EXPECT_EQ(leaf.icon, ImageRef::path("/i.png"));
    EXPECT_TRUE(leaf.app_icon.is_none());
    EXPECT_FALSE(leaf.minimized || leaf.is_pinned || leaf.space_cluster_start);

    const Group group("mode::windows", "Windows", ImageRef(), {});
    const Entry entry = group;
    EXPECT_TRUE(entry.is_group());  // an empty group stays a group
    EXPECT_TRUE(entry.children().empty());
    EXPECT_FALSE(group.is_minimized_group || group.is_other_group || group.is_pinned || group.is_space ||
                 group.is_mode_group || group.is_space_group || group.expand_on_demand);
}

TEST(Entry, AccessorsWorkForBothKinds) {
    Group group("app", "App", ImageRef(), {Leaf("1", "One", ImageRef()), Leaf("2", "Two", ImageRef())});
    // Set before the Entry is built, so the flag has to travel with the group to show up in g.
    group.is_pinned = true;
    const Entry g = group;
    const Entry l = Leaf("1", "One", ImageRef());
    EXPECT_EQ(g.id(), "app");
    EXPECT_EQ(g.label(), "App");
    EXPECT_TRUE(g.is_pinned());
    ASSERT_EQ(g.children().size(), 2u);
    EXPECT_EQ(g.children()[1].id(), "2");
    EXPECT_EQ(l.id(), "1");
    EXPECT_FALSE(l.is_group());
    EXPECT_FALSE(l.is_pinned());
    // A leaf answers with an empty list, so a caller can walk children without testing the kind
    // first.
    EXPECT_TRUE(l.children().empty());
    EXPECT_EQ(l.as_group(), nullptr);
    EXPECT_NE(l.as_leaf(), nullptr);
}

TEST(Entry, CopiesAreDeepButShareImageBytes) {
    const ImageRef image = ImageRef::bytes({1, 2, 3});
    Entry original = Group("app", "App", image, {Group("app::minimized", "1 minimized", ImageRef(),
                                                       {Leaf("7", "Seven", image)})});
    Entry copy = original;
    EXPECT_EQ(copy, original);
    // Edits a leaf two levels down; if nested groups shared their children, the original's "Seven"
    // would change as well.
    copy.as_group()->children[0].as_group()->children[0].as_leaf()->label = "Changed";
    EXPECT_NE(copy, original);
    EXPECT_EQ(original.children()[0].children()[0].label(), "Seven");
    // Compares addresses, not contents: an equal copy of the three bytes in another buffer would
    // fail.
    EXPECT_EQ(copy.as_group()->icon.as_bytes()->get(), image.as_bytes()->get());
}

TEST(Entry, SettingsEntry) {
    const Leaf settings = settings_entry();
    EXPECT_EQ(settings.id, "__korvel_settings__");
    EXPECT_EQ(settings.label, "Settings");
    EXPECT_TRUE(settings.icon.is_none());
    EXPECT_TRUE(settings.app_icon.is_none());
    // The Leaf constructor leaves this flag off, so settings_entry() has to turn it on.
    EXPECT_TRUE(settings.is_pinned);
}

TEST(EntryId, TextFormIsTheIdAndItKeysMaps) {
    const EntryId id("ax:412:0");
    std::ostringstream out;
    out << id;
    EXPECT_EQ(out.str(), "ax:412:0");
    EXPECT_EQ(id.to_string(), "ax:412:0");
    std::unordered_map<EntryId, int> tabs{{EntryId("101"), 1}};
    // The lookup key is a separate object built from a std::string, so hash and equality must both
    // follow the text.
    EXPECT_EQ(tabs.count(EntryId(std::string("101"))), 1u);
    EXPECT_EQ(tabs.count(EntryId("0101")), 0u);  // exact texts, not numbers
    EXPECT_LT(EntryId("a"), EntryId("b"));
}

}  // namespace
}  // namespace switcher_core::entry
