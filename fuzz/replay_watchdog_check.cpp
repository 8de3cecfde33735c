// A target for checking the replay program's own watchdog (fuzz/CMakeLists.txt): an input
// that starts with "spin" runs without end, "block" waits without end, and "wait" waits half a
// second without running and then returns.
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <thread>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    const auto starts = [&](const char* word) { return size >= std::strlen(word) && std::memcmp(data, word, std::strlen(word)) == 0; };
    if (starts("spin")) {
        volatile uint64_t n = 0;
        for (;;)
            n = n + 1;
    }
    if (starts("block"))
        for (;;)
            std::this_thread::sleep_for(std::chrono::seconds(1));
    if (starts("wait"))
        std::this_thread::sleep_for(std::chrono::milliseconds(500));
    return 0;
}
