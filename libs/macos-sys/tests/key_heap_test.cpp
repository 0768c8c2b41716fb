#include "macos_sys/host/key_heap.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <deque>
#include <memory>
#include <mutex>
#include <optional>
#include <random>
#include <thread>
#include <vector>

namespace {

namespace kh = sys::host::key_heap;
using namespace std::chrono_literals;

// Runs `body` on a thread of its own that has a heap; false when the heaps
// are off here (under the address checker) or none is left.
template <class Body>
bool on_a_heap_thread(Body body) {
    bool attached = false;
    std::thread([&] {
        attached = kh::attach_current_thread();
        if (attached) body();
    }).join();
    return attached;
}

// Keeps the compiler from pairing a new with its delete and dropping both.
void* keep(void* p) {
    asm volatile("" : : "r"(p) : "memory");
    return p;
}

TEST(KeyHeap, AThreadWithAHeapTakesItsBlocksFromItAndGetsThemBack) {
    void* before = keep(::operator new(100));
    EXPECT_FALSE(kh::detail::in_a_heap(before)) << "a thread without a heap uses the C library";
    ::operator delete(before);

    const bool attached = on_a_heap_thread([] {
        EXPECT_TRUE(kh::detail::attached());
        EXPECT_TRUE(kh::attach_current_thread()) << "asking again keeps the heap";
        struct Case {
            std::size_t size;
            bool from_heap;
        };
        for (const Case c : {Case{0, true}, Case{1, true}, Case{100, true}, Case{1024, true}, Case{1025, true},
                             Case{40000, true}, Case{kh::detail::kLargestBlock, true},
                             Case{kh::detail::kLargestBlock + 1, false}}) {
            SCOPED_TRACE(c.size);
            void* p = keep(::operator new(c.size));
            EXPECT_EQ(kh::detail::in_a_heap(p), c.from_heap);
            EXPECT_EQ(reinterpret_cast<std::uintptr_t>(p) % __STDCPP_DEFAULT_NEW_ALIGNMENT__, 0U);
            std::memset(p, 0xAB, c.size);
            ::operator delete(p);
            if (c.from_heap) {
                void* again = keep(::operator new(c.size));
                EXPECT_EQ(again, p) << "a freed block is the next one of its size";
                ::operator delete(again);
            }
        }
        // Blocks of one size never overlap.
        std::vector<char*> blocks;
        for (int i = 0; i < 5000; ++i) {
            blocks.push_back(static_cast<char*>(keep(::operator new(48))));
            std::memset(blocks.back(), i & 0x7F, 48);
        }
        for (int i = 0; i < 5000; ++i) {
            EXPECT_EQ(blocks[static_cast<std::size_t>(i)][47], static_cast<char>(i & 0x7F));
            ::operator delete(blocks[static_cast<std::size_t>(i)]);
        }
    });
    if (!attached) GTEST_SKIP() << "no heaps here";
}

TEST(KeyHeap, ABlockFreedByAnotherThreadGoesBackToItsOwner) {
    std::mutex mutex;
    std::condition_variable cv;
    void* handed = nullptr;
    bool freed = false;
    std::thread other([&] {
        std::unique_lock lock(mutex);
        if (!cv.wait_for(lock, 30s, [&] { return handed != nullptr; })) return;
        ::operator delete(handed);
        freed = true;
        cv.notify_all();
    });
    const bool attached = on_a_heap_thread([&] {
        void* p = keep(::operator new(2900));
        EXPECT_TRUE(kh::detail::in_a_heap(p));
        {
            std::lock_guard lock(mutex);
            handed = p;
        }
        cv.notify_all();
        {
            std::unique_lock lock(mutex);
            ASSERT_TRUE(cv.wait_for(lock, 30s, [&] { return freed; }));
        }
        // Once the blocks of that size still free here are used up (a heap
        // taken over from an ended thread may hold some), the next is `p`.
        std::vector<void*> taken;
        bool back = false;
        while (!back && taken.size() < 20000) {
            taken.push_back(keep(::operator new(2900)));
            back = taken.back() == p;
        }
        EXPECT_TRUE(back) << "the owner takes back what another thread freed";
        for (void* q : taken) ::operator delete(q);
    });
    if (!attached) {
        {
            std::lock_guard lock(mutex);
            handed = ::operator new(1);
        }
        cv.notify_all();
    }
    other.join();
    if (!attached) GTEST_SKIP() << "no heaps here";
}

TEST(KeyHeap, AnEndedThreadsHeapAndItsFreeBlocksGoToTheNextThread) {
    void* first = nullptr;
    void* second = nullptr;
    const bool attached = on_a_heap_thread([&] {
        first = keep(::operator new(5000));
        ::operator delete(first);
    });
    if (!attached) GTEST_SKIP() << "no heaps here";
    ASSERT_TRUE(on_a_heap_thread([&] {
        second = keep(::operator new(5000));
        ::operator delete(second);
    }));
    EXPECT_EQ(second, first);
}

TEST(KeyHeap, WhatAHeapThreadFreesOfTheCLibraryIsFreedByTheReaper) {
    void* foreign = keep(::operator new(kh::detail::kLargestBlock + 1));  // from the C library
    const std::size_t before = kh::detail::reaped();
    const bool attached = on_a_heap_thread([&] {
        ASSERT_FALSE(kh::detail::in_a_heap(foreign));
        ::operator delete(foreign);
    });
    if (!attached) {
        ::operator delete(foreign);
        GTEST_SKIP() << "no heaps here";
    }
    const auto deadline = std::chrono::steady_clock::now() + 30s;
    while (kh::detail::reaped() == before && std::chrono::steady_clock::now() < deadline) {
        std::this_thread::sleep_for(1ms);
    }
    EXPECT_GT(kh::detail::reaped(), before);
}

TEST(KeyHeap, WhenEveryHeapIsTakenAThreadGoesOnWithoutOne) {
    std::mutex mutex;
    std::condition_variable cv;
    bool release = false;
    int settled = 0;
    std::atomic<int> attached{0};
    bool refused_allocates = false;
    std::vector<std::thread> threads;
    // More threads than heaps: each takes one and holds it until the end.
    constexpr int kThreads = 80;
    for (int i = 0; i < kThreads; ++i) {
        threads.emplace_back([&] {
            const bool got = kh::attach_current_thread();
            if (got) ++attached;
            void* p = keep(::operator new(200));
            std::memset(p, 1, 200);
            std::unique_lock lock(mutex);
            if (!got && kh::detail::in_a_heap(p) == false) refused_allocates = true;
            ++settled;
            cv.notify_all();
            cv.wait(lock, [&] { return release; });
            lock.unlock();
            ::operator delete(p);
        });
    }
    {
        std::unique_lock lock(mutex);
        ASSERT_TRUE(cv.wait_for(lock, 30s, [&] { return settled == kThreads; }));
        release = true;
    }
    cv.notify_all();
    for (auto& t : threads) t.join();
    if (attached == 0) GTEST_SKIP() << "no heaps here";
    EXPECT_LT(attached.load(), kThreads);
    EXPECT_TRUE(refused_allocates) << "a thread left without a heap still allocates, from the C library";
}

// Threads with and without heaps allocate blocks of mixed sizes, fill them,
// and hand them to each other to check and free: no block is handed out
// twice, none is written behind its owner's back.
TEST(KeyHeapThreads, BlocksPassedBetweenThreadsStayIntact) {
    constexpr int kThreads = 6;
    constexpr int kRounds = 6000;
    struct Handed {
        unsigned char* block;
        std::size_t size;
        unsigned char fill;
    };
    std::mutex mutex;
    std::deque<Handed> passed;
    std::atomic<int> bad{0};
    const auto check_and_free = [&](const Handed& h) {
        for (std::size_t i = 0; i < h.size; i += 61) {
            if (h.block[i] != h.fill) ++bad;
        }
        if (h.size > 0 && h.block[h.size - 1] != h.fill) ++bad;
        ::operator delete(h.block);
    };
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t) {
        threads.emplace_back([&, t] {
            if (t % 3 != 0) kh::attach_current_thread();
            std::mt19937 random(static_cast<unsigned>(t));
            std::uniform_int_distribution<int> kind(0, 99);
            for (int r = 0; r < kRounds; ++r) {
                const int k = kind(random);
                const std::size_t size = k < 80 ? static_cast<std::size_t>(k * 12 + 1)
                                         : k < 98 ? static_cast<std::size_t>(k * 700)
                                                  : static_cast<std::size_t>(k) * 800;
                auto* block = static_cast<unsigned char*>(keep(::operator new(size)));
                const auto fill = static_cast<unsigned char>(random());
                std::memset(block, fill, size);
                std::optional<Handed> theirs;
                {
                    std::lock_guard lock(mutex);
                    passed.push_back({block, size, fill});
                    if (passed.size() > 64) {
                        theirs = passed.front();
                        passed.pop_front();
                    }
                }
                if (theirs) check_and_free(*theirs);
            }
        });
    }
    for (auto& t : threads) t.join();
    for (const Handed& h : passed) check_and_free(h);
    EXPECT_EQ(bad.load(), 0);
}

}  // namespace
