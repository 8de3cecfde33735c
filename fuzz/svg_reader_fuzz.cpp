// The SVG reader's fuzz target (fuzz/CMakeLists.txt): any bytes must give a document or an
// error that says why.
#include "core/svg/SVGReader.h"

#include <cstddef>
#include <cstdint>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    // Smaller caps than a real open, so that each input stays fast and the fuzzer explores
    // what happens at the caps instead of spending its time below them.
    static const ql::ImportContext context = [] {
        ql::ImportContext c;
        // No font database: text is measured by the estimates every headless reader uses.
        c.fonts = &ql::FontService::estimates();
        c.limits.svg.maxElements = 5000;
        c.limits.svg.maxInstances = 20000;
        c.limits.svg.maxLayers = 5000;
        c.limits.svg.maxPathElements = 200000;
        c.limits.svg.maxImageBytes = 4 << 20;
        return c;
    }();
    const QByteArray bytes = QByteArray::fromRawData(reinterpret_cast<const char*>(data), qsizetype(size));
    const ql::ImportResult outcome = ql::SVGReader::read(bytes, context);
    // Every failure must come with a sentence for the user.
    if (!outcome.ok() && outcome.error().isEmpty())
        __builtin_trap();
    return 0;
}
