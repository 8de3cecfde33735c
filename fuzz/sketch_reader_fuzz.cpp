// The Sketch reader's fuzz target (fuzz/CMakeLists.txt): any bytes must give a document or an
// error that says why.
#include "core/sketch/SketchReader.h"

#include "core/file/Zip.h"

#include <cstddef>
#include <cstdint>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    ql::ImportContext context;
    // No font database: text is measured by the estimates every headless reader uses.
    context.fonts = &ql::FontService::estimates();
    ql::SketchReader::Limits& limits = context.limits.sketch;
    limits.zip.maxTotalSize = 64 << 20;
    limits.zip.maxEntrySize = 32 << 20;
    limits.maxLayers = 20000;
    QByteArray bytes(reinterpret_cast<const char*>(data), qsizetype(size));
    // Mutated zips rarely survive their checksums: an input that is no zip is also tried as the
    // JSON of a page inside a sound archive, so the JSON mapping gets fuzzed too.
    if (!ql::Zip::looksLikeZip(bytes)) {
        (void)ql::SketchReader::readData(bytes, context);
        const QByteArray document = R"({"pages":[{"_ref":"pages/P"}],"foreignSymbols":[]})";
        bytes = ql::Zip::writeToBytes({{QStringLiteral("document.json"), document}, {QStringLiteral("pages/P.json"), bytes}})
                    .value_or(QByteArray());
    }
    const ql::ImportResult result = ql::SketchReader::readData(bytes, context);
    if (!result.ok() && result.error().isEmpty())
        __builtin_trap(); // every failure must say why
    return 0;
}
