#include "macos_sys/host/key_heap.hpp"

#include <sys/mman.h>

#include <algorithm>
#include <atomic>
#include <bit>
#include <cstdint>
#include <cstdlib>
#include <mutex>
#include <new>
#include <system_error>
#include <thread>

#include "macos_sys/host/thread_end.hpp"
#include "macos_sys/host/threads.hpp"

// The address checker watches every block through its own allocator.
#if defined(__SANITIZE_ADDRESS__)
#define KORVEL_KEY_HEAP 0
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
#define KORVEL_KEY_HEAP 0
#endif
#endif
#ifndef KORVEL_KEY_HEAP
#define KORVEL_KEY_HEAP 1
#endif

namespace sys::host::key_heap {

#if KORVEL_KEY_HEAP

namespace {

// A heap hands out blocks of fixed sizes from runs that start on slab
// boundaries; a run's first bytes say the size of its blocks, so a block
// finds its size from its address.
constexpr std::size_t kSlab = std::size_t{64} << 10;
constexpr std::size_t kRunHeader = 64;
constexpr std::size_t kHeapBytes = std::size_t{256} << 20;  // reserved, mapped as used
constexpr std::size_t kHeaps = 64;
constexpr std::size_t kKeyHeaps = 8;  // the first ones
// Mapped when a thread takes a heap, so that a thread seldom maps memory on
// the road of a key: mapping waits for the process's memory lock, which
// thread starts and ends hold.
constexpr std::size_t kMapAhead = std::size_t{256} << 10;
constexpr std::size_t kKeyMapAhead = std::size_t{2} << 20;
// Sizes step by 16 bytes up to 1 KiB, then double up to the largest block.
constexpr std::size_t kStep = 16;
constexpr std::size_t kStepsUpTo = 1024;
constexpr int kStepClasses = static_cast<int>(kStepsUpTo / kStep);
constexpr int kClasses = kStepClasses + static_cast<int>(std::bit_width(detail::kLargestBlock) -
                                                         std::bit_width(kStepsUpTo));

constexpr int class_of(std::size_t n) {
    if (n <= kStepsUpTo) return n == 0 ? 0 : static_cast<int>((n - 1) / kStep);
    return kStepClasses + static_cast<int>(std::bit_width(n - 1) - std::bit_width(kStepsUpTo));
}

constexpr std::size_t size_of(int c) {
    if (c < kStepClasses) return static_cast<std::size_t>(c + 1) * kStep;
    return std::size_t{1} << (static_cast<std::size_t>(c - kStepClasses) + std::bit_width(kStepsUpTo));
}

static_assert(class_of(kStepsUpTo) == kStepClasses - 1 && class_of(kStepsUpTo + 1) == kStepClasses);
static_assert(size_of(class_of(detail::kLargestBlock)) == detail::kLargestBlock);
static_assert(class_of(detail::kLargestBlock) == kClasses - 1);

constexpr std::size_t run_bytes(std::size_t block) {
    return block + kRunHeader <= kSlab ? kSlab : (block + kRunHeader + kSlab - 1) / kSlab * kSlab;
}

struct Block {
    Block* next;
};

struct RunHeader {
    int size_class;
};

struct Heap {
    char* base = nullptr;
    // The owner's alone: handed over with `taken`.
    std::size_t used = 0;
    std::size_t mapped = 0;
    Block* free[kClasses] = {};
    char* next[kClasses] = {};
    char* end[kClasses] = {};
    // Blocks that other threads freed, for the owner to take back.
    std::atomic<Block*> remote{nullptr};
    std::atomic<bool> taken{false};
};

Heap g_heaps[kHeaps];
// The heaps' reservation; the span is stored last and read first.
std::atomic<std::uintptr_t> g_low{0};
std::atomic<std::uintptr_t> g_span{0};
// Blocks of the C library freed by key threads, for the reaper.
std::atomic<Block*> g_deferred{nullptr};
std::atomic<std::size_t> g_reaped{0};
std::once_flag g_init;

// Read at every allocation: a slot of the static block, not a look-up.
thread_local Heap* t_heap __attribute__((tls_model("initial-exec"))) = nullptr;

void give_back(void* heap) { static_cast<Heap*>(heap)->taken.store(false, std::memory_order_release); }

// Gives the thread's heap back when the thread ends.
const ThreadEnd& give_back_at_end() {
    static const ThreadEnd end([](void* heap) {
        t_heap = nullptr;
        give_back(heap);
    });
    return end;
}
[[maybe_unused]] const bool give_back_made_at_load = (give_back_at_end(), true);

int class_of_block(const void* p) {
    const auto run = reinterpret_cast<std::uintptr_t>(p) & ~(kSlab - 1);
    return reinterpret_cast<const RunHeader*>(run)->size_class;
}

// Returns the list's head before `b`.
Block* push(std::atomic<Block*>& list, Block* b) {
    Block* head = list.load(std::memory_order_relaxed);
    do {
        b->next = head;
    } while (!list.compare_exchange_weak(head, b, std::memory_order_release, std::memory_order_relaxed));
    return head;
}

void take_back_remote(Heap& heap) {
    Block* b = heap.remote.exchange(nullptr, std::memory_order_acquire);
    while (b != nullptr) {
        Block* next = b->next;
        const int c = class_of_block(b);
        b->next = heap.free[c];
        heap.free[c] = b;
        b = next;
    }
}

void map_up_to(Heap& heap, std::size_t bytes) {
    if (bytes <= heap.mapped) return;
    const std::size_t upto = std::min(kHeapBytes, bytes);
    // One call maps the pages, instead of a fault at each first touch.
    (void)madvise(heap.base + heap.mapped, upto - heap.mapped, MADV_POPULATE_WRITE);
    heap.mapped = upto;
}

void* take(Heap& heap, int c) {
    if (Block* b = heap.free[c]) {
        heap.free[c] = b->next;
        return b;
    }
    if (heap.remote.load(std::memory_order_relaxed) != nullptr) {
        take_back_remote(heap);
        if (Block* b = heap.free[c]) {
            heap.free[c] = b->next;
            return b;
        }
    }
    const std::size_t size = size_of(c);
    if (heap.next[c] == nullptr || static_cast<std::size_t>(heap.end[c] - heap.next[c]) < size) {
        const std::size_t run = run_bytes(size);
        if (kHeapBytes - heap.used < run) return nullptr;
        char* start = heap.base + heap.used;
        // Past what was mapped at the thread's start, pages come in at their
        // first touch: such a fault takes only the area's own lock, while a
        // call that maps them waits for the process's memory lock, which
        // starting and ending threads hold (tens of milliseconds when busy).
        heap.used += run;
        new (start) RunHeader{c};
        heap.next[c] = start + kRunHeader;
        heap.end[c] = start + run;
    }
    void* p = heap.next[c];
    heap.next[c] += size;
    return p;
}

Heap* heap_of(const void* p) noexcept {
    const std::uintptr_t span = g_span.load(std::memory_order_acquire);
    const std::uintptr_t offset = reinterpret_cast<std::uintptr_t>(p) - g_low.load(std::memory_order_relaxed);
    return offset < span ? &g_heaps[offset / kHeapBytes] : nullptr;
}

[[noreturn]] void reap() {
    while (true) {
        g_deferred.wait(nullptr, std::memory_order_acquire);
        Block* b = g_deferred.exchange(nullptr, std::memory_order_acquire);
        std::size_t count = 0;
        while (b != nullptr) {
            Block* next = b->next;
            std::free(b);
            b = next;
            ++count;
        }
        g_reaped.fetch_add(count, std::memory_order_release);
    }
}

void reserve() {
    const std::size_t bytes = kHeaps * kHeapBytes + kSlab;
    void* mapped = mmap(nullptr, bytes, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS | MAP_NORESERVE, -1, 0);
    if (mapped == MAP_FAILED) return;
    const std::uintptr_t low = (reinterpret_cast<std::uintptr_t>(mapped) + kSlab - 1) & ~(kSlab - 1);
    for (std::size_t i = 0; i < kHeaps; ++i) g_heaps[i].base = reinterpret_cast<char*>(low) + i * kHeapBytes;
    try {
        std::thread([] {
            set_current_thread_name("korvel-heap-reaper");
            reap();
        }).detach();
    } catch (const std::system_error&) {
        // Nobody could free what key threads let go of: no heaps then.
        munmap(mapped, bytes);
        return;
    }
    g_low.store(low, std::memory_order_relaxed);
    g_span.store(kHeaps * kHeapBytes, std::memory_order_release);
}

void* allocate(std::size_t n) {
    if (Heap* heap = t_heap; heap != nullptr && n <= detail::kLargestBlock) {
        if (void* p = take(*heap, class_of(n))) return p;
    }
    while (true) {
        if (void* p = std::malloc(n == 0 ? 1 : n)) return p;
        const std::new_handler handler = std::get_new_handler();
        if (handler == nullptr) throw std::bad_alloc();
        handler();
    }
}

void deallocate(void* p) noexcept {
    if (p == nullptr) return;
    if (Heap* heap = heap_of(p)) {
        auto* b = static_cast<Block*>(p);
        if (heap == t_heap) {
            const int c = class_of_block(b);
            b->next = heap->free[c];
            heap->free[c] = b;
        } else {
            (void)push(heap->remote, b);
        }
        return;
    }
    if (t_heap != nullptr) {
        // The C library's free may wait for an arena that a set-aside thread
        // holds: the reaper waits instead.
        if (push(g_deferred, static_cast<Block*>(p)) == nullptr) g_deferred.notify_one();
        return;
    }
    std::free(p);
}

}  // namespace

bool attach_current_thread(Use use) {
    if (t_heap != nullptr) return true;
    std::call_once(g_init, reserve);
    if (g_span.load(std::memory_order_acquire) == 0) return false;
    // Key threads come and go (one per activation) and take the lowest free
    // heap, so each finds one already mapped and sized for that work; the
    // first heaps stay for them.
    for (std::size_t i = use == Use::Key ? 0 : kKeyHeaps; i < kHeaps; ++i) {
        Heap& heap = g_heaps[i];
        bool free = false;
        if (heap.taken.compare_exchange_strong(free, true, std::memory_order_acquire)) {
            if (!give_back_at_end().set(&heap)) {
                give_back(&heap);  // it could not be given back
                return false;
            }
            t_heap = &heap;
            // Room mapped now, at the thread's start, for what it will use;
            // a key thread's blocks may be held long after it has ended.
            map_up_to(heap, heap.used + (use == Use::Key ? kKeyMapAhead : kMapAhead));
            // The C library picks the thread's arena at its first allocation,
            // under a lock that ending threads take: done here too.
            std::free(std::malloc(1));
            return true;
        }
    }
    return false;
}

namespace detail {
bool in_a_heap(const void* p) noexcept { return heap_of(p) != nullptr; }
bool attached() noexcept { return t_heap != nullptr; }
std::size_t reaped() noexcept { return g_reaped.load(std::memory_order_acquire); }
}  // namespace detail

#else

bool attach_current_thread(Use) { return false; }

namespace detail {
bool in_a_heap(const void*) noexcept { return false; }
bool attached() noexcept { return false; }
std::size_t reaped() noexcept { return 0; }
}  // namespace detail

#endif

}  // namespace sys::host::key_heap

#if KORVEL_KEY_HEAP
namespace kh = sys::host::key_heap;

void* operator new(std::size_t n) { return kh::allocate(n); }
void* operator new[](std::size_t n) { return kh::allocate(n); }
void* operator new(std::size_t n, const std::nothrow_t&) noexcept {
    try {
        return kh::allocate(n);
    } catch (...) {
        return nullptr;
    }
}
void* operator new[](std::size_t n, const std::nothrow_t&) noexcept {
    try {
        return kh::allocate(n);
    } catch (...) {
        return nullptr;
    }
}
void operator delete(void* p) noexcept { kh::deallocate(p); }
void operator delete[](void* p) noexcept { kh::deallocate(p); }
void operator delete(void* p, std::size_t) noexcept { kh::deallocate(p); }
void operator delete[](void* p, std::size_t) noexcept { kh::deallocate(p); }
void operator delete(void* p, const std::nothrow_t&) noexcept { kh::deallocate(p); }
void operator delete[](void* p, const std::nothrow_t&) noexcept { kh::deallocate(p); }
#endif
