/*
 * Checks that stage stamps reach their file as one line of stage and time each, and that the free
 * stamp function stays quiet while its environment variable is unset. The fixture gives each test
 * its own path and reads the file back through lines(), so the stamping tests judge what is on
 * disk. The clock test instead brackets wall_ns() between two readings of the system clock.
 */
#include "platform_macos/stage_stamps.hpp"

#include <gtest/gtest.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <string>
#include <thread>
#include <vector>

namespace platform_macos::stage_stamps {
namespace {

class StampFile : public ::testing::Test {
protected:
    void SetUp() override {
        path_ = std::filesystem::temp_directory_path() /
                ("korvel-stamps-test-" + std::to_string(::getpid()) + "-" +
                 ::testing::UnitTest::GetInstance()->current_test_info()->name());
        // Recorders append, so lines left under the same name by an earlier process would upset
        // the counts.
        std::filesystem::remove(path_);
    }
    void TearDown() override { std::filesystem::remove(path_); }

    std::vector<std::string> lines() const {
        std::ifstream in(path_);
        std::vector<std::string> out;
        for (std::string line; std::getline(in, line);) out.push_back(line);
        return out;
    }

    std::filesystem::path path_;
};

TEST_F(StampFile, EachStampIsOneLineOfStageAndTime) {
    {
        Recorder r(path_.string());
        ASSERT_TRUE(r.ok());
        r.stamp("worker-emit", 1797554112797114117);
        r.stamp("gesture:StartedAt { lane: AppRow }", 42);
        r.stamp(std::string(200, 'x'), 7);
    }
    const auto got = lines();
    ASSERT_EQ(got.size(), 3u);
    EXPECT_EQ(got[0], "worker-emit 1797554112797114117");
    // Four blanks in the stage become four underscores, leaving one blank before the time.
    EXPECT_EQ(got[1], "gesture:StartedAt_{_lane:_AppRow_} 42") << "blanks would split the line's two fields";
    // Of 200 characters 96 remain, and the time still follows whole.
    EXPECT_EQ(got[2], std::string(96, 'x') + " 7") << "long stage names are cut";
    // A second recorder on the same file appends.
    Recorder again(path_.string());
    again.stamp("more", 1);
    // Read while the recorder is still open, so the stamp must reach the file without waiting for
    // the destructor: 3 earlier lines plus 1.
    EXPECT_EQ(lines().size(), 4u);
}

TEST_F(StampFile, ARecorderThatCannotOpenItsFileStampsNothing) {
    // SetUp removed path_, so the parent folder is missing and the open fails.
    Recorder r((path_ / "no-such-folder" / "stamps").string());
    EXPECT_FALSE(r.ok());
    r.stamp("lost", 1);
    EXPECT_FALSE(std::filesystem::exists(path_));
}

TEST(StageStamps, OffWithoutTheVariable) {
    // Stops the test here if the variable is set, before the calls below could write real stamps.
    ASSERT_EQ(std::getenv(env_variable), nullptr) << "the tests run without stamps";
    EXPECT_FALSE(enabled());
    stamp("nothing");  // no file, no failure
    stamp("nothing:", "either");
}

TEST(StageStamps, TheClockIsTheRealTimeOneInNanoseconds) {
    const auto before = std::chrono::duration_cast<std::chrono::nanoseconds>(
                            std::chrono::system_clock::now().time_since_epoch())
                            .count();
    const std::int64_t at = wall_ns();
    const auto after = std::chrono::duration_cast<std::chrono::nanoseconds>(
                           std::chrono::system_clock::now().time_since_epoch())
                           .count();
    EXPECT_GE(at, before);
    EXPECT_LE(at, after);
}

TEST_F(StampFile, StampsFromSeveralThreadsLandWhole) {
    Recorder r(path_.string());
    constexpr int kThreads = 4;
    constexpr int kEach = 500;
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t) {
        threads.emplace_back([&r, t] {
            for (int i = 0; i < kEach; ++i) r.stamp("thread-" + std::to_string(t), i);
        });
    }
    for (auto& t : threads) t.join();
    std::map<std::string, int> next;
    const auto got = lines();
    ASSERT_EQ(got.size(), static_cast<std::size_t>(kThreads * kEach));
    for (const auto& line : got) {
        const auto blank = line.find(' ');
        ASSERT_NE(blank, std::string::npos) << line;
        const std::string stage = line.substr(0, blank);
        // Threads may interleave, but each stage counts up from 0 on its own: "thread-2 0" must
        // come before "thread-2 1", whatever lies between them.
        EXPECT_EQ(line.substr(blank + 1), std::to_string(next[stage]++)) << "each thread's stamps in its order";
    }
}

}  // namespace
}  // namespace platform_macos::stage_stamps
