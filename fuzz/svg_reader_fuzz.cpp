// libFuzzer entry point for the SVG reader. Built by fuzz/build.sh, not by the default build.
#include "core/svg/SVGReader.h"

#include <cstddef>
#include <cstdint>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    // Smaller caps than a real open, so that each input stays fast and the fuzzer explores
    // what happens at the caps instead of spending its time below them.
    static const ql::SVGReader reader = [] {
        ql::SVGReader r;
        r.limits.maxElements = 5000;
        r.limits.maxInstances = 20000;
        r.limits.maxLayers = 5000;
        r.limits.maxPathElements = 200000;
        r.limits.maxImageBytes = 4 << 20;
        return r;
    }();
    const QByteArray bytes = QByteArray::fromRawData(reinterpret_cast<const char*>(data), qsizetype(size));
    const ql::SVGReader::Outcome outcome = reader.read(bytes);
    // Every failure must come with a sentence for the user.
    if (!outcome.ok() && outcome.error.isEmpty())
        __builtin_trap();
    return 0;
}
