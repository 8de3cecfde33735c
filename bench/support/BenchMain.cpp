// The main of every benchmark program: a Qt application (offscreen unless a platform is set,
// fonts and clipboard work) around Google Benchmark's runner.
//
// Every benchmark reports its peak memory as the counter `peak_RSS`: the most resident memory
// the process held while that benchmark ran (its setup and all its repetitions), measured by
// resetting the kernel's high-water mark before each benchmark (after handing freed heap back, so
// the figure starts near what the benchmark itself holds). Where the kernel does not allow
// the reset the figure is the process's peak so far, and the counter is named `peak_RSS_sofar`.
// The whole run's peak is printed on stderr at the end.

#include <QApplication>
#include <QFile>
#include <benchmark/benchmark.h>

#include <malloc.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <map>
#include <memory>
#include <string>

namespace {

// Resident high-water mark of this process in bytes (VmHWM), or -1 when unreadable.
double highWaterMark()
{
    QFile status(QStringLiteral("/proc/self/status"));
    if (!status.open(QIODevice::ReadOnly))
        return -1;
    for (const QByteArray& line : status.readAll().split('\n'))
        if (line.startsWith("VmHWM:")) {
            bool ok = false;
            const double kib = line.mid(6).trimmed().split(' ').value(0).toDouble(&ok);
            return ok ? kib * 1024 : -1;
        }
    return -1;
}

// Starts a new high-water mark at the current resident size; false where not allowed. Freed
// heap is handed back first, so what an earlier benchmark left behind counts as little as it can.
bool resetHighWaterMark()
{
    malloc_trim(0);
    QFile refs(QStringLiteral("/proc/self/clear_refs"));
    return refs.open(QIODevice::WriteOnly) && refs.write("5") == 1;
}

// The peak of each benchmark, taken when its results are first reported (the console and a
// file reporter see the same results one after the other, so both show the same figure).
class PeakTracker {
public:
    PeakTracker() { resettable_ = resetHighWaterMark(); }

    double peakOf(const std::string& name)
    {
        auto it = peaks_.find(name);
        if (it != peaks_.end())
            return it->second;
        const double peak = highWaterMark();
        peaks_[name] = peak;
        if (resettable_)
            resettable_ = resetHighWaterMark();
        return peak;
    }
    const char* counterName() const { return resettable_ ? "peak_RSS" : "peak_RSS_sofar"; }
    // The highest of every benchmark's peak and of what has been held since the last one.
    double wholeRun() const
    {
        double most = highWaterMark();
        for (const auto& entry : peaks_)
            most = std::max(most, entry.second);
        return most;
    }

private:
    std::map<std::string, double> peaks_;
    bool resettable_ = false;
};

template <typename Base> class WithPeakMemory : public Base {
public:
    template <typename... Args>
    explicit WithPeakMemory(PeakTracker& tracker, Args... args) : Base(args...), tracker_(tracker)
    {
    }

    void ReportRuns(const std::vector<benchmark::BenchmarkReporter::Run>& runs) override
    {
        std::vector<benchmark::BenchmarkReporter::Run> out = runs;
        for (auto& run : out) {
            // Spreads (standard deviation, variation) of a figure that is one per benchmark
            // would be noise.
            if (run.run_type == benchmark::BenchmarkReporter::Run::RT_Aggregate && run.aggregate_name != "mean"
                && run.aggregate_name != "median")
                continue;
            const double peak = tracker_.peakOf(run.run_name.str());
            if (peak >= 0)
                run.counters[tracker_.counterName()] =
                    benchmark::Counter(peak, benchmark::Counter::kDefaults, benchmark::Counter::kIs1024);
        }
        Base::ReportRuns(out);
    }

private:
    PeakTracker& tracker_;
};

// The value of `--name=value` among the arguments, or the fallback.
std::string flagValue(int argc, char** argv, const char* name, const std::string& fallback)
{
    const std::string prefix = std::string("--") + name + "=";
    std::string value = fallback;
    for (int i = 1; i < argc; ++i)
        if (std::strncmp(argv[i], prefix.c_str(), prefix.size()) == 0)
            value = argv[i] + prefix.size();
    return value;
}

bool isTrue(const std::string& v)
{
    return v == "true" || v == "yes" || v == "1" || v == "on";
}

std::unique_ptr<benchmark::BenchmarkReporter> reporterFor(const std::string& format, PeakTracker& tracker,
                                                          benchmark::ConsoleReporter::OutputOptions options)
{
    if (format == "json")
        return std::make_unique<WithPeakMemory<benchmark::JSONReporter>>(tracker);
    if (format == "csv") {
        BENCHMARK_DISABLE_DEPRECATED_WARNING
        return std::make_unique<WithPeakMemory<benchmark::CSVReporter>>(tracker);
        BENCHMARK_RESTORE_DEPRECATED_WARNING
    }
    return std::make_unique<WithPeakMemory<benchmark::ConsoleReporter>>(tracker, options);
}

} // namespace

int main(int argc, char** argv)
{
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    // Read before the runner takes its flags out of the arguments.
    const std::string format = flagValue(argc, argv, "benchmark_format", "console");
    const bool toFile = !flagValue(argc, argv, "benchmark_out", "").empty();
    const std::string fileFormat = flagValue(argc, argv, "benchmark_out_format", "json");
    const std::string color = flagValue(argc, argv, "benchmark_color", "auto");
    int options = benchmark::ConsoleReporter::OO_None;
    if (isTrue(color) || (color == "auto" && isatty(STDOUT_FILENO)))
        options |= benchmark::ConsoleReporter::OO_Color;
    if (isTrue(flagValue(argc, argv, "benchmark_counters_tabular", "false")))
        options |= benchmark::ConsoleReporter::OO_Tabular;
    benchmark::Initialize(&argc, argv);
    PeakTracker tracker;
    const auto display = reporterFor(format, tracker, benchmark::ConsoleReporter::OutputOptions(options));
    const auto file = toFile ? reporterFor(fileFormat, tracker, benchmark::ConsoleReporter::OO_None) : nullptr;
    benchmark::RunSpecifiedBenchmarks(display.get(), file.get());
    benchmark::Shutdown();
    // (getrusage's maximum follows the resets, so it would give only the last stretch.)
    if (const double peak = tracker.wholeRun(); peak >= 0)
        std::fprintf(stderr, "Peak memory of the whole run: %.1f MiB\n", peak / (1024.0 * 1024.0));
    return 0;
}
