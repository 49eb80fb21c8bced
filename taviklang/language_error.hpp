#pragma once
// The timeline language's own error: one of six kinds, each carrying a
// message. Its text is the kind's fixed prefix followed by the message, which
// is what the reader, printer, linter and interchange report to callers.

#include <string>
#include <string_view>

namespace taviklang::error {

enum class Kind { Parse, Lint, Asset, Codegen, Interchange, Include };

struct TavikError {
    Kind kind = Kind::Parse;
    std::string message;

    static TavikError parse(std::string message) { return {Kind::Parse, std::move(message)}; }
    static TavikError lint(std::string message) { return {Kind::Lint, std::move(message)}; }
    static TavikError asset(std::string message) { return {Kind::Asset, std::move(message)}; }
    static TavikError codegen(std::string message) { return {Kind::Codegen, std::move(message)}; }
    static TavikError interchange(std::string message) {
        return {Kind::Interchange, std::move(message)};
    }
    static TavikError include(std::string message) { return {Kind::Include, std::move(message)}; }

    // "Parse error: …", "Include error: …" and so on.
    std::string to_string() const;

    friend bool operator==(const TavikError&, const TavikError&) = default;
};

// The kind's name as written in code ("Parse", "Include" …).
std::string_view kind_name(Kind kind);

}  // namespace taviklang::error
