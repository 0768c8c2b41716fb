#pragma once
// The Objective-C runtime's autorelease pools.

namespace sys {

void* objc_autoreleasePoolPush();
void objc_autoreleasePoolPop(void* pool);

// Scoped autorelease pool: objects autoreleased inside it are released when
// it ends.
class AutoreleasePool {
public:
    AutoreleasePool() : pool_(objc_autoreleasePoolPush()) {}
    ~AutoreleasePool() { objc_autoreleasePoolPop(pool_); }
    AutoreleasePool(const AutoreleasePool&) = delete;
    AutoreleasePool& operator=(const AutoreleasePool&) = delete;

private:
    void* pool_;
};

}  // namespace sys
