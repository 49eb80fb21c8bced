#pragma once
// The failure of a control method: a JSON-RPC code, a message and a hint
// that names what the caller can do next (usually a whole `tavik` command).

#include <cstdint>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "utils/json/json_error.hpp"

namespace tavik::control {

struct ControlError {
    std::int64_t code = -32000;
    std::string message;
    std::string hint;

    static ControlError make(std::int64_t code, std::string message, std::string hint) {
        return ControlError{code, std::move(message), std::move(hint)};
    }
    // Parameters that could not be read, with the reader's fault text.
    static ControlError params(std::string_view reader_fault);
    static ControlError params(const json::Error& reader_fault) { return params(reader_fault.to_string()); }
    // The method name is unknown (the empty name included).
    static ControlError unknown_method(std::string_view name);

    // {"code": …, "data": {"hint": …}, "message": …}; "data" is always there.
    nlohmann::json to_wire() const;

    friend bool operator==(const ControlError&, const ControlError&) = default;
};

inline constexpr std::string_view kHelpHint = "tavik --help";

}  // namespace tavik::control
