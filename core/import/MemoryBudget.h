#pragma once

#include <QString>
#include <QtGlobal>

#include <algorithm>

namespace ql {

// The memory a reader may hold for what it decodes (records, strings, arrays, parsed text),
// counted while it reads and checked before each large allocation, so that a small file that
// unpacks or expands into gigabytes ends in a clear error instead of exhausting the machine.
// Counts of items alone cannot do this: one item may be a byte or eight megabytes.
class MemoryBudget {
public:
    explicit MemoryBudget(qint64 limit) : limit_(limit) {}

    // Counts `bytes` more; false once the total has gone over the limit, and from then on.
    bool spend(qint64 bytes)
    {
        used_ += std::max<qint64>(bytes, 0);
        peak_ = std::max(peak_, used_);
        if (used_ > limit_)
            exhausted_ = true;
        return !exhausted_;
    }
    // Whether `bytes` more would still be within the limit (for what a reader can leave out).
    bool fits(qint64 bytes) const { return !exhausted_ && used_ + bytes <= limit_; }
    // Gives back bytes spent on something the reader has let go of.
    void release(qint64 bytes) { used_ = std::max<qint64>(used_ - std::max<qint64>(bytes, 0), 0); }

    bool exhausted() const { return exhausted_; }
    qint64 used() const { return used_; }
    qint64 peak() const { return peak_; }
    qint64 limit() const { return limit_; }

    // Why the file was refused, to end the reader's own sentence ("… is too large to open: %1").
    QString reason() const
    {
        const bool gigabytes = limit_ >= (1LL << 30) && limit_ % (1LL << 30) == 0;
        return QStringLiteral("it needs more than %1 of memory")
            .arg(gigabytes ? QStringLiteral("%1 GB").arg(limit_ >> 30) : QStringLiteral("%1 MB").arg(limit_ >> 20));
    }

private:
    qint64 limit_ = 0;
    qint64 used_ = 0;
    qint64 peak_ = 0;
    bool exhausted_ = false;
};

} // namespace ql
