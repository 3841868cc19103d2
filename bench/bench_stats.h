// Order statistics of the benchmarks' samples.
#ifndef TAVO_BENCH_BENCH_STATS_H
#define TAVO_BENCH_BENCH_STATS_H

#include <algorithm>
#include <vector>

// The q-quantile (0 to 1) of the samples, the nearest rank below; 0 for no samples.
inline double Percentile(std::vector<double> values, double q) {
    if (values.empty()) {
        return 0;
    }
    std::sort(values.begin(), values.end());
    return values[static_cast<size_t>(q * static_cast<double>(values.size() - 1))];
}

#endif  // TAVO_BENCH_BENCH_STATS_H
