#pragma once
// Figures the benchmarks print over their rounds.

#include <algorithm>

// The median of the values (a sorted copy); 0 for none.
template <typename Values>
double median(Values values)
{
    std::sort(values.begin(), values.end());
    const auto n = values.size();
    if (n == 0)
        return 0;
    return n % 2 ? values[n / 2] : (values[n / 2 - 1] + values[n / 2]) / 2;
}
