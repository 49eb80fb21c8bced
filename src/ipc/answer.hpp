#pragma once
// Turning a command's outcome into the one answer of its call.

#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <type_traits>
#include <vector>

#include <nlohmann/json.hpp>

#include "base/error.hpp"
#include "ipc/call.hpp"
#include "utils/json/json.hpp"

namespace tavik::ipc {

// A failure that is a plain message: the message as a JSON string.
AnswerError message_failure(std::string_view message);

// A TavikError failure: its {code, details} object. Should writing it fail
// (text that is not UTF-8), the JSON writer's message as a JSON string.
AnswerError error_failure(const TavikError& error);

// Success with the value's compact JSON text; should writing it fail, the
// JSON writer's message as a failure.
Answer json_answer(const nlohmann::json& value);

// Success with a record's compact JSON text, keys in its declaration order;
// should writing it fail (a non-finite number), the writer's message as a
// failure.
template <typename T>
    requires requires { sizeof(json::Codec<T>); }
Answer record_answer(const T& value) {
    auto text = json::to_text(value);
    if (!text) {
        return message_failure(text.error().to_string());
    }
    return AnswerJson{std::move(*text)};
}

// Success for a command without a result.
Answer null_answer();

// Success with raw bytes, unchanged and without JSON around them.
Answer bytes_answer(std::vector<std::uint8_t> bytes);

// JSON text that a command function has already written (a sequence
// transaction hands back its result this way); answered unchanged.
struct JsonText {
    std::string text;
};

// A command's successful value: JSON text as it stands, a value with a
// codec through the JSON layer (which refuses NaN, infinities and text that
// is not UTF-8), a JSON value tree and anything else through nlohmann.
template <typename T>
Answer value_answer(const T& value) {
    if constexpr (std::is_same_v<T, JsonText>) {
        return AnswerJson{value.text};
    } else if constexpr (std::is_same_v<T, nlohmann::json>) {
        return json_answer(value);
    } else if constexpr (std::is_same_v<T, std::optional<nlohmann::json>>) {
        return value ? json_answer(*value) : null_answer();
    } else if constexpr (requires { sizeof(json::Codec<T>); }) {
        return record_answer(value);
    } else {
        return json_answer(nlohmann::json(value));
    }
}

// A command's outcome: a value written as JSON (void answers null), and a
// failure that is a TavikError or a plain message.
template <typename T, typename E>
Answer to_answer(const std::expected<T, E>& outcome) {
    if (!outcome) {
        if constexpr (std::is_same_v<E, TavikError>) {
            return error_failure(outcome.error());
        } else {
            static_assert(std::is_convertible_v<const E&, std::string_view>,
                          "a command fails with TavikError or a plain message");
            return message_failure(outcome.error());
        }
    }
    if constexpr (std::is_void_v<T>) {
        return null_answer();
    } else {
        return value_answer(*outcome);
    }
}

}  // namespace tavik::ipc
