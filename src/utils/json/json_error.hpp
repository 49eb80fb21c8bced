#pragma once
// The one error of the JSON layer: a message and, for errors read from text,
// the line and column where reading stopped.

#include <cstddef>
#include <expected>
#include <optional>
#include <span>
#include <string>
#include <string_view>

namespace tavik::json {

// Line is 1-based; column counts the bytes of that line consumed so far, so
// it names the last byte read (0 right after a line break).
struct Position {
    std::size_t line = 0;
    std::size_t column = 0;
    friend bool operator==(const Position&, const Position&) = default;
};

class Error {
public:
    Error() = default;
    explicit Error(std::string message) : message_(std::move(message)) {}
    Error(std::string message, Position position)
        : message_(std::move(message)), position_(position) {}

    const std::string& message() const { return message_; }
    const std::optional<Position>& position() const { return position_; }
    void set_position(Position position) { position_ = position; }

    // "<message>" or "<message> at line L column C".
    std::string to_string() const;

    // The reader's standard kinds, worded as the records' readers report them.
    static Error missing_field(std::string_view key);
    static Error duplicate_field(std::string_view key);
    static Error unknown_field(std::string_view key, std::span<const std::string_view> expected);
    static Error unknown_variant(std::string_view name, std::span<const std::string_view> expected);
    static Error invalid_length(std::size_t length, std::string_view expected);
    // `found` is a description such as "integer `5`" or "string \"a\"".
    static Error invalid_type(std::string_view found, std::string_view expected);
    static Error invalid_value(std::string_view found, std::string_view expected);

    friend bool operator==(const Error&, const Error&) = default;

private:
    std::string message_;
    std::optional<Position> position_;
};

template <class T>
using Result = std::expected<T, Error>;

// Descriptions of offending values, as used inside invalid-type messages.
std::string describe_integer(long long value);
std::string describe_unsigned(unsigned long long value);
std::string describe_float(double value);
std::string describe_string(std::string_view value);

// A double printed the way the error texts show numbers: shortest digits that
// read back, plain notation, no forced fraction ("1.5", "1", "1e21" becomes
// "1000000000000000000000"), "NaN", "inf", "-inf".
std::string display_float(double value);

}  // namespace tavik::json
