/*
 * Checks the stamp text, the rotation rules of the file class and the process-wide logger. The
 * rotation tests work on a file in a fresh temporary folder and compare exact contents, often with
 * a tiny limit to force a rotation. The tests that call init run it in a child process, since it
 * takes effect once per process, and then read the child's standard error and log files from the
 * parent.
 */
#include "applog/log.hpp"

#include <gtest/gtest.h>
#include <unistd.h>

#include <regex>
#include <string>
#include <thread>
#include <vector>

#include "test_util.hpp"

namespace applog {
namespace {

using testing::read_file;
using testing::run_in_child;
using testing::TempDir;

TEST(LogStamp, FormsDateTimeAndOffset) {
    struct Case {
        int64_t seconds;
        uint32_t nanos;
        int64_t offset;
        const char* expected;
    };
    // The three offsets around 1772716029 show one instant, 13:07:09 UTC, in different local
    // times. Fractions are cut, not rounded: 42'999'999 ns gives .042, and 999'999'999 gives .999
    // without carrying into the next second.
    const Case cases[] = {
        {0, 0, 0, "1970-01-01 00:00:00.000 +00:00"},
        {1772716029, 42'999'999, 3600, "2026-03-05 14:07:09.042 +01:00"},
        {1772716029, 999'999'999, -5 * 3600, "2026-03-05 08:07:09.999 -05:00"},
        {1772716029, 0, 5 * 3600 + 1800, "2026-03-05 18:37:09.000 +05:30"},
        {951868799, 0, 0, "2000-02-29 23:59:59.000 +00:00"},
        // A local day before the epoch: the division rounds towards minus infinity.
        {1800, 0, -3600, "1969-12-31 23:30:00.000 -01:00"},
        // Seconds of the offset are dropped, not rounded.
        {0, 0, -(3 * 3600 + 30 * 60 + 59), "1969-12-31 20:29:01.000 -03:30"},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(format_stamp(c.seconds, c.nanos, c.offset), c.expected) << c.seconds << " " << c.offset;
    }
}

TEST(LogStamp, NowHasTheStampShape) {
    // The time itself is unpredictable, so only the layout is matched, over the whole string.
    EXPECT_TRUE(std::regex_match(now_stamp(), std::regex(R"(\d{4}-\d\d-\d\d \d\d:\d\d:\d\d\.\d{3} [+-]\d\d:\d\d)")));
}

class RotatingFileTest : public ::testing::Test {
protected:
    std::filesystem::path log() const { return dir.path() / "korvel.log"; }
    // A missing file reads as empty text, so absence has to be tested with rotated_exists.
    std::string rotated(int n) const { return read_file(dir.path() / ("korvel.log." + std::to_string(n))); }
    bool rotated_exists(int n) const { return std::filesystem::exists(dir.path() / ("korvel.log." + std::to_string(n))); }
    void write_file(const std::filesystem::path& p, const std::string& content) {
        // The temporary stream closes at the end of this statement, so the content is on file
        // before a test opens the log and takes its length.
        std::ofstream(p, std::ios::binary) << content;
    }
    TempDir dir;
};

TEST_F(RotatingFileTest, TrailingLineFeedsGoOnlyLineFeeds) {
    auto f = RotatingFile::open(log());
    ASSERT_TRUE(f);
    f->write_line("two feeds\n\n");
    f->write_line("carriage\r");
    f->write_line("first\nsecond");
    f->write_line("");
    // Both feeds of the first line are cut and one is added back. The carriage return and the
    // inner feed stay, and an empty message still yields a line of its own.
    EXPECT_EQ(read_file(log()), "two feeds\ncarriage\r\nfirst\nsecond\n\n");
    EXPECT_EQ(f->written(), read_file(log()).size());
}

TEST_F(RotatingFileTest, ExistingLengthCountsAndLinesAppend) {
    write_file(log(), "previous run\n");
    auto f = RotatingFile::open(log());
    ASSERT_TRUE(f);
    // Twelve characters and a line feed from the earlier content.
    EXPECT_EQ(f->written(), 13u);
    f->write_line("next run");
    EXPECT_EQ(read_file(log()), "previous run\nnext run\n");
}

TEST_F(RotatingFileTest, LineThatExactlyReachesTheLimitStaysThenNextRotates) {
    write_file(log(), std::string(1'048'000, 'x'));
    auto f = RotatingFile::open(log());
    ASSERT_TRUE(f);
    // 1,048,000 bytes, 575 characters and a line feed make exactly 1,048,576. Only going past the
    // limit rotates, so this line stays and the two bytes of the next one tip it over.
    f->write_line(std::string(575, 'y'));
    EXPECT_EQ(std::filesystem::file_size(log()), 1'048'576u);
    EXPECT_FALSE(rotated_exists(1));
    f->write_line("z");
    EXPECT_EQ(read_file(log()), "z\n");
    EXPECT_EQ(rotated(1).size(), 1'048'576u);
    EXPECT_FALSE(rotated_exists(2));
}

TEST_F(RotatingFileTest, RotationShiftsAndDropsTheOldest) {
    write_file(log(), "current\n");
    write_file(dir.path() / "korvel.log.1", "one");
    write_file(dir.path() / "korvel.log.2", "two");
    write_file(dir.path() / "korvel.log.3", "three");
    auto f = RotatingFile::open(log(), 10);
    ASSERT_TRUE(f);
    // The 8 bytes present and the 9 needed exceed 10, so the rotation comes before the write and
    // the new line opens a fresh file. The old .3 is the one that disappears.
    f->write_line("new line");
    EXPECT_EQ(read_file(log()), "new line\n");
    EXPECT_EQ(rotated(1), "current\n");
    EXPECT_EQ(rotated(2), "one");
    EXPECT_EQ(rotated(3), "two");
    EXPECT_FALSE(rotated_exists(4));
}

TEST_F(RotatingFileTest, OversizedLineIntoEmptyFileIsWrittenWhole) {
    auto f = RotatingFile::open(log());
    ASSERT_TRUE(f);
    const std::string big(2 * 1'048'576, 'b');
    // The file is still empty, so the line is written whole despite the limit; the next line then
    // finds the file over it and rotates.
    f->write_line(big);
    EXPECT_EQ(std::filesystem::file_size(log()), big.size() + 1);
    EXPECT_FALSE(rotated_exists(1));
    f->write_line("after");
    EXPECT_EQ(read_file(log()), "after\n");
    EXPECT_EQ(rotated(1).size(), big.size() + 1);
}

TEST_F(RotatingFileTest, FailedReopeningDoesNotRotateAgain) {
    bool fail = false;
    // Captures the flag by reference, so the test can make reopening fail or work after the file
    // object has taken the opener.
    auto opener = [&](const std::filesystem::path& p) { return fail ? -1 : open_for_append(p); };
    write_file(dir.path() / "korvel.log.1", "older");
    auto f = RotatingFile::open(log(), 10, opener);
    ASSERT_TRUE(f);
    // Eleven bytes with the line feed, already past the limit of 10, but accepted because the file
    // is empty.
    f->write_line("0123456789");  // fills the file
    fail = true;
    f->write_line("lost one");  // rotates; the reopening fails
    EXPECT_EQ(rotated(1), "0123456789\n");
    EXPECT_EQ(rotated(2), "older");
    // The count went back to 0 with the rotation, so these two lines only retry the opener and are
    // dropped.
    f->write_line("lost two");
    f->write_line("lost three");
    // No further rotations: the older logs are where the one rotation put them.
    EXPECT_EQ(rotated(1), "0123456789\n");
    EXPECT_EQ(rotated(2), "older");
    EXPECT_FALSE(rotated_exists(3));
    EXPECT_FALSE(std::filesystem::exists(log()));
    fail = false;
    // The opener works again, so this line recreates the log without another rotation.
    f->write_line("back");
    EXPECT_EQ(read_file(log()), "back\n");
    EXPECT_EQ(rotated(1), "0123456789\n");
}

TEST_F(RotatingFileTest, RotatedPathKeepsTheFolder) {
    auto f = RotatingFile::open(log());
    ASSERT_TRUE(f);
    EXPECT_EQ(f->rotated_path(2), dir.path() / "korvel.log.2");
}

TEST(LogInit, WithoutHomeOnlyStandardError) {
    TempDir dir;
    const auto err = dir.path() / "stderr";
    const auto cwd = dir.path() / "cwd";
    std::filesystem::create_directories(cwd);
    // The changes to HOME and the working directory stay in the child.
    const int status = run_in_child(err, [&] {
        ::unsetenv("HOME");
        // Differs from the 90 that run_in_child uses when it cannot redirect standard error, so
        // the status tells the two failures apart.
        if (::chdir(cwd.c_str()) != 0) ::_exit(91);
        init();
        log_line("korvel[test]: hello\n\n");
    });
    EXPECT_EQ(status, 0);
    // Standard error gets the message untrimmed: its own two line feeds and the added one.
    EXPECT_EQ(read_file(err), "korvel[test]: hello\n\n\n");
    // A log path built without a home folder would be relative and leave something here.
    EXPECT_TRUE(std::filesystem::is_empty(cwd));
}

TEST(LogInit, OpensUnderHomeWithStartLine) {
    TempDir dir;
    const auto err = dir.path() / "stderr";
    const int status = run_in_child(err, [&] {
        ::setenv("HOME", dir.path().c_str(), 1);
        init();
        init();  // a second call changes nothing
        log_line("korvel[test]: one\n");
    });
    EXPECT_EQ(status, 0);
    const std::string file = read_file(dir.path() / "Library/Logs/Korvel/korvel.log");
    const std::regex expected(
        R"(\d{4}-\d\d-\d\d \d\d:\d\d:\d\d\.\d{3} [+-]\d\d:\d\d korvel\[log\]: ---- start pid=(\d+) version=0\.2\.0 ----)"
        "\n"
        R"(\d{4}-\d\d-\d\d \d\d:\d\d:\d\d\.\d{3} [+-]\d\d:\d\d korvel\[test\]: one)"
        "\n");
    std::smatch m;
    // The match covers the whole file, so a second start line from the repeated init would fail
    // it.
    ASSERT_TRUE(std::regex_match(file, m, expected)) << file;
    const std::string err_text = read_file(err);
    // Standard error carries the same lines without stamps; the process id is taken from the file
    // to tie the two together.
    EXPECT_EQ(err_text, "korvel[log]: ---- start pid=" + m[1].str() + " version=0.2.0 ----\nkorvel[test]: one\n\n");
}

TEST(LogInit, UnopenableFolderMeansNoLogAndNoStartLine) {
    TempDir dir;
    // A file where the log folder's parent should be.
    std::ofstream(dir.path() / "Library") << "not a folder";
    const auto err = dir.path() / "stderr";
    const int status = run_in_child(err, [&] {
        ::setenv("HOME", dir.path().c_str(), 1);
        // Creating the folders fails because Library is a regular file, so init returns before it
        // opens a log or writes the start line.
        init();
        log_line("korvel[test]: only stderr");
    });
    EXPECT_EQ(status, 0);
    EXPECT_EQ(read_file(err), "korvel[test]: only stderr\n");
}

TEST(LogThreads, LinesFromManyThreadsStayWholeAcrossRotations) {
    TempDir dir;
    const auto err = dir.path() / "stderr";
    constexpr int kThreads = 6;
    constexpr int kLines = 400;
    const int status = run_in_child(err, [&] {
        ::setenv("HOME", dir.path().c_str(), 1);
        init();
        std::vector<std::thread> threads;
        for (int t = 0; t < kThreads; ++t) {
            threads.emplace_back([t] {
                // Each thread repeats its own letter, t0 using a and t1 using b, so text mixed in
                // from another thread shows up.
                const std::string pad(700, static_cast<char>('a' + t));
                for (int i = 0; i < kLines; ++i) log_line("korvel[t" + std::to_string(t) + "]: " + pad);
            });
        }
        // The child exits as soon as this body returns, so the threads must have finished by then.
        for (auto& th : threads) th.join();
    });
    ASSERT_EQ(status, 0);
    const auto logs = dir.path() / "Library/Logs/Korvel";
    int whole = 0;
    for (const char* name : {"korvel.log", "korvel.log.1"}) {
        std::istringstream in(read_file(logs / name));
        std::string line;
        // The back-reference demands 699 more copies of the first letter, 700 in all; a cut or
        // interleaved line does not match.
        const std::regex shape(R"(\S+ \S+ \S+ korvel\[(t(\d)\]: (\w)\3{699}|log\]: ---- start .*))");
        while (std::getline(in, line)) {
            std::smatch m;
            ASSERT_TRUE(std::regex_match(line, m, shape)) << line.substr(0, 80);
            // The start line matches without this group and is left out of the count.
            if (m[2].matched) {
                EXPECT_EQ(m[3].str()[0], 'a' + (m[2].str()[0] - '0'));
                ++whole;
            }
        }
        // No line here is near the limit in length, so the exception for an oversized line into an
        // empty file cannot apply.
        EXPECT_LE(std::filesystem::file_size(logs / name), RotatingFile::kMaxBytes);
    }
    // 2,400 lines of about 740 bytes fill more than one file: the newest two
    // files hold a whole, unbroken tail of them.
    EXPECT_GT(whole, 1400);
    // A line takes 30 bytes of stamp, a space, 12 of prefix, 700 of padding and a line feed: 744.
    // About 1,409 fit in one file, so 2,400 force a rotation.
    EXPECT_TRUE(std::filesystem::exists(logs / "korvel.log.1"));
}

}  // namespace
}  // namespace applog
