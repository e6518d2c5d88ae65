#pragma once
// Bounded waiting for a condition that another thread or process brings about.

#include <chrono>
#include <functional>

// Polls condition until it holds; false if it does not within bound.
bool WaitFor(const std::function<bool()> &condition, std::chrono::milliseconds bound);
