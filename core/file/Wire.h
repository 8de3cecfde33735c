#pragma once

#include <QByteArray>
#include <QString>

#include <cstdint>
#include <cstring>

// The byte-level building blocks of the document format and the clipboard flavour: a
// tag-and-wire-type record format (varints, little-endian doubles, length-prefixed bytes), so
// that a reader skips fields it does not know and a writer never depends on struct layout.
namespace ql::wire {

enum class WireType : uint8_t { varint = 0, f64 = 1, bytes = 2 };

class Writer {
public:
    QByteArray& bytes() { return out_; }
    QByteArray take() { return std::move(out_); }

    void varuint(uint64_t v)
    {
        char buf[10];
        int n = 0;
        while (v >= 0x80) {
            buf[n++] = char(uint8_t(v) | 0x80);
            v >>= 7;
        }
        buf[n++] = char(v);
        out_.append(buf, n);
    }
    void varint(int64_t v) { varuint((uint64_t(v) << 1) ^ uint64_t(v >> 63)); }
    void f64(double v)
    {
        uint64_t bits;
        std::memcpy(&bits, &v, 8);
        char buf[8];
        for (int i = 0; i < 8; ++i)
            buf[i] = char(uint8_t(bits >> (8 * i)));
        out_.append(buf, 8);
    }
    void raw(const char* data, qsizetype n) { out_.append(data, n); }
    void raw(const QByteArray& b) { out_.append(b); }

    void tag(uint32_t field, WireType type) { varuint(uint64_t(field) << 3 | uint64_t(type)); }
    void fieldVarint(uint32_t field, uint64_t v) { tag(field, WireType::varint); varuint(v); }
    void fieldSigned(uint32_t field, int64_t v) { tag(field, WireType::varint); varint(v); }
    void fieldBool(uint32_t field, bool v) { fieldVarint(field, v ? 1 : 0); }
    void fieldDouble(uint32_t field, double v) { tag(field, WireType::f64); f64(v); }
    void fieldBytes(uint32_t field, const char* data, qsizetype n)
    {
        tag(field, WireType::bytes);
        varuint(uint64_t(n));
        raw(data, n);
    }
    void fieldBytes(uint32_t field, const QByteArray& b) { fieldBytes(field, b.constData(), b.size()); }
    void fieldString(uint32_t field, const QString& s) { fieldBytes(field, s.toUtf8()); }

    // A nested record: write its fields between begin and end. The length is filled in at the
    // end (one byte reserved; longer lengths shift the record once).
    qsizetype begin(uint32_t field)
    {
        tag(field, WireType::bytes);
        out_.append('\0');
        return out_.size();
    }
    void end(qsizetype start)
    {
        const uint64_t len = uint64_t(out_.size() - start);
        if (len < 0x80) {
            out_[start - 1] = char(len);
            return;
        }
        Writer w;
        w.varuint(len);
        out_.replace(start - 1, 1, w.out_);
    }

private:
    QByteArray out_;
};

// Reads a byte range; every read is bounds-checked and a failed read latches `failed`.
class Reader {
public:
    Reader() = default;
    Reader(const char* data, qsizetype size)
        : p_(reinterpret_cast<const uint8_t*>(data))
        , end_(p_ + size)
    {
    }
    explicit Reader(const QByteArray& b) : Reader(b.constData(), b.size()) {}

    bool failed() const { return failed_; }
    bool atEnd() const { return p_ == end_; }
    qsizetype remaining() const { return qsizetype(end_ - p_); }
    const char* position() const { return reinterpret_cast<const char*>(p_); }
    void fail() { failed_ = true; p_ = end_; }

    uint64_t varuint()
    {
        uint64_t v = 0;
        for (int shift = 0; shift < 64; shift += 7) {
            if (p_ == end_) {
                fail();
                return 0;
            }
            const uint8_t b = *p_++;
            if (shift == 63 && b > 1) { // more than 64 bits
                fail();
                return 0;
            }
            v |= uint64_t(b & 0x7f) << shift;
            if (!(b & 0x80))
                return v;
        }
        fail();
        return 0;
    }
    int64_t varint()
    {
        const uint64_t u = varuint();
        return int64_t(u >> 1) ^ -int64_t(u & 1);
    }
    double f64()
    {
        if (remaining() < 8) {
            fail();
            return 0;
        }
        uint64_t bits = 0;
        for (int i = 0; i < 8; ++i)
            bits |= uint64_t(p_[i]) << (8 * i);
        p_ += 8;
        double v;
        std::memcpy(&v, &bits, 8);
        return v;
    }
    uint8_t byte()
    {
        if (p_ == end_) {
            fail();
            return 0;
        }
        return *p_++;
    }
    // A view of the next n bytes, or null (and failed) when fewer remain.
    const char* take(uint64_t n)
    {
        if (n > uint64_t(remaining())) {
            fail();
            return nullptr;
        }
        const char* at = position();
        p_ += n;
        return at;
    }

    // One field of a record.
    struct Field {
        uint32_t number = 0;
        WireType type = WireType::varint;
        uint64_t u = 0;      // varint
        double d = 0;        // f64
        const char* data = nullptr; // bytes
        qsizetype size = 0;

        Reader sub() const { return Reader(data, size); }
        QByteArray toBytes() const { return QByteArray(data, size); }
        QString toString() const { return QString::fromUtf8(data, size); }
    };
    // The next field, or false at the end of the record or on damage (check `failed`).
    bool next(Field& f)
    {
        if (atEnd() || failed_)
            return false;
        const uint64_t key = varuint();
        const uint64_t type = key & 7;
        const uint64_t number = key >> 3;
        if (failed_ || number == 0 || number > 0xffffffu) {
            fail();
            return false;
        }
        f.number = uint32_t(number);
        switch (type) {
        case 0:
            f.type = WireType::varint;
            f.u = varuint();
            break;
        case 1:
            f.type = WireType::f64;
            f.d = f64();
            break;
        case 2: {
            f.type = WireType::bytes;
            const uint64_t n = varuint();
            f.data = take(n);
            f.size = qsizetype(f.data ? n : 0);
            break;
        }
        default:
            fail();
        }
        return !failed_;
    }

private:
    const uint8_t* p_ = nullptr;
    const uint8_t* end_ = nullptr;
    bool failed_ = false;
};

} // namespace ql::wire
