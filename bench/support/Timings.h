#pragma once

#include <benchmark/benchmark.h>

#include <sys/resource.h>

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

// Memory touched for the first time (minor page faults) and processor time (all threads) of
// every step of a benchmark: the first step's and the median of the later ones become the
// counters `first_faults`, `faults`, `first_cpu_ms` and `cpu_ms`, which show what working in
// fresh memory costs.
class FreshMemory {
public:
    explicit FreshMemory(benchmark::State& state) : state_(state) {}
    ~FreshMemory()
    {
        if (steps_.empty())
            return;
        state_.counters["first_faults"] = steps_.front().faults;
        state_.counters["first_cpu_ms"] = steps_.front().cpuMs;
        std::vector<double> faults, cpu;
        for (size_t i = 1; i < steps_.size(); ++i) {
            faults.push_back(steps_[i].faults);
            cpu.push_back(steps_[i].cpuMs);
        }
        state_.counters["faults"] = median(faults);
        state_.counters["cpu_ms"] = median(cpu);
    }
    FreshMemory(const FreshMemory&) = delete;
    FreshMemory& operator=(const FreshMemory&) = delete;

    void start() { begin_ = now(); }
    void stop()
    {
        const Sample end = now();
        steps_.push_back({end.faults - begin_.faults, end.cpuMs - begin_.cpuMs});
    }

private:
    struct Sample {
        double faults = 0;
        double cpuMs = 0;
    };
    static Sample now()
    {
        rusage usage{};
        getrusage(RUSAGE_SELF, &usage);
        auto ms = [](const timeval& t) { return double(t.tv_sec) * 1e3 + double(t.tv_usec) / 1e3; };
        return {double(usage.ru_minflt), ms(usage.ru_utime) + ms(usage.ru_stime)};
    }
    static double median(std::vector<double>& values)
    {
        if (values.empty())
            return 0;
        std::sort(values.begin(), values.end());
        return values[values.size() / 2];
    }

    benchmark::State& state_;
    Sample begin_;
    std::vector<Sample> steps_;
};

} // namespace ql::bench
