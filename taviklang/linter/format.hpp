#pragma once
// The one formatting helper of every check. A message pattern holds "{}"
// and "{:.N}" placeholders, filled in order:
//   "{}"    a text as stored; a number in the printer's form (shortest
//           round-trip decimal, no exponent, "2" for 2.0); a whole count
//   "{:.N}" a number in fixed point with N decimals
//
//   message("Clip @{}: in ({:.1}s) must be less than out ({:.1}s)", {"a", 5.0, 2.0})
//     == "Clip @a: in (5.0s) must be less than out (2.0s)"

#include <cstdint>
#include <initializer_list>
#include <string>
#include <string_view>
#include <type_traits>
#include <variant>

#include "taviklang/ast/document.hpp"

namespace taviklang::linter {

struct Arg {
    std::variant<std::string, double, std::int64_t> value;

    Arg(std::string_view text) : value(std::string(text)) {}
    Arg(const std::string& text) : value(text) {}
    Arg(const char* text) : value(std::string(text)) {}
    Arg(double number) : value(number) {}
    template <class I>
        requires(std::is_integral_v<I> && !std::is_same_v<I, bool>)
    Arg(I whole) : value(static_cast<std::int64_t>(whole)) {}
};

// The pattern with its placeholders filled; a placeholder without an
// argument is written as it stands.
std::string message(std::string_view pattern, std::initializer_list<Arg> args);
template <class Args>
std::string message(std::string_view pattern, const Args& args);

// "{}" of a number.
std::string number_text(double value);
// "{:.N}" of a number (N up to 9).
std::string fixed_text(double value, int decimals);

// A time of the tree in seconds: its exact fraction as a double.
inline double seconds(const ast::Duration& d) { return d.time.to_seconds(); }

// A track in messages: its name, or "(unnamed)".
inline std::string_view track_label(const ast::TrackBlock& track) {
    return track.name.empty() ? std::string_view("(unnamed)") : std::string_view(track.name);
}

namespace format_detail {
std::string fill(std::string_view pattern, const Arg* args, std::size_t count);
}

template <class Args>
std::string message(std::string_view pattern, const Args& args) {
    return format_detail::fill(pattern, args.data(), args.size());
}

}  // namespace taviklang::linter
