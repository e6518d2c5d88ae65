#pragma once
// Reference counting for the objects a backend hands out through the component interfaces: each
// starts with one reference, held by whoever created it, and frees itself when the last one is
// released. Counts may be taken and dropped on any thread.

#include <atomic>

#include "platform/com.h"

class ReferenceCount {
public:
    void Add() { count_.fetch_add(1, std::memory_order_relaxed); }
    // Drops one reference and returns how many are left; at 0 the owner frees itself.
    ULONG Drop() { return count_.fetch_sub(1, std::memory_order_acq_rel) - 1; }

private:
    std::atomic<ULONG> count_{1};
};

// Implements Release for every interface the object derives from through this base; one object
// serving several interfaces thus shares one count among them.
template <typename... Interfaces> class RefCounted : public Interfaces... {
public:
    ULONG Release() override {
        ULONG left = references_.Drop();
        if (left == 0)
            delete this;
        return left;
    }

protected:
    RefCounted() = default;
    virtual ~RefCounted() = default;
    void AddReference() { references_.Add(); }

private:
    ReferenceCount references_;
};
