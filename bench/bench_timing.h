#pragma once
// What the benchmarks that set two sides of a figure beside each other share: one run timed in
// milliseconds, and the median of the runs.
#include <algorithm>
#include <chrono>
#include <functional>
#include <vector>

namespace tpos::bench {

inline double millisecondsOf(const std::function<void()>& work) {
    const std::chrono::steady_clock::time_point start = std::chrono::steady_clock::now();
    work();
    return std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count();
}

inline double median(std::vector<double> values) {
    if (values.empty()) return 0;
    std::sort(values.begin(), values.end());
    const size_t mid = values.size() / 2;
    return values.size() % 2 == 1 ? values[mid] : (values[mid - 1] + values[mid]) / 2;
}

}  // namespace tpos::bench
