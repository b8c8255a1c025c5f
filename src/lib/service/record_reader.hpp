#pragma once

// One strict reader for every JSON record the native half reads. A record is declared once as
// a table of fields; the same reader walks any such table in one pass over the body, filling
// the record as it goes, with no document tree.
//
// Reading rules: an object (members in any order, unknown members checked for well-formedness
// and dropped, a number among them read however large, a repeated known key refused, the first
// missing required field in declaration order reported) or an array holding exactly the fields in
// declaration order; text is a JSON string; an integer is a number without fraction or exponent in
// the signed 64-bit range; an "or null" field is absent when its key is missing or its value is
// null; white space is space, tab, line feed and carriage return; nothing but white space may
// follow the top-level value; a leading byte-order mark and an empty body are refused.
//
// Declaring a record (records.hpp holds the service's; the "detail" of a failed body is not one,
// response_error_text finds it by its own, looser rules):
//
//     struct Expiry { std::optional<std::int64_t> expires_at_ms; };
//     template <> struct RecordFields<Expiry> {
//         static constexpr std::string_view description = "struct Expiry";
//         static constexpr std::array
//         fields{or_null_field<&Expiry::expires_at_ms>("expires_at_ms")}; static constexpr bool
//         array_form = false;  // [42] must not read as an expiry
//     };
//     Result<Expiry> expiry = read_json_body<Expiry>(body);
//
// Member types: std::string (text), std::int64_t (integer), a declared record, std::vector of a
// declared record (list); std::optional of one of these for an "or null" field. A failure's text
// is a debug description of the fault (record, field, what was found): never show or log it.

#include <array>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <type_traits>
#include <utility>
#include <vector>

#include "base/result.hpp"

namespace parlandrix::service {

// Specialised once per record: `description`, `fields` and, optionally, `array_form`.
template <class Record>
struct RecordFields;

enum class ValueKind : std::uint8_t { text, integer, record, list };

struct RecordSchema;

struct FieldSchema {
    std::string_view key;
    ValueKind kind;
    bool required;
    // The nested record, or the element record of a list.
    const RecordSchema* record;
    void (*set_text)(void* owner, std::string& value);
    void (*set_integer)(void* owner, std::int64_t value);
    // A record field: the nested record to fill (engaged when optional); a list: a new element.
    void* (*open)(void* owner);
};

struct RecordSchema {
    std::string_view description;
    std::span<const FieldSchema> fields;
    bool array_form;
};

namespace record_reader_detail {

template <class T>
struct member_of;
template <class Owner, class Value>
struct member_of<Value Owner::*> {
    using owner = Owner;
    using value = Value;
};

template <class T>
inline constexpr bool is_optional = false;
template <class T>
inline constexpr bool is_optional<std::optional<T>> = true;

template <class T>
inline constexpr bool is_vector = false;
template <class T>
inline constexpr bool is_vector<std::vector<T>> = true;

template <class R>
concept declared_record = requires {
    RecordFields<R>::description;
    RecordFields<R>::fields;
};

// The reader marks the keys it has seen in one 64-bit mask.
template <class R>
consteval std::span<const FieldSchema> fields_of() {
    static_assert(RecordFields<R>::fields.size() <= 64, "at most 64 fields per record");
    return std::span<const FieldSchema>(RecordFields<R>::fields);
}

template <class R>
consteval bool array_form_of() {
    if constexpr (requires { RecordFields<R>::array_form; }) {
        return RecordFields<R>::array_form;
    } else {
        return true;
    }
}

}  // namespace record_reader_detail

template <class R>
requires record_reader_detail::declared_record<R>
inline constexpr RecordSchema record_schema{
    RecordFields<R>::description,
    record_reader_detail::fields_of<R>(),
    record_reader_detail::array_form_of<R>(),
};

namespace record_reader_detail {

template <auto Member>
auto& slot(void* owner) {
    return static_cast<typename member_of<decltype(Member)>::owner*>(owner)->*Member;
}

// V is the field's type without its std::optional.
template <auto Member, class V>
consteval FieldSchema make_field(std::string_view key, bool required) {
    using Stored = typename member_of<decltype(Member)>::value;
    FieldSchema field{key, ValueKind::text, required, nullptr, nullptr, nullptr, nullptr};
    if constexpr (std::is_same_v<V, std::string>) {
        field.kind = ValueKind::text;
        field.set_text = [](void* owner, std::string& value) {
            slot<Member>(owner) = std::move(value);
        };
    } else if constexpr (std::is_same_v<V, std::int64_t>) {
        field.kind = ValueKind::integer;
        field.set_integer = [](void* owner, std::int64_t value) { slot<Member>(owner) = value; };
    } else if constexpr (is_vector<V>) {
        static_assert(!is_optional<Stored>, "a list is never \"or null\"");
        static_assert(declared_record<typename V::value_type>,
                      "list elements are declared records");
        field.kind = ValueKind::list;
        field.record = &record_schema<typename V::value_type>;
        field.open = [](void* owner) -> void* { return &slot<Member>(owner).emplace_back(); };
    } else {
        static_assert(declared_record<V>, "unsupported field type");
        field.kind = ValueKind::record;
        field.record = &record_schema<V>;
        if constexpr (is_optional<Stored>) {
            field.open = [](void* owner) -> void* { return &slot<Member>(owner).emplace(); };
        } else {
            field.open = [](void* owner) -> void* { return &slot<Member>(owner); };
        }
    }
    return field;
}

template <class V>
struct RootSlot {
    V value;
};

}  // namespace record_reader_detail

// A field that must be present; null is refused.
template <auto Member>
consteval FieldSchema required_field(std::string_view key) {
    using V = typename record_reader_detail::member_of<decltype(Member)>::value;
    static_assert(!record_reader_detail::is_optional<V>, "a required field is not std::optional");
    return record_reader_detail::make_field<Member, V>(key, true);
}

// An "or null" field: absent when missing or null.
template <auto Member>
consteval FieldSchema or_null_field(std::string_view key) {
    using V = typename record_reader_detail::member_of<decltype(Member)>::value;
    static_assert(record_reader_detail::is_optional<V>, "an \"or null\" field is std::optional");
    return record_reader_detail::make_field<Member, typename V::value_type>(key, false);
}

// Which tokenizer feeds the reader: ours, or nlohmann's SAX parser, which accepts the same
// texts and which tests and the fuzz target hold ours against.
enum class JsonSource : std::uint8_t { scanner, nlohmann_sax };

// Reads a complete body as the value that `root` describes, into `owner`; the failure's text is
// a debug description only.
Status read_json_value(std::string_view body, const FieldSchema& root, void* owner,
                       JsonSource source = JsonSource::scanner);

// Reads a complete body as V: a declared record, std::optional of one (null gives absent), or a
// std::vector of one.
template <class V>
Result<V> read_json_body(std::string_view body, JsonSource source = JsonSource::scanner) {
    using Slot = record_reader_detail::RootSlot<V>;
    static constexpr FieldSchema root = [] {
        if constexpr (record_reader_detail::is_optional<V>) {
            return or_null_field<&Slot::value>("");
        } else {
            return required_field<&Slot::value>("");
        }
    }();
    Slot slot{};
    Status read = read_json_value(body, root, &slot, source);
    if (!read) {
        return read.failure();
    }
    return std::move(slot.value);
}

}  // namespace parlandrix::service
