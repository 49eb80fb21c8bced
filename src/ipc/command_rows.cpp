#include "ipc/command_rows.hpp"

#include <algorithm>

#include "ipc/command_rows_data.hpp"

namespace tavik::ipc {

std::string_view to_string(ArgKind kind) {
    switch (kind) {
        case ArgKind::string: return "string";
        case ArgKind::boolean: return "boolean";
        case ArgKind::u16: return "u16";
        case ArgKind::u32: return "u32";
        case ArgKind::u64: return "u64";
        case ArgKind::f32: return "f32";
        case ArgKind::f64: return "f64";
        case ArgKind::uuid: return "UUID string";
        case ArgKind::string_array: return "array of strings";
        case ArgKind::record: return "record";
        case ArgKind::any_json: return "any JSON value";
        case ArgKind::channel: return "channel";
        case ArgKind::app: return "application handle";
        case ArgKind::window: return "calling window";
        case ArgKind::managed: return "managed state";
        case ArgKind::session: return "project session";
    }
    return "unknown";
}

std::string_view to_string(AnswerForm form) {
    switch (form) {
        case AnswerForm::json: return "compact JSON";
        case AnswerForm::null: return "null";
        case AnswerForm::bare: return "a bare string or number";
        case AnswerForm::value: return "a JSON value written unchanged";
    }
    return "unknown";
}

std::string_view to_string(FailureForm form) {
    switch (form) {
        case FailureForm::tavik_error: return "TavikError";
        case FailureForm::message: return "plain message";
        case FailureForm::never: return "never fails";
    }
    return "unknown";
}

// The rows are declared with their commands in commands.tsv; the build
// generates them (cmake/gen_command_table.py).
std::span<const CommandRow> command_rows() { return {detail::kCommandRows, detail::kCommandRowCount}; }

const CommandRow* find_row(std::string_view name) {
    const auto rows = command_rows();
    const auto it = std::ranges::find(rows, name, &CommandRow::name);
    return it == rows.end() ? nullptr : &*it;
}

}  // namespace tavik::ipc
