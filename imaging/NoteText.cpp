/*
 * Formats with two printf passes over the same arguments, one to measure and one to write; the
 * second needs its own va_list because the first uses up the original.
 */
#include "imaging/NoteText.h"

#include <cstdarg>
#include <cstdio>
#include <vector>

namespace ql {

QString noteText(const char* format, ...)
{
    va_list args;
    va_start(args, format);
    va_list again;
    va_copy(again, args);
    const int length = std::vsnprintf(nullptr, 0, format, args);
    va_end(args);
    if (length < 0) {
        va_end(again);
        return QString();
    }
    std::vector<char> text(size_t(length) + 1);
    std::vsnprintf(text.data(), text.size(), format, again);
    va_end(again);
    return QString::fromUtf8(text.data(), length);
}

} // namespace ql
