#pragma once

#include "core/Result.h"
#include "core/import/ImportLimits.h"
#include "core/import/MemoryBudget.h"

#include <QByteArray>
#include <QString>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

// The Kiwi binary encoding: a schema of enums, structs and messages, itself sent in binary,
// and values encoded against it. Figma files carry their own schema, so values are decoded
// generically into a tree that the reader then looks fields up in by name.
namespace ql::kiwi {

enum class Kind : uint8_t { enumeration = 0, structure = 1, message = 2 };

// Built-in field types, numbered as the binary schema numbers them.
enum BuiltIn : int { kBool = -1, kByte = -2, kInt = -3, kUint = -4, kFloat = -5, kString = -6, kInt64 = -7, kUint64 = -8 };

struct Field {
    std::string name;
    int type = 0; // a BuiltIn or an index into the schema's definitions
    bool isArray = false;
    uint32_t value = 0; // enum value, or field number of a message
};

struct Definition {
    std::string name;
    Kind kind = Kind::structure;
    std::vector<Field> fields;
    // Messages: field number → index in fields; enums: value → index in fields.
    std::unordered_map<uint32_t, int> fieldByValue;
};

struct Schema {
    std::vector<Definition> definitions;

    // None, with a reason, when the bytes are no sound schema or the budget cannot hold it.
    static Result<Schema> parse(const QByteArray& bytes, MemoryBudget& budget);
    int find(std::string_view name) const; // -1 when absent
};

struct Value {
    enum class Type : uint8_t { none, boolean, integer, unsignedInteger, number, string, bytes, array, object };
    Type type = Type::none;
    int64_t i = 0;
    uint64_t u = 0;
    double d = 0;
    std::string s;            // string or byte array
    const std::string* name = nullptr; // enum value: its name, in the schema
    std::vector<Value> items; // array
    // Struct or message fields, as parallel lists; the names live in the schema.
    std::vector<const std::string*> fieldNames;
    std::vector<Value> fieldValues;

    bool isNone() const { return type == Type::none; }
    // The field of that name, or null.
    const Value* get(std::string_view name) const;
    // Numbers of any kind as a double (none or non-numbers give the fallback).
    double number(double fallback = 0) const;
    uint64_t unsignedNumber(uint64_t fallback = 0) const;
    bool boolean(bool fallback = false) const { return type == Type::boolean ? i != 0 : fallback; }
    // Strings, byte arrays and enum names.
    const std::string& text() const { return name ? *name : s; }

    // Shorthands that look a field up first.
    double number(std::string_view field, double fallback) const;
    bool boolean(std::string_view field, bool fallback) const;
    std::string_view text(std::string_view field) const;
};

using Limits = KiwiLimits;

// Decodes one value of the named root type. The schema must outlive the value (field and enum
// names point into it). None, with a reason, when the bytes do not match the schema or the
// decoded values would need more memory than the budget holds (counted before allocating).
Result<Value> decode(const Schema& schema, std::string_view rootType, const QByteArray& bytes, const Limits& limits,
                     MemoryBudget& budget);

} // namespace ql::kiwi
