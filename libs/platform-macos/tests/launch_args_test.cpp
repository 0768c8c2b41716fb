/*
 * Checks the reading of a process's launch arguments from raw bytes, and the browser profile hint
 * derived from them. The helper area() builds byte areas, well-formed or damaged, for
 * parse_procargs, which turns them into strings. The port parser and the hint builder are tested
 * on plain strings, so a failure there cannot come from the byte parsing. The final test runs the
 * whole path, from bytes to hint, in one call. The tests share no state and may run in any order.
 */
#include "platform_macos/enumerate_launch_args.hpp"

#include <gtest/gtest.h>

#include <cstring>

namespace en = platform_macos::enumerate;
using switcher_core::raw::LaunchProfileHint;

namespace {

// A KERN_PROCARGS2 area: count, path, padding, then the given strings, each
// terminated unless `terminate_last` is false.
std::vector<std::uint8_t> area(std::int32_t argc, const std::string& path,
                               const std::vector<std::string>& strings, bool terminate_last = true,
                               std::size_t padding = 3) {
  // The count takes the first four bytes in the machine's own byte order, which is why it is
  // copied as raw memory.
  std::vector<std::uint8_t> out(4);
  std::memcpy(out.data(), &argc, 4);
  out.insert(out.end(), path.begin(), path.end());
  // The padding includes the path's own terminator: 1 leaves just that zero byte, and 0 lets the
  // path run straight into whatever follows.
  out.insert(out.end(), padding, 0);
  for (std::size_t i = 0; i < strings.size(); ++i) {
    out.insert(out.end(), strings[i].begin(), strings[i].end());
    // Only the last string can lack its zero byte; the ones before it need theirs to stay
    // separate.
    if (i + 1 < strings.size() || terminate_last) out.push_back(0);
  }
  return out;
}

}  // namespace

TEST(LaunchArgs, ParsesArgumentsUpToTheCount) {
  // Environment strings follow the arguments in the real area; the count stops before them.
  auto a = area(3, "/Applications/Browser", {"/Applications/Browser", "--a", "b", "HOME=/x"});
  EXPECT_EQ(en::parse_procargs(a), (std::vector<std::string>{"/Applications/Browser", "--a", "b"}));
}

TEST(LaunchArgs, DefensiveAgainstHostileAreas) {
  struct Case {
    const char* name;
    std::vector<std::uint8_t> bytes;
    std::vector<std::string> expected;
  };
  // The count is an upper limit and the data end is another; the result stops at whichever comes
  // first. With count 5, "a" and an unterminated second string, only "a" is returned, because a
  // string counts only once its zero byte is seen. The count 0x7fffffff must not be used to
  // reserve room, since that would ask for space for over two billion strings.
  std::vector<Case> cases = {
      {"empty", {}, {}},
      {"three bytes", {1, 0, 0}, {}},
      {"count only", area(2, "", {}, true, 0), {}},
      {"zero count", area(0, "/bin/x", {"a", "b"}), {}},
      {"negative count", area(-5, "/bin/x", {"a"}), {}},
      {"huge count stops at the data end", area(0x7fffffff, "/bin/x", {"a", "b"}), {"a", "b"}},
      {"path without terminator", area(4, "/bin/x", {}, true, 0), {}},
      {"last string unterminated is dropped", area(5, "/bin/x", {"a", "--profile-directory=Prof"}, false),
       {"a"}},
      {"no padding after the path", area(1, "/bin/x", {"x"}, true, 1), {"x"}},
      // Zero bytes after the path are padding, so leading empty strings vanish.
      {"leading empty strings merge into the padding", area(3, "/p", {"", "", "z"}), {"z"}},
      {"inner empty strings count", area(3, "/p", {"a", "", "z"}), {"a", "", "z"}},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(en::parse_procargs(c.bytes), c.expected) << c.name;
  }
}

TEST(LaunchArgs, InvalidUtf8InArgumentsBecomesReplacementCharacters) {
  // The literal is split after \xFF because a hex escape swallows every hex digit that follows,
  // and the "f" of "file" is one. The second argument is a three-byte sequence cut after two
  // bytes; it yields one replacement character, not one per byte.
  auto a = area(2, "/x", {"--profile-directory=Pro\xFF" "file", "\xE2\x82"});
  EXPECT_EQ(en::parse_procargs(a), (std::vector<std::string>{"--profile-directory=Pro\xEF\xBF\xBD" "file",
                                                              "\xEF\xBF\xBD"}));
}

TEST(LaunchArgs, PortParsing) {
  struct Case {
    const char* text;
    std::optional<std::uint16_t> port;
  };
  // One leading plus and leading zeros are accepted; blanks, a minus sign and trailing letters are
  // not. The upper bound is checked, not wrapped: cut to 16 bits, 65536 would pass as 0 and 70000
  // as 4464. The twenty-digit number does not fit 64 bits either, so overflow while reading has to
  // be caught as well.
  for (const auto& c : std::vector<Case>{{"9222", 9222},
                                         {"+9222", 9222},
                                         {"0", 0},
                                         {"00080", 80},
                                         {"65535", 65535},
                                         {"65536", std::nullopt},
                                         {"70000", std::nullopt},
                                         {"99999999999999999999", std::nullopt},
                                         {"", std::nullopt},
                                         {"+", std::nullopt},
                                         {"-1", std::nullopt},
                                         {"++1", std::nullopt},
                                         {" 1", std::nullopt},
                                         {"12a", std::nullopt}}) {
    EXPECT_EQ(en::parse_port(c.text), c.port) << c.text;
  }
}

TEST(LaunchArgs, ProfileHintFromArguments) {
  using Args = std::vector<std::string>;
  struct Case {
    const char* name;
    Args args;
    std::optional<LaunchProfileHint> hint;
  };
  // Without a non-empty profile there is no hint at all, whatever else is given. For the profile
  // and the port, the first argument with the prefix decides, and a later valid one does not
  // repair it. A bad port or an empty data folder costs only that field: port 70000 still leaves
  // "P" and "/d".
  const std::vector<Case> cases = {
      {"no arguments", {}, std::nullopt},
      {"no profile", {"--user-data-dir=/d", "--remote-debugging-port=1"}, std::nullopt},
      {"empty profile hides the rest", {"--profile-directory=", "--user-data-dir=/d"}, std::nullopt},
      {"the first profile argument decides",
       {"--profile-directory=", "--profile-directory=Profile 2"},
       std::nullopt},
      {"profile only", {"/x/Chrome", "--profile-directory=Profile 1"}, LaunchProfileHint{"Profile 1", {}, {}}},
      {"everything",
       {"--remote-debugging-port=9222", "--user-data-dir=/Users/a/dir", "--profile-directory=Default"},
       LaunchProfileHint{"Default", "/Users/a/dir", 9222}},
      {"bad port keeps the rest",
       {"--profile-directory=P", "--user-data-dir=/d", "--remote-debugging-port=70000"},
       LaunchProfileHint{"P", "/d", {}}},
      {"first port argument decides, even when bad",
       {"--profile-directory=P", "--remote-debugging-port=x", "--remote-debugging-port=1"},
       LaunchProfileHint{"P", {}, {}}},
      {"empty user data dir is absent", {"--profile-directory=P", "--user-data-dir="}, LaunchProfileHint{"P", {}, {}}},
      {"prefix must start the argument", {"x--profile-directory=P"}, std::nullopt},
      {"value keeps later equals signs", {"--profile-directory=a=b"}, LaunchProfileHint{"a=b", {}, {}}},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(en::launch_profile_hint_from_args(c.args), c.hint) << c.name;
  }
}

TEST(LaunchArgs, HintFromAreaIgnoresArgumentsBeyondTheCount) {
  // The profile argument sits past the count (where the environment begins).
  auto a = area(2, "/x/Chrome", {"/x/Chrome", "--user-data-dir=/d", "--profile-directory=P"});
  // Count 2 ends the arguments after --user-data-dir, so no profile is found. The same strings
  // with count 3 give the full hint, which shows that the count alone makes the difference.
  EXPECT_EQ(en::launch_profile_hint_from_procargs(a), std::nullopt);
  auto b = area(3, "/x/Chrome", {"/x/Chrome", "--user-data-dir=/d", "--profile-directory=P"});
  EXPECT_EQ(en::launch_profile_hint_from_procargs(b), (LaunchProfileHint{"P", "/d", {}}));
}
