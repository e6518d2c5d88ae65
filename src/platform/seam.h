#pragma once
// Holds the backend that serves one platform service: the default chosen in backends.cpp until a
// test installs another. Swapping is atomic so that a worker never sees a torn pointer.

#include <atomic>

template <typename Backend> class Seam {
public:
    explicit constexpr Seam(const Backend *(*defaultBackend)()) : default_(defaultBackend) {}

    const Backend &Current() const {
        const Backend *backend = installed_.load(std::memory_order_acquire);
        return backend ? *backend : *default_();
    }

    const Backend *Install(const Backend *backend) {
        const Backend *previous = installed_.exchange(backend, std::memory_order_acq_rel);
        return previous ? previous : default_();
    }

private:
    const Backend *(*default_)();
    std::atomic<const Backend *> installed_{nullptr};
};
