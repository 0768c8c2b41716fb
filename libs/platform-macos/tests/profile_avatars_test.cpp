/*
 * Checks how browser profile names are mapped to avatar picture files. The tests follow the data
 * upwards: parsing the "Local State" JSON, confining a picture path to its profile folder, reading
 * a size-limited file, building the name-to-picture map, and finally the cache that spans several
 * browsers. Most of them work on real files, links and pipes in temporary folders. One test
 * changes the HOME variable of the whole process and puts it back at its end.
 */
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <map>
#include <string>
#include <vector>

#include "platform_macos/profile_avatars.hpp"
#include "temp_dir.hpp"

namespace platform_macos::profile_avatars {
namespace {

namespace fs = std::filesystem;
using test::TempDir;
using Avatars = std::map<std::string, std::string>;

LocalStateProfile entry(std::string dir, std::optional<std::string> name, std::optional<std::string> picture) {
    return LocalStateProfile{std::move(dir), std::move(name), std::move(picture)};
}

TEST(LocalStateParse, ReadsTheProfilesOfInfoCacheInKeyOrder) {
    struct Case {
        const char* name;
        std::string text;
        std::vector<LocalStateProfile> expected;
    };
    // Keys are ordered as text, so "Profile 10" comes before "Profile 2". Among duplicate members
    // the last one counts, even when it is of the wrong type and thereby removes the entry. A
    // field of the wrong type is merely absent, while malformed text, trailing characters or
    // invalid UTF-8 discard the whole result.
    const std::vector<Case> cases = {
        {"three profiles, sorted by key",
         R"({"browser":{"x":[1,2,{"a":null}]},"profile":{"last_used":"Default","info_cache":{
              "Profile 2":{"name":"Home","gaia_picture_file_name":"Google Profile Picture.png","avatar_icon":"x"},
              "Default":{"name":"Work","gaia_picture_file_name":"a.png"},
              "Profile 10":{"name":"Side"}}}})",
         {entry("Default", "Work", "a.png"), entry("Profile 10", "Side", std::nullopt),
          entry("Profile 2", "Home", "Google Profile Picture.png")}},
        {"non-string fields are absent",
         R"({"profile":{"info_cache":{"P":{"name":7,"gaia_picture_file_name":["a.png"]}}}})",
         {entry("P", std::nullopt, std::nullopt)}},
        {"an entry that is no object is left out",
         R"({"profile":{"info_cache":{"A":"text","B":{"name":"b"},"C":[{"name":"c"}]}}})", {entry("B", "b", std::nullopt)}},
        {"the last of duplicate members wins",
         R"({"profile":{"info_cache":{"A":{"name":"first","name":"second"},"A":{"name":"again"}}}})",
         {entry("A", "again", std::nullopt)}},
        {"a later duplicate that is no object removes the entry",
         R"({"profile":{"info_cache":{"A":{"name":"a"},"A":1}}})", {}},
        {"a later profile object replaces the earlier one",
         R"({"profile":{"info_cache":{"A":{"name":"a"}}},"profile":{"other":1}})", {}},
        {"members named like the path elsewhere are ignored",
         R"({"other":{"profile":{"info_cache":{"A":{"name":"a"}}}},"profile":{"info_cache":{}}})", {}},
        {"empty info_cache", R"({"profile":{"info_cache":{}}})", {}},
        {"no info_cache", R"({"profile":{}})", {}},
        {"info_cache is no object", R"({"profile":{"info_cache":[{"name":"a"}]}})", {}},
        {"profile is no object", R"({"profile":"x"})", {}},
        {"top level is an array", R"([{"profile":{"info_cache":{"A":{"name":"a"}}}}])", {}},
        {"not JSON", "profile", {}},
        {"trailing text", R"({"profile":{"info_cache":{"A":{"name":"a"}}}} x)", {}},
        {"invalid UTF-8 in a string", "{\"profile\":{\"info_cache\":{\"A\":{\"name\":\"\xC3\"}}}}", {}},
        {"empty", "", {}},
    };
    for (const Case& c : cases) EXPECT_EQ(parse_local_state(c.text), c.expected) << c.name;
}

TEST(LocalStateParse, DeepNestingElsewhereCostsNoStack) {
    // The 200000 nested arrays would cost a recursive parser one stack frame per level. The
    // profile comes after them, so the parser must get through the nesting and not just give up
    // early.
    const std::string deep = std::string(200000, '[') + std::string(200000, ']');
    const std::string text = R"({"junk":)" + deep + R"(,"profile":{"info_cache":{"A":{"name":"a"}}}})";
    EXPECT_EQ(parse_local_state(text), std::vector<LocalStateProfile>{entry("A", "a", std::nullopt)});
}

// A browser data folder with a "Local State" and the avatar files it names.
class AvatarFiles : public testing::Test {
protected:
    fs::path local_state(const std::string& text) { return dir.write("Local State", text); }
    // Four bytes are enough of a picture, because the lookup results depend on the path and the
    // kind of file and not on a decodable image.
    std::string avatar(const std::string& relative) { return dir.write(relative, "\x89PNG").string(); }

    TempDir dir;
};

TEST_F(AvatarFiles, MapsDisplayNamesToTheirPictures) {
    const auto work = avatar("Default/Google Profile Picture.png");
    const auto home = avatar("Profile 1/Google Profile Picture.png");
    const auto path = local_state(R"({"profile":{"info_cache":{
        "Default":{"name":"Work","gaia_picture_file_name":"Google Profile Picture.png"},
        "Profile 1":{"name":"Home","gaia_picture_file_name":"Google Profile Picture.png"},
        "Profile 2":{"name":"NoFile","gaia_picture_file_name":"missing.png"},
        "Profile 3":{"name":"NoPicture"}}}})");
    // "NoFile" names a picture that does not exist and "NoPicture" names none, so neither gets an
    // entry. The two others share a file name but live in different folders.
    EXPECT_EQ(avatars_from_local_state(path.string()), (Avatars{{"Work", work}, {"Home", home}}));
}

TEST_F(AvatarFiles, OfTwoEntriesWithOneNameTheKeySortingLastWins) {
    avatar("Profile 1/a.png");
    const auto later = avatar("Profile 9/b.png");
    // "Profile 9" is written first on purpose: its picture wins because its key sorts last, not
    // because of its place in the file.
    const auto path = local_state(R"({"profile":{"info_cache":{
        "Profile 9":{"name":"Same","gaia_picture_file_name":"b.png"},
        "Profile 1":{"name":"Same","gaia_picture_file_name":"a.png"}}}})");
    EXPECT_EQ(avatars_from_local_state(path.string()), (Avatars{{"Same", later}}));
}

TEST_F(AvatarFiles, HostileEntriesGiveNoAvatar) {
    TempDir elsewhere;
    const auto secret = elsewhere.write("secret.txt", "private");
    // A folder with a picture's name shows that the file type is examined, not the extension.
    fs::create_directories(dir.path() / "Default" / "folder.png");
    avatar("Default/inside.png");
    avatar("top.png");
    fs::create_symlink(secret, dir.path() / "Default" / "link-out.png");
    // The target lies inside the data folder but outside "Default", so it tests that the limit is
    // the profile folder itself.
    fs::create_symlink(dir.path() / "top.png", dir.path() / "Default" / "link-up.png");
    fs::create_symlink(dir.path() / "Default" / "inside.png", dir.path() / "Default" / "link-in.png");
    // Here the profile folder is the link, so a check of the picture against the resolved profile
    // folder alone would accept it.
    fs::create_symlink(elsewhere.path(), dir.path() / "Linked");
    // Opening a pipe for reading normally blocks until a writer appears, so a lookup that opened
    // it could hang the test.
    ASSERT_EQ(::mkfifo((dir.path() / "Default" / "fifo.png").c_str(), 0600), 0);

    struct Case {
        std::string key, picture;
        bool avatar;
    };
    // The keys ".", "Default/.." and the empty one all lead to the data folder itself, where
    // top.png does exist. Their refusal is thus caused by the key and not by a missing file. The
    // same holds for "../top.png" as a picture name.
    const std::vector<Case> cases = {
        {"Default", secret.string(), false},   // an absolute picture path
        {"Default", "../top.png", false},       // up out of the profile folder
        {"..", "top.png", false},               // a profile "folder" above the data folder
        {".", "top.png", false},
        {"Default/..", "top.png", false},
        {"", "top.png", false},
        {"Default", "", false},
        {"Default", "folder.png", false},       // a directory
        {"Default", "fifo.png", false},         // no regular file
        {"Default", "link-out.png", false},     // a link leading out
        {"Default", "link-up.png", false},
        {"Linked", "secret.txt", false},        // the profile folder itself links out, but the file is inside it
        {"Default", "link-in.png", true},       // a link that stays inside
        {"Default", "inside.png", true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.key + " / " + c.picture);
        const LocalStateProfile p = entry(c.key, "Name", c.picture);
        const auto found = confined_avatar_path(dir.path().string(), p);
        EXPECT_EQ(found.has_value(), c.avatar);
        if (found) {
            // The returned path is the one put together from folder, key and picture name. For
            // link-in.png it names the link, not the file the link points to.
            EXPECT_EQ(*found, (dir.path() / c.key / c.picture).string());
        }
    }
}

TEST_F(AvatarFiles, AHugeOrSpecialLocalStateIsNotRead) {
    avatar("Default/a.png");
    const std::string good = R"({"profile":{"info_cache":{"Default":{"name":"Work","gaia_picture_file_name":"a.png"}}}})";
    // The valid text padded with blanks to exactly the cap is read; one byte
    // more and nothing is.
    std::string padded = good;
    // Blanks after the closing brace are valid JSON, so only the size can decide the outcome. This
    // relies on the cap being larger than the text, since resize would otherwise cut it.
    padded.resize(max_local_state_bytes, ' ');
    const auto path = local_state(padded);
    // The single entry proves that the limit is inclusive.
    EXPECT_EQ(avatars_from_local_state(path.string()).size(), 1u);
    local_state(padded + " ");
    EXPECT_TRUE(avatars_from_local_state(path.string()).empty());
    // A file of many gigabytes (sparse) is turned away by its size alone.
    ASSERT_EQ(::truncate(path.c_str(), off_t{1} << 34), 0);
    // The size is now 2 to the power of 34 bytes, or 16 GiB.
    EXPECT_TRUE(avatars_from_local_state(path.string()).empty());

    // mkfifo fails on an existing name, so the regular file has to go first; the same applies to
    // the directory created further down.
    fs::remove(path);
    ASSERT_EQ(::mkfifo(path.c_str(), 0600), 0);
    EXPECT_TRUE(avatars_from_local_state(path.string()).empty()) << "a pipe is turned away without blocking";
    fs::remove(path);
    fs::create_directory(path);
    EXPECT_TRUE(avatars_from_local_state(path.string()).empty());
    EXPECT_TRUE(avatars_from_local_state((dir.path() / "absent").string()).empty());
}

TEST_F(AvatarFiles, ReadCappedFileKeepsFilesUpToTheCap) {
    const auto path = dir.write("f", "12345");
    EXPECT_EQ(read_capped_file(path.string(), 5), "12345");
    // A file over the limit gives nothing at all, not its first four bytes.
    EXPECT_EQ(read_capped_file(path.string(), 4), std::nullopt);
}

TEST_F(AvatarFiles, AProfileFolderIsLookedUpByItsKey) {
    const auto pic = avatar("Profile 2/p.png");
    local_state(R"({"profile":{"info_cache":{"Profile 2":{"name":"Home","gaia_picture_file_name":"p.png"}}}})");
    EXPECT_EQ(avatar_for_profile_directory(dir.path().string(), "Profile 2"), pic);
    // "Home" is the display name of that profile, and only the folder key is accepted here.
    EXPECT_EQ(avatar_for_profile_directory(dir.path().string(), "Home"), std::nullopt);
    EXPECT_EQ(avatar_for_profile_directory(dir.path().string(), "Profile 3"), std::nullopt);
    // The relative form is computed from the current folder, so it would lead to the same files if
    // it were resolved. The empty result therefore comes from the form of the path.
    EXPECT_EQ(avatar_for_profile_directory(dir.path().lexically_relative(fs::current_path()).string(), "Profile 2"),
              std::nullopt)
        << "a relative user-data folder is not resolved against this program's folder";
    EXPECT_EQ(avatar_for_profile_directory("", "Profile 2"), std::nullopt);
}

// A home folder with the browsers' data folders.
class AvatarHome : public testing::Test {
protected:
    // Creates one browser data folder with a single profile and returns the path of its picture.
    // The two names are pasted into the JSON unescaped, so they must not contain quotes or
    // backslashes.
    std::string browser(std::string_view data_folder, const std::string& dir_name, const std::string& name) {
        const fs::path base = fs::path("Library/Application Support") / data_folder;
        const auto pic = home.write(base / dir_name / "pic.png", "\x89PNG");
        home.write(base / "Local State", R"({"profile":{"info_cache":{")" + dir_name + R"(":{"name":")" + name +
                                              R"(","gaia_picture_file_name":"pic.png"}}}})");
        return pic.string();
    }

    TempDir home;
};

TEST_F(AvatarHome, EveryBrowserIsReadAndTheLaterOneWinsANameClash) {
    browser("Google/Chrome", "Default", "Work");
    const auto chrome_home = browser("Google/Chrome Beta", "Profile 1", "Home");
    const auto brave_work = browser("BraveSoftware/Brave-Browser", "Default", "Work");
    const auto vivaldi = browser("Vivaldi", "Default", "Travel");
    AvatarCache cache(home.path().string());
    // Chrome and Brave both have a profile called "Work", and one name can keep only one picture.
    // "Home" and "Travel" have one source each.
    EXPECT_EQ(cache.avatar_path_for("Work"), brave_work);
    EXPECT_EQ(cache.avatar_path_for("Home"), chrome_home);
    EXPECT_EQ(cache.avatar_path_for("Travel"), vivaldi);
    EXPECT_EQ(cache.avatar_path_for("work"), std::nullopt) << "names match case-sensitively";
    EXPECT_EQ(cache.avatar_path_for("Nobody"), std::nullopt);
}

TEST_F(AvatarHome, TheCacheIsReadOnceOnFirstLookup) {
    // The cache is created before any browser data exists, yet "Early" is found below, so
    // construction must not read the files.
    AvatarCache cache(home.path().string());
    browser("Chromium", "Default", "Early");  // written before the first lookup: seen
    EXPECT_TRUE(cache.avatar_path_for("Early"));
    browser("Microsoft Edge", "Default", "Late");
    // The first lookup has already filled the cache, and a name missing from it does not trigger
    // another read.
    EXPECT_EQ(cache.avatar_path_for("Late"), std::nullopt) << "profiles added later wait for a restart";
}

TEST_F(AvatarHome, WithoutAHomeFolderEveryLookupFindsNothing) {
    browser("Google/Chrome", "Default", "Work");
    // An empty optional is also what home_from_environment returns for an unusable HOME, as the
    // next test shows.
    AvatarCache cache(std::nullopt);
    EXPECT_EQ(cache.avatar_path_for("Work"), std::nullopt);
}

TEST(AvatarHomeEnvironment, HomeMustBeAnAbsoluteFolder) {
    const char* saved = std::getenv("HOME");
    // The value is copied before the loop, because changing the environment can invalidate the
    // pointer that getenv returned. Afterwards that pointer serves only as a flag for whether HOME
    // was set.
    const std::string restore = saved ? saved : "";
    struct Case {
        const char* value;  // null: unset
        std::optional<std::string> expected;
    };
    // A relative value such as "rel" would depend on the current folder, so it counts as no home,
    // just like an empty or unset one.
    const Case cases[] = {{"/Users/me", "/Users/me"}, {nullptr, std::nullopt}, {"", std::nullopt}, {"rel", std::nullopt}};
    for (const Case& c : cases) {
        if (c.value) {
            ::setenv("HOME", c.value, 1);
        } else {
            ::unsetenv("HOME");
        }
        EXPECT_EQ(AvatarCache::home_from_environment(), c.expected) << (c.value ? c.value : "(unset)");
    }
    // The environment belongs to the whole process, so later tests would see the last case's
    // value. The checks above do not stop the test when they fail, so this point is still reached.
    if (saved) {
        ::setenv("HOME", restore.c_str(), 1);
    } else {
        ::unsetenv("HOME");
    }
}

}  // namespace
}  // namespace platform_macos::profile_avatars
