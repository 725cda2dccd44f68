#pragma once
// The median wall time of several runs of one step, in seconds: benchmarks compare medians
// measured in the same run, so one slow round on a busy machine does not decide a ratio.
#include <algorithm>
#include <chrono>
#include <vector>

namespace vantrel::bench {

// The median of times measured elsewhere (rounds that alternate two paths); 0 for none.
inline double median(std::vector<double> t) {
    if (t.empty()) return 0;
    std::sort(t.begin(), t.end());
    return t[t.size() / 2];
}

template <class F>
double median_of(int runs, F&& f) {
    using Clock = std::chrono::steady_clock;
    std::vector<double> t;
    for (int i = 0; i < runs; ++i) {
        const auto start = Clock::now();
        f();
        t.push_back(std::chrono::duration<double>(Clock::now() - start).count());
    }
    return median(std::move(t));
}

}  // namespace vantrel::bench
