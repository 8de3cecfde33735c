#include "core/sketch/SketchReader.h"
#include "fuzz/FuzzSupport.h"

#include <cstddef>
#include <cstdint>

extern "C" int LLVMFuzzerInitialize(int*, char***)
{
    startFuzzApplication();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    ql::SketchReader::Limits limits;
    limits.zip.maxTotalSize = 64 << 20;
    limits.zip.maxEntrySize = 32 << 20;
    limits.maxLayers = 20000;
    ql::SketchReader reader(limits);
    const ql::ImportResult result = reader.readData(QByteArray(reinterpret_cast<const char*>(data), qsizetype(size)));
    if (!result.ok() && result.error.isEmpty())
        __builtin_trap(); // every failure must say why
    return 0;
}
