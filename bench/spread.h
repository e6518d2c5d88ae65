#pragma once
// The median, 95th percentile and maximum of a set of measurements (nearest rank).

#include <algorithm>
#include <cstddef>
#include <vector>

struct Spread {
    double p50 = 0, p95 = 0, max = 0;
};

inline Spread SpreadOf(std::vector<double> values) {
    if (values.empty())
        return {};
    std::sort(values.begin(), values.end());
    auto at = [&](double q) {
        return values[static_cast<size_t>(q * static_cast<double>(values.size() - 1) + 0.5)];
    };
    return {at(0.50), at(0.95), values.back()};
}
