#pragma once
// The declared rows of the commands whose wrappers read their arguments in
// a fixed order and answer in a fixed form. A row is the contract between
// the page and the subsystem that owns the command: the keys in reading
// order with their kinds, the form of the answer and the form of a failure.
// Each row is declared on its command's line of commands.tsv and generated
// from there at build time (cmake/gen_command_table.py).
// Owners attach their function to a row with ipc::bind_command (ipc/bind.hpp), which
// refuses a function whose readers or result do not match the row.

#include <array>
#include <cstdint>
#include <initializer_list>
#include <span>
#include <string_view>

#include "ipc/command_table.hpp"

namespace tavik::ipc {

enum class ArgKind : std::uint8_t {
    // Read from the call's argument object.
    string,
    boolean,
    u16,
    u32,
    u64,
    f32,
    f64,
    uuid,          // a UUID string
    string_array,  // an array of strings
    record,        // a value read by its type's JSON codec (object or named value)
    any_json,      // any JSON value: the key must be present, `null` is accepted
    channel,       // a string naming a channel the page opened
    // Not read from JSON; the key only names the argument in failure messages.
    app,      // the application handle
    window,   // the calling window
    managed,  // the managed state object of a named type
    session,  // the calling window's project session
};

std::string_view to_string(ArgKind kind);

struct ArgSpec {
    std::string_view key;
    ArgKind kind = ArgKind::string;
    bool optional = false;    // absent and `null` pass no value
    std::string_view type{};  // the record or managed type's name, for `record` and `managed`

    friend constexpr bool operator==(const ArgSpec& a, const ArgSpec& b) {
        return a.key == b.key && a.kind == b.kind && a.optional == b.optional;
    }
};

enum class AnswerForm : std::uint8_t {
    json,   // the result's compact JSON text (objects, arrays, booleans; none as `null`)
    null,   // no result: the wrapper writes `null`
    bare,   // a bare JSON string or number (none as `null`)
    value,  // a JSON value (or its text) written unchanged
};

enum class FailureForm : std::uint8_t {
    tavik_error,  // the TavikError object {code, details}
    message,      // a plain message as a JSON string
    never,        // only reading the arguments can fail the call
};

std::string_view to_string(AnswerForm form);
std::string_view to_string(FailureForm form);

struct CommandRow {
    static constexpr std::size_t kMaxArgs = 11;

    std::string_view name;
    CommandMode mode;
    std::array<ArgSpec, kMaxArgs> slots{};
    std::uint8_t arg_count = 0;
    AnswerForm answer;
    FailureForm failure;

    constexpr CommandRow(std::string_view name_, CommandMode mode_,
                         std::initializer_list<ArgSpec> args, AnswerForm answer_,
                         FailureForm failure_)
        : name(name_), mode(mode_), answer(answer_), failure(failure_) {
        for (const ArgSpec& a : args) {
            slots[arg_count++] = a;  // more than kMaxArgs does not compile as a constant
        }
    }

    constexpr std::span<const ArgSpec> args() const { return {slots.data(), arg_count}; }
};

// Every declared row, in list order.
std::span<const CommandRow> command_rows();

// The row of the command with exactly this name, or nullptr.
const CommandRow* find_row(std::string_view name);

}  // namespace tavik::ipc
