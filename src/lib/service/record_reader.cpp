/*
 * Turns parser events into a filled record in one pass, driven by the FieldSchema tables that
 * record_reader.hpp builds. read_json_value screens the body, then hands a RecordFiller to either
 * the project's scanner or nlohmann's SAX parser. For each value event, next_slot says where the
 * value goes; scalars are written through the field's setter, and every container pushes a Frame.
 * The frame stack is the only parse state: object frames track seen keys, array frames the next
 * position, list frames the owner whose vector grows, and skip frames the nesting depth of an
 * ignored value. Only the first fault text is kept and returned.
 */
#include "service/record_reader.hpp"

#include <limits>
#include <new>
#include <nlohmann/json.hpp>
#include <string>

#include "service/json_scanner.hpp"

namespace parlandrix::service {
namespace {

constexpr std::string_view BYTE_ORDER_MARK = "\xEF\xBB\xBF";

// Names the kind the field expects, for "expected ..." in type faults; a record field names its
// record by its description, e.g. "struct PublishInfo".
std::string_view kind_name(const FieldSchema& field) {
    switch (field.kind) {
        case ValueKind::text:
            return "a string";
        case ValueKind::integer:
            return "an integer";
        case ValueKind::record:
            return field.record->description;
        case ValueKind::list:
            return "a sequence";
    }
    return "a value";
}

// Receives the parser's events and fills the record that the root field describes.
class RecordFiller {
  public:
    using json = nlohmann::json;

    // `owner` must point at the object that holds `root`'s member; it is filled in place, so on
    // failure it may be left partly written.
    RecordFiller(const FieldSchema& root, void* owner) : root_(root), root_owner_(owner) {
        frames_.reserve(8);
    }

    const std::string& fault() const { return fault_; }

    // Lets a tokenizer expose its read cursor so that fail() can add "near byte N", measured from
    // `begin`; without this call faults carry no position.
    void track_position(const char* const* cursor, const char* begin) {
        cursor_ = cursor;
        begin_ = begin;
    }

    // Returning true lets parsing go on, while false stops it with the fault recorded; every value
    // handler starts with the same skip-then-failed checks.
    bool null() {
        Slot slot = next_slot();
        if (slot.skip) return true;
        if (slot.failed) return false;
        // Null is refused for list elements and required fields; for an "or null" field nothing is
        // written, so the optional stays absent, and the repeated-key check stops a later value
        // from replacing an earlier null.
        if (slot.element || slot.field->required) return wrong_type(slot, "null");
        return true;
    }

    bool boolean(bool value) {
        Slot slot = next_slot();
        if (slot.skip) return true;
        if (slot.failed) return false;
        return wrong_type(slot, value ? "boolean `true`" : "boolean `false`");
    }

    bool number_integer(std::int64_t value) {
        Slot slot = next_slot();
        if (slot.skip) return true;
        if (slot.failed) return false;
        // A list position or a non-integer field refuses the number, e.g. {"id": 5} in ModelInfo
        // gives "invalid type: integer `5`, expected a string".
        if (slot.element || slot.field->kind != ValueKind::integer) {
            return wrong_type(slot, "integer `" + std::to_string(value) + "`");
        }
        slot.field->set_integer(slot.owner, value);
        return true;
    }

    bool number_unsigned(std::uint64_t value) {
        Slot slot = next_slot();
        if (slot.skip) return true;
        if (slot.failed) return false;
        if (slot.element || slot.field->kind != ValueKind::integer) {
            return wrong_type(slot, "integer `" + std::to_string(value) + "`");
        }
        // The parser reports unsigned values above the signed range here; e.g. 9223372036854775808
        // is one more than the int64 maximum and is refused as out of range rather than wrapped.
        if (value > static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max())) {
            return fail_in_field(slot, "integer `" + std::to_string(value) + "` out of range");
        }
        slot.field->set_integer(slot.owner, static_cast<std::int64_t>(value));
        return true;
    }

    bool number_float(double, const std::string& raw) {
        Slot slot = next_slot();
        if (slot.skip) return true;
        if (slot.failed) return false;
        // An integer field names the specific reason: 1.0, 1e3 and numbers too large for either
        // integer event all arrive as floating point.
        if (!slot.element && slot.field->kind == ValueKind::integer) {
            return fail_in_field(
                slot, "number `" + raw + "` has a fraction, an exponent or is out of range");
        }
        return wrong_type(slot, "floating point `" + raw + "`");
    }

    // The value is taken by reference so set_text can move the parser's buffer into the member
    // instead of copying it.
    bool string(std::string& value) {
        Slot slot = next_slot();
        if (slot.skip) return true;
        if (slot.failed) return false;
        if (slot.element || slot.field->kind != ValueKind::text)
            return wrong_type(slot, "a string");
        slot.field->set_text(slot.owner, value);
        return true;
    }

    // Only a binary-format parse could produce this; JSON text never does.
    bool binary(json::binary_t&) { return fail("binary values are not JSON"); }

    // A JSON object can go into a record field or become a new list element; in both cases `open`
    // returns the record to fill, appending an element for a list or engaging an optional.
    bool start_object(std::size_t) {
        Slot slot = next_slot();
        if (slot.skip) return enter_skipped();
        if (slot.failed) return false;
        if (!slot.element && slot.field->kind != ValueKind::record)
            return wrong_type(slot, "a map");
        frames_.push_back(Frame{Frame::object, slot.element ? slot.list_record : slot.field->record,
                                nullptr, slot.field->open(slot.owner), 0, -1, 0});
        return true;
    }

    // Matches the key against the record's declared keys; the index also selects a bit in `seen`,
    // which stays below 64 because fields_of refuses larger records.
    bool key(std::string& name) {
        Frame& frame = frames_.back();
        if (frame.kind == Frame::skip) return true;
        const auto fields = frame.schema->fields;
        for (std::size_t i = 0; i < fields.size(); ++i) {
            if (fields[i].key == name) {
                const std::uint64_t bit = std::uint64_t{1} << i;
                if (frame.seen & bit) {
                    return fail(std::string(frame.schema->description) + ": repeated key `" + name +
                                "`");
                }
                frame.seen |= bit;
                frame.position = static_cast<int>(i);
                return true;
            }
        }
        // An unknown key makes next_slot skip its value, so unknown members are still parsed for
        // well-formedness but never stored.
        frame.position = -1;
        return true;
    }

    // Required fields are checked in declaration order at the closing brace, so the fault names
    // the first missing field, not every one.
    bool end_object() {
        Frame& frame = frames_.back();
        if (frame.kind == Frame::skip) return leave_skipped();
        const auto fields = frame.schema->fields;
        for (std::size_t i = 0; i < fields.size(); ++i) {
            if (fields[i].required && !(frame.seen & (std::uint64_t{1} << i))) {
                return fail(std::string(frame.schema->description) + ": missing field `" +
                            std::string(fields[i].key) + "`");
            }
        }
        frames_.pop_back();
        return true;
    }

    // A record read from an array lays its fields out by position; records with `array_form` false
    // refuse this.
    bool start_array(std::size_t) {
        Slot slot = next_slot();
        if (slot.skip) return enter_skipped();
        if (slot.failed) return false;
        if (slot.element || slot.field->kind == ValueKind::record) {
            const RecordSchema* schema = slot.element ? slot.list_record : slot.field->record;
            if (!schema->array_form) return wrong_type(slot, "a sequence");
            frames_.push_back(
                Frame{Frame::array, schema, nullptr, slot.field->open(slot.owner), 0, 0, 0});
            return true;
        }
        // A list field gets a list frame whose target is the owner holding the vector; each
        // element value then appends to it through `open`.
        if (slot.field->kind == ValueKind::list) {
            frames_.push_back(
                Frame{Frame::list, slot.field->record, slot.field, slot.owner, 0, 0, 0});
            return true;
        }
        return wrong_type(slot, "a sequence");
    }

    // For an array-form record `position` counts the elements consumed: ["u"] as PublishInfo ends
    // at 1 and fails "invalid length 1, expected 2 elements", while a third element was already
    // refused in next_slot.
    bool end_array() {
        Frame& frame = frames_.back();
        if (frame.kind == Frame::skip) return leave_skipped();
        if (frame.kind == Frame::array) {
            const auto expected = frame.schema->fields.size();
            if (static_cast<std::size_t>(frame.position) < expected) {
                return fail(std::string(frame.schema->description) + ": invalid length " +
                            std::to_string(frame.position) + ", expected " +
                            std::to_string(expected) + " elements");
            }
        }
        frames_.pop_back();
        return true;
    }

    // Used by nlohmann's SAX parser; the exception text becomes part of the fault.
    bool parse_error(std::size_t, const std::string&, const nlohmann::json::exception& error) {
        return fail(std::string("malformed JSON: ") + error.what());
    }

    // Called with an explicit byte offset, so it goes straight to record_fault and does not add a
    // second "near byte".
    bool malformed(std::size_t position, const char* what) {
        return record_fault("malformed JSON at byte " + std::to_string(position) + ": " + what);
    }

  private:
    // One entry per open container; only the back frame is consulted, so handlers act on the
    // innermost container.
    struct Frame {
        enum Kind : std::uint8_t { object, array, list, skip } kind;
        // object and array: the record read; list: the element record.
        const RecordSchema* schema;
        // list: the list field, whose `open` appends an element to `target`.
        const FieldSchema* list_field;
        void* target;
        std::uint64_t seen;
        // object: the field of the last key (-1 for an unknown key); array: the next position.
        int position;
        // Skip frames only: how many ignored containers are open, so one frame covers a whole
        // nested unknown value.
        std::size_t depth;
    };

    // The destination of the value that starts now; `skip` and `failed` tell the handler to ignore
    // the value or to stop.
    struct Slot {
        const FieldSchema* field = nullptr;
        void* owner = nullptr;
        // A list element: `field` is the list, `list_record` the element's record.
        bool element = false;
        const RecordSchema* list_record = nullptr;
        bool skip = false;
        bool failed = false;
    };

    // Where the value that starts now goes.
    Slot next_slot() {
        // With no frames open, the value is the top-level one; a second value at that level is a
        // fault.
        Slot slot;
        if (frames_.empty()) {
            if (root_done_) {
                slot.failed = !fail("a second top-level value");
                return slot;
            }
            root_done_ = true;
            slot.field = &root_;
            slot.owner = root_owner_;
            return slot;
        }
        Frame& frame = frames_.back();
        switch (frame.kind) {
            case Frame::skip:
                slot.skip = true;
                break;
            case Frame::object:
                // A negative position comes from an unknown key, so the value is consumed but not
                // stored.
                if (frame.position < 0) {
                    slot.skip = true;
                } else {
                    slot.field = &frame.schema->fields[static_cast<std::size_t>(frame.position)];
                    slot.owner = frame.target;
                }
                break;
            case Frame::array: {
                const auto fields = frame.schema->fields;
                // Position counts from 0: for a two-field record, a third element finds position 2
                // and is refused here.
                if (static_cast<std::size_t>(frame.position) >= fields.size()) {
                    slot.failed = !fail(std::string(frame.schema->description) +
                                        ": invalid length, expected " +
                                        std::to_string(fields.size()) + " elements but found more");
                    break;
                }
                // The post-increment moves on to the next field, so end_array can compare position
                // with the field count.
                slot.field = &fields[static_cast<std::size_t>(frame.position++)];
                slot.owner = frame.target;
                break;
            }
            case Frame::list:
                slot.field = frame.list_field;
                slot.owner = frame.target;
                slot.element = true;
                slot.list_record = frame.schema;
                break;
        }
        return slot;
    }

    // Nested containers inside an ignored value deepen the existing skip frame instead of pushing
    // new ones.
    bool enter_skipped() {
        if (!frames_.empty() && frames_.back().kind == Frame::skip) {
            ++frames_.back().depth;
        } else {
            frames_.push_back(Frame{Frame::skip, nullptr, nullptr, nullptr, 0, 0, 1});
        }
        return true;
    }

    // The frame is popped only when the outermost ignored container closes.
    bool leave_skipped() {
        if (--frames_.back().depth == 0) frames_.pop_back();
        return true;
    }

    // A list element expects its element record, so its fault names that record's description.
    bool wrong_type(const Slot& slot, const std::string& found) {
        const std::string_view expected =
            slot.element ? slot.list_record->description : kind_name(*slot.field);
        return fail_in_field(slot,
                             "invalid type: " + found + ", expected " + std::string(expected));
    }

    // Locates a fault: e.g. a string in ModelInfo's status position gives "struct ModelInfo field
    // `status`: ...", and a bad list element gives "element of `data`: ...".
    bool fail_in_field(const Slot& slot, const std::string& what) {
        std::string where = "top level";
        if (!frames_.empty()) {
            const Frame& frame = frames_.back();
            if (frame.kind == Frame::list) {
                where = "element of `" + std::string(frame.list_field->key) + "`";
            } else {
                where = std::string(frame.schema->description) + " field `" +
                        std::string(slot.field->key) + "`";
            }
        }
        return fail(where + ": " + what);
    }

    bool fail(std::string description) {
        if (cursor_ != nullptr)
            description += " (near byte " + std::to_string(*cursor_ - begin_) + ")";
        return record_fault(std::move(description));
    }

    // Keeps the first fault only, so later calls made while the parse unwinds cannot hide the
    // cause; it always returns false so handlers can return its result.
    bool record_fault(std::string description) {
        if (fault_.empty()) fault_ = std::move(description);
        return false;
    }

    const FieldSchema& root_;
    void* root_owner_;
    const char* const* cursor_ = nullptr;
    const char* begin_ = nullptr;
    // Set by the first top-level value, so a second top-level value is refused even inside one
    // body.
    bool root_done_ = false;
    std::vector<Frame> frames_;
    std::string fault_;
};

}  // namespace

// Screens the raw body, runs the chosen tokenizer over a fresh RecordFiller, and converts its
// outcome into a Status.
Status read_json_value(std::string_view body, const FieldSchema& root, void* owner,
                       JsonSource source) {
    // The parser would skip a byte-order mark silently; the records refuse one.
    if (body.starts_with(BYTE_ORDER_MARK)) {
        return fail("byte-order mark before the value");
    }
    // nlohmann's lexer takes a NUL byte for the end of the input; JSON never holds a raw one.
    if (source == JsonSource::nlohmann_sax && body.find('\0') != std::string_view::npos) {
        return fail("NUL byte in the body");
    }
    RecordFiller filler(root, owner);
    // Setters move strings and append vector elements, so allocation may throw during the parse;
    // both exception kinds become failures instead of escaping.
    try {
        const bool read =
            source == JsonSource::scanner
                ? scan_json(body, filler)
                : nlohmann::json::sax_parse(body.data(), body.data() + body.size(), &filler);
        // A tokenizer may stop without calling a handler that records a fault, in which case only
        // the generic text remains.
        if (!read) {
            return fail(filler.fault().empty() ? std::string("malformed JSON") : filler.fault());
        }
    } catch (const std::bad_alloc&) {
        return fail("out of memory while reading");
    } catch (const std::exception& error) {
        return fail(std::string("reader failure: ") + error.what());
    }
    return success();
}

}  // namespace parlandrix::service
