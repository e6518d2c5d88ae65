#include "allocation_failure.h"

#include <cstdlib>
#include <new>

namespace {

// Plain values, so that the allocation functions may use them from the first allocation on.
thread_local int t_succeedingBeforeFailure = -1; // -1: no failure armed
thread_local bool t_failed = false;

// nullptr for the armed failure or when the memory really ran out.
void *Allocate(std::size_t size) noexcept {
    if (t_succeedingBeforeFailure == 0) {
        t_succeedingBeforeFailure = -1;
        t_failed = true;
        return nullptr;
    }
    if (t_succeedingBeforeFailure > 0)
        --t_succeedingBeforeFailure;
    return std::malloc(size == 0 ? 1 : size);
}

void *AllocateOrThrow(std::size_t size) {
    void *memory = Allocate(size);
    if (!memory)
        throw std::bad_alloc();
    return memory;
}

} // namespace

void FailAllocationAfter(int succeeding) {
    t_succeedingBeforeFailure = succeeding;
    t_failed = false;
}

bool DisarmAllocationFailure() {
    t_succeedingBeforeFailure = -1;
    return t_failed;
}

// Every form that a sanitizer's runtime would otherwise provide, so that each allocation is freed
// by the same allocator that made it. The aligned forms are left to the runtime: they come and go
// in pairs of their own.
void *operator new(std::size_t size) {
    return AllocateOrThrow(size);
}
void *operator new[](std::size_t size) {
    return AllocateOrThrow(size);
}
void *operator new(std::size_t size, const std::nothrow_t &) noexcept {
    return Allocate(size);
}
void *operator new[](std::size_t size, const std::nothrow_t &) noexcept {
    return Allocate(size);
}
void operator delete(void *memory) noexcept {
    std::free(memory);
}
void operator delete[](void *memory) noexcept {
    std::free(memory);
}
void operator delete(void *memory, std::size_t) noexcept {
    std::free(memory);
}
void operator delete[](void *memory, std::size_t) noexcept {
    std::free(memory);
}
void operator delete(void *memory, const std::nothrow_t &) noexcept {
    std::free(memory);
}
void operator delete[](void *memory, const std::nothrow_t &) noexcept {
    std::free(memory);
}
