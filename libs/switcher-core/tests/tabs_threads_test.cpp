/*
 * Parses one listing of 200 tabs on four threads at once and requires each result to equal a parse
 * made beforehand on the main thread.
 */
#include <gtest/gtest.h>

#include <string>
#include <thread>
#include <vector>

#include "switcher_core/tabs.hpp"

namespace {

using switcher_core::tabs::parse_osa_tabs;

// Each browser is listed on its own thread, all parsing at once.
TEST(TabListingThreads, ParsesOnManyThreadsAtOnce) {
    std::string listing;
    for (int i = 1; i <= 200; ++i)
        listing += "w" + std::to_string(i % 7) + "\x1F\u00A0Name \x1F " + std::to_string(i) +
                   " \x1Ftrue\x1FTitl\u00C9 " + std::to_string(i) + "\x1Fhttps://e/\x1F" "0,0,100.5,80\x1E\n";
    const auto expected = parse_osa_tabs("com.example", listing);
    ASSERT_EQ(expected.size(), 200u);

    // Sized before the threads start, so the references they capture stay valid; each thread
    // writes only its own element and only reads the shared listing.
    std::vector<std::vector<switcher_core::tabs::BrowserTab>> results(4);
    std::vector<std::thread> threads;
    for (auto& out : results)
        threads.emplace_back([&listing, &out] {
            for (int round = 0; round < 20; ++round) out = parse_osa_tabs("com.example", listing);
        });
    for (auto& t : threads) t.join();
    for (const auto& out : results) EXPECT_EQ(out, expected);
}

}  // namespace
