/*
 * Turns a self-describing binary format into a tree of values in two steps. Schema::parse first
 * reads the type definitions, then decode walks a second buffer with those definitions as its
 * guide, since the data itself carries no types. Both read through one cursor whose failure flag
 * is never reset, and both charge a shared memory budget before they allocate. Decoded objects and
 * enum values point at names inside the schema, so the schema must stay alive and unchanged for as
 * long as the values are used.
 */
#include "core/fig/Kiwi.h"

#include <cmath>
#include <cstring>

namespace ql::kiwi {

namespace {

// A bounds-checked cursor over bytes; every read past the end sets `failed` and yields zero.
struct Reader {
    const uint8_t* data = nullptr;
    size_t size = 0;
    size_t pos = 0;
    bool failed = false;

    // Relies on pos never passing size; otherwise the unsigned subtraction would wrap to a huge
    // count and defeat the length checks built on it.
    size_t left() const { return size - pos; }

    uint8_t byte()
    {
        if (pos >= size) {
            failed = true;
            return 0;
        }
        return data[pos++];
    }

    // Seven bits per byte, lowest group first, with the top bit meaning that more follow: AC 02
    // gives 44 + (2 << 7) = 300. At most five bytes are read, and bits beyond the 32nd are shifted
    // out.
    uint32_t varUint()
    {
        uint32_t v = 0;
        for (int shift = 0; shift < 35; shift += 7) {
            const uint8_t b = byte();
            if (failed)
                return 0;
            v |= uint32_t(b & 127) << shift;
            if (!(b & 128))
                break;
        }
        return v;
    }

    int32_t varInt()
    {
        const uint32_t v = varUint();
        // Zigzag coding keeps small negatives short: the lowest bit is the sign, and ~(v & 1) + 1
        // is all ones when it is set. So 1 gives -1, 2 gives 1 and 3 gives -2.
        return int32_t((v >> 1) ^ (~(v & 1) + 1));
    }

    uint64_t varUint64()
    {
        uint64_t v = 0;
        for (int shift = 0; shift < 64; shift += 7) {
            const uint8_t b = byte();
            if (failed)
                return 0;
            if (shift == 56) {
                v |= uint64_t(b) << 56; // the ninth byte carries all eight bits
                break;
            }
            v |= uint64_t(b & 127) << shift;
            if (!(b & 128))
                break;
        }
        return v;
    }

    float varFloat()
    {
        // A first byte of zero is the whole number, so only one byte is consumed; otherwise four
        // are needed.
        if (pos < size && data[pos] == 0) {
            ++pos;
            return 0;
        }
        if (left() < 4) {
            failed = true;
            pos = size;
            return 0;
        }
        // Built byte by byte as little-endian, which works on any host and at any alignment. The
        // rotation that follows moves the low nine bits to the top: 1.0 is stored as 7F 00 00 00,
        // and 0x7F << 23 is 0x3F800000.
        uint32_t bits = uint32_t(data[pos]) | uint32_t(data[pos + 1]) << 8 | uint32_t(data[pos + 2]) << 16
                        | uint32_t(data[pos + 3]) << 24;
        pos += 4;
        // The exponent is stored first so that small numbers and zero take one byte.
        bits = (bits << 23) | (bits >> 9);
        float f;
        std::memcpy(&f, &bits, sizeof f);
        return f;
    }

    // A zero-terminated string, counted against the budget before it is copied.
    std::string string(MemoryBudget& budget)
    {
        const void* end = pos < size ? std::memchr(data + pos, 0, size - pos) : nullptr;
        const size_t n = end ? size_t(static_cast<const uint8_t*>(end) - (data + pos)) : 0;
        // A missing terminator and a refused charge both end in the same failed state, so callers
        // ask the budget whether it is exhausted to tell the two apart.
        if (!end || !budget.spend(qint64(n))) {
            failed = true;
            pos = size;
            return {};
        }
        std::string s(reinterpret_cast<const char*>(data + pos), n);
        // Steps over the terminator as well, which is not part of the string.
        pos += n + 1;
        return s;
    }
};

// What a decoded value costs beyond its own bytes: the value, and its place in a list that may
// have grown to twice what it holds.
constexpr qint64 kValueBytes = 2 * qint64(sizeof(Value) + sizeof(const std::string*));

// Recursive decoder: one() reads a single value, definition() the schema-defined types and field()
// adds arrays. Each returns false on failure, which unwinds the whole walk, and the first recorded
// error is the one kept.
struct Decoder {
    const Schema& schema;
    const Limits& limits;
    MemoryBudget& memory;
    Reader r;
    qint64 values = 0;
    QString error;

    // Counts values rather than bytes, because an empty struct takes no input and so the buffer's
    // size alone would not bound the work. Exactly maxValues values are accepted.
    bool budget()
    {
        if (++values > limits.maxValues) {
            if (error.isEmpty())
                error = QStringLiteral("it holds too much data");
            return false;
        }
        return true;
    }

    // Returns false in every case so that callers can record a reason and leave in one statement.
    bool fail(const QString& why)
    {
        if (error.isEmpty())
            error = why;
        return false;
    }
    bool hold(qint64 bytes) { return memory.spend(bytes) || fail(memory.reason()); }

    bool one(Value& out, int type, int depth)
    {
        if (!budget())
            return false;
        switch (type) {
        case kBool:
            out.type = Value::Type::boolean;
            out.i = r.byte() != 0;
            break;
        case kByte:
            out.type = Value::Type::unsignedInteger;
            out.u = r.byte();
            break;
        case kInt:
            out.type = Value::Type::integer;
            out.i = r.varInt();
            break;
        case kUint:
            out.type = Value::Type::unsignedInteger;
            out.u = r.varUint();
            break;
        case kFloat:
            out.type = Value::Type::number;
            out.d = double(r.varFloat());
            break;
        case kString:
            out.type = Value::Type::string;
            out.s = r.string(memory);
            // Must come before the shared check at the end, which would report a string refused
            // for memory as data that ends too early.
            if (memory.exhausted())
                return fail(memory.reason());
            break;
        case kInt64: {
            const uint64_t v = r.varUint64();
            out.type = Value::Type::integer;
            out.i = int64_t((v >> 1) ^ (~(v & 1) + 1));
            break;
        }
        case kUint64:
            out.type = Value::Type::unsignedInteger;
            out.u = r.varUint64();
            break;
        default:
            // Any type that is not built in is used as an index into the schema's definitions.
            // There is no range check here: parse has already verified the field types of structs
            // and messages, and the root comes from find.
            return definition(out, type, depth);
        }
        return !r.failed || fail(QStringLiteral("its data ends too early"));
    }

    // The depth limit stops types that contain themselves from exhausting the stack. A plain field
    // adds one level and an array element two: from a root at 0, a struct field is at 1 and a
    // struct in an array field at 2.
    bool definition(Value& out, int type, int depth)
    {
        if (depth > limits.maxDepth)
            return fail(QStringLiteral("its data is nested too deeply"));
        const Definition& def = schema.definitions[size_t(type)];
        switch (def.kind) {
        case Kind::enumeration: {
            const uint32_t v = r.varUint();
            out.type = Value::Type::unsignedInteger;
            out.u = v;
            // A known number becomes a string value that borrows its name from the schema, so the
            // numeric accessors return their fallback for it. An unknown number is kept as an
            // unsigned integer instead of failing.
            if (const auto it = def.fieldByValue.find(v); it != def.fieldByValue.end()) {
                out.type = Value::Type::string;
                out.name = &def.fields[size_t(it->second)].name;
            }
            break;
        }
        case Kind::structure:
            out.type = Value::Type::object;
            if (!hold(qint64(def.fields.size()) * kValueBytes))
                return false;
            out.fieldNames.reserve(def.fields.size());
            out.fieldValues.reserve(def.fields.size());
            // Struct fields are stored back to back in schema order, with no numbers and no
            // terminator, so every one is present.
            for (const Field& f : def.fields) {
                out.fieldNames.push_back(&f.name);
                out.fieldValues.emplace_back();
                if (!field(out.fieldValues.back(), f, depth + 1))
                    return false;
            }
            break;
        case Kind::message:
            out.type = Value::Type::object;
            while (true) {
                // Message fields come as a number followed by the value, in any order and with
                // absent ones left out; number zero ends the message.
                const uint32_t number = r.varUint();
                if (r.failed)
                    return fail(QStringLiteral("its data ends too early"));
                if (number == 0)
                    break;
                const auto it = def.fieldByValue.find(number);
                // An unknown field cannot be skipped, since without its type there is no telling
                // how long it is.
                if (it == def.fieldByValue.end())
                    return fail(QStringLiteral("its data does not match its own description"));
                const Field& f = def.fields[size_t(it->second)];
                if (!hold(kValueBytes))
                    return false;
                // Names and values are parallel lists and must grow together. A field number that
                // occurs twice is appended twice, and get() then finds the first.
                out.fieldNames.push_back(&f.name);
                out.fieldValues.emplace_back();
                if (!field(out.fieldValues.back(), f, depth + 1))
                    return false;
            }
            break;
        }
        return !r.failed || fail(QStringLiteral("its data ends too early"));
    }

    bool field(Value& out, const Field& f, int depth)
    {
        if (!f.isArray)
            return one(out, f.type, depth);
        const uint32_t count = r.varUint();
        if (r.failed)
            return fail(QStringLiteral("its data ends too early"));
        // Byte arrays are copied in one block and count as a single value, so large binary data
        // does not use up the value limit.
        if (f.type == kByte) {
            if (count > r.left())
                return fail(QStringLiteral("its data ends too early"));
            if (!hold(count))
                return false;
            out.type = Value::Type::bytes;
            out.s.assign(reinterpret_cast<const char*>(r.data + r.pos), count);
            r.pos += count;
            return budget();
        }
        out.type = Value::Type::array;
        // Every element takes at least one byte unless its type is an empty struct; the value
        // budget bounds those.
        if (count > r.left() && !(f.type >= 0 && schema.definitions[size_t(f.type)].kind == Kind::structure))
            return fail(QStringLiteral("its data ends too early"));
        // Checked before the resize so that a huge count fails at once, not after memory has been
        // set aside for it.
        if (qint64(count) > limits.maxValues - values)
            return fail(QStringLiteral("it holds too much data"));
        if (depth > limits.maxDepth)
            return fail(QStringLiteral("its data is nested too deeply"));
        // One Value per element is enough here, without the doubling in kValueBytes, because the
        // list is sized once and never grows.
        if (!hold(qint64(count) * qint64(sizeof(Value))))
            return false;
        out.items.resize(count);
        for (Value& item : out.items)
            if (!one(item, f.type, depth + 1))
                return false;
        return true;
    }
};

} // namespace

// The layout is a definition count, then for each definition its name, kind byte, field count and
// fields. Counts are compared with the bytes left before anything is sized by them. An empty
// buffer yields a schema without definitions, and decode then fails to find its root.
Result<Schema> Schema::parse(const QByteArray& bytes, MemoryBudget& budget)
{
    const QString unreadable = QStringLiteral("its description is unreadable");
    auto tooLarge = [&] { return Failure{budget.reason()}; };
    Reader r{reinterpret_cast<const uint8_t*>(bytes.constData()), size_t(bytes.size())};
    Schema schema;
    const uint32_t count = r.varUint();
    if (count > r.left() || count > 100000)
        return Failure{unreadable};
    if (!budget.spend(qint64(count) * qint64(sizeof(Definition))))
        return tooLarge();
    schema.definitions.resize(count);
    for (Definition& def : schema.definitions) {
        def.name = r.string(budget);
        const uint8_t kind = r.byte();
        const uint32_t fieldCount = r.varUint();
        // Asked before r.failed, because a string refused by the budget sets that flag too and
        // would be reported as unreadable.
        if (budget.exhausted())
            return tooLarge();
        // A field takes at least four bytes: its name's end, its type, array flag and value.
        if (r.failed || kind > 2 || fieldCount > r.left() / 4)
            return Failure{unreadable};
        def.kind = Kind(kind);
        // Each field, and its entry in the lookup by value (a hash node and its bucket).
        if (!budget.spend(qint64(fieldCount) * qint64(sizeof(Field) + 64)))
            return tooLarge();
        def.fields.resize(fieldCount);
        for (size_t i = 0; i < def.fields.size(); ++i) {
            Field& f = def.fields[i];
            f.name = r.string(budget);
            f.type = r.varInt();
            f.isArray = r.byte() != 0;
            f.value = r.varUint();
            if (budget.exhausted())
                return tooLarge();
            if (r.failed)
                return Failure{unreadable};
            // Struct fields are decoded by position, so only enums and messages need the lookup by
            // number.
            if (def.kind != Kind::structure)
                def.fieldByValue.emplace(f.value, int(i));
        }
    }
    // A second pass is needed because a field may refer to a definition that comes later, or to
    // its own. Enums are skipped, as decoding them never uses a field's type.
    for (const Definition& def : schema.definitions) {
        if (def.kind == Kind::enumeration)
            continue;
        for (const Field& f : def.fields)
            if (f.type < kUint64 || f.type >= int(count))
                return Failure{unreadable};
    }
    return schema;
}

int Schema::find(std::string_view name) const
{
    for (size_t i = 0; i < definitions.size(); ++i)
        if (definitions[i].name == name)
            return int(i);
    return -1;
}

// Linear search that returns the first match, or null when the field is absent or this value is
// not an object. The pointer refers into this value's own list.
const Value* Value::get(std::string_view name) const
{
    for (size_t i = 0; i < fieldNames.size(); ++i)
        if (*fieldNames[i] == name)
            return &fieldValues[i];
    return nullptr;
}

double Value::number(double fallback) const
{
    switch (type) {
    case Type::number:
        return d;
    case Type::integer:
        return double(i);
    case Type::unsignedInteger:
        return double(u);
    case Type::boolean:
        return i ? 1 : 0;
    default:
        return fallback;
    }
}

// Stricter than number(): negative integers, floating-point numbers and booleans all give the
// fallback.
uint64_t Value::unsignedNumber(uint64_t fallback) const
{
    if (type == Type::unsignedInteger)
        return u;
    if (type == Type::integer && i >= 0)
        return uint64_t(i);
    return fallback;
}

double Value::number(std::string_view field, double fallback) const
{
    const Value* v = get(field);
    return v ? v->number(fallback) : fallback;
}

bool Value::boolean(std::string_view field, bool fallback) const
{
    const Value* v = get(field);
    return v ? v->boolean(fallback) : fallback;
}

// An absent field gives an empty view, so callers cannot tell it from a field whose text is empty.
std::string_view Value::text(std::string_view field) const
{
    const Value* v = get(field);
    return v ? std::string_view(v->text()) : std::string_view();
}

Result<Value> decode(const Schema& schema, std::string_view rootType, const QByteArray& bytes, const Limits& limits,
                     MemoryBudget& budget)
{
    const int root = schema.find(rootType);
    if (root < 0 || schema.definitions[size_t(root)].kind == Kind::enumeration)
        return Failure{QStringLiteral("its description has no %1").arg(QString::fromUtf8(rootType.data(), qsizetype(rootType.size())))};
    // Positional initialisation: the order must match the member order in Decoder.
    Decoder d{schema, limits, budget, Reader{reinterpret_cast<const uint8_t*>(bytes.constData()), size_t(bytes.size())}, 0, QString()};
    Value v;
    // Nested values are charged by whatever holds them; the root has no holder, so it is charged
    // here.
    if (!budget.spend(kValueBytes))
        return Failure{budget.reason()};
    if (!d.one(v, root, 0))
        return Failure{d.error.isEmpty() ? QStringLiteral("its data is unreadable") : d.error};
    return v;
}

} // namespace ql::kiwi
