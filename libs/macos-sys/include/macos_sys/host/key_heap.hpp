#pragma once
// Heaps of their own for the threads on the road of a key press, and for
// whatever threads such a thread waits for (the stand-in gives one to every
// thread that calls it).
//
// The C library's allocator shares each of its arenas, under one lock, with
// whatever threads land on it: short-lived capture threads, the page's and
// the shell's threads. An ordinary thread set aside while it holds that lock
// kept a key thread waiting for milliseconds. A thread given a heap here
// allocates and frees its own blocks without a lock; another thread's free of
// such a block is queued for the owner without a lock. What a key thread
// frees of the C library's memory is freed later by a thread of its own.
//
// Replaces the program's global operator new and delete; threads without a
// heap go straight to the C library. Under the address checker the heaps are
// off, so that it keeps seeing every block.

#include <cstddef>

namespace sys::host::key_heap {

// Key threads take heaps of their own kind first: they come and go, and the
// next one finds its heap already mapped and sized for the same work.
enum class Use { Key, Other };

// Gives the calling thread a heap, the one it has or one that an ended thread
// gave back; false when none is left or the heaps are off. Its blocks outlive
// it: the heap goes back when the thread ends, and a later thread takes it
// with them.
bool attach_current_thread(Use use = Use::Key);

namespace detail {
// The largest block a heap hands out; larger ones come from the C library.
constexpr std::size_t kLargestBlock = std::size_t{64} << 10;
// Whether `p` was handed out by one of the heaps.
bool in_a_heap(const void* p) noexcept;
// Whether the calling thread has a heap.
bool attached() noexcept;
// How many blocks of the C library that key threads let go of have been
// freed since the start.
std::size_t reaped() noexcept;
}  // namespace detail

}  // namespace sys::host::key_heap
