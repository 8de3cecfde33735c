#pragma once

#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <string>
#include <vector>

namespace ql::bench {

inline double msSince(std::chrono::steady_clock::time_point start)
{
    return std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count();
}

// The time of every frame or step of a benchmark; their median, 90th percentile and worst
// become the benchmark's counters (named after `prefix`) when it ends.
class Timings {
public:
    explicit Timings(benchmark::State& state, std::string prefix = {}) : state_(state), prefix_(std::move(prefix)) {}
    ~Timings()
    {
        if (times_.empty())
            return;
        std::sort(times_.begin(), times_.end());
        auto at = [&](double q) { return times_[std::min(times_.size() - 1, size_t(q * double(times_.size())))]; };
        state_.counters[prefix_ + "median_ms"] = at(0.5);
        state_.counters[prefix_ + "p90_ms"] = at(0.9);
        state_.counters[prefix_ + "worst_ms"] = times_.back();
    }
    Timings(const Timings&) = delete;
    Timings& operator=(const Timings&) = delete;

    void start() { begin_ = std::chrono::steady_clock::now(); }
    void stop() { add(msSince(begin_)); }
    void add(double ms)
    {
        times_.push_back(ms);
        adding_ = false;
    }
    // Adds to the last time until `next()` (several refreshes of one edit count as one).
    void stopAdding()
    {
        const double ms = msSince(begin_);
        if (adding_)
            times_.back() += ms;
        else
            times_.push_back(ms);
        adding_ = true;
    }
    void next() { adding_ = false; }

private:
    benchmark::State& state_;
    std::string prefix_;
    std::chrono::steady_clock::time_point begin_;
    std::vector<double> times_;
    bool adding_ = false;
};

} // namespace ql::bench
