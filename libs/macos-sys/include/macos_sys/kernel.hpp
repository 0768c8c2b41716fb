#pragma once
// The kernel's process-argument query.

#include <cstddef>

namespace sys {

inline constexpr int CTL_KERN = 1;
inline constexpr int KERN_ARGMAX = 8;
inline constexpr int KERN_PROCARGS2 = 49;

// As sysctl(3): with a null `oldp` stores the size needed in *oldlenp.
// Returns 0, or -1 with errno set.
int sysctl(int* name, unsigned namelen, void* oldp, size_t* oldlenp, void* newp, size_t newlen);

}  // namespace sys
