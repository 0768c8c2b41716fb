/*
 * Runs several threads that write different snapshots to the same dump file, then checks that
 * every write succeeded and that one complete text is left.
 */
#include <gtest/gtest.h>

#include <set>
#include <string>
#include <thread>
#include <vector>

#include "fixture.hpp"
#include "switcher/state_dump.hpp"

namespace switcher::state_dump {
namespace {

using namespace switcher::testing;

// Snapshots pushed and closed from several threads at once: each write is
// whole, and no temporary file is left behind.
TEST(StateDumpThreads, ConcurrentWritersNeverMixTheirFiles) {
    TempDir dir;
    constexpr int writers = 4;
    constexpr int rounds = 20;
    std::vector<std::string> texts;
    std::vector<dto::SwitcherStateDto> snapshots;
    for (int w = 0; w < writers; ++w) {
        dto::SwitcherStateDto s = dto::closed_snapshot();
        // Each writer has its own letter and length, for example 3000 times 'c' for the third, so
        // a file mixed from two writers would match none of the texts.
        s.search_query = std::string(static_cast<std::size_t>(1000 * (w + 1)), static_cast<char>('a' + w));
        texts.push_back(dump_text(s));
        snapshots.push_back(std::move(s));
    }
    std::vector<std::thread> threads;
    // One counter per writer, changed only by that writer's thread and read after the joins, so no
    // lock is needed.
    std::vector<int> failures(writers, 0);
    for (int w = 0; w < writers; ++w) {
        threads.emplace_back([&, w] {
            for (int r = 0; r < rounds; ++r) {
                if (!write_dump(dir.path(), snapshots[static_cast<std::size_t>(w)])) ++failures[static_cast<std::size_t>(w)];
            }
        });
    }
    for (auto& t : threads) t.join();

    EXPECT_EQ(failures, std::vector<int>(writers, 0));
    const std::string written = read_file(dir.path() / dump_file_name);
    // Which writer finishes last is not fixed, so any one of the four texts is right.
    EXPECT_TRUE(std::set<std::string>(texts.begin(), texts.end()).count(written)) << written.substr(0, 80);
    std::vector<std::string> names;
    for (const auto& e : std::filesystem::directory_iterator(dir.path())) names.push_back(e.path().filename().string());
    EXPECT_EQ(names, std::vector<std::string>{std::string(dump_file_name)});
}

}  // namespace
}  // namespace switcher::state_dump
