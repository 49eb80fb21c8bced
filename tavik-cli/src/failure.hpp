#pragma once
// How every `tavik` command fails and how every run ends: a `Failure` with
// its exit code, the one JSON object printed on standard output, and
// `take_flag`, the one way flags with a value leave the command line.

#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

namespace tavik::cli {

struct Failure {
    std::string hint;        // printed under "hint" when not empty
    nlohmann::json message;  // printed under "error"; always a string here
    int code = 1;

    // A malformed command line, an unknown tool or flag, no such session: 2.
    static Failure usage(std::string message, std::string hint);
    // The application or a session cannot be reached, or a local step failed: 3.
    static Failure unreachable(std::string message, std::string hint);
    // A local step that failed, with no hint: 3.
    static Failure local(std::string message);
    // A JSON-RPC error object from the application or a session: 1.
    static Failure from_wire(const nlohmann::json& error);

    // {"error": message, "hint": hint (when not empty), "ok": false}.
    nlohmann::json printed() const;
};

template <class T>
using Outcome = std::expected<T, Failure>;

// What a command prints and the code the run exits with.
struct Printed {
    nlohmann::json object;
    int code = 0;
};

// Removes the first argument equal to `flag` and the one after it, which it
// returns; the flag alone at the end is removed and gives nothing.
std::optional<std::string> take_flag(std::vector<std::string>& args, std::string_view flag);

// Pretty (two spaces), keys sorted, one newline; the compact form when the
// pretty one cannot be made.
std::string printed_text(const nlohmann::json& value);
void print(const nlohmann::json& value);

}  // namespace tavik::cli
