/*
 * Reduces values to a fixed-size fingerprint that can be compared in place of the values. A type
 * feeds its fields to a Hasher through its own hash method, the add overloads break them down into
 * 64-bit words, and addWord stirs each word into both lanes. The result depends on the order of
 * the calls, so a hash method has to add its fields in a fixed sequence.
 */
#pragma once

#include <QByteArray>
#include <QPointF>
#include <QRectF>
#include <QString>

#include <cstdint>
#include <cstring>
#include <optional>
#include <vector>

namespace ql {

// A 128-bit content hash. Equal content gives equal signatures; different content gives
// different signatures except with negligible probability.
struct Signature {
    uint64_t a = 0;
    uint64_t b = 0;
    friend bool operator==(const Signature&, const Signature&) = default;
};

// Streams values into two independent 64-bit lanes.
class Hasher {
public:
    // Both lanes take the same word but combine it differently, one by xor and one by multiply and
    // add, so two inputs that collide in one lane need not collide in the other.
    void addWord(uint64_t w)
    {
        a_ = mix(a_ ^ (w + 0x9e3779b97f4a7c15ULL));
        b_ = mix(b_ + (w ^ 0xc2b2ae3d27d4eb4fULL) * 0x165667b19e3779f9ULL);
    }
    void add(bool v) { addWord(v ? 0x51 : 0x50); }
    void add(int v) { addWord(uint64_t(int64_t(v))); }
    void add(uint64_t v) { addWord(v); }
    void add(double v)
    {
        if (v == 0.0)
            v = 0.0; // -0 and +0 are the same content
        uint64_t bits;
        std::memcpy(&bits, &v, sizeof bits);
        addWord(bits);
    }
    // The length goes in first, so neighbouring strings cannot run together: "ab" then "c" differs
    // from "a" then "bc". Five characters give three words: the length, four packed units and the
    // last unit alone.
    void add(const QString& s)
    {
        addWord(uint64_t(s.size()) ^ 0x5354520000000000ULL);
        const char16_t* p = reinterpret_cast<const char16_t*>(s.utf16());
        const qsizetype n = s.size();
        qsizetype i = 0;
        for (; i + 4 <= n; i += 4)
            addWord(uint64_t(p[i]) | uint64_t(p[i + 1]) << 16 | uint64_t(p[i + 2]) << 32 | uint64_t(p[i + 3]) << 48);
        uint64_t rest = 0;
        for (int shift = 0; i < n; ++i, shift += 16)
            rest |= uint64_t(p[i]) << shift;
        addWord(rest);
    }
    void add(const QByteArray& bytes)
    {
        addWord(uint64_t(bytes.size()) ^ 0x4259540000000000ULL);
        const char* p = bytes.constData();
        const qsizetype n = bytes.size();
        qsizetype i = 0;
        for (; i + 8 <= n; i += 8) {
            uint64_t w;
            std::memcpy(&w, p + i, 8);
            addWord(w);
        }
        uint64_t rest = 0;
        std::memcpy(&rest, p + i, size_t(n - i));
        addWord(rest);
    }
    void add(QPointF p) { add(p.x()); add(p.y()); }
    void add(const QRectF& r) { add(r.x()); add(r.y()); add(r.width()); add(r.height()); }
    void add(const Signature& s) { addWord(s.a); addWord(s.b); }
    // The presence flag comes first, so an unset optional still adds a word and differs from one
    // that holds a zero.
    template <typename T> void add(const std::optional<T>& v)
    {
        add(v.has_value());
        if (v)
            add(*v);
    }
    template <typename T> void add(const std::vector<T>& v)
    {
        addWord(uint64_t(v.size()) ^ 0x5645430000000000ULL);
        for (const T& item : v)
            add(item);
    }
    template <typename T> requires requires(const T& t, Hasher& h) { t.hash(h); }
    void add(const T& v) { v.hash(*this); }
    template <typename E> requires std::is_enum_v<E>
    void add(E e) { addWord(uint64_t(e) ^ 0x454e550000000000ULL); }

    Signature finish() const { return {mix(a_ ^ 0xff51afd7ed558ccdULL), mix(b_ ^ 0xc4ceb9fe1a85ec53ULL)}; }

private:
    static uint64_t mix(uint64_t x)
    {
        x ^= x >> 30;
        x *= 0xbf58476d1ce4e5b9ULL;
        x ^= x >> 27;
        x *= 0x94d049bb133111ebULL;
        x ^= x >> 31;
        return x;
    }
    uint64_t a_ = 0x243f6a8885a308d3ULL;
    uint64_t b_ = 0x13198a2e03707344ULL;
};

} // namespace ql
