// The entry of a fuzz target built without libFuzzer: runs the target over files instead of
// mutating them. Every file named on the command line is run, and every file in a folder named
// there (sorted by name, subfolders included), so a corpus replays the same way each time.
//
//   svg_reader_fuzz [-timeout=S] [-rss_limit_mb=N] FILE|FOLDER...
//
// Each input must return within S seconds (default 10) and keep the heap it holds under N MB
// (default 1024), the limits libFuzzer takes by the same flags. A watchdog checks both while
// the input runs; when one is passed the program names the input and exits with status 1.
// The seconds are those the program spent running: on a busy machine (tests run side by side)
// an input also waits for a core, which says nothing of the reader. An input blocked without
// running is caught by the clock on the wall, at five times the limit.
#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <thread>
#include <vector>

#if defined(__has_feature)
#if __has_feature(address_sanitizer)
#define QUILLANE_REPLAY_ASAN 1
#endif
#endif
#if defined(__SANITIZE_ADDRESS__)
#define QUILLANE_REPLAY_ASAN 1
#endif

#ifdef QUILLANE_REPLAY_ASAN
// From AddressSanitizer's runtime (gcc ships no header declaring it).
extern "C" size_t __sanitizer_get_current_allocated_bytes();
#else
#include <malloc.h>
#endif
#include <time.h>
#include <unistd.h>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size);
extern "C" __attribute__((weak)) int LLVMFuzzerInitialize(int* argc, char*** argv);

namespace {

using Clock = std::chrono::steady_clock;

// Seconds of processor time the program has used, all of its threads together.
double cpuSeconds()
{
    timespec t{};
    clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &t);
    return double(t.tv_sec) + double(t.tv_nsec) / 1e9;
}

// Bytes the program holds on its heap now.
size_t heapBytes()
{
#ifdef QUILLANE_REPLAY_ASAN
    return __sanitizer_get_current_allocated_bytes();
#else
    const struct mallinfo2 info = mallinfo2();
    return info.uordblks + info.hblkhd;
#endif
}

struct Watch {
    std::atomic<const std::string*> input{nullptr};
    std::atomic<int64_t> startedNs{0};
    std::atomic<double> startedCpu{0};
    std::atomic<size_t> peak{0};
    double timeoutSeconds = 10;
    size_t heapLimit = size_t(1024) << 20;
};

[[noreturn]] void fail(const std::string& input, const std::string& why)
{
    std::fprintf(stderr, "replay: %s: %s\n", input.c_str(), why.c_str());
    std::fflush(stderr);
    _exit(1);
}

void watch(Watch& w)
{
    for (;;) {
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
        const std::string* input = w.input.load();
        if (!input)
            continue;
        const size_t heap = heapBytes();
        if (heap > w.peak.load())
            w.peak.store(heap);
        if (heap > w.heapLimit)
            fail(*input, "holds " + std::to_string(heap >> 20) + " MB on the heap, over the limit of "
                             + std::to_string(w.heapLimit >> 20) + " MB");
        const double wall = std::chrono::duration<double>(Clock::now().time_since_epoch()).count()
            - double(w.startedNs.load()) / 1e9;
        const double ran = cpuSeconds() - w.startedCpu.load();
        if (ran > w.timeoutSeconds || wall > 5 * w.timeoutSeconds) {
            char text[96];
            std::snprintf(text, sizeof text, "still running after %.3g s (%.3g s of processor time)", wall, ran);
            fail(*input, text);
        }
    }
}

bool readFile(const std::string& path, std::vector<uint8_t>& into)
{
    std::ifstream in(path, std::ios::binary);
    if (!in)
        return false;
    into.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
    return !in.bad();
}

} // namespace

int main(int argc, char** argv)
{
    static Watch w;
    std::vector<std::string> inputs;
    for (int i = 1; i < argc; ++i) {
        const std::string arg = argv[i];
        if (arg.rfind("-timeout=", 0) == 0) {
            w.timeoutSeconds = std::atof(arg.c_str() + 9);
        } else if (arg.rfind("-rss_limit_mb=", 0) == 0) {
            w.heapLimit = size_t(std::atoll(arg.c_str() + 14)) << 20;
        } else if (!arg.empty() && arg[0] == '-') {
            std::fprintf(stderr, "replay: unknown option %s\n", arg.c_str());
            return 2;
        } else if (std::filesystem::is_directory(arg)) {
            std::vector<std::string> found;
            for (const auto& entry : std::filesystem::recursive_directory_iterator(arg))
                if (entry.is_regular_file())
                    found.push_back(entry.path().string());
            std::sort(found.begin(), found.end());
            inputs.insert(inputs.end(), found.begin(), found.end());
        } else {
            inputs.push_back(arg);
        }
    }
    if (inputs.empty()) {
        std::fprintf(stderr, "usage: %s [-timeout=S] [-rss_limit_mb=N] FILE|FOLDER...\n", argv[0]);
        return 2;
    }
    if (LLVMFuzzerInitialize)
        LLVMFuzzerInitialize(&argc, &argv);
    std::thread(watch, std::ref(w)).detach();

    std::string slowest;
    double slowestSeconds = 0;
    size_t largestPeak = 0;
    std::string largest;
    std::vector<uint8_t> bytes;
    for (const std::string& input : inputs) {
        if (!readFile(input, bytes))
            fail(input, "cannot be read");
        std::fprintf(stderr, "replay: %s\n", input.c_str());
        const auto start = Clock::now();
        w.peak.store(heapBytes());
        w.startedCpu.store(cpuSeconds());
        w.startedNs.store(std::chrono::duration_cast<std::chrono::nanoseconds>(start.time_since_epoch()).count());
        w.input.store(&input);
        LLVMFuzzerTestOneInput(bytes.data(), bytes.size());
        w.input.store(nullptr);
        const double seconds = std::chrono::duration<double>(Clock::now() - start).count();
        if (seconds > slowestSeconds) {
            slowestSeconds = seconds;
            slowest = input;
        }
        if (w.peak.load() > largestPeak) {
            largestPeak = w.peak.load();
            largest = input;
        }
    }
    std::fprintf(stderr, "replay: %zu inputs; slowest %.2f s (%s); largest heap %zu MB (%s)\n", inputs.size(),
                 slowestSeconds, slowest.c_str(), largestPeak >> 20, largest.c_str());
    return 0;
}
